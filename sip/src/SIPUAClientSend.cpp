// The client's plain helpers that need none of its state: a datagram sent with a bounded wait
// and a few retries, and the "name@domain[:port]" form of an address.
#include "SIPUAClient.h"

#include "SIPLog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Counts the repeats after the first attempt, so one call makes at most 11 sends with ten 20 ms
// pauses between them, besides the waits in select.
constexpr int kSendRetries = 10;

}  // namespace

int SIPUAClient_SendUDPData(int socket, const unsigned char* data, int length, int timeoutMs, std::uint32_t address,
                            std::uint16_t port) {
    if (socket < 0) {
        SIPLog("[SIPUAClient_SendUDPData] Socket does not created");
        return -1;
    }
    if (data == nullptr || length <= 0) {
        SIPLog("[SIPUAClient_SendUDPData] Invalid send data");
        return -1;
    }
    // The address is already in network byte order and is stored as it is; the port comes in host
    // order and needs htons.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    int retries = 0;
    for (;;) {
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(socket, &writable);
        // Rebuilt on each pass because select may overwrite it with the time left. 1500 ms becomes
        // 1 s and 500000 us. The limit holds for each attempt, not for the whole call.
        timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        // A timeout or a select error ends the call at once; only a failed send is retried.
        if (::select(socket + 1, nullptr, &writable, nullptr, &timeout) <= 0)
            return -1;
        // MSG_NOSIGNAL turns a broken stream connection into an EPIPE error instead of a SIGPIPE
        // that could end the process.
        const ssize_t sent = ::sendto(socket, data, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent == length)
            return 0;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            SIPLog("[SIPUAClient_SendUDPData] Sent failed with Error Code: %d", errno);
            return -1;
        }
        if (++retries > kSendRetries)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int SIPUAClient_FormatURI(const SIPUAClientURI* uri, char* text, int size) {
    if (uri == nullptr || text == nullptr || size <= 0)
        return -1;
    // snprintf counts the NUL in this limit, so even a 64-byte buffer takes at most 62 characters.
    const int limit = std::min(size, 63);
    const int written = uri->port != 0
                            ? std::snprintf(text, static_cast<std::size_t>(limit), "%s@%s:%d", uri->name, uri->domain,
                                            static_cast<int>(uri->port))
                            : std::snprintf(text, static_cast<std::size_t>(limit), "%s@%s", uri->name, uri->domain);
    // snprintf returns the length the full text would need, so a result of 63 with limit 63 means
    // it was cut. The text is emptied so that no shortened address is left behind.
    if (written < 0 || written >= limit) {
        text[0] = '\0';
        return -1;
    }
    return 0;
}

int SIPUAClient_ParseURI(const char* text, SIPUAClientURI* uri) {
    if (text == nullptr || uri == nullptr)
        return -1;
    *uri = SIPUAClientURI{};
    const char* at = std::strchr(text, '@');
    if (at == nullptr || at[1] == '\0')
        return -1;
    const auto nameLength = static_cast<std::size_t>(at - text);
    const char* domain = at + 1;
    // Searched only after the "@", so a colon in the name stays part of the name.
    const char* colon = std::strchr(domain, ':');
    const std::size_t domainLength = colon != nullptr ? static_cast<std::size_t>(colon - domain) : std::strlen(domain);
    // Equal lengths are refused too: the 65-byte fields hold 64 characters, and the NUL after them
    // comes from the clearing above, as memcpy adds none.
    if (nameLength >= sizeof uri->name || domainLength >= sizeof uri->domain)
        return -1;
    std::memcpy(uri->name, text, nameLength);
    std::memcpy(uri->domain, domain, domainLength);
    if (colon != nullptr) {
        unsigned long port = 0;
        // Stops at the first non-digit or once the value passes 65535, so a long digit string
        // cannot overflow. "5060;x" gives 5060, while "70000" ends as port 0, which means none.
        for (const char* p = colon + 1; *p >= '0' && *p <= '9' && port <= 65535; ++p)
            port = port * 10 + (*p - '0');
        uri->port = static_cast<std::uint16_t>(port <= 65535 ? port : 0);
    }
    return 0;
}
