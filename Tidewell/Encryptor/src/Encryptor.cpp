#include "Encryptor.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
constexpr std::size_t kIvSize = 16;

// The digit rule shared by key text and ciphertext: any character that is not a hex digit
// counts as 255.
unsigned hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    return 255;
}

std::uint8_t hexPair(char high, char low) {
    return static_cast<std::uint8_t>((hexValue(high) * 16 + hexValue(low)) & 0xFF);
}

// One diagnostic line. Callers pass fixed texts only: never key material nor plaintext.
void report(const char* operation, const char* message) {
    std::string line = "[P9Encryptor::";
    line += operation;
    line += "] ";
    line += message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Wipes a stack area that held key material or plaintext when the scope ends.
class Wipe {
public:
    Wipe(void* area, std::size_t size) : area_(area), size_(size) {}
    ~Wipe() { OPENSSL_cleanse(area_, size_); }
    Wipe(const Wipe&) = delete;
    Wipe& operator=(const Wipe&) = delete;

private:
    void* area_;
    std::size_t size_;
};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Runs AES-256-CBC without padding over whole blocks, from a fresh IV (the first 16 key bytes),
// in place in `data`. Returns false if OpenSSL fails.
bool runCbc(bool encrypting, const std::uint8_t* key, std::uint8_t* data, std::size_t length) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) {
        return false;
    }
    const unsigned char* iv = key;
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypting ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        return false;
    }
    int written = 0;
    if (EVP_CipherUpdate(context.get(), data, &written, data, static_cast<int>(length)) != 1 ||
        static_cast<std::size_t>(written) != length) {
        return false;
    }
    int tail = 0;
    return EVP_CipherFinal_ex(context.get(), data + written, &tail) == 1 && tail == 0;
}

// Checks that a key is usable in each direction; the messages keep the names of the two key
// schedules of the AES routines.
int checkKey(const std::uint8_t* key) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, key) != 1) {
        report("setKeyinHexStr", "AES_set_encrypt_key fail");
        return 0;
    }
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, key) != 1) {
        report("setKeyinHexStr", "AES_set_decrypt_key fail");
        return 0;
    }
    return 1;
}

// Copy mode, the same for both directions.
int passThrough(const char* operation, const char* in, std::size_t inLength, char* out, std::size_t outCapacity) {
    if (inLength > static_cast<std::size_t>(INT_MAX)) {
        report(operation, "ulInDataSize too large");
        return -1;
    }
    if (in == out) {
        return static_cast<int>(inLength);
    }
    if (outCapacity < inLength) {
        report(operation, "ulInDataSize > ulOutBufferSize");
        return -1;
    }
    std::memmove(out, in, inLength);
    return static_cast<int>(inLength);
}

}  // namespace

struct Encryptor::State {
    std::uint8_t mode = 0;
    bool keySet = false;
    std::array<std::uint8_t, kKeySize> key{};

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { OPENSSL_cleanse(key.data(), key.size()); }
};

Encryptor& Encryptor::instance() {
    // Reachable for the whole run and never destroyed, so late users during shutdown still work.
    static Encryptor* const encryptor = new Encryptor();
    return *encryptor;
}

void Encryptor::setMode(std::uint8_t mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
}

void Encryptor::snapshot(State& state) const {
    std::lock_guard<std::mutex> lock(mutex_);
    state.mode = mode_;
    state.keySet = keySet_;
    state.key = key_;
}

int Encryptor::setKeyinHexStr(const char* hexText) {
    if (hexText == nullptr) {
        report("setKeyinHexStr", "!pcHexStr");
        return 0;
    }
    std::array<std::uint8_t, kKeySize> key{};
    Wipe wipeKey(key.data(), key.size());
    for (std::size_t i = 0; i < kKeySize; ++i) {
        const char high = hexText[2 * i];
        if (high == '\0') {
            break;
        }
        const char low = hexText[2 * i + 1];
        if (low == '\0') {
            break;
        }
        key[i] = hexPair(high, low);
    }
    if (checkKey(key.data()) != 1) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    key_ = key;
    keySet_ = true;
    return 1;
}

