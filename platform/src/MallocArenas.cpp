/*
 * Caps the number of malloc arenas at kMallocArenas, unless a non-empty MALLOC_ARENA_MAX in the
 * environment already chose.
 */
#include "platform/MallocArenas.h"

#include <malloc.h>

#include <cstdlib>

namespace platform {

bool limitMallocArenas() {
    const char* chosen = std::getenv("MALLOC_ARENA_MAX");
    if (chosen != nullptr && *chosen != '\0') {
        return false;
    }
    return mallopt(M_ARENA_MAX, kMallocArenas) == 1;
}

}  // namespace platform
