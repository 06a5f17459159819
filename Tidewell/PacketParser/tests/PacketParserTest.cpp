#include "PacketParser.h"

#include "DataPacket.h"
#include "FrameHeaderBuilder.h"
#include "MediaUnpack.h"
#include "ParserBaseTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using parserbase::TestParser;
using QNTR::IBlock;
using QNTR::PacketParser;

struct Delivered {
    Bytes frame;      // header and payload as delivered
    Bytes extension;  // the extension block
    TMediaDataPacketInfo record;
};

// The reader writes the check byte (9) and the phone's time zone (bytes 11, 12) into the
// delivered header; every other byte is as sent.
Bytes masked(Bytes frame) {
    for (std::size_t i : {9u, 11u, 12u}) {
        if (i < frame.size()) {
            frame[i] = 0;
        }
    }
    return frame;
}

struct Event {
    std::uint32_t code;
    std::uintptr_t a;
    std::uintptr_t b;
    bool operator==(const Event&) const = default;
};

class ParserFixture : public ::testing::Test {
protected:
    void SetUp() override { makeParser(QNTR::eParserKind_Video); }

    void makeParser(QNTR::e_ParserKind kind) {
        parser.reset(new TestParser(kind, &info));
        ASSERT_EQ(parser->initialize(0), 0);
        parser->setMediaCallback([this](IBlock* block) {
            auto* record = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
            Delivered d;
            d.record = *record;
            d.frame.assign(record->data, record->data + record->headerLength + record->payloadLength);
            if (record->extension != nullptr) {
                d.extension.assign(record->extension, record->extension + record->extensionLength);
            }
            delivered.push_back(d);
            if (keepBlocks) {
                EXPECT_EQ(record->refTable->addRef(record), 0);
                kept.push_back(record);
            }
        });
        parser->setEventCallback([this](QNTR::e_streamer_status code, std::uintptr_t a, std::uintptr_t b) {
            events.push_back({static_cast<std::uint32_t>(code), a, b});
        });
    }

    void TearDown() override {
        for (TMediaDataPacketInfo* record : kept) {
            EXPECT_EQ(QNTR::Tidewell_MediaRef_Release(record), 0);
        }
    }

    // A frame through getBuffer and onReleaseBuf, as an unpack hook hands it over.
    void pushFrame(const Bytes& frame, std::uint32_t kind = QNTR::kBufferRequestVideo) {
        std::uint32_t size = 0;
        std::uint32_t offset = 7;
        std::uint8_t* buffer = parser->getBuffer(kind, &size, &offset);
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(offset, 0u);
        ASSERT_GE(size, frame.size());
        std::memcpy(buffer, frame.data(), frame.size());
        parser->onReleaseBuf(static_cast<std::uint32_t>(frame.size()), buffer, 0, 0, QNTR::kReleaseComplete);
    }

