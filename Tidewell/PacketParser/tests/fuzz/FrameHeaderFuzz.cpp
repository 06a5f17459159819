// Fuzz entry for the frame-header reader, the TLV walk and the extension records, plus a
// write-then-read round trip of records built from the input. Every buffer is exactly as long
// as the bytes it holds, so AddressSanitizer sees any read or write past them. Broken
// invariants abort.
//
// Built by libFuzzer (TIDEWELL_FUZZ=ON, clang) and called by FrameHeaderMutationTest.
#include "DataPacket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Ends the process with abort(), which libFuzzer reports as a crash along with the input that
// caused it. The message goes to stderr first, so the broken rule is known without a debugger.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "frame header fuzz: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) {
        fail(what);
    }
}

// An exact-size heap copy (also for 0 bytes, so data is never null).
std::unique_ptr<std::uint8_t[]> copyOf(const std::uint8_t* data, std::size_t size) {
    // make_unique zeroes the array, so the single byte allocated for empty input is a defined 0.
    auto copy = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    if (size != 0) {
        std::memcpy(copy.get(), data, size);
    }
    return copy;
}

// Context handed through the walk to touchItem. begin and length bound the bytes being walked, sum
// makes the reads of the values count for something, and items lets the caller compare the number
// of items with the input size.
struct WalkState {
    const std::uint8_t* begin;
    std::size_t length;
    std::uint32_t sum = 0;
    std::size_t items = 0;
};

int touchItem(const DataPacket_TLVItem& item, void* context) {
    auto* state = static_cast<WalkState*>(context);
    // An item that used no bytes would mean the walk had not moved on. This rule is also what
    // makes the later limit of one item per input byte hold.
    check(item.size >= 1, "item without size");
    // A value may sit in the item itself (synthesized) instead of the walked bytes, and a
    // zero-length value has no bytes to place, so neither is held to the bounds.
    if (item.value != &item.synthesized && item.length != 0) {
        check(item.value >= state->begin && item.value + item.length <= state->begin + state->length,
              "item value outside the walked bytes");
    }
    for (std::uint32_t i = 0; i < item.length; ++i) {
        state->sum += item.value[i];
    }
    ++state->items;
    return 0;
}

void readSide(const std::uint8_t* data, std::size_t size) {
    // Plain read, then extension records into an exact-size destination.
    {
        // Each of the three blocks takes a fresh copy, so bytes changed by one call never reach
        // the next, and data stays as the fuzzer gave it.
        auto bytes = copyOf(data, size);
        TMediaDataPacketInfo info{};
        info.data = bytes.get();
        if (DataPacket_Parse(&info, size) == kDataPacketOk) {
            // The lower limit comes first because the next check reads bytes[19], which exists
            // only if the input has at least 20 bytes.
            check(info.headerLength >= 20 && info.headerLength <= size, "header length outside the input");
            // Byte 19 counts 4-byte units after the fixed 20 bytes: a value of 3 gives 20 + 12 =
            // 32, and the largest, 255, gives 1040.
            check(info.headerLength == 20 + 4u * bytes[19], "header length not from byte 19");
            std::uint32_t counted = 0;
            check(DataPacket_CountExtRecords(bytes.get(), size, &counted) == 0, "count refused");
            check(counted <= kDataPacketMaxExtRecords, "count above 255");
            // The last input byte picks room for 0 to 3 records, so a destination smaller than the
            // record count is tried too; a last byte of 7 gives 3. The extra byte allocated below
            // is not included in the size passed on.
            const std::size_t room = size == 0 ? 0 : data[size - 1] % 4;
            auto destination = std::make_unique<std::uint8_t[]>(room * kDataPacketExtRecordSize + 1);
            check(DataPacket_GetExtRecords(&info, destination.get(), room * kDataPacketExtRecordSize) == 0,
                  "records refused");
            if (info.mediaType <= 0xFF && info.extRecords != nullptr) {
                // The count is the smaller of what the header holds and what fits: 5 records with
                // room for 2 must give 2.
                check(info.extRecordCount == (counted < room ? counted : room), "records and count disagree");
            }
            DataPacket_SetCheckByte(&info, size);
        }
    }
    // Full read with the time-zone fix-up, in both modes and with a short record.
    {
        auto bytes = copyOf(data, size);
        TMediaDataPacketInfo info{};
        info.data = bytes.get();
        // The input size itself picks the settings, so no input byte is spent on them: bit 1
        // chooses the record size and bit 0 the mode. Size 5 gives 160 and Device, size 6 the full
        // record and Local.
        info.recordSize = (size & 2) != 0 ? kTidewellMediaPacketInfoSize : 160;
        const DataPacketTimeZoneMode mode =
            (size & 1) != 0 ? DataPacketTimeZoneMode::Device : DataPacketTimeZoneMode::Local;
        if (DataPacket_ParseExtension(&info, size, mode) == kDataPacketOk && info.tlv != nullptr) {
            check(info.tlv >= bytes.get() && info.tlv + info.tlvLength <= bytes.get() + info.headerLength,
                  "TLV outside the header");
        }
    }
    // The walk over the raw input.
    {
        auto bytes = copyOf(data, size);
        // begin must be the copy and not data, since item values point into the bytes that are
        // walked.
        WalkState state{bytes.get(), size};
        DataPacket_WalkTLV(bytes.get(), size, touchItem, &state);
        check(state.items <= size, "more items than bytes");
    }
}

