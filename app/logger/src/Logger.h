// The usage-log sender: one-line JSON records, encrypted with the process-wide Encryptor under
// the shared key and sent as one UDP datagram of upper-case hex text. No Qt; the P2P layer below
// reaches it only through the sender the application hands it (P2PUsageLog.h).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// Nothing is acknowledged, retried, queued or stored: a record is built, encrypted and sent on
// the caller's thread, on a socket of its own.
//
// The record is {"level":<level>,"module":"<module>","message":"<message>"[,<extra fields>]}.
// Every text value is escaped for JSON before it is formatted (quote, backslash and control
// characters), the module, the message and each %s or %c argument of the extra fields, so the
// record stays valid JSON whatever a user or a device name holds. A record longer than
// kMaxRecordBytes after escaping is not sent (its hex form would not fit one datagram of 4096
// characters).
//
// The server and the key are settings (the configuration gives them; nothing is built in).
// Without a key nothing is sent, and the first such record writes one console line.
//
// Threads: every member may be called from any thread. The settings are guarded by a mutex;
// each sendLog uses its own buffers and socket. The Encryptor is shared with the P2P layer:
// sendLog sets its mode and key and encrypts under one process-wide lock, so two records never
// interleave their use of it.
//
// Console lines begin "[P6Logger::<method>] " and never hold the key or a record's text.
class Logger {
public:
    // The longest record (after escaping) that is sent.
    static constexpr std::size_t kMaxRecordBytes = 2047;

    enum class SendResult {
        sent,           // the datagram went to the socket (whether it arrived is not known)
        nullText,       // module or message was null
        formatFailed,   // the record could not be formatted (empty, or the format is unusable)
        tooLong,        // the escaped record is longer than kMaxRecordBytes
        noKey,          // no shared key is set
        noServer,       // no server address is set (address 0)
        encryptFailed,  // the Encryptor refused the record or the key
        socketFailed,   // a UDP socket could not be opened
        sendFailed,     // the socket refused the datagram
    };

    // The process-wide Logger, created on the first call and never destroyed.
    static Logger& getInstance();

    // Stores the server's IPv4 address (network byte order, as inet_addr gives it) and port
    // (host byte order). Returns the Logger.
    Logger& setServer(std::uint32_t address, std::uint16_t port);
    // Stores the shared key: 64 hex digits. Anything else (empty included) clears it, and a
    // non-empty wrong one writes a console line. Returns the Logger.
    Logger& setKey(std::string_view hexKey);
    bool hasKey() const;

    // Builds, encrypts and sends one record. format: printf-style extra fields (name/value pairs
    // in JSON notation), or null for none; %s and %c arguments are escaped for JSON.
    SendResult sendLog(int level, const char* module, const char* message, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // sendLog with the extra fields' arguments as a va_list (read once), for layers below this one
    // that hand their records over through a function pointer (the P2P layer's usage sender).
    SendResult sendLogV(int level, const char* module, const char* message, const char* format, va_list args)
        __attribute__((format(printf, 5, 0)));

    // The record sendLog would send (escaped, not encrypted), or an empty text when it would
    // format none; for tests and for callers that build records of their own.
    std::string formatRecord(int level, const char* module, const char* message, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

    // text with quote, backslash and control characters escaped for a JSON string.
    static std::string jsonEscape(std::string_view text);

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    Logger() = default;

    mutable std::mutex mutex_;
    std::uint32_t address_ = 0;
    std::uint16_t port_ = 0;
    std::string key_;
    bool warnedNoKey_ = false;
};