    static Bytes videoFrame(std::size_t payloadSize, std::uint32_t inputs = 0, bool stateV = false,
                            Bytes extension = {}) {
        frameheader::Spec spec;
        spec.mediaType = kTidewellMediaH264;
        spec.seconds = 1'700'000'000;
        spec.digitalInputs = inputs;
        spec.stateV = stateV;
        spec.extension = std::move(extension);
        Bytes payload(payloadSize);
        for (std::size_t i = 0; i < payloadSize; ++i) {
            payload[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        return frameheader::frame(spec, payload);
    }

    QNTR::t_PacketParserCreateInfo info{};
    std::unique_ptr<TestParser> parser;
    std::vector<Delivered> delivered;
    std::vector<Event> events;
    bool keepBlocks = false;
    std::vector<TMediaDataPacketInfo*> kept;
};

// ---- Blocks and delivery -----------------------------------------------------------------------

TEST_F(ParserFixture, VideoBlockLayoutAndDelivery) {
    parser->setExtensionRecordCount(2);
    parser->setProviderArguments(8, 640, 480);
    parser->setParameterSetSize(QNTR::kPacketParserParameterSetSize);
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    std::uint8_t* buffer = parser->getBuffer(QNTR::kBufferRequestVideo, &size, &offset);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, QNTR::kPacketParserDefaultVideoCapacity);
    auto* block = static_cast<QNTR::Block*>(parser->pendingBlock());
    ASSERT_EQ(block->segmentCount(), 5);
    EXPECT_EQ(block->getAt(1) - block->getAt(0), 40);
    EXPECT_EQ(block->getAt(2) - block->getAt(1), 248 + 40);
    EXPECT_EQ(block->getAt(3) - block->getAt(2), 2048);
    EXPECT_EQ(buffer, block->getAt(4));
    auto* preamble = reinterpret_cast<QNTR::t_FramePreamble*>(block->getAt(0));
    EXPECT_EQ(preamble->magic, QNTR::kFramePreambleMagic);
    EXPECT_EQ(preamble->block, block);

    const Bytes frame = videoFrame(300);
    std::memcpy(buffer, frame.data(), frame.size());
    std::memset(buffer, 0, 4);  // the total length is the parser's to write
    parser->onReleaseBuf(static_cast<std::uint32_t>(frame.size()), buffer, 0, 0, QNTR::kReleaseComplete);
    ASSERT_EQ(delivered.size(), 1u);
    const Delivered& d = delivered[0];
    EXPECT_EQ(masked(d.frame), masked(frame));
    EXPECT_EQ(d.record.payloadLength, 300u);
    EXPECT_EQ(d.record.width, 640u);
    EXPECT_EQ(d.record.height, 480u);
    EXPECT_EQ(d.record.recordSize, kTidewellMediaPacketInfoSize);
    EXPECT_EQ(d.record.refTable, QNTR::MediaRefTable());
    // Extension block: 4-byte length, then item 1 holding the frame header.
    ASSERT_GE(d.extension.size(), 6u + d.record.headerLength);
    const std::uint32_t blockLength =
        (std::uint32_t{d.extension[0]} << 24) | (d.extension[1] << 16) | (d.extension[2] << 8) | d.extension[3];
    EXPECT_EQ(blockLength + 4, d.extension.size());
    EXPECT_EQ(d.extension[4], 1);
    EXPECT_EQ(d.extension[5], d.record.headerLength);
    EXPECT_TRUE(std::equal(d.frame.begin(), d.frame.begin() + d.record.headerLength, d.extension.begin() + 6));
    EXPECT_EQ(parser->pendingBlock(), nullptr);
    EXPECT_EQ(parser->extensionBuffer().length, 0u);
    std::int32_t count = -5;
    parser->getVideoFrameCount(&count);
    EXPECT_EQ(count, 0);
}

TEST_F(ParserFixture, ProviderBufferIsUsedOnlyWhenLargeEnough) {
    std::vector<std::uint8_t> lent(2000);
    std::uint32_t lentSize = 0;
    parser->setBufferProvider(
        [&](std::uint8_t** buffer, std::uint32_t* size, std::uint32_t, std::uint32_t, std::uint32_t) {
            *buffer = lent.data();
            *size = lentSize;
            return 0;
        });
    parser->setFrameCapacity(1500);
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    lentSize = 1000;  // smaller than the capacity: ignored
    std::uint8_t* buffer = parser->getBuffer(QNTR::kBufferRequestVideo, &size, &offset);
    EXPECT_NE(buffer, lent.data());
    EXPECT_EQ(static_cast<QNTR::Block*>(parser->pendingBlock())->lastSegmentSize(), 1500u);

    lentSize = 2000;
    buffer = parser->getBuffer(QNTR::kBufferRequestVideo, &size, &offset);
    EXPECT_EQ(buffer, lent.data());
    EXPECT_EQ(size, 1500u);
    EXPECT_EQ(static_cast<QNTR::Block*>(parser->pendingBlock())->lastSegmentSize(), QNTR::kFrameLentEntrySize);
    const Bytes frame = videoFrame(100);
    std::memcpy(buffer, frame.data(), frame.size());
    parser->onReleaseBuf(static_cast<std::uint32_t>(frame.size()), buffer, 0, 0, QNTR::kReleaseComplete);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(masked(delivered[0].frame), masked(frame));
}

TEST_F(ParserFixture, ReleasesThatDropTheFrame) {
    const Bytes frame = videoFrame(50);
    struct Case {
        const char* name;
        std::uint32_t length;
        std::int32_t bufferShift;  // the released buffer relative to the lent one
        std::uint32_t offset;
        std::uint32_t mode;
    };
    const Case cases[] = {
        {"length 0", 0, 0, 0, QNTR::kReleaseComplete},
        {"continued", static_cast<std::uint32_t>(frame.size()), 0, 0, QNTR::kReleaseContinued},
        {"shorter than the length field", 3, 0, 0, QNTR::kReleaseComplete},
        {"foreign buffer", static_cast<std::uint32_t>(frame.size()), 1, 0, QNTR::kReleaseComplete},
        {"past the capacity", 201, 0, 0, QNTR::kReleaseComplete},
        {"offset past the capacity", 10, 0, 195, QNTR::kReleaseComplete},
        {"offset beyond the buffer", 10, 0, 300, QNTR::kReleaseComplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delivered.clear();
        parser->setFrameCapacity(200);
        std::uint32_t size = 0;
        std::uint32_t offset = 0;
        std::uint8_t* buffer = parser->getBuffer(QNTR::kBufferRequestVideo, &size, &offset);
        ASSERT_NE(buffer, nullptr);
        std::memcpy(buffer, frame.data(), frame.size());
        parser->onReleaseBuf(c.length, buffer + c.bufferShift, 0, c.offset, c.mode);
        EXPECT_TRUE(delivered.empty());
        EXPECT_EQ(parser->pendingBlock(), nullptr);
        if (c.mode == QNTR::kReleaseContinued) {
            // The rest of that frame, in the next block, is dropped too; the frame after it is not.
            pushFrame(frame);
            EXPECT_TRUE(delivered.empty());
        }
        pushFrame(frame);
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(masked(delivered[0].frame), masked(frame));
    }
    // A release without a pending block changes nothing, for video and audio.
    parser->onReleaseBuf(10, nullptr, 0, 0, QNTR::kReleaseComplete);
    makeParser(QNTR::eParserKind_Audio);
    parser->onReleaseBuf(10, nullptr, 0, 0, QNTR::kReleaseComplete);
    std::int32_t count = 0;
    parser->getAudioFrameCount(&count);
    EXPECT_EQ(count, 0);
}

TEST_F(ParserFixture, FrameCapacityAboveTheLimitIsRefused) {
    parser->setFrameCapacity(QNTR::kPacketParserMaxFrameCapacity + 1);
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    EXPECT_EQ(parser->getBuffer(QNTR::kBufferRequestVideo, &size, &offset), nullptr);
    EXPECT_EQ(parser->pendingBlock(), nullptr);
    EXPECT_TRUE(events.empty());  // not an allocation failure
    // Through the engine, the refusal is "too large".
    EXPECT_EQ(MediaUnpack_RequestBuffer(parser->unpackContext(), kMediaUnpackRequestVideo), kMediaUnpackTooLarge);
    parser->setFrameCapacity(QNTR::kPacketParserMaxFrameCapacity);
    EXPECT_EQ(MediaUnpack_RequestBuffer(parser->unpackContext(), kMediaUnpackRequestVideo), 0u);
    EXPECT_EQ(parser->getBuffer(9, &size, &offset), nullptr);
}

TEST_F(ParserFixture, AudioBlock) {
    makeParser(QNTR::eParserKind_Audio);
    frameheader::Spec spec;
    spec.mediaType = kTidewellMediaG711MuLaw;
    spec.frameSizes = {160};
    const Bytes frame = frameheader::frame(spec, Bytes(160, 0x55));
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    std::uint8_t* buffer = parser->getBuffer(QNTR::kBufferRequestAudio, &size, &offset);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, QNTR::kPacketParserAudioCapacity);
    std::memcpy(buffer, frame.data(), frame.size());
    parser->onReleaseBuf(static_cast<std::uint32_t>(frame.size()), buffer, 0, 0, QNTR::kReleaseComplete);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].record.mediaType, kTidewellMediaG711MuLaw);
    EXPECT_EQ(masked(delivered[0].frame), masked(frame));
}

