/*
 * Keeps certificate digests in a map ordered by host and port, and decides in one locked step
 * whether an offered digest is new, equal or different. Hosts and digests are normalised before
 * they become a key or a value, so lookups ignore letter case. One mutex guards the pins, the
 * refusal records and the listener. File work stays outside that lock: load hands its text to
 * parse, which builds a complete map before swapping it in, and save writes a snapshot taken by
 * serialize.
 */
#include "TLSPinStore.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace QNTR {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Splits a line into fields separated by runs of blanks.
std::vector<std::string_view> fields(std::string_view line) {
    // The fields are views into line, so they are valid only as long as the caller's text. Blanks
    // at either end yield no empty field.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i])) {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
    // Five characters at most keep value at or below 99999, so the sum cannot overflow before the
    // range check. "00554" gives 554, while "000554" is refused for its length.
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

TLSPinStore& TLSPinStore::instance() {
    // The language makes this initialisation thread-safe and runs it on the first call.
    static TLSPinStore store;
    return store;
}

std::optional<std::string> TLSPinStore::normalizeHost(std::string_view host) {
    // A leading '#' would make a saved line read as a comment, and a blank inside the name would
    // split it into two fields, so neither may enter a key.
    if (host.empty() || host.size() > kMaxHostLength || host.front() == '#') {
        return std::nullopt;
    }
    std::string out;
    out.reserve(host.size());
    for (const char c : host) {
        // Bytes from 0x80 up fail on either kind of platform: they are negative where char is
        // signed and above '~' where it is unsigned.
        if (c <= ' ' || c > '~') {
            return std::nullopt;  // blanks, control characters and non-ASCII bytes
        }
        out.push_back(lower(c));
    }
    return out;
}

std::optional<std::string> TLSPinStore::normalizeDigest(std::string_view hex) {
    if (hex.size() != kDigestHexLength) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(hex.size());
    for (const char c : hex) {
        const char l = lower(c);
        if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f'))) {
            return std::nullopt;
        }
        out.push_back(l);
    }
    return out;
}

TLSPinStore::Verdict TLSPinStore::checkOrPin(std::string_view host, std::uint16_t port, std::string_view sha256Hex,
                                             bool* repeatedRefusal) {
    if (repeatedRefusal != nullptr) {
        *repeatedRefusal = false;
    }
    const std::optional<std::string> name = normalizeHost(host);
    const std::optional<std::string> digest = normalizeDigest(sha256Hex);
    // Unusable input is refused before the lock is taken, leaving the pins, the refusal count and
    // the listener untouched.
    if (!name || !digest) {
        return Verdict::kChanged;
    }
    Verdict verdict = Verdict::kChanged;
    std::shared_ptr<const CheckListener> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // emplace inserts only when the key is absent and otherwise returns the existing entry.
        // Lookup and first pinning are thus one step under the lock, and two threads meeting a new
        // host together cannot both pin it.
        const auto [it, inserted] = pins_.emplace(Key{*name, port}, *digest);
        if (inserted) {
            verdict = Verdict::kPinned;
        } else if (it->second == *digest) {
            verdict = Verdict::kMatched;
        } else {
            ++refusals_[Key{*name, port}];
            // The first refusal creates a default entry, which no 64-digit digest equals, so it
            // counts as not repeated. With A pinned, the offers B, B, C, B report false, true,
            // false, false.
            std::string& last = lastRefused_[Key{*name, port}];
            if (repeatedRefusal != nullptr) {
                *repeatedRefusal = last == *digest;
            }
            // Must follow the comparison above, or every refusal would look repeated.
            last = *digest;
        }
        // The copied pointer keeps this listener alive while it runs after the unlock, even if
        // setCheckListener replaces it meanwhile. A replaced listener can therefore still receive
        // a check that was already under way.
        listener = listener_;
    }
    if (listener && *listener) {
        (*listener)(Check{*name, port, *digest, verdict});
    }
    return verdict;
}

