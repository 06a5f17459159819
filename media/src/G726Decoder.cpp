#include "G726Decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The ITU-T G.726 tables, written out for every code word: a negative code word (sign bit set)
// is the one's complement of its magnitude, so each table reads the same from either end.
//
// Inverse-quantizer output levels log2|dq| - y, in units of 1/128. The smallest magnitude of
// the 24, 32 and 40 kbit/s quantizers is minus infinity; -32768 keeps any scale factor from
// lifting it above zero.
constexpr int kMinusInfinity = -32768;

// clang-format off
constexpr int kDqln16[4] = {116, 365, 365, 116};
constexpr int kW16[4] = {-22, 439, 439, -22};
constexpr int kF16[4] = {0, 7, 7, 0};

constexpr int kDqln24[8] = {kMinusInfinity, 135, 273, 373, 373, 273, 135, kMinusInfinity};
constexpr int kW24[8] = {-4, 30, 137, 582, 582, 137, 30, -4};
constexpr int kF24[8] = {0, 1, 2, 7, 7, 2, 1, 0};

constexpr int kDqln32[16] = {kMinusInfinity, 4, 135, 213, 273, 323, 373, 425,
                             425, 373, 323, 273, 213, 135, 4, kMinusInfinity};
constexpr int kW32[16] = {-12, 18, 41, 64, 112, 198, 355, 1122,
                          1122, 355, 198, 112, 64, 41, 18, -12};
constexpr int kF32[16] = {0, 0, 0, 1, 1, 1, 3, 7,
                          7, 3, 1, 1, 1, 0, 0, 0};

constexpr int kDqln40[32] = {kMinusInfinity, -66, 28, 104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566,
                             566, 539, 514, 488, 459, 429, 395, 358, 318, 274, 224, 169, 104, 28, -66, kMinusInfinity};
constexpr int kW40[32] = {14, 14, 24, 39, 40, 41, 58, 100, 141, 179, 219, 280, 358, 440, 529, 696,
                          696, 529, 440, 358, 280, 219, 179, 141, 100, 58, 41, 40, 39, 24, 14, 14};
constexpr int kF40[32] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6,
                          6, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// clang-format on

G726Tables tablesFor(int codeSize) {
    switch (codeSize) {
    case 2:
        return {kDqln16, kW16, kF16};
    case 3:
        return {kDqln24, kW24, kF24};
    case 4:
        return {kDqln32, kW32, kF32};
    case 5:
        return {kDqln40, kW40, kF40};
    default:
        return {};
    }
}

int sgn(int v) { return (v > 0) - (v < 0); }

// Most-significant-first reader over one payload. It holds at least 24 bits after each refill
// (or all that is left), so any code size up to 5 bits comes out of one refill.
class G726BitReader {
public:
    G726BitReader(const std::uint8_t* data, std::size_t length) : data_(data), end_(data + length) {}

    // The next n bits, or -1 at the end of the stream.
    int read(int n) {
        while (bits_ < 24 && data_ < end_) {
            accumulator_ = (accumulator_ << 8) | *data_++;
            bits_ += 8;
        }
        if (bits_ < n) {
            return -1;
        }
        bits_ -= n;
        return static_cast<int>((accumulator_ >> bits_) & ((1u << n) - 1));
    }

private:
    const std::uint8_t* data_;
    const std::uint8_t* end_;
    std::uint32_t accumulator_ = 0;
    int bits_ = 0;
};

// Number of whole code words in a payload, and the check that they fit the capacity.
int prepareOutput(const G726State* state, int* byteCount, std::size_t length, std::size_t* words) {
    *words = state->codeSize == 0 ? 0 : length * 8 / static_cast<std::size_t>(state->codeSize);
    if (*byteCount < 0 || static_cast<std::size_t>(*byteCount) < *words * 2) {
        return -1;
    }
    *byteCount = static_cast<int>(*words * 2);
    return 0;
}

}  // namespace

int G726_CodeSizeForBitRate(int bitRate) {
    switch (bitRate) {
    case 16000:
        return 2;
    case 24000:
        return 3;
    case 32000:
        return 4;
    case 40000:
        return 5;
    default:
        return 0;
    }
}

