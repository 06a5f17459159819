// Thread names for the decoding threads, so that `top -H` and a reading of the process's CPU per
// thread (/proc/<pid>/task/*/comm) tell decoding apart from receiving and drawing.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace media {

// The name of the decode threads and of the codec's own worker threads.
inline constexpr const char* kDecodeThreadName = "vdecode";

// Names the calling thread for its life (the kernel keeps the first 15 bytes).
inline void nameCurrentThread(const char* name) {
    char shortName[16] = {};
    std::memcpy(shortName, name, std::min(std::strlen(name), sizeof shortName - 1));
    pthread_setname_np(pthread_self(), shortName);
}

// Names the calling thread for a scope and gives it its own name back after. A thread started in
// the scope keeps the name: the codec's worker threads, started when the codec opens, take it.
class ScopedThreadName {
public:
    explicit ScopedThreadName(const char* name) {
        if (pthread_getname_np(pthread_self(), saved_, sizeof saved_) == 0) {
            nameCurrentThread(name);
            named_ = true;
        }
    }
    ~ScopedThreadName() {
        if (named_)
            nameCurrentThread(saved_);
    }
    ScopedThreadName(const ScopedThreadName&) = delete;
    ScopedThreadName& operator=(const ScopedThreadName&) = delete;

private:
    char saved_[16] = {};
    bool named_ = false;
};

}  // namespace media
