// Tests that bind the UDP client ports (3400 and up) hold this lock while they do, so that test
// processes running side by side never take each other's pairs and every expected port is free.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace udptest {

class UDPPortLock {
public:
    UDPPortLock() : fd_(::open("/tmp/tidewell-udp-client-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_EX);
        }
    }
    ~UDPPortLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    UDPPortLock(const UDPPortLock&) = delete;
    UDPPortLock& operator=(const UDPPortLock&) = delete;

private:
    int fd_;
};

}  // namespace udptest