// An audio frame is released with the length its unpacker wrote; a header that claims more
// payload than that would hand the receiver bytes past the frame.
TEST_F(ParserFixture, AudioHeaderClaimingMoreThanTheFrameIsDropped) {
    makeParser(QNTR::eParserKind_Audio);
    frameheader::Spec spec;
    spec.mediaType = kTidewellMediaG711MuLaw;
    spec.frameSizes = {160};
    const Bytes frame = frameheader::frame(spec, Bytes(160, 0x55));
    for (const std::size_t cut : {std::size_t{1}, std::size_t{80}, std::size_t{159}}) {
        SCOPED_TRACE(cut);
        std::uint32_t size = 0;
        std::uint32_t offset = 0;
        std::uint8_t* buffer = parser->getBuffer(QNTR::kBufferRequestAudio, &size, &offset);
        ASSERT_NE(buffer, nullptr);
        std::memcpy(buffer, frame.data(), frame.size());
        parser->onReleaseBuf(static_cast<std::uint32_t>(frame.size() - cut), buffer, 0, 0, QNTR::kReleaseComplete);
        EXPECT_TRUE(delivered.empty());
        EXPECT_EQ(parser->pendingBlock(), nullptr);
    }
    pushFrame(frame, QNTR::kBufferRequestAudio);
    EXPECT_EQ(delivered.size(), 1u) << "a whole frame still goes through";
}

