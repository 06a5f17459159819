// Fragmented slices go straight into the frame block: each payload byte is copied once, the
// frames are the same as when the NAL unit is rebuilt first, and the cases that must still be
// rebuilt first (the device's header may come later, a first fragment without data) keep their
// frames. Also the phone's time zone read once a second.
#include "PacketParserH264.h"
#include "PacketParserHEVC.h"

#include "DataPacket.h"
#include "FrameHeaderBuilder.h"
#include "FrameHeaderTestUtil.h"
#include "H26xContainerFeeder.h"
#include "H26xRTPBuilder.h"
#include "PacketParserJask.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>

using namespace h26xtest;

namespace {

constexpr std::size_t kMTUPayload = 1400;

Bytes hevcNAL(std::uint8_t type, std::size_t size, std::uint8_t seed) {
    return nal({static_cast<std::uint8_t>(type << 1), 0x01, static_cast<std::uint8_t>(0x80 | seed)}, size, seed);
}

enum class Codec { H264, HEVC };

std::unique_ptr<QNTR::PacketParser> makeParser(Codec codec, const QNTR::t_PacketParserCreateInfo* info) {
    if (codec == Codec::H264) {
        return std::make_unique<QNTR::PacketParserH264>(info);
    }
    return std::make_unique<QNTR::PacketParserHEVC>(info);
}

// A non-key slice of `size` bytes (first slice of its picture).
Bytes pSlice(Codec codec, std::size_t size, std::uint8_t seed) {
    return codec == Codec::H264 ? nal({0x41, 0x9A}, size, seed) : hevcNAL(1, size, seed);
}

std::vector<Bytes> fragmentsOf(Codec codec, const Bytes& unit) {
    const std::size_t pieces = (unit.size() + kMTUPayload - 1) / kMTUPayload;
    return codec == Codec::H264 ? fuA(unit, pieces) : fuHEVC(unit, pieces);
}

std::uint64_t deliveredBytes(const std::vector<Frame>& frames) {
    std::uint64_t sum = 0;
    for (const Frame& f : frames) {
        sum += f.payload.size();
    }
    return sum;
}

// ---- One copy per payload byte ----------------------------------------------------------------

TEST(H26xFragmentCopy, FragmentedSlicesAreCopiedOnceIntoTheFrame) {
    struct Case {
        const char* name;
        Codec codec;
        bool lengthPrefix;
    };
    const Case cases[] = {{"H.264 start codes", Codec::H264, false},
                          {"H.264 length prefixes", Codec::H264, true},
                          {"HEVC", Codec::HEVC, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNTR::t_PacketParserCreateInfo info;
        info.parserFlag = c.lengthPrefix ? 1 : 0;
        auto parser = makeParser(c.codec, &info);
        ASSERT_EQ(parser->initialize(0), 0);
        Feeder feeder(*parser);
        std::vector<Bytes> slices;
        for (std::uint8_t i = 0; i < 10; ++i) {
            slices.push_back(pSlice(c.codec, 30'000 + 777u * i, i));
            feeder.feedAll(accessUnit(fragmentsOf(c.codec, slices.back()), 1000u * (i + 1)));
        }
        ASSERT_EQ(feeder.frames.size(), slices.size());
        for (std::size_t i = 0; i < slices.size(); ++i) {
            EXPECT_EQ(feeder.frames[i].payload, c.lengthPrefix ? lengthPrefixed({slices[i]}) : annexB({slices[i]}));
        }
        const QNTR::t_PacketParserCopyCounters copies = parser->copyCounters();
        // Every byte of the frames was written once, and nothing else was copied: not even the
        // fragments' own headers, so fewer bytes than the packets carried.
        EXPECT_EQ(copies.copiedBytes, deliveredBytes(feeder.frames));
        EXPECT_LT(copies.copiedBytes, copies.payloadBytes);
        EXPECT_GT(static_cast<double>(copies.copiedBytes) / static_cast<double>(copies.payloadBytes), 0.99);
    }
}

TEST(H26xFragmentCopy, ANALUnitInsideAFragmentedSliceDropsItsAccessUnit) {
    // Fragments of one NAL unit come one after the other; a slice between them would land inside
    // the one being written.
    for (const Codec codec : {Codec::H264, Codec::HEVC}) {
        SCOPED_TRACE(codec == Codec::H264 ? "H.264" : "HEVC");
        auto parser = makeParser(codec, nullptr);
        ASSERT_EQ(parser->initialize(0), 0);
        Feeder feeder(*parser);
        const Bytes big = pSlice(codec, 4000, 3);
        std::vector<Bytes> pieces = fragmentsOf(codec, big);
        const Bytes small = pSlice(codec, 50, 9);
        pieces.insert(pieces.begin() + 1, small);
        feeder.feedAll(accessUnit(pieces, 1000));
        feeder.feedAll(accessUnit({small}, 2000));
        ASSERT_EQ(feeder.frames.size(), 1u);
        EXPECT_EQ(feeder.frames[0].payload, annexB({small}));
        auto* h26x = dynamic_cast<QNTR::PacketParserH26x*>(parser.get());
        ASSERT_NE(h26x, nullptr);
        EXPECT_EQ(h26x->droppedAccessUnits(), 1u);
    }
}

TEST(H26xFragmentCopy, FirstFragmentWithoutDataStillStartsThePicture) {
    // An HEVC fragment may carry no data after its headers: whether the slice starts the picture
    // is then known only from the next fragment, so after a loss the series is rebuilt first.
    QNTR::PacketParserHEVC parser(nullptr);
    ASSERT_EQ(parser.initialize(0), 0);
    Feeder feeder(parser);
    const Bytes first = hevcNAL(1, 100, 1);
    const Bytes second = hevcNAL(1, 3000, 5);
    std::vector<Bytes> pieces = fuHEVC(second, 3);
    // The start fragment without data, its data moved to the next one.
    Bytes start(pieces[0].begin(), pieces[0].begin() + 3);
    pieces[1].insert(pieces[1].begin() + 3, pieces[0].begin() + 3, pieces[0].end());
    pieces[0] = start;
    std::vector<Packet> packets = accessUnit({first}, 1000);
    append(packets, accessUnit({pieces[0], pieces[1], pieces[2]}, 2000));
    append(packets, accessUnit({first}, 3000));
    // The packet before the second access unit is lost: its first slice must show the picture's
    // start for the access unit to be kept.
    Packet lostOne = packets[0];
    lostOne.timestamp = 1500;
    packets.insert(packets.begin() + 1, lostOne);
    feeder.feedAll(packets, {1});
    ASSERT_EQ(feeder.frames.size(), 3u);
    EXPECT_EQ(feeder.frames[1].payload, annexB({second}));
}

// ---- The device's header on the container path ------------------------------------------------

TEST(H26xFragmentCopy, DeviceHeaderHeadsTheFrameOnWhicheverFragmentItCame) {
    // With the header on the first fragment the slice goes straight into the frame; on a later
    // fragment the frame cannot open before it, and the slice is rebuilt first as before.
    struct Case {
        const char* name;
        std::size_t headerOn;  // packet index of the header's packet
        bool oneCopy;
    };
    for (const Case& c :
         {Case{"header on the first fragment", 0, true}, Case{"header on the middle fragment", 1, false},
          Case{"header on the last fragment", 2, false}}) {
        SCOPED_TRACE(c.name);
        QNTR::PacketParserH264 parser(nullptr);
        ASSERT_EQ(parser.initialize(0), 0);
        ContainerFeeder feeder(parser);
        // A header seen before tells the parser that this device sends them.
        frameheader::Spec spec;
        spec.mediaType = kTidewellMediaH264;
        spec.frameType = 1;
        spec.seconds = 1'650'000'000;
        spec.payloadLength = 3000;
        const Bytes header = frameheader::build(spec);
        feeder.feed({nal({0x41, 0x9A}, 40, 1), 500, true, header});
        const Bytes slice = nal({0x41, 0x9A}, 3000, 2);
        const std::vector<Bytes> pieces = fuA(slice, 3);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            feeder.feed({pieces[i], 1000, i + 1 == pieces.size(),
                         i == c.headerOn ? std::optional<Bytes>(header) : std::nullopt});
        }
        ASSERT_EQ(feeder.frames.size(), 2u);
        EXPECT_EQ(feeder.frames[1].payload, annexB({slice}));
        EXPECT_EQ(feeder.frames[1].record.seconds, spec.seconds) << "the device's header heads the frame";
        const QNTR::t_PacketParserCopyCounters copies = parser.copyCounters();
        const std::uint64_t once = feeder.frames[0].payload.size() + feeder.frames[1].payload.size();
        if (c.oneCopy) {
            EXPECT_EQ(copies.copiedBytes, once);
        } else {
            EXPECT_EQ(copies.copiedBytes, once + slice.size()) << "rebuilt first";
        }
    }
}

TEST(H26xFragmentCopy, ContainerCountsItsComponentsCopies) {
    QNTR::PacketParserJask jask(nullptr);
    ASSERT_EQ(jask.initialize(0), 0);
    const QNTR::JaskPayloadMap map{{96, {QNTR::eJaskMedia_Video, "H264"}}};
    jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
    std::uint64_t delivered = 0;
    jask.setMediaCallback([&](QNTR::IBlock* block) {
        delivered += reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord))->payloadLength;
    });
    const Bytes slice = nal({0x41, 0x9A}, 20'000, 4);
    std::uint16_t sequence = 1;
    const QNTR::t_PacketParserCopyCounters before = QNTR::PacketParser::copyTotals();
    for (const Packet& p : accessUnit(fuA(slice, 15), 3000)) {
        Bytes packet = rtp(p, sequence++);
        QNTR::t_RTPView view;
        QNTR::t_streamermedia_buffer record;
        record.rtp = &view;
        record.unit = packet.data();
        record.payload = packet.data();
        record.receivedLength = record.payloadLength = static_cast<std::uint32_t>(packet.size());
        ASSERT_EQ(jask.inputPacket(&record, nullptr, record.receivedLength, 0), 0);
    }
    EXPECT_EQ(delivered, slice.size() + 4);
    const QNTR::t_PacketParserCopyCounters copies = jask.copyCounters();
    EXPECT_EQ(copies.copiedBytes, delivered);
    EXPECT_EQ(copies.payloadBytes, slice.size() - 1 + 15 * 2);
    // Nothing is added to the process totals while the parser lives.
    EXPECT_EQ(QNTR::PacketParser::copyTotals().payloadBytes, before.payloadBytes);
}

TEST(H26xFragmentCopy, EndedParsersAddTheirCountersToTheProcessTotals) {
    const QNTR::t_PacketParserCopyCounters before = QNTR::PacketParser::copyTotals();
    QNTR::t_PacketParserCopyCounters counted;
    {
        QNTR::PacketParserH264 parser(nullptr);
        ASSERT_EQ(parser.initialize(0), 0);
        Feeder feeder(parser);
        feeder.feedAll(accessUnit(fuA(nal({0x41, 0x9A}, 5000, 1), 4), 1000));
        counted = parser.copyCounters();
        ASSERT_GT(counted.payloadBytes, 0u);
    }
    const QNTR::t_PacketParserCopyCounters after = QNTR::PacketParser::copyTotals();
    EXPECT_EQ(after.payloadBytes - before.payloadBytes, counted.payloadBytes);
    EXPECT_EQ(after.copiedBytes - before.copiedBytes, counted.copiedBytes);
    EXPECT_EQ(after.parsers - before.parsers, 1u);
}

// ---- The phone's time zone, read once a second ------------------------------------------------

TEST(PhoneZone, AZoneChangedWithTzsetCountsAtOnce) {
    // Within one wall-clock second: the cached zone must not outlive a change made with tzset().
    struct Case {
        const char* zone;
        std::int64_t utcOffset;
        std::int64_t standardOffset;
        bool summer;
    };
    const Case cases[] = {{"UTC0", 0, 0, false},
                          {"<+08>-8", 28800, 28800, false},
                          {"CET-1CEST,0/0,J365/25", 7200, 3600, true},
                          {"<-05>5", -18000, -18000, false},
                          {"UTC0", 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        frameheader::test::ScopedTZ scope(c.zone);
        const DataPacketPhoneZone zone = DataPacket_PhoneZone();
        EXPECT_EQ(zone.utcOffset, c.utcOffset);
        EXPECT_EQ(zone.standardOffset, c.standardOffset);
        EXPECT_EQ(zone.daylightSaving, c.summer);
        // The container's clock uses the same reading.
        std::uint32_t seconds = 0;
        std::uint32_t milliseconds = 0;
        const auto utc = static_cast<std::int64_t>(std::time(nullptr));
        QNTR::PacketParserJask::clockTime(&seconds, &milliseconds);
        EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(utc + c.utcOffset), 1.0);
        EXPECT_LT(milliseconds, 1000u);
    }
}

}  // namespace
