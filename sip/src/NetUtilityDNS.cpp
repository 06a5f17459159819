// The resolver: configuration file, one A query over UDP, and the bounded reply reader.
#include "NetUtility.h"

#include "SIPLog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

namespace {

// Compression pointers followed while reading one name; a longer chain is a loop.
constexpr int kMaxPointerHops = 16;
constexpr std::size_t kMaxNameLength = 255;

// Atomic because a setter may run while another thread resolves; NetUtility_DNSResolve loads it
// once per call, so one query keeps one port.
std::atomic<std::uint16_t> nameServerPort{53};

// Guards confPath(). Both are function-local statics, built on first use, so a call made during
// static initialisation finds them ready.
std::mutex& confMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& confPath() {
    static std::string path = "/etc/resolv.conf";
    return path;
}

// Reads a big-endian number, the byte order of DNS messages; the caller makes sure that two bytes
// are there.
std::uint16_t read16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Moves pos past one name (labels, ending in a zero byte or a compression pointer). Every label
// and pointer must lie inside the reply, and a chain of pointers ends after kMaxPointerHops.
bool skipName(const unsigned char* r, std::size_t length, std::size_t& pos) {
    std::size_t p = pos;
    bool jumped = false;
    int hops = 0;
    // Counts the label bytes over all jumps, so a name stitched together from pointers is held to
    // kMaxNameLength as well.
    std::size_t total = 0;
    while (true) {
        if (p >= length) {
            return false;
        }
        const unsigned char c = r[p];
        if (c == 0) {
            if (!jumped) {
                pos = p + 1;
            }
            return true;
        }
        if ((c & 0xC0) == 0xC0) {
            if (p + 1 >= length) {
                return false;
            }
            // The low 14 bits are an offset from the start of the message: the bytes C0 0C point
            // at 12, the first byte after the header.
            const std::size_t target = (static_cast<std::size_t>(c & 0x3F) << 8) | r[p + 1];
            if (target >= length || ++hops > kMaxPointerHops) {
                return false;
            }
            // The record goes on behind the first pointer, wherever the labels continue, so pos is
            // set once here and later jumps leave it alone.
            if (!jumped) {
                pos = p + 2;
                jumped = true;
            }
            p = target;
            continue;
        }
        if ((c & 0xC0) != 0) {
            return false;  // label types other than plain labels and pointers
        }
        total += c + 1u;
        // The label may end exactly at the end of the reply; the next round then finds p at length
        // and refuses the missing terminator.
        if (p + 1 + c > length || total > kMaxNameLength) {
            return false;
        }
        p += 1 + c;
    }
}

// Writes the query for an A record of name; its length, or -1 (logged) when the name does not
// fit one query or holds an empty or over-long label.
int buildQuery(std::uint16_t id, std::string_view name, unsigned char (&query)[NETUTILITY_DNS_MAX_MESSAGE]) {
    // A fully qualified "example.com." is taken as "example.com"; without this the part after the
    // last dot would be refused as an empty label.
    if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    // The first 12 bytes are the DNS header: the ID, the flags and four counts, of which just the
    // question count is set below.
    std::size_t pos = 12;
    std::memset(query, 0, pos);
    query[0] = static_cast<unsigned char>(id >> 8);
    query[1] = static_cast<unsigned char>(id);
    query[2] = 0x01;  // recursion desired
    query[5] = 1;     // one question
    while (true) {
        const std::size_t dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        if (label.empty() || label.size() > 63) {
            SIPLog("[NetUtility_DNSResolve] Invalid label in the name (%zu characters)", label.size());
            return -1;
        }
        // Room for this label with its length byte, the closing zero byte, and the type and class,
        // so the writes after the loop need no check.
        if (pos + 1 + label.size() + 1 + 4 > sizeof query) {
            SIPLog("[NetUtility_DNSResolve] Name too long for a query");
            return -1;
        }
        query[pos++] = static_cast<unsigned char>(label.size());
        std::memcpy(query + pos, label.data(), label.size());
        pos += label.size();
        if (dot == std::string_view::npos) {
            break;
        }
        name.remove_prefix(dot + 1);
    }
    query[pos++] = 0;
    query[pos++] = 0;
    query[pos++] = 1;  // type A
    query[pos++] = 0;
    query[pos++] = 1;  // class IN
    return static_cast<int>(pos);
}

// One generator per thread avoids a lock; the low 16 bits of its output become the query ID by
// which the reply is recognised.
std::uint16_t randomID() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<std::uint16_t>(generator());
}

}  // namespace

