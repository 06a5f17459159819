// Fuzz entry for parseRTPHeader and the unpack engine's input path: the input is a short
// configuration byte followed by RTP packets, each behind a 2-byte big-endian length. Every
// packet is decoded from an exact-size copy; a packet that decodes goes through the engine to a
// parser (fragments of test frames, see ParserBaseTestSupport.h), whose delivered frames are read
// whole. Broken invariants abort.
//
// Built by libFuzzer (TIDEWELL_FUZZ=ON, clang) and called by ParserBaseMutationTest.
#include "MediaUnpack.h"
#include "PacketParser.h"
#include "ParserBaseTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Aborts instead of returning an error, because libFuzzer treats the abort as a crash and keeps
// the input that caused it.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "parser base fuzz: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) {
        fail(what);
    }
}

// Volatile, so the compiler has to keep the sums stored here and with them the reads that ASan
// watches.
volatile std::uint32_t gSink = 0;

// Expects a view that parseRTPHeader accepted. The fixed RTP header takes 12 bytes and an
// extension adds a 4-byte header of its own, so extension data starts at offset 16 or later and
// must end exactly where the payload begins.
void checkView(const QNTR::t_RTPView& view, const std::uint8_t* packet, std::uint32_t length) {
    check(view.payload >= packet + 12 && view.payload <= packet + length, "payload outside the packet");
    // The check above has already ruled out a payload past the end, so this difference cannot go
    // negative before the cast. A shorter payload passes, as RTP padding may follow it.
    check(view.payloadLength <= static_cast<std::uint32_t>(packet + length - view.payload), "payload too long");
    if (view.extension != 0) {
        check(view.extensionData >= packet + 16 && view.extensionData + view.extensionLength == view.payload,
              "extension outside the packet");
    }
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < view.payloadLength; ++i) {
        sum += view.payload[i];
    }
    for (std::uint32_t i = 0; i < view.extensionLength; ++i) {
        sum += view.extensionData[i];
    }
    gSink = gSink + sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    static const QNTR::t_PacketParserCreateInfo kInfo = [] {
        QNTR::t_PacketParserCreateInfo info{};
        info.probedCamera = 1;
        info.streamType = 4;
        return info;
    }();
    parserbase::registerFragmentHook();
    parserbase::TestParser parser(QNTR::eParserKind_Video, &kInfo);
    if (parser.initialize(0) != 0) {
        fail("initialize");
    }
    // Small capacities make frames cross blocks.
    static constexpr std::uint32_t kCapacities[] = {0, 24, 64, 200, 1500, 5'000'001};
    // One byte drives three settings. With 0x2B (43), 43 % 6 = 1 picks capacity 24, bits 3 and 4
    // give 1 extension record, and bit 5 selects "text".
    parser.setFrameCapacity(kCapacities[data[0] % std::size(kCapacities)]);
    parser.setExtensionRecordCount((data[0] >> 3) & 3);
    parser.setAppData((data[0] & 0x20) != 0 ? "text" : "", 0);
    parser.setMediaCallback([](QNTR::IBlock* block) {
        auto* record = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
        std::uint32_t sum = 0;
        for (std::uint32_t i = 0; i < record->headerLength + record->payloadLength; ++i) {
            sum += record->data[i];
        }
        for (std::uint32_t i = 0; i < record->extensionLength; ++i) {
            sum += record->extension[i];
        }
        // Records are read as 20 bytes each, so a count of 3 covers 60 bytes.
        for (std::uint32_t i = 0; i < record->extRecordCount * 20u; ++i) {
            sum += record->extRecords[i];
        }
        gSink = gSink + sum;
    });
    MediaUnpack_Reset(parser.unpackContext(), eMediaUnpack_Drox);

    std::size_t at = 1;
    while (at + 2 <= size) {
        std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        // A length beyond the input is cut to what is left: with size 10 and at now 3, a stated 64
        // becomes 7.
        length = std::min(length, size - at);
        // An empty packet still gets a one-byte block, but its view carries null and length 0. The
        // block is freed at the end of each turn, so a pointer kept into it would dangle.
        auto packet = std::make_unique<std::uint8_t[]>(length == 0 ? 1 : length);
        if (length != 0) {
            std::memcpy(packet.get(), data + at, length);
        }
        at += length;
        QNTR::t_RTPView view;
        view.packet = length != 0 ? packet.get() : nullptr;
        view.packetLength = static_cast<std::uint32_t>(length);
        // A refused packet is skipped; at has already moved on, so the next one is still found.
        if (QNTR::PacketParser::parseRTPHeader(&view) != 0) {
            continue;
        }
        checkView(view, packet.get(), static_cast<std::uint32_t>(length));
        QNTR::t_streamermedia_buffer record;
        record.payload = view.payload;
        record.unit = packet.get();
        record.rtp = &view;
        record.receivedLength = view.packetLength;
        record.payloadLength = view.payloadLength;
        const std::uint32_t result = MediaUnpack_InputPacket(parser.unpackContext(), &record);
        check(result == 0 || result == kMediaUnpackNoBuffer || result == kMediaUnpackTooLarge ||
                  result == kMediaUnpackBadInput,
              "unexpected engine result");
    }
    return 0;
}
