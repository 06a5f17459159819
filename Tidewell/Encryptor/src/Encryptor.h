// Encryptor: the process-wide AES-256-CBC component that turns short texts into upper-case hex
// ciphertext and back (PKCS#7 padding, RFC 5652 section 6.3), with a pass-through mode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

// One instance serves the whole process: the usage logger and the peer-to-peer layer share it
// and its key. The key is never built in: every caller hands it over at run time as 64 hex
// digits, whose first 16 bytes also serve as the initialisation vector. Until a caller switches
// AES on with setMode, encrypt and decrypt only copy their input.
//
// Threads: any thread may call any member at any time. The mode, key and IV are guarded by one
// mutex; encrypt and decrypt take a consistent copy of them under it and then work on their own
// stack (a fresh IV copy and a 4096-byte work area per call), so a concurrent key change makes a
// call use either the old or the new key, never a mix. Key material on the stack is wiped
// before each call returns.
//
// Diagnostics: every failure writes one line "[P9Encryptor::<operation>] <message>" to standard
// output and flushes it. No line ever holds key material or plaintext.
class Encryptor {
public:
    // Size of each call's work area: at most this many padded bytes are encrypted and at most
    // this many hex characters are written by encrypt.
    static constexpr std::size_t kWorkAreaSize = 4096;
    // The longest hex input decrypt accepts (two characters per work-area byte).
    static constexpr std::size_t kMaxDecryptHexLength = 2 * kWorkAreaSize;
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kKeyHexDigits = 2 * kKeySize;
    static constexpr std::size_t kBlockSize = 16;

    // The process-wide instance, created on the first call (safe when several threads make it at
    // once) with mode 0, and never destroyed.
    static Encryptor& instance();

    Encryptor(const Encryptor&) = delete;
    Encryptor& operator=(const Encryptor&) = delete;

    // 0: copy only (the mode at creation); any other value: AES.
    void setMode(std::uint8_t mode);

    // Sets the key from hex text (null-terminated): each pair of characters gives one byte; "0"-"9",
    // "A"-"F" and "a"-"f" are digits and any other character counts as 255. Only the first 64
    // digits matter; a shorter text leaves the remaining key bytes zero and a lone last digit is
    // ignored. The first 16 key bytes become the IV. Returns 1 on success, 0 on failure (the key
    // then stays as it was).
    int setKeyinHexStr(const char* hexText);

    // Copy mode: copies the input (nothing when in == out) and returns inLength.
    // AES mode: pads the input with PKCS#7 to L bytes, encrypts it from the IV and writes 2*L
    // upper-case hex characters to out, without a terminator; returns 2*L. 2*L must not exceed
    // kWorkAreaSize nor outCapacity, so the longest input is 2047 bytes. out is untouched on
    // failure. in and out may be the same buffer.
    // Returns -1 on failure: a null pointer, inLength 0, a too small out, or AES on before any
    // key was set.
    int encrypt(const char* in, std::size_t inLength, char* out, std::size_t outCapacity);

    // Copy mode: as encrypt.
    // AES mode: hexIn holds inLength hex digits (either case), at most kMaxDecryptHexLength and a
    // whole number of 16-byte blocks; outCapacity must be at most kWorkAreaSize and at least
    // inLength / 2. The padding must be PKCS#7 (last byte p from 1 to 16, the last p bytes all
    // equal to p). On success the first inLength / 2 bytes of out hold the plaintext followed by
    // zeros in place of the padding, and the plaintext length is returned; when the plaintext
    // ends in zero bytes, its length is counted up to its first zero byte. out is untouched on
    // failure. hexIn and out may be the same buffer.
    // Returns -1 on failure: a null pointer, inLength 0, a length or capacity out of bounds, a
    // character that is not a hex digit, bad padding, or AES on before any key was set.
    int decrypt(const char* hexIn, std::size_t inLength, char* out, std::size_t outCapacity);

private:
    Encryptor() = default;

    struct State;
    void snapshot(State& state) const;

    mutable std::mutex mutex_;
    std::uint8_t mode_ = 0;
    bool keySet_ = false;
    std::array<std::uint8_t, kKeySize> key_{};
};