void NetUtility_SetNameServerPort(std::uint16_t port) { nameServerPort = port; }

void NetUtility_SetResolverConfPath(const char* path) {
    std::lock_guard lock(confMutex());
    confPath() = path != nullptr ? path : "/etc/resolv.conf";
}

int NetUtility_GetDNSServer(char* primary, char* secondary) {
    if (primary == nullptr) {
        return -1;
    }
    // Both outputs are emptied before the file is opened, so a failure from here on leaves empty
    // strings. With one usable server secondary stays empty.
    primary[0] = '\0';
    if (secondary != nullptr) {
        secondary[0] = '\0';
    }
    // Copies the path so that the lock is released before any file access.
    std::string path;
    {
        std::lock_guard lock(confMutex());
        path = confPath();
    }
    std::ifstream in(path);
    if (!in.is_open()) {
        return -1;
    }
    int found = 0;
    std::string line;
    while (found < 2 && std::getline(in, line)) {
        std::string_view rest(line);
        auto skip = [&rest] {
            while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r')) {
                rest.remove_prefix(1);
            }
        };
        skip();
        if (rest.empty() || rest[0] == '#' || rest[0] == ';') {
            continue;
        }
        const std::size_t wordEnd = rest.find_first_of(" \t\r");
        // The whole word must match, so "nameservers" is passed over, as is a keyword with nothing
        // after it.
        if (rest.substr(0, wordEnd) != "nameserver" || wordEnd == std::string_view::npos) {
            continue;
        }
        rest.remove_prefix(wordEnd);
        skip();
        const std::string_view value = rest.substr(0, rest.find_first_of(" \t\r#;"));
        if (value.find(':') != std::string_view::npos) {
            continue;  // IPv6: this resolver asks over IPv4 only
        }
        if (value.size() > 15) {
            SIPLog("[NetUtility_GetDNSServer] Name server value of %zu characters refused", value.size());
            continue;
        }
        if (NetUtility_IsValidIP(value.data(), static_cast<int>(value.size())) == 0) {
            continue;
        }
        // The second server counts even when secondary is null, which ends the loop without
        // storing it. With its NUL the value takes at most 16 bytes.
        char* out = found == 0 ? primary : secondary;
        if (out != nullptr) {
            std::memcpy(out, value.data(), value.size());
            out[value.size()] = '\0';
        }
        ++found;
    }
    return found > 0 ? 0 : -1;
}

int NetUtility_IsValidDomainName(const char* text, int* result) {
    if (result != nullptr) {
        *result = -1;
    }
    if (text == nullptr || text[0] == '\0') {
        SIPLog("[NetUtility_IsValidDomainName] Invalid arguments");
        return 0;
    }
    char primary[16];
    char secondary[16];
    if (NetUtility_GetDNSServer(primary, secondary) != 0) {
        SIPLog("[NetUtility_IsValidDomainName] Get DNS server IP failed");
        return 0;
    }
    std::uint32_t address = 0;
    const int resolved = NetUtility_DNSResolve(primary, text, 2, &address);
    if (result != nullptr) {
        *result = resolved;
    }
    if (resolved != 0) {
        SIPLog("[NetUtility_IsValidDomainName] DNS resolve failed");
        return 0;
    }
    return 1;
}

