/*
 * Converts between bytes and Base64 text in buffers the caller owns. The two encoders differ in
 * their capacity check, then share one loop that turns up to three bytes at a time into four
 * characters. The decoder compares the largest possible result with the capacity before it starts,
 * so its loop can write without checking the room again.
 */
#include "Base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One character to its 6-bit value; "=" and every character outside the alphabet give 0.
unsigned Base64_DecodeValue(char c) {
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned>(c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned>(c - 'a') + 26;
    }
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0') + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return 0;
}

// Up to three bytes (count 1 to 3) to four characters, padded with "=".
void Base64_EncodeGroup(const std::uint8_t* in, std::size_t count, char* out) {
    const unsigned b0 = in[0];
    // A missing byte counts as 0, so the spare bits of the last real character are zero: the
    // single byte 0x41 gives the values 16 and 16, written "QQ==".
    const unsigned b1 = count > 1 ? in[1] : 0u;
    const unsigned b2 = count > 2 ? in[2] : 0u;
    out[0] = kAlphabet[b0 >> 2];
    out[1] = kAlphabet[((b0 & 0x03u) << 4) | (b1 >> 4)];
    out[2] = count > 1 ? kAlphabet[((b1 & 0x0Fu) << 2) | (b2 >> 6)] : '=';
    out[3] = count > 2 ? kAlphabet[b2 & 0x3Fu] : '=';
}

// The integer division rounds up to whole groups: 0 bytes need 0 characters, 3 need 4, and 4 need
// 8.
std::size_t encodedSize(std::size_t length) { return (length + 2) / 3 * 4; }

void encodeAll(const std::uint8_t* data, std::size_t length, char* out) {
    std::size_t in = 0;
    std::size_t at = 0;
    while (in < length) {
        const std::size_t count = length - in < 3 ? length - in : 3;
        Base64_EncodeGroup(data + in, count, out + at);
        in += count;
        at += 4;
    }
}

}  // namespace

std::uint16_t Base64_Decode(std::string_view text, std::uint8_t* out, std::size_t capacity) {
    if (out == nullptr || capacity == 0 || text.size() > kBase64MaxInput) {
        return kBase64DecodeFailed;
    }
    const std::size_t groups = text.size() / 4;
    // One byte is kept for the NUL, and capacity is not 0 here, so the subtraction cannot wrap.
    // Padding does not lower the demand: "QQ==" needs a capacity of 4 although it yields one byte.
    if (3 * groups > capacity - 1) {
        return kBase64DecodeFailed;
    }
    // A group that ends early makes the next one start inside it, so every group starts at or
    // before 4 * index and the last one read ends before 4 * groups <= text.size().
    std::size_t at = 0;
    std::size_t written = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        const char c0 = text[at];
        const char c1 = text[at + 1];
        const char c2 = text[at + 2];
        const char c3 = text[at + 3];
        const unsigned v1 = Base64_DecodeValue(c1);
        out[written++] = static_cast<std::uint8_t>(((Base64_DecodeValue(c0) << 2) | (v1 >> 4)) & 0xFFu);
        if (c2 == '=') {
            // Only two characters are consumed, so "QQ==QUJD" continues with the group "==QU" and
            // gives the bytes 41 00 04 14.
            at += 2;
            continue;
        }
        const unsigned v2 = Base64_DecodeValue(c2);
        out[written++] = static_cast<std::uint8_t>(((v1 << 4) | (v2 >> 2)) & 0xFFu);
        if (c3 == '=') {
            at += 3;
            continue;
        }
        out[written++] = static_cast<std::uint8_t>(((v2 << 6) | Base64_DecodeValue(c3)) & 0xFFu);
        at += 4;
    }
    out[written] = 0;
    // The count fits: 65535 characters hold 16383 groups, at most 49149 bytes, so it can never
    // equal kBase64DecodeFailed.
    return static_cast<std::uint16_t>(written);
}

int Base64_Encode(const std::uint8_t* data, std::size_t length, char* out, std::size_t capacity) {
    // Null pointers are accepted for an empty input, which returns 0.
    if (length > kBase64MaxInput || encodedSize(length) > capacity ||
        (length > 0 && (data == nullptr || out == nullptr))) {
        return -1;
    }
    encodeAll(data, length, out);
    return static_cast<int>(encodedSize(length));
}

int Base64_EncodeString(std::string_view text, char* out, std::size_t capacity) {
    const std::size_t n = text.size();
    // Capacity 0 is refused before the subtraction, which would otherwise wrap to a huge value.
    if (capacity == 0 || out == nullptr || n > kBase64MaxInput || 4 * n - 8 * (n / 3) > capacity - 1) {
        return -1;
    }
    encodeAll(reinterpret_cast<const std::uint8_t*>(text.data()), n, out);
    return static_cast<int>(encodedSize(n));
}
