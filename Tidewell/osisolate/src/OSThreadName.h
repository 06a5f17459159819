// Thread names for the library's own threads.
#pragma once

// Names the calling thread as `top -H` and /proc/<pid>/task/<tid>/comm show it (its first 15
// bytes), so the library's threads can be told apart when reading a process's CPU per thread.
// Threads the named thread starts later take the name too.
void OSThread_SetName(const char* name);