// Records built from the input, written, then read back: what the writer accepts, the reader
// gives back.
class Cursor {
public:
    Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Reads the next bytes as one big-endian number. Past the end of the input it supplies zeros,
    // so a short input still yields a complete record: with only 0x12 left, take(2) gives 0x1200.
    std::uint32_t take(unsigned bytes) {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            value = (value << 8) | (position_ < size_ ? data_[position_++] : 0);
        }
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Builds a record, writes its header, fills in the sizes, then parses the same buffer and compares
// field by field. Fields are masked here to the width in which they are expected back, so a new
// field needs both its mask and its comparison.
void writeSide(const std::uint8_t* data, std::size_t size) {
    // The last two entries, 0x10 and 0x20000, are types the writer must refuse. A first byte of
    // 0x1E picks index 14, which is 0x10.
    static constexpr std::uint32_t kTypes[] = {0x1,   0x2,    0x4,    0x8,    0xFF,   0x100,  0x200, 0x400,
                                               0x800, 0x1000, 0x2000, 0x4000, 0x8000, 0xFF00, 0x10,  0x20000};
    Cursor in(data, size);
    TMediaDataPacketInfo record{};
    record.mediaType = kTypes[in.take(1) % (sizeof kTypes / sizeof kTypes[0])];
    // Left unmasked on purpose of the comparison below, which expects only the low four bits back:
    // 0x35 returns as 5.
    record.frameType = in.take(1);
    record.seconds = in.take(4);
    record.milliseconds = in.take(2);
    record.localTime = 1;
    record.digitalInputs = in.take(1);
    record.digitalOutputs = in.take(1) & 0x0F;
    record.stateA = in.take(1) & 1;
    const bool audio = (record.mediaType & 0xFF00) != 0 && record.mediaType <= 0xFFFF;
    std::vector<std::uint32_t> sizes;
    if (audio) {
        // One byte steers the optional audio fields. For 0x0B, the fixed-size flag is 1, a sample
        // rate is taken, channels stay 0 and the codec flag is 1.
        const std::uint32_t flags = in.take(1);
        record.fixedFrameSize = flags & 1;
        record.frameCount = in.take(1) % 260;
        record.sampleRate = (flags & 2) != 0 ? in.take(3) : 0;
        record.channels = (flags & 4) != 0 ? static_cast<std::uint8_t>(in.take(1)) : 0;
        record.codecParameter.value = in.take(3);
        record.codecParameter.flag = (flags >> 3) & 1;
        for (std::uint32_t i = 0; i < record.frameCount; ++i) {
            sizes.push_back(in.take(2));
        }
    } else {
        record.stateV = in.take(1) & 1;
        for (std::size_t w = 0; w < 3; ++w) {
            // The bytes of a window are taken even when its present bit is 0, so the position of
            // later fields in the input does not depend on it.
            const std::uint32_t flags = in.take(1);
            record.motionWindows[w] = {static_cast<std::uint8_t>(flags & 1),
                                       static_cast<std::uint8_t>((flags >> 1) & 1),
                                       static_cast<std::uint8_t>(in.take(1) & 0x7F)};
            for (std::uint16_t& c : record.windowCoordinates[w]) {
                c = static_cast<std::uint16_t>(in.take(2) & 0x3FF);
            }
        }
    }
    // Ranges from 0 up to and including the maximum header size, so the writer also meets buffers
    // that are too small.
    const std::size_t capacity = in.take(2) % (kDataPacketMaxHeaderSize + 1);

    auto header = std::make_unique<std::uint8_t[]>(capacity == 0 ? 1 : capacity);
    // The writer works on a copy; record stays untouched as the reference for the comparisons.
    TMediaDataPacketInfo written = record;
    written.data = header.get();
    // A refusal is a valid outcome, for instance when the capacity is too small, and leaves
    // nothing to read back.
    if (DataPacket_WriteHeader(&written, capacity) != kDataPacketOk) {
        return;
    }
    check(written.headerLength <= capacity, "header written past the capacity");
    check(record.mediaType != 0x10 && record.mediaType != 0x20000, "writer took a type it must refuse");
    if (audio) {
        for (std::uint32_t i = 0; i < sizes.size(); ++i) {
            check(DataPacket_SetFrameSize(&written, i, sizes[i]) == kDataPacketOk, "frame size refused");
        }
        // The index equal to the count is the first one past the end; with no frames that is index
        // 0.
        check(DataPacket_SetFrameSize(&written, static_cast<std::uint32_t>(sizes.size()), 1) == kDataPacketFailed,
              "frame size past the count taken");
    } else {
        check(DataPacket_WriteVideoBits(&written) == kDataPacketOk, "video bits refused");
        // Video has a single size, set at index 0, which must come back as the payload length.
        check(DataPacket_SetFrameSize(&written, 0, 77) == kDataPacketOk, "video size refused");
    }

    // Starts zeroed with only the buffer set, so what is compared comes from the header bytes. The
    // length passed is that of the header alone, without any payload behind it.
    TMediaDataPacketInfo read{};
    read.data = header.get();
    check(DataPacket_Parse(&read, written.headerLength) == kDataPacketOk, "reader refused a written header");
    check(read.headerLength == written.headerLength, "header length changed");
    check(read.mediaType == record.mediaType, "media type changed");
    check(read.frameType == (record.frameType & 0x0F), "frame type changed");
    check(read.seconds == record.seconds && read.milliseconds == record.milliseconds, "time changed");
    check(read.digitalInputs == record.digitalInputs, "inputs changed");
    check(read.digitalOutputs == record.digitalOutputs, "outputs changed");
    check(read.stateA == record.stateA, "stateA changed");
    if (audio) {
        std::uint32_t total = 0;
        for (std::uint32_t s : sizes) {
            total += s;
        }
        check(read.payloadLength == total, "payload length changed");
        check(read.frameCount == record.frameCount && read.fixedFrameSize == record.fixedFrameSize,
              "frame count changed");
        if (record.sampleRate != 0) {
            // Types 0x800 and 0x1000 read back as 8000 whatever rate was written; the others
            // return the low 24 bits.
            const bool amr = record.mediaType == 0x800 || record.mediaType == 0x1000;
            check(read.sampleRate == (amr ? 8000 : (record.sampleRate & 0xFFFFFF)) && read.channels == record.channels,
                  "rate block changed");
        }
        if (record.mediaType == 0x8000) {
            check(read.codecParameter.value == (record.codecParameter.value & 0xFFFFFF) &&
                      read.codecParameter.flag == record.codecParameter.flag,
                  "codec parameter changed");
        }
    } else {
        check(read.payloadLength == 77, "payload length changed");
        check(read.stateV == record.stateV, "stateV changed");
        for (std::size_t w = 0; w < 3; ++w) {
            check(read.motionWindows[w].present == record.motionWindows[w].present, "window presence changed");
            // For an absent window only the presence flag has to survive; its other fields are not
            // compared.
            if (record.motionWindows[w].present != 0) {
                check(read.motionWindows[w].triggered == record.motionWindows[w].triggered &&
                          read.motionWindows[w].level == record.motionWindows[w].level &&
                          std::memcmp(read.windowCoordinates[w], record.windowCoordinates[w],
                                      sizeof read.windowCoordinates[w]) == 0,
                      "window changed");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both sides read the same input from its first byte, once as a raw header and once as the
    // source of field values.
    readSide(data, size);
    writeSide(data, size);
    return 0;
}