std::vector<TLSPinStore::Pin> TLSPinStore::pinsOfHost(std::string_view host) const {
    std::vector<Pin> out;
    const std::optional<std::string> name = normalizeHost(host);
    if (!name) {
        return out;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Port 0 sorts before the other ports of the same host, so lower_bound lands on the host's
    // first pin, and the loop stops at the next host.
    for (auto it = pins_.lower_bound(Key{*name, 0}); it != pins_.end() && it->first.first == *name; ++it) {
        out.push_back(Pin{it->first.first, it->first.second, it->second});
    }
    return out;
}

std::uint64_t TLSPinStore::refusals(std::string_view host, std::uint16_t port) const {
    const std::optional<std::string> name = normalizeHost(host);
    if (!name) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = refusals_.find(Key{*name, port});
    return it == refusals_.end() ? 0 : it->second;
}

std::optional<std::string> TLSPinStore::lastRefused(std::string_view host, std::uint16_t port) const {
    const std::optional<std::string> name = normalizeHost(host);
    if (!name) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = lastRefused_.find(Key{*name, port});
    if (it == lastRefused_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void TLSPinStore::setCheckListener(CheckListener listener) {
    // An empty function becomes a null pointer, which checkOrPin skips.
    auto shared = listener ? std::make_shared<const CheckListener>(std::move(listener)) : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(shared);
}

std::optional<std::string> TLSPinStore::find(std::string_view host, std::uint16_t port) const {
    const std::optional<std::string> name = normalizeHost(host);
    if (!name) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = pins_.find(Key{*name, port});
    if (it == pins_.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool TLSPinStore::pin(std::string_view host, std::uint16_t port, std::string_view sha256Hex) {
    const std::optional<std::string> name = normalizeHost(host);
    const std::optional<std::string> digest = normalizeDigest(sha256Hex);
    if (!name || !digest || port == 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Overwrites an existing pin, unlike the emplace in checkOrPin.
    pins_[Key{*name, port}] = *digest;
    // The remembered refusal was judged against the old pin. Dropping it makes the next refusal
    // count as new; the refusal counter stays.
    lastRefused_.erase(Key{*name, port});
    return true;
}

bool TLSPinStore::remove(std::string_view host, std::uint16_t port) {
    const std::optional<std::string> name = normalizeHost(host);
    if (!name) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    lastRefused_.erase(Key{*name, port});
    // The result tells whether a pin existed, so removing an unknown host and port gives false.
    return pins_.erase(Key{*name, port}) != 0;
}

void TLSPinStore::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    pins_.clear();
    lastRefused_.clear();
}

std::size_t TLSPinStore::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pins_.size();
}

TLSPinStore::FileError TLSPinStore::parse(std::string_view text, std::size_t* badLine) {
    std::map<Key, std::string> parsed;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t newline = text.find('\n');
        // Without a final newline, find returns npos and substr takes the rest, so an unterminated
        // last line is still read.
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::vector<std::string_view> parts = fields(line);
        // Reading the first character is valid because fields returns no empty parts.
        if (parts.empty() || parts.front().front() == '#') {
            continue;
        }
        // The count is tested before each access, so a short line never reads past the end of
        // parts. A line with a fourth field is malformed too.
        const std::optional<std::string> host = parts.size() == 3 ? normalizeHost(parts[0]) : std::nullopt;
        const std::optional<std::uint16_t> port = parts.size() == 3 ? parsePort(parts[1]) : std::nullopt;
        const std::optional<std::string> digest = parts.size() == 3 ? normalizeDigest(parts[2]) : std::nullopt;
        if (!host || !port || !digest) {
            if (badLine != nullptr) {
                *badLine = lineNumber;
            }
            return FileError::kMalformed;
        }
        // When two lines normalise to the same host and port, the later one wins.
        parsed[Key{*host, *port}] = *digest;
    }
    // Reached only when the whole text was accepted, so an early return leaves the old pins in
    // place. The lock covers just the swap.
    std::lock_guard<std::mutex> lock(mutex_);
    pins_ = std::move(parsed);
    lastRefused_.clear();
    return FileError::kNone;
}

std::string TLSPinStore::serialize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    // Map order sorts the lines by host and then by numeric port, so port 80 comes before port
    // 554.
    for (const auto& [key, digest] : pins_) {
        out += key.first;
        out += ' ';
        out += std::to_string(key.second);
        out += ' ';
        out += digest;
        out += '\n';
    }
    return out;
}

TLSPinStore::FileError TLSPinStore::load(const std::string& path, std::size_t* badLine) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return FileError::kCannotOpen;
    }
    std::ostringstream text;
    // An empty file leaves text empty, which parse accepts: the load succeeds and the store ends
    // up without pins.
    text << file.rdbuf();
    if (file.bad()) {
        return FileError::kCannotOpen;
    }
    return parse(text.str(), badLine);
}

TLSPinStore::FileError TLSPinStore::save(const std::string& path) const {
    // The snapshot is complete before any disk work, so slow storage does not hold up handshakes
    // waiting for the lock.
    const std::string text = serialize();
    // Being beside the target keeps the rename within one directory.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file) {
            return FileError::kCannotWrite;
        }
        file << text;
        // Flushing brings out a write error, such as a full disk, while the old file is still in
        // place.
        file.flush();
        if (!file) {
            file.close();
            std::remove(temporary.c_str());
            return FileError::kCannotWrite;
        }
    }
    // The block above has closed the stream by now, so the renamed file is complete.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return FileError::kCannotWrite;
    }
    return FileError::kNone;
}

}  // namespace QNTR
