/*
 * Turns a log call into one encrypted UDP datagram. The record text is built and escaped first,
 * then checked for length, and just then are the key and server copied out of the shared settings
 * under the member mutex. Encryption runs under a second, process-wide lock, and the hex result
 * goes out on a socket opened for that one record. The steps run in a fixed order and the first
 * that fails decides the returned result. An empty string stands for failure among the helpers,
 * which works because a real record starts with a brace.
 */
#include "Logger.h"

#include "Encryptor.h"
#include "TidewellLog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <cstring>

namespace {

void console(const char* method, const std::string& message) {
    TidewellLog_Print("logger", QNTR::Log::kError, "[P6Logger::%s] %s", method, message.c_str());
}

// The Encryptor's mode and key are process-wide: a record sets both and encrypts under this
// lock, so two records (or a record and the P2P layer's own use, which re-installs the same
// key) never interleave a mode or key change with an encryption.
std::mutex& encryptorUse() {
    static std::mutex mutex;
    return mutex;
}

// Checks the length first, then each character; upper and lower case digits both pass. The cast to
// unsigned char is needed because isxdigit is undefined for the negative values a signed char can
// hold.
bool isHexKey(std::string_view key) {
    if (key.size() != Encryptor::kKeyHexDigits)
        return false;
    for (char c : key)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Formats `format` with its arguments as printf would, except that the text of every %s and %c
// conversion is escaped for JSON first. Conversions are read one at a time (flags, width,
// precision, length, type) and each is handed to snprintf on its own with the matching va_arg,
// so no argument is read with a type other than the one its conversion names. Returns false for
// a conversion this formatter does not take (%n, an unknown type, a '*' it cannot feed).
bool formatEscaped(const char* format, va_list args, std::string& out) {
    // Text outside conversions is copied as it stands, so quotes and braces in the format itself
    // stay JSON syntax; escaping applies to text arguments alone.
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            out.push_back(*p++);
            continue;
        }
        const char* start = p++;
        // Just "%%" with nothing between the signs is a literal percent. Something like "%5%" runs
        // on to the type switch and is refused there.
        if (*p == '%') {
            out.push_back('%');
            ++p;
            continue;
        }
        // The test for the terminator must come first: strchr also finds the '\0' that ends its
        // own search string, so without it the scan would run past the end of the format.
        while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr)
            ++p;
        int stars = 0;
        int starValues[2] = {0, 0};
        // Steps over a width or a precision. A '*' takes its int from the argument list right
        // here, because printf order puts it before the value it applies to. Plain digits are just
        // skipped, since they stay in the text later given to snprintf.
        auto number = [&] {
            if (*p == '*') {
                if (stars == 2)
                    return false;
                starValues[stars++] = va_arg(args, int);
                ++p;
                return true;
            }
            while (std::isdigit(static_cast<unsigned char>(*p)))
                ++p;
            return true;
        };
        if (!number())
            return false;
        if (*p == '.') {
            ++p;
            if (!number())
                return false;
        }
        std::string length;
        while (*p != '\0' && std::strchr("hlLqjzt", *p) != nullptr)
            length.push_back(*p++);
        // A format that ends inside a conversion, such as "100%", has no type character and is
        // refused.
        const char type = *p;
        if (type == '\0')
            return false;
        ++p;
        // The whole conversion from '%' to its type, for example "%-8.3f", becomes a format of its
        // own for snprintf.
        std::string conversion(start, static_cast<std::size_t>(p - start));
        std::array<char, 512> piece{};
        int written = -1;
        // Formats one number into piece. Star values go before the value, in the order they were
        // read, so "%*.*f" receives width, precision, number. The generic parameter keeps the
        // exact type that va_arg produced.
        auto put = [&](auto value) {
            if (stars == 0)
                written = std::snprintf(piece.data(), piece.size(), conversion.c_str(), value);
            else if (stars == 1)
                written = std::snprintf(piece.data(), piece.size(), conversion.c_str(), starValues[0], value);
            else
                written =
                    std::snprintf(piece.data(), piece.size(), conversion.c_str(), starValues[0], starValues[1], value);
        };
        switch (type) {
        case 'd':
        case 'i':
            if (length == "l")
                put(va_arg(args, long));
            else if (length == "ll" || length == "q" || length == "j")
                put(va_arg(args, long long));
            else if (length == "z" || length == "t")
                put(va_arg(args, long));
            else if (length.empty() || length == "h" || length == "hh")
                put(va_arg(args, int));
            else
                return false;
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (length == "l" || length == "z" || length == "t")
                put(va_arg(args, unsigned long));
            else if (length == "ll" || length == "q" || length == "j")
                put(va_arg(args, unsigned long long));
            else if (length.empty() || length == "h" || length == "hh")
                put(va_arg(args, unsigned int));
            else
                return false;
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length == "L")
                put(va_arg(args, long double));
            else if (length.empty() || length == "l")
                put(va_arg(args, double));
            else
                return false;
            break;
        case 'p':
            put(va_arg(args, void*));
            break;
        case 's':
        case 'c': {
            // A length here, as in "%ls", would mean wide characters, which the char-based reading
            // below cannot take.
            if (!length.empty())
                return false;
            // Width and precision apply to the text as given; the result is then escaped, so a
            // precision never cuts an escape sequence in half.
            const char c = type == 'c' ? static_cast<char>(va_arg(args, int)) : '\0';
            const char* raw = type == 'c' ? nullptr : va_arg(args, const char*);
            // A null string argument is written as "(null)" instead of being dereferenced.
            const std::string text = type == 'c' ? std::string(1, c) : std::string(raw == nullptr ? "(null)" : raw);
            // A %c is formatted as a one-character string from here on, so "%5c" becomes "%5s" and
            // keeps its width while sharing the code for %s.
            conversion.back() = 's';
            const auto format = [&](char* into, std::size_t room) {
                if (stars == 0)
                    return std::snprintf(into, room, conversion.c_str(), text.c_str());
                if (stars == 1)
                    return std::snprintf(into, room, conversion.c_str(), starValues[0], text.c_str());
                return std::snprintf(into, room, conversion.c_str(), starValues[0], starValues[1], text.c_str());
            };
            // The first pass only measures, so text is not bound by the 512 bytes of piece; the
            // second pass writes into a string of the right size. The extra byte is for snprintf's
            // terminator and is cut off again before escaping.
            const int size = format(nullptr, 0);
            if (size < 0)
                return false;
            std::string formatted(static_cast<std::size_t>(size) + 1, '\0');
            format(formatted.data(), formatted.size());
            formatted.resize(static_cast<std::size_t>(size));
            out += Logger::jsonEscape(formatted);
            // Goes straight to the next piece of the format. The check after the switch must be
            // skipped, because written is still -1 for text.
            continue;
        }
        default:
            return false;  // %n and anything unknown
        }
        // snprintf returns the length it wanted, not the length it wrote, so a value of 512 or
        // more means the number was cut.
        if (written < 0 || static_cast<std::size_t>(written) >= piece.size())
            return false;  // a number wider than any record
        out.append(piece.data(), static_cast<std::size_t>(written));
    }
    return true;
}

