// What the RTSP container parser says about a packet it (or its component) refuses: the reason
// in the input record, for the streamer to log with the RTP sequence, and one event 10 per
// payload type that no parser takes.
#include "PacketParserJask.h"

#include "H26xRTPBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using h26xtest::Bytes;

// Feeds hand-made RTP packets to the container parser and checks both the refusal reason left in
// the input record and the error events raised. Container owns the parser, installs a payload map
// and collects eOnOtherError callbacks as Event values, whose defaulted equality lets whole lists
// be compared. One test covers the result and reason for single packets, the other how often an
// unsupported payload type is reported.
struct Event {
    std::uint32_t code;
    std::uintptr_t a;
    std::uintptr_t b;
    bool operator==(const Event&) const = default;
};

class Container {
public:
    Container() : parser_(nullptr) {
        parser_.initialize(0);
        setMap({{96, {QNTR::eJaskMedia_Video, "H264"}},
                {97, {QNTR::eJaskMedia_Video, "VP8"}},
                {98, {QNTR::eJaskMedia_Audio, "PCMU"}}});
        // The callback captures this, so a Container must stay where it was constructed.
        parser_.setEventCallback([this](QNTR::e_streamer_status code, std::uintptr_t a, std::uintptr_t b) {
            if (code == QNTR::eOnOtherError) {
                events.push_back({static_cast<std::uint32_t>(code), a, b});
            }
        });
    }

    // Callers pass a temporary map, so the pointer given to setSDP is valid only during that call.
    void setMap(const QNTR::JaskPayloadMap& map) { parser_.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0); }

    // Feeds one packet as the streamer does; the result and the record's reason.
    std::pair<int, QNTR::e_PacketError> feed(Bytes packet, std::uint32_t recordLength = 0) {
        QNTR::t_RTPView view;
        QNTR::t_streamermedia_buffer record;
        record.rtp = &view;
        record.unit = record.payload = packet.data();
        record.receivedLength = static_cast<std::uint32_t>(packet.size());
        // A nonzero recordLength changes only the claimed length; the buffer and receivedLength
        // keep the real size. The 70,000 case thus tests the length limit without a packet that
        // large.
        record.payloadLength = recordLength != 0 ? recordLength : record.receivedLength;
        const int result = parser_.inputPacket(&record, nullptr, record.payloadLength, 0);
        return {result, record.error};
    }

    // Declared before parser_ and so destroyed after it, which keeps the list alive for any event
    // raised while the parser is torn down.
    std::vector<Event> events;

private:
    QNTR::PacketParserJask parser_;
};

Bytes packet(std::uint8_t payloadType, Bytes payload, std::uint8_t first = 0x80) {
    Bytes out = h26xtest::rtp({payload, 1000, true, payloadType}, 7);
    // Replaces the version, padding, extension and CSRC count together. 0x40 gives version 1, and
    // 0x8F claims 15 CSRC entries, 60 bytes that the short test packets do not have.
    out[0] = first;
    return out;
}

TEST(RtpPacketError, TheRecordSaysWhyAPacketWasRefused) {
    struct Case {
        const char* name;
        Bytes packet;
        std::uint32_t recordLength;
        int result;
        QNTR::e_PacketError error;
    };
    // Container refusals return -1, whereas the two malformed H.264 payloads return 0 and show up
    // only in the record's reason. The STAP-A case announces a 9-byte unit with one byte left, and
    // the FU-A case ends after its two header bytes.
    const Case cases[] = {
        {"a whole H.264 slice", packet(96, {0x41, 0x9A, 1, 2, 3}), 0, 0, QNTR::e_PacketError::None},
        {"longer than the container takes", packet(96, {0x41, 0x9A}), 70'000, -1, QNTR::e_PacketError::TooLong},
        {"RTP version 1", packet(96, {0x41, 0x9A}, 0x40), 0, -1, QNTR::e_PacketError::BadHeader},
        {"CSRC list past the end", packet(96, {0x41, 0x9A}, 0x8F), 0, -1, QNTR::e_PacketError::BadHeader},
        {"payload type not in the SDP", packet(100, {0x41, 0x9A}), 0, -1, QNTR::e_PacketError::UnknownPayloadType},
        {"a codec no parser takes", packet(97, {1, 2, 3}), 0, -1, QNTR::e_PacketError::NoParser},
        {"H.264 STAP-A size past the packet", packet(96, {0x78, 0x00, 0x09, 0x67}), 0, 0,
         QNTR::e_PacketError::BadPayload},
        {"H.264 FU-A of two bytes", packet(96, {0x7C, 0x85}), 0, 0, QNTR::e_PacketError::BadPayload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh container per case keeps parser state from one packet out of the next result.
        Container container;
        const auto [result, error] = container.feed(c.packet, c.recordLength);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(error, c.error);
        EXPECT_STRNE(QNTR::PacketError_Name(error), "unknown");
    }
}

TEST(RtpPacketError, APayloadTypeNoParserTakesIsReportedOncePerType) {
    Container container;
    for (int i = 0; i < 5; ++i) {
        container.feed(packet(100, {0x41, 0x9A}));
        container.feed(packet(97, {1, 2, 3}));
        container.feed(packet(96, {0x41, 0x9A, 1}));
    }
    // Type 100 is missing from the map and 97 is mapped to a codec without a parser, yet both
    // raise the same code, in feeding order. Five passes leave one event each, and 96 adds none.
    const std::vector<Event> expected{{QNTR::eOnOtherError, kTidewellErrorUnsupportedCodec, 100},
                                      {QNTR::eOnOtherError, kTidewellErrorUnsupportedCodec, 97}};
    EXPECT_EQ(container.events, expected);
    // A new description (another session) is reported anew.
    container.setMap({{96, {QNTR::eJaskMedia_Video, "H264"}}});
    container.feed(packet(100, {0x41, 0x9A}));
    container.feed(packet(100, {0x41, 0x9A}));
    // Stops the test here if the count is wrong, since the next line indexes the third event.
    ASSERT_EQ(container.events.size(), 3u);
    EXPECT_EQ(container.events[2], (Event{QNTR::eOnOtherError, kTidewellErrorUnsupportedCodec, 100}));
}

}  // namespace
