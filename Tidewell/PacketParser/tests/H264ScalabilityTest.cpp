// Scalable H.264: the scalability information SEI read into the layer table and the highest ids,
// what the parser keeps and reports of it, and access units holding prefix NAL units and slices
// in scalable extension.
#include "H264ScalabilityInfo.h"
#include "PacketParserH264.h"

#include "H26xRTPBuilder.h"
#include "SPSBuilder.h"
#include "ScalabilitySEIBuilder.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "TidewellLog.h"

namespace h264_scalability_test {

using h26xtest::accessUnit;
using h26xtest::annexB;
using h26xtest::Feeder;
using h26xtest::nal;
using h26xtest::Packet;
using svctest::Bytes;
using svctest::Description;
using svctest::Layer;

using Table = std::array<std::int32_t, QNTR::kH264TemporalIds>;

// Each case goes through the SEI builder and then the reader. The table holds, per temporal id,
// the number of layers with that id, while the three highest ids are maxima taken separately, so
// they need not come from the same layer.
TEST(H264ScalabilityInfo, LayerTableAndHighestIds) {
    using svctest::describe;
    using svctest::layer;
    // The arguments of layer() are dependency id, quality id and temporal id, in that order:
    // layer(7, 15, 7) below is expected to give exactly those three maxima.
    Description priorities = describe({layer(0, 0, 0), layer(1, 0, 1)});
    priorities.priorityLayerInfo = true;
    priorities.priorityUri = "urn:x-priority";
    struct Case {
        const char* name;
        Description description;
        // Entries left out of an initializer are zero, so {1, 1} also demands that no layer is
        // counted at temporal ids 2 to 7.
        Table table;
        // temporalLayers counts the table's nonzero entries and is not the highest temporal id
        // plus one. With layers at ids 0, 2 and 2 the table is {1, 0, 2}: the highest id is 2, and
        // 2 levels are present.
        std::uint32_t dependency, quality, temporal, temporalLayers;
    };
    const Case cases[] = {
        {"one layer", describe({layer(0, 0, 0)}), {1}, 0, 0, 0, 1},
        {"two spatial layers at temporal ids 0 and 1", svctest::twoSpatialLayers(2), {2, 2}, 1, 0, 1, 2},
        {"three temporal levels, one layer each",
         describe({layer(0, 0, 0), layer(0, 0, 1), layer(0, 0, 2)}),
         {1, 1, 1},
         0,
         0,
         2,
         3},
        {"the highest ids a layer can have",
         describe({layer(0, 0, 0), layer(7, 15, 7)}),
         {1, 0, 0, 0, 0, 0, 0, 1},
         7,
         15,
         7,
         2},
        {"a gap in temporal ids counts the levels present",
         describe({layer(0, 0, 0), layer(0, 0, 2), layer(1, 0, 2)}),
         {1, 0, 2},
         1,
         0,
         2,
         2},
        {"priority layers and a priority URI after the layers", priorities, {1, 1}, 1, 0, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNTR::H264ScalabilityInfo info;
        // Filled by the builder with the number of bits it wrote, which gives the reader's own
        // count something independent to match.
        std::size_t bits = 0;
        ASSERT_EQ(QNTR::H264_ParseScalabilityInfo(svctest::scalabilityPayload(c.description, &bits), &info),
                  QNTR::H264ScalabilityStatus::Ok);
        // Right ids alone would not show that the fields after the last layer, such as the
        // priority layers and the URI, were read; the exact bit count does.
        EXPECT_EQ(info.bitsRead, bits) << "every field read, none past the message";
        EXPECT_EQ(info.layers, c.description.layers.size());
        EXPECT_EQ(info.layersPerTemporalId, c.table);
        EXPECT_EQ(info.highestDependencyId, c.dependency);
        EXPECT_EQ(info.highestQualityId, c.quality);
        EXPECT_EQ(info.highestTemporalId, c.temporal);
        EXPECT_EQ(info.temporalLayerCount(), c.temporalLayers);
    }
}

// Each optional per-layer structure on a layer of its own, then a layer the reader finds only
// when it stepped over exactly that structure.
TEST(H264ScalabilityInfo, OptionalLayerStructuresAreSteppedOver) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each one
        // switches on optional structures of the layer it is given.
        void (*set)(Layer&);
    };
    // The grid case sets iroiRois together with iroiGrid, since the grid is a variant of the
    // interactive ROI structure. The last case turns on all the structures at once, with the ROIs
    // listed, so that their order within a layer is tested too.
    const Case cases[] = {
        {"profile and level", [](Layer& l) { l.profileLevel = true; }},
        {"bit rates", [](Layer& l) { l.bitrate = true; }},
        {"frame rate", [](Layer& l) { l.frameRate = true; }},
        {"frame size", [](Layer& l) { l.frameSize = true; }},
        {"sub-region with a fixed rectangle", [](Layer& l) { l.subRegion = true; }},
        {"sub-picture ROI id", [](Layer& l) { l.subPicture = true; }},
        {"interactive ROIs listed", [](Layer& l) { l.iroiRois = true; }},
        {"interactive ROIs on a grid", [](Layer& l) { l.iroiRois = l.iroiGrid = true; }},
        {"directly dependent layers",
         [](Layer& l) {
             l.dependsOn = {3, 9};
         }},
        {"parameter set ids", [](Layer& l) { l.parameterSets = true; }},
        {"bitstream restriction", [](Layer& l) { l.bitstreamRestriction = true; }},
        {"layer conversion with both rewritings", [](Layer& l) { l.conversion = true; }},
        {"all of them",
         [](Layer& l) {
             l.profileLevel = l.bitrate = l.frameRate = l.frameSize = l.subRegion = l.subPicture = l.iroiRois = true;
             l.parameterSets = l.bitstreamRestriction = l.conversion = true;
             l.dependsOn = {3, 9};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second layer, (5, 9, 6), is above this one, (1, 2, 1), in every id. The maxima
        // expected below can therefore come from nowhere but the second layer, and one bit skipped
        // too many or too few in the first would shift them.
        Layer first = svctest::layer(1, 2, 1);
        c.set(first);
        std::size_t bits = 0;
        const Bytes payload = svctest::scalabilityPayload(svctest::describe({first, svctest::layer(5, 9, 6)}), &bits);
        QNTR::H264ScalabilityInfo info;
        ASSERT_EQ(QNTR::H264_ParseScalabilityInfo(payload, &info), QNTR::H264ScalabilityStatus::Ok);
        EXPECT_EQ(info.bitsRead, bits);
        // One layer at temporal id 1 and one at 6, with nothing counted in between.
        EXPECT_EQ(info.layersPerTemporalId, (Table{0, 1, 0, 0, 0, 0, 1}));
        EXPECT_EQ(info.highestDependencyId, 5u);
        EXPECT_EQ(info.highestQualityId, 9u);
        EXPECT_EQ(info.highestTemporalId, 6u);
    }
}

// Two kinds of refusal are told apart: Truncated when the payload ends before its fields do,
// Malformed when a value is out of range. In both cases the caller's summary must stay untouched.
TEST(H264ScalabilityInfo, BadPayloadsAreRefusedAndLeaveTheSummary) {
    Layer second = svctest::layer(1, 0, 0);
    second.bitrate = second.parameterSets = true;
    Description description = svctest::describe({svctest::layer(0, 0, 0), second});
    description.priorityUri = "u";
    const Bytes whole = svctest::scalabilityPayload(description);
    BitWriter tooManyLayers;
    // The count is coded minus one, so 2048 means 2049 layers. No layer follows it, so the reader
    // has to refuse the count itself; going on to read layers would end in Truncated instead.
    tooManyLayers.put(0, 3).ue(2048).align();
    BitWriter longCode;  // 33 zero bits before the first 1
    // The code is complete, with 33 zeros, the 1 and 33 suffix bits. The payload is long enough
    // for it, so the refusal must come from the code's length.
    longCode.put(0, 3).put(0, 33).putBit(1).put(0, 33).align();
    BitWriter dependencies;  // 256 directly dependent layers: more than a stream has
    // Three leading flags, a layer count of 0 (one layer) and layer id 0, then 17 zero bits for
    // the priority id, discardable flag, dependency id, quality id and temporal id.
    dependencies.put(0, 3).ue(0).ue(0).put(0, 6 + 1 + 3 + 4 + 3);
    // Of the eleven presence flags the eighth is set. The two single bits after them are the layer
    // conversion flag, off, and the layer output flag, on.
    dependencies.put(0b00000001000, 11).putBit(0).putBit(1);  // only layer_dependency_info_present_flag
    // This count is coded as it is, not minus one, so 256 is the first value above the allowed
    // 255. As above, no list follows, so the count itself must be refused.
    dependencies.ue(256).align();
    struct Case {
        const char* name;
        Bytes payload;
        QNTR::H264ScalabilityStatus status;
    };
    const Case cases[] = {
        {"empty", {}, QNTR::H264ScalabilityStatus::Truncated},
        {"cut inside the last layer", Bytes(whole.begin(), whole.end() - 3), QNTR::H264ScalabilityStatus::Truncated},
        {"cut inside the first layer", Bytes(whole.begin(), whole.begin() + 2), QNTR::H264ScalabilityStatus::Truncated},
        {"2049 layers", tooManyLayers.data(), QNTR::H264ScalabilityStatus::Malformed},
        {"an Exp-Golomb code of 33 zeros", longCode.data(), QNTR::H264ScalabilityStatus::Malformed},
        {"256 dependent layers", dependencies.data(), QNTR::H264ScalabilityStatus::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNTR::H264ScalabilityInfo info;
        // A marker that none of the payloads could produce, so a reader that writes to the summary
        // before it has checked everything is noticed.
        info.layers = 99;
        EXPECT_EQ(QNTR::H264_ParseScalabilityInfo(c.payload, &info), c.status);
        EXPECT_EQ(info.layers, 99u) << "left as it was";
    }
    // The uncut payload parses, which shows that the two cut cases fail because of the cut and not
    // because of the description.
    QNTR::H264ScalabilityInfo info;
    EXPECT_EQ(QNTR::H264_ParseScalabilityInfo(whole, &info), QNTR::H264ScalabilityStatus::Ok);
}

const Bytes kSPS = h264SPS(H264SPSFields{});
// Copies kSPS, so it must stay defined after it: constants in one file are initialized in the
// order they are written.
const Bytes kSubsetSPS = [] {
    Bytes s = kSPS;
    s[0] = 0x6F;  // type 15: the set of the enhancement layers
    return s;
}();
const Bytes kPPSUnit = kPPS;
// Prefix NAL unit (type 14) and a slice in scalable extension (type 20): the three-byte header
// extension (idr flag, dependency id 1, temporal id) and slice data.
Bytes prefixNAL(std::uint8_t temporalId, bool idr) {
    // The header byte 0x6E is type 14. In the extension, 0x80 marks the scalable form and 0x40 the
    // IDR flag; the third byte is 0, so dependency and quality id are 0, as fits the base layer.
    // The temporal id fills the top three bits of the last byte: id 1 gives 0x23.
    return {0x6E, static_cast<std::uint8_t>(0x80 | (idr ? 0x40 : 0)), 0x00,
            static_cast<std::uint8_t>(temporalId << 5 | 0x03)};
}
Bytes extensionSlice(std::uint8_t temporalId, bool idr, std::uint8_t seed) {
    // The header byte 0x74 is type 20. The third byte, 0x10, puts 1 in the dependency id and
    // leaves the quality id 0, which makes this a slice of the second spatial layer. The seed
    // varies the slice data.
    return nal({0x74, static_cast<std::uint8_t>(0x80 | (idr ? 0x40 : 0)), 0x10,
                static_cast<std::uint8_t>(temporalId << 5 | 0x03), 0x88},
               80, seed);
}
// Base layer slices, types 5 and 1. The first bit after each header byte is 1, which codes first
// macroblock 0, so each slice starts a picture.
const Bytes kIDR = nal({0x65, 0x88}, 90, 1);
const Bytes kP = nal({0x41, 0x9A}, 70, 5);

struct Event {
    std::uint32_t code;
    // A copy of the ids; it stays all zero for events other than the scalability report.
    TTidewellScalabilityInfo ids;
    std::uintptr_t b;
};

// A parser whose frames and events are kept.
struct Harness {
    // Declared before the feeder, which is built on it, so the parser is constructed first and
    // destroyed last.
    QNTR::PacketParserH264 parser{nullptr};
    Feeder feeder{parser};
    std::vector<Event> events;

    Harness() {
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(parser.initialize(0), 0);
        // The callback captures this, so a Harness must stay where it was built and must not be
        // copied or moved.
        parser.setEventCallback([this](QNTR::e_streamer_status code, std::uintptr_t a, std::uintptr_t b) {
            Event e{code, {}, b};
            // The first argument is treated as an address for this code alone; for other events it
            // is not dereferenced.
            if (code == QNTR::eOnScalabilityInfo && a != 0) {
                e.ids = *reinterpret_cast<const TTidewellScalabilityInfo*>(a);  // valid during the call
            }
            events.push_back(e);
        });
    }
    std::vector<Event> scalabilityEvents() const {
        std::vector<Event> out;
        for (const Event& e : events) {
            if (e.code == QNTR::eOnScalabilityInfo) {
                out.push_back(e);
            }
        }
        return out;
    }
};

// A key access unit of a two-layer stream: the parameter sets and an SEI in front, then the
// base layer's IDR behind its prefix and the enhancement slice.
std::vector<Packet> keyUnit(const Bytes& sei, std::uint32_t timestamp) {
    // The order here must match keyFrame(), which builds the frame expected from this unit. An
    // empty sei leaves the SEI out.
    std::vector<Bytes> nals{kSPS, kSubsetSPS, kPPSUnit};
    if (!sei.empty()) {
        nals.push_back(sei);
    }
    nals.insert(nals.end(), {prefixNAL(0, true), kIDR, extensionSlice(0, true, 40)});
    return accessUnit(nals, timestamp);
}
std::vector<Packet> deltaUnit(std::uint8_t temporalId, std::uint32_t timestamp) {
    // The base slice is the same for every delta unit; the temporal id appears only in the prefix
    // and in the extension slice.
    return accessUnit({prefixNAL(temporalId, false), kP, extensionSlice(temporalId, false, 60)}, timestamp);
}
Bytes keyFrame(const Bytes& sei) {
    std::vector<Bytes> nals{kSPS, kSubsetSPS, kPPSUnit};
    if (!sei.empty()) {
        nals.push_back(sei);
    }
    nals.insert(nals.end(), {prefixNAL(0, true), kIDR, extensionSlice(0, true, 40)});
    return annexB(nals);
}
Bytes deltaFrame(std::uint8_t temporalId) {
    return annexB({prefixNAL(temporalId, false), kP, extensionSlice(temporalId, false, 60)});
}

TEST(PacketParserH264Scalable, EachDifferentSEIIsReportedOnceAndRidesOnKeyFrames) {
    const Bytes a = svctest::scalabilitySEI(svctest::twoSpatialLayers(2));
    Description bDescription = svctest::twoSpatialLayers(3);
    // Raises all the maxima and adds a third layer at temporal id 2: twoSpatialLayers(3) alone
    // gives {2, 2, 2}, and with this layer the table is {2, 2, 3}.
    bDescription.layers.push_back(svctest::layer(2, 1, 2));
    const Bytes b = svctest::scalabilitySEI(bDescription);

    Harness h;
    std::uint32_t ts = 0;
    // A, A again unchanged on the next key frame, then B.
    for (const Bytes* sei : {&a, &a, &b}) {
        // Each unit gets a timestamp of its own, since units sharing one would look like a single
        // access unit.
        h.feeder.feedAll(keyUnit(*sei, ts += 3000));
        h.feeder.feedAll(deltaUnit(1, ts += 3000));
        h.feeder.feedAll(deltaUnit(0, ts += 3000));
    }
    // The frame expected for this unit is keyFrame(b): the parser has to put the SEI it kept
    // between the parameter sets and the prefix NAL unit.
    h.feeder.feedAll(keyUnit({}, ts += 3000));  // a key frame without an SEI of its own

    const auto events = h.scalabilityEvents();
    ASSERT_EQ(events.size(), 2u) << "A once (repeated unchanged), then B";
    EXPECT_EQ(events[0].ids.highestDependencyId, 1u);
    EXPECT_EQ(events[0].ids.highestQualityId, 0u);
    EXPECT_EQ(events[0].ids.highestTemporalId, 1u);
    EXPECT_EQ(events[1].ids.highestDependencyId, 2u);
    EXPECT_EQ(events[1].ids.highestQualityId, 1u);
    EXPECT_EQ(events[1].ids.highestTemporalId, 2u);
    EXPECT_EQ(events[1].b, 0u);
    EXPECT_EQ(h.parser.scalabilityInfo().layersPerTemporalId, (Table{2, 2, 3}));
    EXPECT_EQ(h.parser.scalabilityInfo().temporalLayerCount(), 3u);

    // Every access unit is one frame with all its layers; key frames carry the SEI kept.
    const auto& frames = h.feeder.frames;
    // Three rounds of three units plus the last key unit make 10. The check is fatal because the
    // loop below indexes expected[], which has 10 entries, by frame number.
    ASSERT_EQ(frames.size(), 10u) << "no access unit lost or cut by the layer count";
    const Bytes expected[] = {keyFrame(a),   deltaFrame(1), deltaFrame(0), keyFrame(a),   deltaFrame(1),
                              deltaFrame(0), keyFrame(b),   deltaFrame(1), deltaFrame(0), keyFrame(b)};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].payload, expected[i]);
        // Key frames are at 0, 3, 6 and 9 and have type 0; the delta frames between them have type
        // 1.
        EXPECT_EQ(frames[i].frameType, i % 3 == 0 ? 0u : 1u);
    }
    EXPECT_EQ(frames[0].width, 1920u) << "the picture size is the base layer's SPS";
}

