/*
 * Guards the user name, register server IP and at-rest pass phrase with one mutex, and obtains
 * that pass phrase at launch. The accessors copy values in and out under the lock, so callers get
 * no reference into shared state. loadEncryptKey() asks the keychain first; when nothing is
 * stored, it draws a phrase from OpenSSL's random bytes, stores it, then publishes it through
 * setEncryptKey().
 */
#include "AppState.h"

#include "platform/Keychain.h"
#include "platform/Paths.h"

#include <openssl/rand.h>

#include <array>

namespace appcore {

namespace {

constexpr std::size_t kPassPhraseLetters = 7;
constexpr std::size_t kPassPhraseDigits = 8;
constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Appends `count` characters drawn uniformly from `alphabet`: random bytes at or above the
// largest multiple of the alphabet's size are drawn again, so no character is favoured.
bool appendRandom(std::string& out, std::string_view alphabet, std::size_t count) {
    // For 52 letters the limit is 256 - 48 = 208, and for ten digits 256 - 6 = 250. The alphabet
    // must not be empty, since its size is the divisor.
    const unsigned limit = 256 - 256 % alphabet.size();
    std::array<unsigned char, 32> pool{};
    // Starting at the end marks the pool as spent, so the first pass fills it before a byte is
    // read.
    std::size_t used = pool.size();
    while (count > 0) {
        if (used == pool.size()) {
            if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1)
                return false;
            used = 0;
        }
        const unsigned byte = pool[used++];
        // A rejected byte leaves count unchanged. With letters, byte 210 is dropped, while byte 53
        // gives 53 % 52 = 1, which is 'B'.
        if (byte >= limit)
            continue;
        out.push_back(alphabet[byte % alphabet.size()]);
        --count;
    }
    return true;
}

std::string passPhraseService() { return platform::Paths::bundleIdentifier() + AppState::kPassPhraseServiceSuffix; }

}  // namespace

AppState& AppState::shared() {
    static AppState state;
    return state;
}

AppState::AppState() = default;

std::string AppState::currentUser() const {
    std::lock_guard lock(valuesLock_);
    return currentUser_;
}

void AppState::setCurrentUser(std::string user) {
    std::lock_guard lock(valuesLock_);
    currentUser_ = std::move(user);
}

std::string AppState::lowercaseAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::string AppState::perUserName(std::string_view collection) const {
    // currentUser() takes valuesLock_ itself and that mutex is not recursive, so it must not be
    // held here. User "Orvisto" and collection "auth" give "orvisto+auth".
    std::string name = lowercaseAscii(currentUser());
    name += '+';
    name += collection;
    return name;
}

std::optional<std::string> AppState::registerServerIP() const {
    std::lock_guard lock(valuesLock_);
    return registerServerIP_;
}

void AppState::setRegisterServerIP(std::optional<std::string> ip) {
    std::lock_guard lock(valuesLock_);
    registerServerIP_ = std::move(ip);
}

std::string AppState::encryptKey() const {
    std::lock_guard lock(valuesLock_);
    return encryptKey_;
}

void AppState::setEncryptKey(std::string key) {
    std::lock_guard lock(valuesLock_);
    encryptKey_ = std::move(key);
}

std::optional<std::string> AppState::makePassPhrase() {
    std::string phrase;
    phrase.reserve(kPassPhraseLetters + kPassPhraseDigits);
    if (!appendRandom(phrase, kLetters, kPassPhraseLetters) || !appendRandom(phrase, kDigits, kPassPhraseDigits))
        return std::nullopt;
    return phrase;
}

bool AppState::isPassPhraseForm(std::string_view text) {
    if (text.size() != kPassPhraseLetters + kPassPhraseDigits)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i < kPassPhraseLetters ? !isAsciiLetter(text[i]) : !isAsciiDigit(text[i]))
            return false;
    }
    return true;
}

AppState::EncryptKeyStatus AppState::loadEncryptKey() {
    // Held through the whole read-or-create sequence: without it, two callers could both find
    // nothing and store different phrases. valuesLock_ is taken only inside setEncryptKey(), so
    // readers of encryptKey() do not wait on the keychain.
    std::lock_guard launch(loadKeyLock_);
    const std::string service = passPhraseService();
    platform::Keychain::Status status = platform::Keychain::Status::Failed;
    std::optional<std::string> stored = platform::Keychain::password(service, kPassPhraseAccount, &status);
    if (status == platform::Keychain::Status::Ok) {
        // An empty item cannot be the pass phrase any file was written with; replacing it could
        // hide a damaged keychain, so it is reported like a failure.
        if (!stored || stored->empty()) {
            setEncryptKey({});
            return EncryptKeyStatus::Failed;
        }
        setEncryptKey(std::move(*stored));
        return EncryptKeyStatus::Read;
    }
    // Creation needs a definite NotFound; any other error clears the key in memory and leaves the
    // keychain item untouched.
    if (status != platform::Keychain::Status::NotFound) {
        setEncryptKey({});
        return EncryptKeyStatus::Failed;
    }
    std::optional<std::string> phrase = makePassPhrase();
    if (!phrase ||
        platform::Keychain::setPassword(service, kPassPhraseAccount, *phrase) != platform::Keychain::Status::Ok) {
        // A pass phrase that is not kept would make this run's files unreadable in the next.
        setEncryptKey({});
        return EncryptKeyStatus::Failed;
    }
    setEncryptKey(std::move(*phrase));
    return EncryptKeyStatus::Created;
}

}  // namespace appcore