// Joins the fixed fields and the optional extra ones. The smallest result, with one-letter module
// and message and a one-digit level, is 38 bytes. A refused format discards the whole record, so
// no half-built JSON leaves this function. The args are consumed here and cannot be read again by
// the caller.
std::string buildRecord(int level, const char* module, const char* message, const char* format, va_list args) {
    if (module == nullptr || message == nullptr)
        return {};
    std::string record = "{\"level\":" + std::to_string(level) + ",\"module\":\"" + Logger::jsonEscape(module) +
                         "\",\"message\":\"" + Logger::jsonEscape(message) + "\"";
    if (format != nullptr) {
        std::string extra;
        if (!formatEscaped(format, args, extra))
            return {};
        record += ",";
        record += extra;
    }
    record += "}";
    return record;
}

}  // namespace

Logger& Logger::getInstance() {
    // Reachable for the whole run and never destroyed, so late senders during shutdown still work.
    static Logger* const logger = new Logger();
    return *logger;
}

// Address and port change together under the lock, so a sender on another thread can't pair an old
// address with a new port. Zero in either one makes sendLogV stop with noServer.
Logger& Logger::setServer(std::uint32_t address, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    address_ = address;
    port_ = port;
    return *this;
}

// Validates before taking the lock and prints after releasing it, so the mutex covers the
// assignments alone. Clearing warnedNoKey_ gives each new setting its own missing-key warning.
Logger& Logger::setKey(std::string_view hexKey) {
    const bool usable = isHexKey(hexKey);
    {
        std::lock_guard lock(mutex_);
        key_ = usable ? std::string(hexKey) : std::string();
        warnedNoKey_ = false;
    }
    // An empty key is the normal way to switch sending off and stays silent.
    if (!usable && !hexKey.empty())
        console("setKey", "the usage log key is not 64 hex digits; no usage record will be sent");
    return *this;
}

