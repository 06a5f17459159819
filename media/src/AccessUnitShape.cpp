#include "AccessUnitShape.h"

#include <optional>

namespace media {

namespace {

// Reads the bits of a NAL unit's payload, skipping the emulation prevention bytes (the 03 of
// 00 00 03) on the way; a read past the end gives none.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::optional<std::uint32_t> bits(int count) {
        std::uint32_t value = 0;
        for (int k = 0; k < count; ++k) {
            if (bit_ == 0 && !nextByte()) {
                return std::nullopt;
            }
            --bit_;
            value = (value << 1) | ((current_ >> bit_) & 1u);
        }
        return value;
    }

    // ue(v): an Exp-Golomb code of at most 31 leading zeros.
    std::optional<std::uint32_t> unsignedGolomb() {
        int zeros = 0;
        for (;;) {
            const auto bit = bits(1);
            if (!bit) {
                return std::nullopt;
            }
            if (*bit == 1) {
                break;
            }
            if (++zeros > 31) {
                return std::nullopt;
            }
        }
        const auto rest = bits(zeros);
        if (!rest) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + *rest);
    }

private:
    bool nextByte() {
        if (at_ >= bytes_.size()) {
            return false;
        }
        if (zeros_ >= 2 && bytes_[at_] == 3) {
            zeros_ = 0;
            if (++at_ >= bytes_.size()) {
                return false;
            }
        }
        current_ = bytes_[at_++];
        zeros_ = current_ == 0 ? zeros_ + 1 : 0;
        bit_ = 8;
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    int zeros_ = 0;
    std::uint8_t current_ = 0;
    int bit_ = 0;
};

// entropy_coding_sync_enabled_flag of an H.265 picture parameter set (its payload after the
// two header bytes); none when the set ends before it.
std::optional<bool> hevcWavefronts(std::span<const std::uint8_t> payload) {
    BitReader in(payload);
    bool ok = in.unsignedGolomb() && in.unsignedGolomb();  // pps and sps ids
    ok = ok && in.bits(1 + 1 + 3 + 1 + 1);  // dependent slices, output flag, extra bits, sign hiding, cabac init
    ok = ok && in.unsignedGolomb() && in.unsignedGolomb();  // reference indices of lists 0 and 1
    ok = ok && in.unsignedGolomb();                         // init_qp_minus26 (signed; only skipped)
    ok = ok && in.bits(2);                                  // constrained intra, transform skip
    const auto cuQpDelta = ok ? in.bits(1) : std::nullopt;
    if (!cuQpDelta || (*cuQpDelta == 1 && !in.unsignedGolomb())) {
        return std::nullopt;
    }
    ok = in.unsignedGolomb() && in.unsignedGolomb();  // cb and cr offsets
    ok = ok && in.bits(1 + 1 + 1 + 1 + 1);            // chroma offsets, weighted pred, bipred, bypass, tiles
    const auto sync = ok ? in.bits(1) : std::nullopt;
    if (!sync) {
        return std::nullopt;
    }
    return *sync == 1;
}

}  // namespace

AccessUnitShape shapeOfAccessUnit(AnnexBCodec codec, std::span<const std::uint8_t> unit) {
    AccessUnitShape shape;
    const std::size_t size = unit.size();
    // The start of every NAL unit's header, then each unit runs to the next start code.
    std::size_t k = 0;
    auto nextStart = [&](std::size_t from) -> std::size_t {
        for (std::size_t i = from; i + 3 <= size; ++i) {
            if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
                return i;
            }
        }
        return size;
    };
    k = nextStart(0);
    while (k < size) {
        const std::size_t header = k + 3;
        const std::size_t next = nextStart(header);
        // A four-byte start code leaves a zero before the next one: not the unit's.
        std::size_t end = next;
        while (end > header && end < size && unit[end - 1] == 0) {
            --end;
        }
        const std::span<const std::uint8_t> nal = unit.subspan(header, end - header);
        if (codec == AnnexBCodec::h264) {
            if (!nal.empty()) {
                const int type = nal[0] & 0x1F;
                if (type == 1 || type == 5) {
                    ++shape.slices;
                }
            }
        } else if (nal.size() >= 2) {
            const int type = (nal[0] >> 1) & 0x3F;
            if (type <= 21) {
                ++shape.slices;
            } else if (type == 34) {
                shape.wavefronts = hevcWavefronts(nal.subspan(2)).value_or(shape.wavefronts);
            }
        }
        k = next;
    }
    return shape;
}

}  // namespace media
