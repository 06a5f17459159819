// The TLS certificate pins: for each host and port, the SHA-256 of the certificate that the TLS
// socket accepted on first use, so that a changed certificate is refused later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace QNTR {

// A TLS socket first verifies the server's certificate against the system's trust store and
// the host name. Devices usually present self-signed certificates, which fail that check; those
// are trusted on first use: the first certificate seen for a host and port is pinned here, the
// same certificate is accepted afterwards, and a different one is refused (the handshake fails
// with TLSError::kCertificateChanged) until the application removes or replaces the pin.
//
// The store is process-wide (instance()) and thread-safe. The library never reads or writes a
// file by itself: the application loads the pins before its first connection and keeps the new
// ones it hears of through its check listener (setCheckListener). The store also counts, per
// host and port, the certificates it refused, so that the application can tell a refused
// certificate from a device that does not answer, and keeps the digest it refused last, so that
// the application can show the user the certificate the device offers now.
//
// File format: one pin per line, "host port sha256hex" (fields separated by spaces or tabs), the
// host as the application gave it to the socket (stored in lower case), the port in decimal
// (1 to 65535), the digest as 64 hexadecimal digits (stored in lower case). Empty lines and lines
// starting with '#' are ignored.
class TLSPinStore {
public:
    enum class Verdict {
        kPinned,   // nothing was pinned for host and port: the digest is pinned now
        kMatched,  // the digest equals the pinned one
        kChanged,  // a different digest is pinned: refuse
    };

    enum class FileError {
        kNone,
        kCannotOpen,   // the file cannot be opened or read
        kMalformed,    // a line is not "host port sha256hex" (the store is left unchanged)
        kCannotWrite,  // the file cannot be written or renamed into place
    };

    // One pin as the store keeps it (host and digest in lower case).
    struct Pin {
        std::string host;
        std::uint16_t port = 0;
        std::string sha256Hex;
        friend bool operator==(const Pin&, const Pin&) = default;
    };

    // What one checkOrPin decided, for the check listener.
    struct Check {
        std::string host;  // lower case
        std::uint16_t port = 0;
        std::string sha256Hex;  // the digest checked (lower case)
        Verdict verdict = Verdict::kChanged;
    };
    // Called after every checkOrPin whose host and digest were usable, on the checking thread
    // (a socket's Worker thread, or wherever the application checks), with no lock of the store
    // held: the listener may call the store.
    using CheckListener = std::function<void(const Check&)>;

    static constexpr std::size_t kDigestHexLength = 64;
    static constexpr std::size_t kMaxHostLength = 255;

    // The store the TLS sockets use.
    static TLSPinStore& instance();

    TLSPinStore() = default;
    TLSPinStore(const TLSPinStore&) = delete;
    TLSPinStore& operator=(const TLSPinStore&) = delete;

    // Compares with the pin for host and port, pinning the digest when there is none.
    // A digest that is not 64 hex digits, or a host that is empty, gives kChanged.
    // repeatedRefusal (when given) tells, for kChanged, whether the same digest was the last one
    // refused for host and port already (a device that keeps offering the certificate it was
    // refused for), so that a caller says a refusal once rather than at every attempt.
    Verdict checkOrPin(std::string_view host, std::uint16_t port, std::string_view sha256Hex,
                       bool* repeatedRefusal = nullptr);

    std::optional<std::string> find(std::string_view host, std::uint16_t port) const;
    // The pins of a host (any port), by port.
    std::vector<Pin> pinsOfHost(std::string_view host) const;
    // How many certificates checkOrPin refused for host and port since the store was made.
    std::uint64_t refusals(std::string_view host, std::uint16_t port) const;
    // The digest checkOrPin refused last for host and port (lower case), until a pin of host and
    // port is set or removed; nothing when none was refused since.
    std::optional<std::string> lastRefused(std::string_view host, std::uint16_t port) const;
    // Replaces the check listener (an empty one removes it).
    void setCheckListener(CheckListener listener);
    // Sets or replaces a pin (after the user accepted a new certificate, say); false when host
    // or digest are not acceptable.
    bool pin(std::string_view host, std::uint16_t port, std::string_view sha256Hex);
    bool remove(std::string_view host, std::uint16_t port);
    void clear();
    std::size_t size() const;

    // Replaces the pins with the file's. Nothing changes unless the whole file reads cleanly;
    // badLine (when given) receives the 1-based number of the first malformed line.
    FileError load(const std::string& path, std::size_t* badLine = nullptr);
    // Writes all pins, sorted, through a temporary file renamed over path.
    FileError save(const std::string& path) const;

    // The text form used by load and save.
    FileError parse(std::string_view text, std::size_t* badLine = nullptr);
    std::string serialize() const;

private:
    using Key = std::pair<std::string, std::uint16_t>;

    static std::optional<std::string> normalizeHost(std::string_view host);
    static std::optional<std::string> normalizeDigest(std::string_view hex);

    mutable std::mutex mutex_;
    std::map<Key, std::string> pins_;
    std::map<Key, std::uint64_t> refusals_;   // kept across clear() and load(): they happened
    std::map<Key, std::string> lastRefused_;  // forgotten with a change of the pin it was refused against
    std::shared_ptr<const CheckListener> listener_;
};

}  // namespace QNTR