TEST_F(ParserFixture, UnreadableHeaderIsDropped) {
    Bytes frame = videoFrame(40);
    std::memcpy(frame.data() + 4, "zzzz", 4);
    pushFrame(frame);
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(parser->pendingBlock(), nullptr);
}

// ---- Extension block ---------------------------------------------------------------------------

// The items of an extension block after its length, as (tag, value).
std::vector<std::pair<std::uint32_t, std::string>> itemsOf(const Bytes& extension) {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    DataPacket_WalkTLV(
        extension.data() + 4, extension.size() - 4,
        [](const DataPacket_TLVItem& item, void* user) {
            static_cast<std::vector<std::pair<std::uint32_t, std::string>>*>(user)->emplace_back(
                item.tag, std::string(reinterpret_cast<const char*>(item.value), item.length));
            return 0;
        },
        &out);
    return out;
}

TEST_F(ParserFixture, ExtensionItemsForTextEncodingAndApplicationText) {
    info.probedCamera = 1;
    EXPECT_EQ(parser->setAppData("", 0), 0);
    pushFrame(videoFrame(10));
    ASSERT_EQ(delivered.size(), 1u);
    auto items = itemsOf(delivered[0].extension);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (std::pair<std::uint32_t, std::string>{99, "utf8"}));
    EXPECT_EQ(items[1].first, 1u);
    auto appDataEvents = [&] {
        return std::count_if(events.begin(), events.end(), [](const Event& e) { return e.code == 8; });
    };
    EXPECT_EQ(appDataEvents(), 0);

    // A long text takes the multi-byte length form; bit 0 raises event 8.
    const std::string text(300, 'a');
    EXPECT_EQ(parser->setAppData(text.c_str(), 1), 0);
    EXPECT_EQ(appDataEvents(), 1);
    // A configuration blob that already holds tag 99 gets no second one.
    const std::uint8_t blob[] = {99, 4, 'u', 't', 'f', '8'};
    parser->setVideoConfig(blob, sizeof(blob));
    EXPECT_EQ(events.back(), (Event{42, reinterpret_cast<std::uintptr_t>(blob), sizeof(blob)}));
    pushFrame(videoFrame(10));
    ASSERT_EQ(delivered.size(), 2u);
    items = itemsOf(delivered[1].extension);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].first, 99u);
    EXPECT_EQ(items[1], (std::pair<std::uint32_t, std::string>{2, text}));
    EXPECT_EQ(items[2].first, 1u);
}

