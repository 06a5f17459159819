// The one lock of the per-user device stores. Every store operation holds it across its whole
// load, change and save, so two threads changing the same file never lose each other's change.
//
// Lock order: a caller may already hold AppState's collections lock when it starts a store
// operation, but a store operation never takes the collections lock while holding this one.
#pragma once

#include <mutex>

namespace devices {

std::recursive_mutex& registryLock();

}  // namespace devices