// setKey stores either a full valid key or nothing, so a non-empty key_ is also a well-formed one.
bool Logger::hasKey() const {
    std::lock_guard lock(mutex_);
    return !key_.empty();
}

std::string Logger::jsonEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Compared as unsigned, because with a signed char the bytes from 0x80 up would be
        // negative and count as control characters.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                out += "\\u00";
                out.push_back(kHex[byte >> 4]);
                out.push_back(kHex[byte & 0xf]);
            } else {
                out.push_back(c);
            }
        }
    }
    return out;
}

// Uses no settings and doesn't apply the length limit, so it can return a record that sendLog
// would refuse as tooLong.
std::string Logger::formatRecord(int level, const char* module, const char* message, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string record = buildRecord(level, module, message, format, args);
    va_end(args);
    return record;
}

Logger::SendResult Logger::sendLog(int level, const char* module, const char* message, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const SendResult result = sendLogV(level, module, message, format, args);
    va_end(args);
    return result;
}

Logger::SendResult Logger::sendLogV(int level, const char* module, const char* message, const char* format,
                                    va_list args) {
    if (module == nullptr || message == nullptr)
        return SendResult::nullText;
    // Built before the key is looked at, so formatFailed and tooLong are reported even when no key
    // is set.
    std::string record = buildRecord(level, module, message, format, args);
    if (record.empty())
        return SendResult::formatFailed;
    if (record.size() > kMaxRecordBytes)
        return SendResult::tooLong;

    std::string key;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    bool warn = false;
    {
        // Takes one consistent copy of the settings. The lock ends with this block, so it is never
        // held together with the Encryptor lock or during network calls. Testing and setting
        // warnedNoKey_ under it lets just one of several concurrent senders print the warning.
        std::lock_guard lock(mutex_);
        key = key_;
        address = address_;
        port = port_;
        if (key.empty() && !warnedNoKey_)
            warn = warnedNoKey_ = true;
    }
    if (key.empty()) {
        if (warn)
            console("sendLog", "no usage log key is configured; usage records are not sent");
        return SendResult::noKey;
    }
    if (address == 0 || port == 0)
        return SendResult::noServer;

    std::array<char, Encryptor::kWorkAreaSize> buffer{};
    std::memcpy(buffer.data(), record.data(), record.size());
    int hexLength = -1;
    {
        // Mode, key and encryption stay in one locked block, since another user of the Encryptor
        // could otherwise change its state between these calls. The same buffer serves as input
        // and output.
        std::lock_guard lock(encryptorUse());
        Encryptor& encryptor = Encryptor::instance();
        encryptor.setMode(1);
        if (encryptor.setKeyinHexStr(key.c_str()) == 1)
            hexLength = encryptor.encrypt(buffer.data(), record.size(), buffer.data(), buffer.size());
    }
    std::fill(key.begin(), key.end(), '\0');
    // hexLength is still -1 when the key was refused, so this one test covers both a bad key and a
    // failed encryption.
    if (hexLength <= 0)
        return SendResult::encryptFailed;

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        console("sendLog", "open UDP socket fail.");
        return SendResult::socketFailed;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    // Only the port needs converting; the address is already stored in network byte order.
    to.sin_port = htons(port);
    const ssize_t sent = ::sendto(fd, buffer.data(), static_cast<std::size_t>(hexLength), 0,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    ::close(fd);
    return sent == hexLength ? SendResult::sent : SendResult::sendFailed;
}
