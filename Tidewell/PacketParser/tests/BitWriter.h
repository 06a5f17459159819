// Builds bit strings for the codec reader tests: fixed-width fields, Exp-Golomb codes, and the
// emulation prevention an encoder adds to a NAL unit.
#pragma once

#include <cstdint>
#include <vector>

class BitWriter {
public:
    BitWriter& put(std::uint64_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            putBit(static_cast<int>((value >> i) & 1u));
        }
        return *this;
    }
    BitWriter& putBit(int bit) {
        if (used_ % 8 == 0) {
            bytes_.push_back(0);
        }
        if (bit != 0) {
            bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (used_ % 8));
        }
        ++used_;
        return *this;
    }
    BitWriter& ue(std::uint64_t value) {
        const std::uint64_t code = value + 1;
        int bits = 0;
        while ((code >> bits) > 1) {
            ++bits;
        }
        put(0, bits);
        return put(code, bits + 1);
    }
    BitWriter& se(std::int64_t value) {
        return ue(value > 0 ? static_cast<std::uint64_t>(2 * value - 1) : static_cast<std::uint64_t>(-2 * value));
    }
    BitWriter& bytes(const std::vector<std::uint8_t>& more) {
        for (std::uint8_t b : more) {
            put(b, 8);
        }
        return *this;
    }
    // rbsp_trailing_bits: a 1, then zeros to the byte boundary.
    BitWriter& trailing() {
        putBit(1);
        while (used_ % 8 != 0) {
            putBit(0);
        }
        return *this;
    }
    // Pads with the given bit to the byte boundary.
    BitWriter& align(int bit = 0) {
        while (used_ % 8 != 0) {
            putBit(bit);
        }
        return *this;
    }
    std::size_t bitCount() const { return used_; }
    const std::vector<std::uint8_t>& data() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t used_ = 0;
};

// Adds the emulation-prevention bytes of a NAL unit payload (a 0x03 after two zeros when the
// next byte is 0 to 3).
inline std::vector<std::uint8_t> escapeRBSP(const std::vector<std::uint8_t>& rbsp) {
    std::vector<std::uint8_t> out;
    int zeros = 0;
    for (std::uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}