TEST_F(ParserFixture, ExtensionSizedAtReleaseTime) {
    // The longest frame header a device can send, with no device header length known.
    std::vector<frameheader::ExtRecord> records(40);
    const Bytes big = videoFrame(20, 0, false, frameheader::tag20Item(records));
    ASSERT_GT(big.size(), 128u + 20u);
    pushFrame(big);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(masked(delivered[0].frame), masked(big));

    // A blob set while the frame is assembled that no longer fits: the frame is dropped, nothing
    // is written past the entry.
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    std::uint8_t* buffer = parser->getBuffer(QNTR::kBufferRequestVideo, &size, &offset);
    ASSERT_NE(buffer, nullptr);
    const Bytes blob(5000, 0);
    parser->setMetadataConfig(blob.data(), static_cast<std::uint32_t>(blob.size()));
    const Bytes frame = videoFrame(20);
    std::memcpy(buffer, frame.data(), frame.size());
    parser->onReleaseBuf(static_cast<std::uint32_t>(frame.size()), buffer, 0, 0, QNTR::kReleaseComplete);
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_EQ(parser->pendingBlock(), nullptr);
}

TEST_F(ParserFixture, ExtensionRecordCopyIsBoundedByTheRoomReserved) {
    std::vector<frameheader::ExtRecord> records(3);
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].identifier = static_cast<std::uint8_t>(10 + i);
    }
    const Bytes frame = videoFrame(20, 0, false, frameheader::tag20Item(records));
    for (std::uint32_t room : {0u, 1u, 3u, 5u}) {
        SCOPED_TRACE(room);
        delivered.clear();
        parser->setExtensionRecordCount(room);
        pushFrame(frame);
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].record.extRecordCount, room == 0 ? 0u : std::min(room, 3u));
        if (room != 0) {
            EXPECT_EQ(delivered[0].record.extRecords[0], 10);
        }
    }
}

// ---- Events ------------------------------------------------------------------------------------

TEST_F(ParserFixture, IOAndStateVEvents) {
    pushFrame(videoFrame(10, 0x3));
    pushFrame(videoFrame(10, 0x3));
    pushFrame(videoFrame(10, 0x1, true));
    pushFrame(videoFrame(10, 0x1, false));
    const std::vector<Event> expected = {
        {7, 0xF000F, 0x3},
        {20, 1, 0},
        {7, 0x2, 0x1},
        {20, 0, 0},
    };
    EXPECT_EQ(events, expected);
}

TEST_F(ParserFixture, EngineCallbacksRaiseParserEvents) {
    MediaUnpackContext* context = parser->unpackContext();
    ASSERT_NE(context, nullptr);
    context->digitalInputs = 1;
    MediaUnpack_ReportIOState(context);
    context->flag(context->flagContext, 1);
    const std::vector<Event> expected = {{7, 0x3000F, 0x1}, {20, 1, 0}};
    EXPECT_EQ(events, expected);
}

// ---- Reference entries -------------------------------------------------------------------------

TEST_F(ParserFixture, ReferenceEntries) {
    keepBlocks = true;
    pushFrame(videoFrame(10));
    ASSERT_EQ(kept.size(), 1u);
    TMediaDataPacketInfo* record = kept[0];
    auto* preamble = reinterpret_cast<QNTR::t_FramePreamble*>(reinterpret_cast<std::uint8_t*>(record) - 40);
    EXPECT_EQ(static_cast<QNTR::Block*>(preamble->block)->referenceCount(), 1);  // the receiver's
    EXPECT_EQ(QNTR::Tidewell_MediaRef_AddRef(record), 0);
    EXPECT_EQ(static_cast<QNTR::Block*>(preamble->block)->referenceCount(), 2);
    EXPECT_EQ(QNTR::Tidewell_MediaRef_Release(record), 0);

    EXPECT_EQ(QNTR::Tidewell_MediaRef_AddRef(nullptr), static_cast<std::intptr_t>(0x80000003u));
    EXPECT_EQ(QNTR::Tidewell_MediaRef_Release(nullptr), static_cast<std::intptr_t>(0x80000003u));
    std::uint8_t fake[40 + sizeof(TMediaDataPacketInfo)] = {};
    auto* fakeRecord = reinterpret_cast<TMediaDataPacketInfo*>(fake + 40);
    EXPECT_EQ(QNTR::Tidewell_MediaRef_AddRef(fakeRecord), static_cast<std::intptr_t>(0x80000001u));
    EXPECT_EQ(QNTR::Tidewell_MediaRef_Release(fakeRecord), static_cast<std::intptr_t>(0x80000001u));
}