TEST(PacketParserH264Scalable, ABadSEIIsRefusedOnceAndTheLastGoodOneStays) {
    const Bytes good = svctest::scalabilitySEI(svctest::twoSpatialLayers(2));
    const Bytes payload = svctest::scalabilityPayload(svctest::twoSpatialLayers(3));
    BitWriter tooMany;
    tooMany.put(0, 3).ue(5000).align();
    struct Case {
        const char* name;
        Bytes sei;
    };
    // The first two cases are well-formed messages with bad contents: four bytes of a longer
    // payload with a matching size, and a count far above the limit. The third breaks the framing,
    // as the message announces more bytes than the NAL unit still has.
    const Case cases[] = {
        {"fields past the message's size", svctest::seiNAL(24, Bytes(payload.begin(), payload.begin() + 4))},
        {"more layers than the syntax allows", svctest::seiNAL(24, tooMany.data())},
        {"the message's size past the NAL unit", Bytes(good.begin(), good.end() - 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new parser for each case, because the SEI it keeps and what it has already logged
        // carry over from one unit to the next.
        Harness h;
        h.feeder.feedAll(keyUnit(good, 3000));
        // Capture starts after the good key unit, so the count below covers the units with the bad
        // SEI and the delta between them.
        testsupport::LogCapture log;
        // The bad SEI with two key frames: one log line, no event, the good SEI stays.
        h.feeder.feedAll(keyUnit(c.sei, 6000));
        h.feeder.feedAll(deltaUnit(1, 9000));
        h.feeder.feedAll(keyUnit(c.sei, 12000));
        // The one event belongs to the good SEI fed first.
        EXPECT_EQ(h.scalabilityEvents().size(), 1u);
        EXPECT_EQ(h.parser.scalabilityInfo().layersPerTemporalId, (Table{2, 2}));
        const auto errors = log.linesUpTo(QNTR::Log::kError);
        EXPECT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors.back());
        ASSERT_EQ(h.feeder.frames.size(), 4u) << "the frames go on";
        // Frames 1 and 3 are the key units sent with the bad SEI. The good SEI stands in its
        // place, so the bad one must not be passed on either.
        EXPECT_EQ(h.feeder.frames[1].payload, keyFrame(good));
        EXPECT_EQ(h.feeder.frames[3].payload, keyFrame(good));
    }
}

// An encoder that sends the scalability information in one SEI NAL unit with a message that
// changes with every picture: one report, and key frames carry the scalability message alone.
TEST(PacketParserH264Scalable, TheSameMessageAmongChangingOnesIsReportedOnce) {
    const Bytes payload = svctest::scalabilityPayload(svctest::twoSpatialLayers(2));
    Harness h;
    for (std::uint8_t picture = 0; picture < 4; ++picture) {
        // scalability information, then a picture timing message of this picture
        Bytes rbsp{24, static_cast<std::uint8_t>(payload.size())};
        rbsp.insert(rbsp.end(), payload.begin(), payload.end());
        // Message type 1, size 2, its two bytes, then the closing 0x80. The picture number makes
        // the four SEI NAL units differ, so comparing whole units would report four times; the
        // scalability message has to be compared by itself.
        rbsp.insert(rbsp.end(), {1, 2, picture, 0x40, 0x80});
        Bytes bundled{0x06};
        bundled.insert(bundled.end(), rbsp.begin(), rbsp.end());
        h.feeder.feedAll(keyUnit(bundled, 3000u * (picture + 1)));
    }
    EXPECT_EQ(h.scalabilityEvents().size(), 1u);
    ASSERT_EQ(h.feeder.frames.size(), 4u);
    for (const auto& frame : h.feeder.frames) {
        // The expected SEI is a unit built anew around the type 24 message, without the picture
        // timing message that came with it.
        EXPECT_EQ(frame.payload, keyFrame(svctest::seiNAL(24, payload)));
    }
}

TEST(PacketParserH264Scalable, SingleLayerStreamKeepsItsTableAndNoEvent) {
    Harness h;
    // Before any packet the summary already describes one layer at temporal id 0, and a stream
    // without the SEI leaves it that way.
    EXPECT_EQ(h.parser.scalabilityInfo().layersPerTemporalId, (Table{1}));
    h.feeder.feedAll(accessUnit({kSPS, kPPSUnit, kIDR}, 3000));
    h.feeder.feedAll(accessUnit({kP}, 6000));
    EXPECT_TRUE(h.scalabilityEvents().empty());
    ASSERT_EQ(h.feeder.frames.size(), 2u);
    // With no SEI ever received, nothing is inserted into the key frame.
    EXPECT_EQ(h.feeder.frames[0].payload, annexB({kSPS, kPPSUnit, kIDR}));
}

TEST(PacketParserH264Scalable, FragmentedExtensionSlicesStayInTheirAccessUnit) {
    const Bytes sei = svctest::scalabilitySEI(svctest::twoSpatialLayers(1));
    const Bytes bigExtension = extensionSlice(0, true, 9);
    Bytes large = bigExtension;
    // Keeps the slice's first 80 bytes, NAL header and extension included, and pads to 3000 with a
    // nonzero byte, so the padding cannot form a start code.
    large.resize(3000, 0x5A);
    std::vector<Bytes> payloads{kSPS, kPPSUnit, sei, prefixNAL(0, true), kIDR};
    // The three fragments follow the IDR in the same access unit. Type 20 has to be restored from
    // the fragment headers, and the slice must join the base picture's frame and not open one of
    // its own.
    for (Bytes& f : h26xtest::fuA(large, 3)) {
        payloads.push_back(std::move(f));
    }
    Harness h;
    h.feeder.feedAll(accessUnit(payloads, 3000));
    // A following unit shows that the fragmented slice ended cleanly and that the next picture
    // gets its own frame.
    h.feeder.feedAll(deltaUnit(0, 6000));
    ASSERT_EQ(h.feeder.frames.size(), 2u);
    EXPECT_EQ(h.feeder.frames[0].payload, annexB({kSPS, kPPSUnit, sei, prefixNAL(0, true), kIDR, large}));
    EXPECT_EQ(h.scalabilityEvents().size(), 1u);
}

}  // namespace h264_scalability_test
