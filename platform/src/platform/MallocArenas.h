// How many malloc arenas the process keeps.
//
// glibc gives a thread that meets contention an arena of its own, up to eight per core. With a
// few dozen decoding and drawing threads the client ends up with dozens of arenas, each keeping
// the pages its threads freed: resident memory then creeps up for many minutes while the bytes
// in use stay flat. A handful of arenas keeps freed memory reusable by every thread.
#pragma once

namespace platform {

inline constexpr int kMallocArenas = 4;

// Limits the arenas to kMallocArenas, unless the environment's MALLOC_ARENA_MAX already chose a
// number (the environment wins). Call it first thing in main, before any thread starts. True
// when this call set the limit.
bool limitMallocArenas();

}  // namespace platform
