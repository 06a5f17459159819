// OS isolation layer: the recursive mutex, counting semaphore and event that the streaming
// library, the media pipeline and the two-way-audio stack lock and wait with.
#pragma once

#include <cstdint>

struct OSMutexRec;
struct OSSemaRec;

// Opaque handles, filled in by the create functions and cleared by the destroy functions.
using OSMutex = OSMutexRec*;
using OSSema = OSSemaRec*;
using OSEvent = OSSemaRec*;

// Results of the create functions.
inline constexpr int kOSResultOk = 0;
inline constexpr int kOSResultOutOfMemory = 2;
inline constexpr int kOSResultSystemError = -1;

// Time-out value that waits without limit.
inline constexpr std::uint32_t kOSWaitForever = 0xFFFFFFFFu;

// Recursive mutex: the thread that holds it may lock it again and must unlock it as often.
int OSMutex_Create(OSMutex* out);
int OSMutex_Destroy(OSMutex* handle);
int OSMutex_Lock(OSMutex handle);
int OSMutex_Unlock(OSMutex handle);

// Counting semaphore. Timed waits measure against the monotonic clock, so a change of the
// wall clock neither stretches nor cuts a pending wait.
int OSSema_Create(OSSema* out, std::uint32_t initialCount, std::uint32_t maximumCount);
int OSSema_Wait(OSSema handle, std::uint32_t timeoutMs);
int OSSema_Post(OSSema handle);
void OSSema_Destroy(OSSema* handle);

// An event is a semaphore whose count never exceeds 1.
int OSEvent_Create(OSEvent* out, bool initiallySet);
void OSEvent_Destroy(OSEvent* handle);
int OSEvent_Post(OSEvent handle);
int OSEvent_TryWait(OSEvent handle);
int OSEvent_Wait(OSEvent handle, std::uint32_t timeoutMs);

// Scope holder: unlocks a mutex that the caller has locked when the scope ends.
class OSMutexGuard_Release {
public:
    explicit OSMutexGuard_Release(OSMutex mutex) : mutex_(mutex) {}
    ~OSMutexGuard_Release() {
        if (mutex_ != nullptr) {
            OSMutex_Unlock(mutex_);
        }
    }
    OSMutexGuard_Release(const OSMutexGuard_Release&) = delete;
    OSMutexGuard_Release& operator=(const OSMutexGuard_Release&) = delete;

private:
    OSMutex mutex_;
};

// Scope holder: destroys a mutex when the scope ends (for a static holder, when the program ends).
class OSMutexGuard_Destroy {
public:
    explicit OSMutexGuard_Destroy(OSMutex* mutex) : mutex_(mutex) {}
    ~OSMutexGuard_Destroy() { OSMutex_Destroy(mutex_); }
    OSMutexGuard_Destroy(const OSMutexGuard_Destroy&) = delete;
    OSMutexGuard_Destroy& operator=(const OSMutexGuard_Destroy&) = delete;

private:
    OSMutex* mutex_;
};