// ---- Through the engine ------------------------------------------------------------------------

class EngineParserFixture : public ParserFixture {
protected:
    void SetUp() override {
        ParserFixture::SetUp();
        parserbase::registerFragmentHook();
        MediaUnpack_Reset(parser->unpackContext(), eMediaUnpack_Drox);
    }

    void feedFrame(const Bytes& frame, std::size_t fragmentSize, std::vector<std::size_t> lose = {}) {
        std::size_t index = 0;
        for (std::size_t at = 0; at < frame.size(); at += fragmentSize, ++index) {
            const std::size_t n = std::min(fragmentSize, frame.size() - at);
            std::uint8_t position = parserbase::kMiddle;
            if (at == 0) {
                position = n == frame.size() ? parserbase::kWhole : parserbase::kFirst;
            } else if (at + n == frame.size()) {
                position = parserbase::kLast;
            }
            const std::uint16_t sequence = sequence_++;
            if (std::find(lose.begin(), lose.end(), index) != lose.end()) {
                continue;
            }
            Bytes payload{position};
            payload.insert(payload.end(), frame.begin() + static_cast<std::ptrdiff_t>(at),
                           frame.begin() + static_cast<std::ptrdiff_t>(at + n));
            QNTR::t_RTPView rtp;
            rtp.sequence = sequence;
            QNTR::t_streamermedia_buffer record;
            record.payload = payload.data();
            record.payloadLength = static_cast<std::uint32_t>(payload.size());
            record.rtp = &rtp;
            results.push_back(MediaUnpack_InputPacket(parser->unpackContext(), &record));
        }
    }

    std::uint16_t sequence_ = 1;
    std::vector<std::uint32_t> results;
};