int Encryptor::encrypt(const char* in, std::size_t inLength, char* out, std::size_t outCapacity) {
    if (in == nullptr || out == nullptr || inLength == 0) {
        report("encrypt", "!pcInBuffer || !pcOutBuffer || ulInDataSize == 0");
        return -1;
    }
    State state;
    snapshot(state);
    if (state.mode == 0) {
        return passThrough("encrypt", in, inLength, out, outCapacity);
    }
    if (!state.keySet) {
        report("encrypt", "no key set");
        return -1;
    }
    // Both limits are checked before anything is written, so a refused call leaves out (and an
    // in-place caller's plaintext) as it was.
    const std::size_t pad = kBlockSize - inLength % kBlockSize;
    if (inLength >= kWorkAreaSize || 2 * (inLength + pad) > kWorkAreaSize || 2 * (inLength + pad) > outCapacity) {
        report("encrypt", "ulOutDataSize > sizeof(acTmpBuffer) || ulOutDataSize > ulOutBufferSize");
        return -1;
    }
    const std::size_t paddedLength = inLength + pad;

    std::uint8_t work[kWorkAreaSize];
    Wipe wipeWork(work, sizeof work);
    std::memcpy(work, in, inLength);
    std::memset(work + inLength, static_cast<int>(pad), pad);
    if (!runCbc(true, state.key.data(), work, paddedLength)) {
        report("encrypt", "AES-256-CBC failed");
        return -1;
    }
    for (std::size_t i = 0; i < paddedLength; ++i) {
        out[2 * i] = kUpperHexDigits[work[i] >> 4];
        out[2 * i + 1] = kUpperHexDigits[work[i] & 0x0F];
    }
    return static_cast<int>(2 * paddedLength);
}

int Encryptor::decrypt(const char* hexIn, std::size_t inLength, char* out, std::size_t outCapacity) {
    if (hexIn == nullptr || out == nullptr || inLength == 0) {
        report("decrypt", "!pcInBuffer || !pcOutBuffer || ulInDataSize == 0");
        return -1;
    }
    State state;
    snapshot(state);
    if (state.mode == 0) {
        return passThrough("decrypt", hexIn, inLength, out, outCapacity);
    }
    if (!state.keySet) {
        report("decrypt", "no key set");
        return -1;
    }
    // Every bound is checked before a single character is converted: the work area holds
    // kWorkAreaSize bytes, so a longer input must never reach it.
    if (inLength > kMaxDecryptHexLength) {
        report("decrypt", "ulInDataSize > 2 * sizeof(acTmpBuffer)");
        return -1;
    }
    if (inLength % (2 * kBlockSize) != 0) {
        // Neither an odd digit count nor a partial block is a ciphertext.
        report("decrypt", "ulInDataSize must be a multiple of 16");
        return -1;
    }
    const std::size_t length = inLength / 2;
    if (outCapacity > kWorkAreaSize || length > outCapacity) {
        report("decrypt", "ulOutBufferSize > sizeof(acTmpBuffer) || ulOutDataSize > ulOutBufferSize");
        return -1;
    }
    for (std::size_t i = 0; i < inLength; ++i) {
        if (hexValue(hexIn[i]) > 15) {
            report("decrypt", "pcInBuffer holds a character that is not a hex digit");
            return -1;
        }
    }

    std::uint8_t work[kWorkAreaSize];
    Wipe wipeWork(work, sizeof work);
    for (std::size_t i = 0; i < length; ++i) {
        work[i] = hexPair(hexIn[2 * i], hexIn[2 * i + 1]);
    }
    if (!runCbc(false, state.key.data(), work, length)) {
        report("decrypt", "AES-256-CBC failed");
        return -1;
    }

    // The pad count is only trusted once it is a valid PKCS#7 padding.
    const std::size_t pad = work[length - 1];
    bool padValid = pad >= 1 && pad <= kBlockSize;
    if (padValid) {
        for (std::size_t i = length - pad; i < length; ++i) {
            padValid = padValid && work[i] == pad;
        }
    }
    if (!padValid) {
        report("decrypt", "invalid PKCS#7 padding");
        return -1;
    }
    std::memset(work + length - pad, 0, pad);
    std::size_t textLength = length - pad;
    // A text that was zero-padded before encryption ends at its first zero byte.
    if (textLength > 0 && work[textLength - 1] == 0) {
        textLength =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(std::memchr(work, 0, textLength)) - work);
    }
    std::memcpy(out, work, length);
    return static_cast<int>(textLength);
}