int NetUtility_DNSResolve(const char* server, const char* name, int timeoutSeconds, std::uint32_t* address) {
    if (server == nullptr || server[0] == '\0') {
        SIPLog("[NetUtility_DNSResolve] Need DNS server IP");
        return -1;
    }
    if (timeoutSeconds <= 0 || name == nullptr || address == nullptr) {
        SIPLog("[NetUtility_DNSResolve] Invalid argument");
        return -1;
    }
    const std::size_t nameLength = std::strlen(name);
    in_addr parsed{};
    // A dotted address needs no query. inet_pton has the last word, since NetUtility_IsValidIP
    // also lets leading zeros through; a text it refuses goes on as a name.
    if (nameLength <= 15 && NetUtility_IsValidIP(name, static_cast<int>(nameLength)) == 1 &&
        inet_pton(AF_INET, name, &parsed) == 1) {
        *address = parsed.s_addr;
        return 0;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(nameServerPort.load());
    if (inet_pton(AF_INET, server, &to.sin_addr) != 1) {
        SIPLog("[NetUtility_DNSResolve] Invalid DNS server IP");
        return -1;
    }
    const std::uint16_t id = randomID();
    unsigned char query[NETUTILITY_DNS_MAX_MESSAGE];
    const int queryLength = buildQuery(id, std::string_view(name, nameLength), query);
    if (queryLength < 0) {
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return -1;
    }
    if (sendto(fd, query, static_cast<std::size_t>(queryLength), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) != queryLength ||
        NetUtility_SetNonBlocking(fd) != 0) {
        close(fd);
        return -1;
    }
    // A fixed deadline rather than a time-out per wait, so that stray packets and interrupted
    // calls cannot prolong the whole wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    unsigned char reply[NETUTILITY_DNS_MAX_MESSAGE];
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            close(fd);
            return -1;
        }
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            close(fd);
            return -1;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            // poll may report a packet that is gone by the time of the read; the non-blocking
            // socket then returns at once and the loop waits for the rest of the time.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            SIPLog("[NetUtility_DNSResolve] recvfrom failed (%d)", errno);
            close(fd);
            return -1;
        }
        // Only the queried server's reply to this query counts; anything else is ignored.
        if (from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port || n < 12 ||
            read16(reply) != id || (reply[2] & 0x80) == 0) {
            continue;
        }
        close(fd);
        return NetUtility_ParseDNSAnswer(id, reply, static_cast<int>(n), address);
    }
}

int NetUtility_ParseDNSAnswer(std::uint16_t id, const unsigned char* response, int length, std::uint32_t* address) {
    if (response == nullptr || address == nullptr || length < 12) {
        return -1;
    }
    const std::size_t size = static_cast<std::size_t>(length);
    if (read16(response) != id || (response[2] & 0x80) == 0) {
        return -1;
    }
    if ((response[3] & 0x03) == 0x03) {
        return NETUTILITY_DNS_NAME_ERROR;
    }
    const std::uint16_t questions = read16(response + 4);
    const std::uint16_t answers = read16(response + 6);
    // A reply must repeat the one question that was sent and hold at least one answer.
    if (questions != 1 || answers == 0) {
        return -1;
    }
    std::size_t pos = 12;
    // Behind the question's name come type and class, two bytes each; the type must be 1 (A).
    if (!skipName(response, size, pos) || pos + 4 > size || read16(response + pos) != 1) {
        return -1;
    }
    pos += 4;
    for (std::uint16_t i = 0; i < answers; ++i) {
        // Ten fixed bytes follow the record's name: type 2, class 2, time to live 4, data length
        // 2, hence the length at offset 8.
        if (!skipName(response, size, pos) || pos + 10 > size) {
            return -1;
        }
        const std::uint16_t type = read16(response + pos);
        const std::size_t dataLength = read16(response + pos + 8);
        pos += 10;
        // pos is at most size here, so the subtraction cannot wrap.
        if (dataLength > size - pos) {
            return -1;
        }
        if (type == 1) {
            if (dataLength != 4) {
                return -1;
            }
            // Copied byte for byte, so the address keeps network byte order.
            std::memcpy(address, response + pos, 4);
            return 0;
        }
        if (type != 5) {
            return 0;
        }
        // A type 5 record (CNAME) is an alias: its data is stepped over to reach the record behind
        // it.
        pos += dataLength;
    }
    return 0;
}
