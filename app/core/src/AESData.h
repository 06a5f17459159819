// One-call AES-256 encryption and decryption of whole byte buffers: the at-rest cipher of the
// per-user files (FIPS 197 AES, SP 800-38A CBC and ECB modes, PKCS #7 padding per RFC 5652 6.3).
//
// Key: 32 bytes are used as they are; any other length (16, 24, empty...) is replaced by its
// SHA-256 digest. IV: none means 16 zero bytes; 16 bytes are used as they are; any other length
// (empty included) is replaced by the first 16 bytes of its SHA-1 digest.
//
// A cipher failure of a known kind throws AESException carrying a fixed name and reason; any
// other failure gives std::nullopt. Nothing here holds state: calls may run on any thread, as long
// as no two of them share the same in-place buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <platform/Value.h>

namespace appcore {

// A cipher failure of one of the named kinds. `name` and `reason` are fixed per kind (see
// AESFailure); what() is the reason.
struct AESException : std::runtime_error {
    AESException(std::string name, std::string reason);
    std::string name;
    std::string reason;
};

// The failure kinds. Their numbers are the status codes logs and callers have always seen.
enum class AESFailure : std::int32_t {
    IllegalParameter = -4300,  // "IllegalParameterValueException"
    BufferTooSmall = -4301,    // "InsufficentBufferException"
    MemoryFailure = -4302,     // "MemoryAllocationFailure."
    AlignmentError = -4303,    // "InputAlignmentException"
    DecodeError = -4304,       // "DecryptionException."
    Unimplemented = -4305,     // "FunctionNotImplementedException"
};

// The exception thrown for a failure kind (the names and reasons callers match on).
AESException aesExceptionFor(AESFailure failure);

// Bits of the options word. Unknown bits are ignored.
enum : std::uint32_t { kAESOptionPKCS7Padding = 1, kAESOptionECBMode = 2 };

inline constexpr std::size_t kAESKeySize = 32;
inline constexpr std::size_t kAESBlockSize = 16;

enum : int { kAESEncrypt = 0, kAESDecrypt = 1 };

// SHA-256 of the key bytes (32 bytes). Throws "SHA256Exception"/"Unknown" if the digest fails.
platform::Bytes AES_KeyDigest(std::span<const std::uint8_t> key);
// The first 16 bytes of SHA-1 of the IV bytes. Throws "SHA1Exception"/"Unknown" if it fails.
platform::Bytes AES_IVDigest(std::span<const std::uint8_t> iv);

// The one cipher call every form below ends in. `iv` null: zero IV. `operation` 0 encrypts,
// 1 decrypts; any other value is an illegal parameter. Returns the produced bytes, throws
// AESException for the named failure kinds, std::nullopt for any other failure.
std::optional<platform::Bytes> AES_CCCrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> in,
                                           const platform::Bytes* iv, int operation, std::uint32_t options);

namespace AESData {

using ByteSpan = std::span<const std::uint8_t>;
using Result = std::optional<platform::Bytes>;

// Text first, then key, IV, options. The forms without options use PKCS #7 padding in CBC mode;
// the forms without an IV use 16 zero bytes.
Result encrypt(ByteSpan text, ByteSpan key);
Result encryptWithInitial(ByteSpan text, ByteSpan key, ByteSpan iv);
Result encryptWithPadding(ByteSpan text, ByteSpan key, std::uint32_t options);
Result encryptWithInitialAndPadding(ByteSpan text, ByteSpan key, ByteSpan iv, std::uint32_t options);
// Key: the UTF-8 bytes of the string (hashed unless exactly 32 bytes). The per-user file store's
// cipher: AES-256-CBC, SHA-256 of the pass phrase, zero IV, PKCS #7.
Result encryptWithString(ByteSpan text, std::string_view key);

Result decrypt(ByteSpan text, ByteSpan key);
Result decryptWithInitial(ByteSpan text, ByteSpan key, ByteSpan iv);
Result decryptWithPadding(ByteSpan text, ByteSpan key, std::uint32_t options);
Result decryptWithInitialAndPadding(ByteSpan text, ByteSpan key, ByteSpan iv, std::uint32_t options);
Result decryptWithString(ByteSpan text, std::string_view key);

// Text-first forms keyed by bytes: the same as encrypt/encryptWithPadding and their inverses.
Result encryptWithKey(ByteSpan text, ByteSpan key);
Result encryptWithKeyUsingPadding(ByteSpan text, ByteSpan key, std::uint32_t options);
Result decryptWithKey(ByteSpan text, ByteSpan key);
Result decryptWithKeyUsingPadding(ByteSpan text, ByteSpan key, std::uint32_t options);

// Key-first forms: the KEY comes first, then the text.
Result encryptValue(ByteSpan key, ByteSpan text);
Result encryptValueUsingPadding(ByteSpan key, ByteSpan text, std::uint32_t options);
Result decryptValue(ByteSpan key, ByteSpan text);
Result decryptValueUsingPadding(ByteSpan key, ByteSpan text, std::uint32_t options);

// In place, always with a zero IV: `data` is replaced by the result and becomes empty when the
// cipher fails without a named kind (the return is then false). When an AESException is thrown,
// `data` keeps its bytes.
bool encryptInPlace(platform::Bytes& data, ByteSpan key);
bool encryptInPlaceWithPadding(platform::Bytes& data, ByteSpan key, std::uint32_t options);
bool decryptInPlace(platform::Bytes& data, ByteSpan key);
bool decryptInPlaceWithPadding(platform::Bytes& data, ByteSpan key, std::uint32_t options);

// ---- The integrity check of the encrypted per-user files
// CBC alone lets a flipped bit through as a changed record, so the files carry an HMAC-SHA256
// (RFC 2104) of their bytes. Its key comes from the pass phrase through HKDF-SHA256 (RFC 5869)
// under a label of its own, so it is never the cipher key (the plain SHA-256 of the phrase).

inline constexpr std::size_t kCheckTagSize = 32;

// The 32-byte check of `data` under the pass phrase `key`. Throws AESException
// "HMACException"/"Unknown" when the derivation or the MAC fails (an empty pass phrase too).
platform::Bytes checkTagWithString(ByteSpan data, std::string_view key);
// Whether `tag` is the check of `data` under `key`, compared in constant time; false for a tag
// of any other length, never a throw.
bool checkTagMatchesWithString(ByteSpan data, ByteSpan tag, std::string_view key);

}  // namespace AESData
}  // namespace appcore