int G726_InitState(G726State* state) {
    const int codeSize = state->codeSize;
    const bool msbFirst = state->msbFirst;
    *state = G726State{};
    state->codeSize = codeSize;
    state->msbFirst = msbFirst;
    state->tables = tablesFor(codeSize);
    if (state->tables.dqln == nullptr) {
        state->codeSize = 0;
    }
    return 0;
}

G726Float G726_FloatFromInt(int value) {
    G726Float f;
    f.sign = value < 0 ? 1 : 0;
    const unsigned m = static_cast<unsigned>(std::abs(value));
    f.exp = 0;
    for (unsigned rest = m; rest != 0; rest >>= 1) {
        ++f.exp;
    }
    f.mant = m == 0 ? 32 : static_cast<int>((m << 6) >> f.exp);
    return f;
}

int G726_FloatMultiply(const G726Float& a, const G726Float& b) {
    const int mant = (a.mant * b.mant + 48) >> 4;
    const int shift = a.exp + b.exp - 19;
    const int magnitude = shift >= 0 ? mant << shift : mant >> -shift;
    return a.sign != b.sign ? -magnitude : magnitude;
}

std::int16_t G726_DecodeSample(G726State* s, int codeWord) {
    const int n = s->codeSize;
    if (n == 0) {
        return 0;
    }
    const int mask = (1 << n) - 1;
    const int i = codeWord & mask;
    const int signBit = (i >> (n - 1)) & 1;

    // Inverse quantizer: back from the log domain with the current scale factor.
    const int dql = s->tables.dqln[i] + (s->y >> 2);
    int magnitude = 0;
    if (dql >= 0) {
        magnitude = (((dql & 127) + 128) << ((dql >> 7) & 15)) >> 7;
    }

    // A large difference while a tone was detected marks a transition.
    const int ylint = s->yl >> 15;
    const int ylfrac = (s->yl >> 10) & 31;
    const int thr2 = ylint > 9 ? 31 << 10 : (32 + ylfrac) << ylint;
    const bool transition = s->td == 1 && magnitude > ((3 * thr2) >> 2);

    const int dq = signBit ? -magnitude : magnitude;
    const int sr = s->se + dq;
    const int pk0 = sgn(s->sez + dq);

    // Predictor coefficients.
    if (transition) {
        s->a1 = s->a2 = 0;
        s->b1 = s->b2 = s->b3 = s->b4 = s->b5 = s->b6 = 0;
    } else {
        const int fa1 = std::clamp((-s->a1 * s->pk1 * pk0) >> 5, -256, 255);
        s->a2 += 128 * pk0 * s->pk2 + fa1 - (s->a2 >> 7);
        s->a2 = std::clamp(s->a2, -12288, 12288);
        s->a1 += 192 * pk0 * s->pk1 - (s->a1 >> 8);
        s->a1 = std::clamp(s->a1, -(15360 - s->a2), 15360 - s->a2);

        const int dqSign = sgn(dq);
        int* b[6] = {&s->b1, &s->b2, &s->b3, &s->b4, &s->b5, &s->b6};
        const G726Float* past[6] = {&s->dq1, &s->dq2, &s->dq3, &s->dq4, &s->dq5, &s->dq6};
        for (int k = 0; k < 6; ++k) {
            const int pastSign = past[k]->sign ? -1 : 1;
            *b[k] += 128 * dqSign * pastSign - (*b[k] >> 8);
        }
    }

    // History.
    s->pk2 = s->pk1;
    s->pk1 = pk0 == 0 ? 1 : pk0;
    s->sr2 = s->sr1;
    s->sr1 = G726_FloatFromInt(sr);
    s->dq6 = s->dq5;
    s->dq5 = s->dq4;
    s->dq4 = s->dq3;
    s->dq3 = s->dq2;
    s->dq2 = s->dq1;
    s->dq1 = G726_FloatFromInt(dq);
    s->dq1.sign = signBit;

    s->td = s->a2 < -11776 ? 1 : 0;

    // Speed control and scale factors.
    const int f = s->tables.f[i];
    s->dms += (f << 4) + ((-s->dms) >> 5);
    s->dml += (f << 4) + ((-s->dml) >> 7);
    if (transition) {
        s->ap = 256;
    } else {
        s->ap += (-s->ap) >> 4;
        if (s->y < 1536 || s->td == 1 || std::abs((s->dms << 2) - s->dml) >= (s->dml >> 3)) {
            s->ap += 32;
        }
    }
    s->yu = std::clamp(s->y + s->tables.w[i] + ((-s->y) >> 5), 544, 5120);
    s->yl += s->yu + ((-s->yl) >> 6);
    const int al = s->ap >= 256 ? 64 : s->ap >> 2;
    s->y = (s->yl + (s->yu - (s->yl >> 6)) * al) >> 6;

    // Signal estimate for the next code word.
    int se = G726_FloatMultiply(G726_FloatFromInt(s->b1 >> 2), s->dq1) +
             G726_FloatMultiply(G726_FloatFromInt(s->b2 >> 2), s->dq2) +
             G726_FloatMultiply(G726_FloatFromInt(s->b3 >> 2), s->dq3) +
             G726_FloatMultiply(G726_FloatFromInt(s->b4 >> 2), s->dq4) +
             G726_FloatMultiply(G726_FloatFromInt(s->b5 >> 2), s->dq5) +
             G726_FloatMultiply(G726_FloatFromInt(s->b6 >> 2), s->dq6);
    s->sez = se >> 1;
    se += G726_FloatMultiply(G726_FloatFromInt(s->a1 >> 2), s->sr1) +
          G726_FloatMultiply(G726_FloatFromInt(s->a2 >> 2), s->sr2);
    s->se = se >> 1;

    // The reconstructed signal is 14-bit; scaled to 16 bits it saturates rather than wrapping
    // into a full-scale click of the opposite sign.
    return static_cast<std::int16_t>(std::clamp(sr * 4, -32768, 32767));
}

