/*
 * Keeps the lock in a function-local static, built on first use.
 */
#include "RegistryLock.h"

namespace devices {

std::recursive_mutex& registryLock() {
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace devices
