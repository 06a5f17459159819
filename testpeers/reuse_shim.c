/* Preloaded into a multicast RTSP test server (LD_PRELOAD): sets SO_REUSEADDR on every UDP socket
 * before bind(), so that a receiver on the same host can bind the group port the server binds too.
 * For tests only; it changes nothing else. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/socket.h>

int bind(int fd, const struct sockaddr* addr, socklen_t len) {
    static int (*real_bind)(int, const struct sockaddr*, socklen_t);
    if (!real_bind) {
        real_bind = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "bind");
    }
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_DGRAM) {
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    return real_bind(fd, addr, len);
}