void G726_UnpackGroup(const std::uint8_t* group, int codeSize, std::uint8_t words[8]) {
    std::uint64_t bits = 0;
    for (int k = codeSize - 1; k >= 0; --k) {
        bits = (bits << 8) | group[k];
    }
    const std::uint64_t mask = (1u << codeSize) - 1;
    for (int k = 0; k < 8; ++k) {
        words[k] = static_cast<std::uint8_t>((bits >> (k * codeSize)) & mask);
    }
}

int G726_DecodeMSBFirst(G726State* state, std::int16_t* samples, int* byteCount, const std::uint8_t* payload,
                        std::size_t length) {
    std::size_t words = 0;
    if (prepareOutput(state, byteCount, length, &words) != 0) {
        return -1;
    }
    G726BitReader reader(payload, length);
    for (std::size_t k = 0; k < words; ++k) {
        // The count above never asks for more bits than the payload holds.
        samples[k] = G726_DecodeSample(state, reader.read(state->codeSize));
    }
    return 0;
}

int G726_DecodeLSBFirst(G726State* state, std::int16_t* samples, int* byteCount, const std::uint8_t* payload,
                        std::size_t length) {
    std::size_t words = 0;
    if (prepareOutput(state, byteCount, length, &words) != 0) {
        return -1;
    }
    if (words == 0) {
        return 0;
    }
    const std::size_t groupBytes = static_cast<std::size_t>(state->codeSize);
    std::size_t written = 0;
    std::uint8_t unpacked[8];
    std::size_t offset = 0;
    for (; offset + groupBytes <= length; offset += groupBytes) {
        G726_UnpackGroup(payload + offset, state->codeSize, unpacked);
        for (const std::uint8_t word : unpacked) {
            samples[written++] = G726_DecodeSample(state, word);
        }
    }
    // A partial last group: its bytes are copied into a zeroed group so nothing past the payload
    // is read, and only the code words it holds whole are decoded.
    if (written < words) {
        std::uint8_t tail[5] = {};
        std::memcpy(tail, payload + offset, length - offset);
        G726_UnpackGroup(tail, state->codeSize, unpacked);
        for (std::size_t k = 0; written < words; ++k) {
            samples[written++] = G726_DecodeSample(state, unpacked[k]);
        }
    }
    return 0;
}

int G726_Decode(G726State* state, std::int16_t* samples, int* byteCount, const std::uint8_t* payload,
                std::size_t length) {
    return state->msbFirst ? G726_DecodeMSBFirst(state, samples, byteCount, payload, length)
                           : G726_DecodeLSBFirst(state, samples, byteCount, payload, length);
}
