#include "KWENStrCodec.h"

#include "NetUtility.h"

#include <atomic>

namespace {

// 64 characters safe inside an SDP attribute value.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::atomic<unsigned> previousSalt{64};

// A 6-bit salt from the clock, never the one of the call before, so two calls in a row differ.
unsigned nextSalt() {
    std::int32_t seconds = 0;
    std::int32_t fraction = 0;
    NetUtility_GetLocalTime(&seconds, &fraction);
    unsigned salt = (static_cast<unsigned>(seconds) * 7u + static_cast<unsigned>(fraction)) & 63u;
    unsigned previous = previousSalt.load();
    while (true) {
        if (salt == previous) {
            salt = (salt + 1) & 63u;
        }
        if (previousSalt.compare_exchange_weak(previous, salt)) {
            return salt;
        }
    }
}

}  // namespace

std::uint32_t KWENStrCodec_Encode(const unsigned char* input, int inputLength, char* output, int* capacity) {
    if ((input == nullptr && inputLength != 0) || inputLength < 0 || output == nullptr || capacity == nullptr) {
        return KWENSTRCODEC_INVALID_ARGUMENT;
    }
    const int groups = (inputLength + 2) / 3;
    const int required = 6 * groups + 2;
    if (*capacity < required) {
        *capacity = required;
        return KWENSTRCODEC_NO_ROOM;
    }
    const unsigned salt = nextSalt();
    int written = 0;
    for (int g = 0; g < groups; ++g) {
        // 24 bits of the group (zero-padded), four bits per character, each shifted by the salt
        // and its position so equal nibbles do not give equal characters.
        std::uint32_t bits = 0;
        for (int k = 0; k < 3; ++k) {
            const int at = 3 * g + k;
            bits = (bits << 8) | (at < inputLength ? input[at] : 0u);
        }
        for (int c = 0; c < 6; ++c) {
            const unsigned nibble = (bits >> (20 - 4 * c)) & 0x0Fu;
            const unsigned index = (nibble * 4u + salt + 5u * static_cast<unsigned>(c + 6 * g)) & 63u;
            output[written++] = kAlphabet[index];
        }
    }
    output[written++] = kAlphabet[salt];
    output[written] = '\0';
    return static_cast<std::uint32_t>(written);
}
