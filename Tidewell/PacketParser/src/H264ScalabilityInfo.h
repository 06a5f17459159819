// The scalability information SEI message of scalable H.264 streams (payload type 24, ITU-T H.264
// Annex G, scalability_info): which layers the stream holds, read into the number of layers of
// each temporal id and the highest dependency, quality and temporal ids.
//
// Bounds: the message comes from the network. The reader takes the message's payload (without
// emulation-prevention bytes) as a span and never reads past it; a message that ends before its
// fields do, or holds a value no stream can (an Exp-Golomb code longer than 32 bits, more layers
// than the syntax allows), is refused with a status.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace QNTR {

inline constexpr std::uint32_t kH264SEIScalabilityInfo = 24;
inline constexpr std::size_t kH264TemporalIds = 8;  // temporal_id is 3 bits

enum class H264ScalabilityStatus {
    Ok,
    Truncated,  // the payload ends inside a field
    Malformed,  // a field holds a value the syntax does not allow
};

struct H264ScalabilityInfo {
    std::uint32_t layers = 0;  // num_layers_minus1 + 1
    // Layers whose temporal_id is the index.
    std::array<std::int32_t, kH264TemporalIds> layersPerTemporalId{};
    std::uint32_t highestDependencyId = 0;
    std::uint32_t highestQualityId = 0;
    std::uint32_t highestTemporalId = 0;
    // Where the message's fields ended, in bits from its start (what follows is padding or
    // extension data of later syntax versions).
    std::size_t bitsRead = 0;
    // Temporal ids with at least one layer.
    std::uint32_t temporalLayerCount() const;
};

// Reads MSB-first bit fields and Exp-Golomb codes from a raw byte sequence payload. A read past
// the end yields 0 and marks the reader overrun; later reads stay 0.
class H264BitReader {
public:
    explicit H264BitReader(std::span<const std::uint8_t> rbsp) : data_(rbsp) {}

    std::uint32_t bits(unsigned count);  // 0 to 32 bits
    bool overrun() const { return overrun_; }
    // A code longer than 32 bits has no 32-bit value: the reader is marked malformed.
    bool malformed() const { return malformed_; }
    std::size_t bitPosition() const { return position_; }

private:
    friend std::uint32_t H264_ReadUE(H264BitReader& reader);
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
    bool overrun_ = false;
    bool malformed_ = false;
};

// ue(v), ITU-T H.264 clause 9.1.
std::uint32_t H264_ReadUE(H264BitReader& reader);

// Reads a scalability_info message from its payload (the payloadSize bytes after the SEI
// message's type and size, emulation-prevention bytes removed). On Ok, *info holds the summary;
// otherwise it is left as it was.
H264ScalabilityStatus H264_ParseScalabilityInfo(std::span<const std::uint8_t> payload, H264ScalabilityInfo* info);

}  // namespace QNTR