TEST_F(EngineParserFixture, FramesThroughTheEngineWithLoss) {
    const Bytes a = videoFrame(100);
    const Bytes b = videoFrame(77);
    struct Case {
        const char* name;
        std::vector<std::size_t> lose;
        bool firstDelivered;
        std::size_t firstLength;  // bytes delivered of frame a
    };
    const Case cases[] = {
        {"no loss", {}, true, a.size()},
        {"start lost", {0}, false, 0},  // no frame header: dropped
        {"middle lost", {2}, true, a.size() - 30},
        {"end lost", {4}, true, a.size() - (a.size() - 4 * 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delivered.clear();
        results.clear();
        feedFrame(a, 30, c.lose);
        feedFrame(b, 30);
        feedFrame(b, 200);  // whole: completes the one before
        for (std::uint32_t r : results) {
            EXPECT_EQ(r, 0u);
        }
        ASSERT_EQ(delivered.size(), c.firstDelivered ? 3u : 2u);
        if (c.firstDelivered) {
            // The total length is rewritten to what arrived; the rest is the bytes as sent.
            const Bytes& got = delivered[0].frame;
            Bytes expected = a;
            if (c.name == std::string("middle lost")) {
                expected.erase(expected.begin() + 60, expected.begin() + 90);
            } else {
                expected.resize(c.firstLength);
            }
            const std::uint32_t total = static_cast<std::uint32_t>(expected.size() - 4);
            expected[0] = static_cast<std::uint8_t>(total >> 24);
            expected[1] = static_cast<std::uint8_t>(total >> 16);
            expected[2] = static_cast<std::uint8_t>(total >> 8);
            expected[3] = static_cast<std::uint8_t>(total);
            EXPECT_EQ(masked(got), masked(expected));
        }
        EXPECT_EQ(masked(delivered[delivered.size() - 2].frame), masked(b));
        EXPECT_EQ(masked(delivered.back().frame), masked(b));
    }
}

TEST_F(EngineParserFixture, FrameLargerThanItsBlockIsDroppedWhole) {
    parser->setFrameCapacity(120);
    const Bytes big = videoFrame(300);
    const Bytes small = videoFrame(50);
    feedFrame(big, 40);
    feedFrame(small, 40);
    feedFrame(small, 400);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(masked(delivered[0].frame), masked(small));
    EXPECT_EQ(masked(delivered[1].frame), masked(small));
    std::int32_t count = 0;
    parser->getVideoFrameCount(&count);
    EXPECT_GE(count, 2);
}

// ---- RTP header --------------------------------------------------------------------------------

TEST(ParseRTPHeader, Table) {
    struct Case {
        const char* name;
        Bytes packet;
        int result;
        std::uint32_t payloadOffset;
        std::uint32_t payloadLength;
    };
    auto header = [](std::uint8_t first, std::vector<std::uint8_t> rest) {
        Bytes p = {first, 0xE0, 0x12, 0x34, 0, 0, 0x01, 0x00, 0xDE, 0xAD, 0xBE, 0xEF};
        p.insert(p.end(), rest.begin(), rest.end());
        return p;
    };
    const Case cases[] = {
        {"plain", header(0x80, {1, 2, 3}), 0, 12, 3},
        {"empty payload", header(0x80, {}), 0, 12, 0},
        {"too short", Bytes(11, 0x80), -1, 0, 0},
        {"two CSRCs", header(0x82, {0, 0, 0, 1, 0, 0, 0, 2, 9}), 0, 20, 1},
        {"CSRC count past the end", header(0x8F, {0, 0, 0, 1}), -1, 0, 0},
        {"extension", header(0x90, {0xAB, 0xCD, 0, 1, 1, 2, 3, 4, 7, 7}), 0, 20, 2},
        {"extension head cut", header(0x90, {0xAB, 0xCD, 0}), -1, 0, 0},
        {"extension length past the end", header(0x90, {0xAB, 0xCD, 0, 2, 1, 2, 3, 4}), -1, 0, 0},
        {"extension after CSRC", header(0x91, {0, 0, 0, 1, 0xAB, 0xCD, 0, 0, 5}), 0, 20, 1},
        {"padding", header(0xA0, {1, 2, 3, 0, 2}), 0, 12, 3},
        {"padding is the whole payload", header(0xA0, {0, 0, 3}), 0, 12, 0},
        {"padding past the payload", header(0xA0, {0, 0, 4}), -1, 0, 0},
        {"padding without payload", header(0xA0, {}), -1, 0, 0},
        {"padding reaching into the extension", header(0xB0, {0, 0, 0, 0, 1, 3}), -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.packet.size()]);
        std::memcpy(exact.get(), c.packet.data(), c.packet.size());
        QNTR::t_RTPView view;
        view.packet = exact.get();
        view.packetLength = static_cast<std::uint32_t>(c.packet.size());
        ASSERT_EQ(PacketParser::parseRTPHeader(&view), c.result);
        if (c.result != 0) {
            EXPECT_EQ(view.payload, nullptr);  // unchanged
            continue;
        }
        EXPECT_EQ(view.payload - exact.get(), static_cast<std::ptrdiff_t>(c.payloadOffset));
        EXPECT_EQ(view.payloadLength, c.payloadLength);
        EXPECT_EQ(view.version, 2);
        EXPECT_EQ(view.marker, 1);
        EXPECT_EQ(view.payloadType, 0x60);
        EXPECT_EQ(view.sequence, 0x1234);
        EXPECT_EQ(view.timestamp, 0x100u);
        EXPECT_EQ(view.ssrc, 0xDEADBEEFu);
        if (view.extension != 0) {
            EXPECT_EQ(view.extensionProfile, 0xABCD);
            EXPECT_EQ(view.extensionData + view.extensionLength, view.payload);
        } else {
            EXPECT_EQ(view.extensionData, view.payload);
        }
    }
    // Length limits.
    Bytes huge(65'508, 0);
    huge[0] = 0x80;
    QNTR::t_RTPView view;
    view.packet = huge.data();
    view.packetLength = 65'508;
    EXPECT_EQ(PacketParser::parseRTPHeader(&view), -1);
    view.packetLength = 65'507;
    EXPECT_EQ(PacketParser::parseRTPHeader(&view), 0);
    EXPECT_EQ(PacketParser::parseRTPHeader(nullptr), -1);
}

}  // namespace
