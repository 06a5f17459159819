/*
 * Builds a recursive mutex, a counting semaphore and an event on heap records that hold pthread
 * objects. The create functions hand a record out only after its pthread objects are initialised;
 * on failure they undo the steps already done and leave the caller's handle null. Events are
 * semaphores with a maximum of 1, so the event calls only forward to the semaphore functions.
 * Destroying deletes the record, so no thread may still be using or waiting on the handle.
 */
#include "OSIsolate.h"
#include "OSThreadName.h"

#include <pthread.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

struct OSMutexRec {
    pthread_mutex_t mutex;
};

struct OSSemaRec {
    std::uint32_t maximumCount;
    // Units a wait can take. Once the record is handed out, this is read and changed only under
    // mutex.
    std::uint32_t currentCount;
    pthread_mutex_t mutex;
    pthread_cond_t condition;
};

int OSMutex_Create(OSMutex* out) {
    if (out == nullptr) {
        return kOSResultSystemError;
    }
    *out = nullptr;
    auto* rec = new (std::nothrow) OSMutexRec;
    if (rec == nullptr) {
        return kOSResultOutOfMemory;
    }
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        delete rec;
        return kOSResultSystemError;
    }
    // The type has to be set before the mutex is initialised; with a default mutex, a holder that
    // locks again could block on itself.
    int rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) {
        rc = pthread_mutex_init(&rec->mutex, &attr);
    }
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        delete rec;
        return kOSResultSystemError;
    }
    *out = rec;
    return kOSResultOk;
}

int OSMutex_Destroy(OSMutex* handle) {
    if (handle == nullptr || *handle == nullptr) {
        return 0;
    }
    const int rc = pthread_mutex_destroy(&(*handle)->mutex);
    delete *handle;
    *handle = nullptr;
    return rc;
}

int OSMutex_Lock(OSMutex handle) {
    if (handle == nullptr) {
        return EINVAL;
    }
    return pthread_mutex_lock(&handle->mutex);
}

int OSMutex_Unlock(OSMutex handle) {
    if (handle == nullptr) {
        return EINVAL;
    }
    return pthread_mutex_unlock(&handle->mutex);
}

int OSSema_Create(OSSema* out, std::uint32_t initialCount, std::uint32_t maximumCount) {
    if (out == nullptr) {
        return kOSResultSystemError;
    }
    *out = nullptr;
    auto* rec = new (std::nothrow) OSSemaRec;
    if (rec == nullptr) {
        return kOSResultOutOfMemory;
    }
    rec->maximumCount = maximumCount;
    rec->currentCount = initialCount;
    if (pthread_mutex_init(&rec->mutex, nullptr) != 0) {
        delete rec;
        return kOSResultSystemError;
    }
    pthread_condattr_t attr;
    bool ok = pthread_condattr_init(&attr) == 0;
    if (ok) {
        // OSSema_Wait computes its deadline from CLOCK_MONOTONIC, so the condition must use the
        // same clock. With the default realtime clock, the deadline would be compared with an
        // unrelated time base.
        ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(&rec->condition, &attr) == 0;
        pthread_condattr_destroy(&attr);
    }
    if (!ok) {
        pthread_mutex_destroy(&rec->mutex);
        delete rec;
        return kOSResultSystemError;
    }
    *out = rec;
    return kOSResultOk;
}

// Takes one unit and returns 0, or returns -1 for a null handle or an expired time-out. The waits
// sit in loops because a pthread wait may wake without a signal, or after another thread has
// already taken the unit.
int OSSema_Wait(OSSema handle, std::uint32_t timeoutMs) {
    if (handle == nullptr) {
        return -1;
    }
    pthread_mutex_lock(&handle->mutex);
    if (handle->currentCount > handle->maximumCount) {
        syslog(LOG_DEBUG, "%s:%d semaphore count %u above maximum %u", __FILE__, __LINE__, handle->currentCount,
               handle->maximumCount);
    }
    if (timeoutMs == kOSWaitForever) {
        while (handle->currentCount == 0) {
            pthread_cond_wait(&handle->condition, &handle->mutex);
        }
    } else if (handle->currentCount == 0) {
        // Zero makes the call a poll, which is what OSEvent_TryWait relies on: it never sleeps on
        // the condition.
        if (timeoutMs == 0) {
            pthread_mutex_unlock(&handle->mutex);
            return -1;
        }
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        // tv_nsec must stay below one second or the timed wait rejects the deadline. For 1500 ms
        // starting at 10 s + 700,000,000 ns, the sum is 11 s + 1,200,000,000 ns, carried to 12 s +
        // 200,000,000 ns.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        while (handle->currentCount == 0) {
            // A post can arrive just as the time runs out. The count is checked again under the
            // mutex, so that unit is taken instead of reporting a time-out.
            if (pthread_cond_timedwait(&handle->condition, &handle->mutex, &deadline) == ETIMEDOUT &&
                handle->currentCount == 0) {
                pthread_mutex_unlock(&handle->mutex);
                return -1;
            }
        }
    }
    handle->currentCount -= 1;
    pthread_mutex_unlock(&handle->mutex);
    return 0;
}

int OSSema_Post(OSSema handle) {
    if (handle == nullptr) {
        return -1;
    }
    pthread_mutex_lock(&handle->mutex);
    // A post at the maximum adds nothing but still returns 0. Two posts to an event with no wait
    // between them leave the count at 1, so they satisfy one wait, not two.
    if (handle->currentCount < handle->maximumCount) {
        handle->currentCount += 1;
    }
    // One post adds at most one unit, so waking a single waiter is enough.
    pthread_cond_signal(&handle->condition);
    pthread_mutex_unlock(&handle->mutex);
    return 0;
}

void OSSema_Destroy(OSSema* handle) {
    if (handle == nullptr || *handle == nullptr) {
        return;
    }
    pthread_cond_destroy(&(*handle)->condition);
    pthread_mutex_destroy(&(*handle)->mutex);
    delete *handle;
    *handle = nullptr;
}

int OSEvent_Create(OSEvent* out, bool initiallySet) { return OSSema_Create(out, initiallySet ? 1 : 0, 1); }

void OSEvent_Destroy(OSEvent* handle) { OSSema_Destroy(handle); }

int OSEvent_Post(OSEvent handle) { return OSSema_Post(handle); }

int OSEvent_TryWait(OSEvent handle) { return OSSema_Wait(handle, 0); }

int OSEvent_Wait(OSEvent handle, std::uint32_t timeoutMs) { return OSSema_Wait(handle, timeoutMs); }

void OSThread_SetName(const char* name) {
    if (name == nullptr) {
        return;
    }
    // The kernel keeps 15 bytes and a terminator; a longer name is refused, so it is cut here.
    char shortName[16] = {};
    std::memcpy(shortName, name, std::min(std::strlen(name), sizeof shortName - 1));
    pthread_setname_np(pthread_self(), shortName);
}
