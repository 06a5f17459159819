// End to end with the real Velk parser: the fixture device's pictures, over UDP, TCP and the HTTP
// fall-back, come out of the parser as whole H.263 frames that decode, with the header's date,
// counter and I/O bits in the frame records; the audio packets come out as G.722.1 groups.
#include "VelkTestSupport.h"

#include "PacketParserVelk.h"
#include "StreamerVelk.h"
#include "testpeers/AvDecodeCheck.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace velk_test;
using namespace std::chrono_literals;

const ::testing::Environment* const kZone = ::testing::AddGlobalTestEnvironment(new PinnedTimeZone);

struct Frame {
    TMediaDataPacketInfo info;
    std::vector<std::uint8_t> picture;  // after the frame header
};

struct Rig {
    Rig(std::uint16_t port, std::uint32_t transport) : worker(true), parser(&createInfo) {
        createInfo.streamType = QNTR::eStreamer_Velk;
        EXPECT_EQ(parser.initialize(1), 0);
        parser.setMediaCallback([this](QNTR::IBlock* block) {
            const auto* info = reinterpret_cast<const TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
            Frame f{*info, std::vector<std::uint8_t>(info->data + info->headerLength,
                                                     info->data + info->headerLength + info->payloadLength)};
            std::lock_guard lock(mutex);
            frames.push_back(std::move(f));
        });
        QNTR::t_StreamerCreateInfo info;
        info.size = QNTR::kStreamerCreateInfoSize;
        info.streamType = QNTR::eStreamer_Velk;
        info.host = "127.0.0.1";
        info.port = port;
        info.statusCallback = status.callback();
        info.worker = &worker;
        info.parser = &parser;
        QNTR::IStreamer* s = nullptr;
        EXPECT_EQ(QNTR::StreamerVelk_Create(&s, info), 0);
        streamer.reset(s);
        QNTR::t_StreamerOption o;
        o.size = QNTR::kStreamerOptionSize;
        o.transport = transport;
        o.mediaPath = "/video.velk";
        EXPECT_EQ(streamer->setOptions(o), 0);
    }
    ~Rig() { streamer.reset(); }

    std::vector<Frame> take(std::uint32_t mediaType) {
        std::lock_guard lock(mutex);
        std::vector<Frame> out;
        for (const Frame& f : frames) {
            if (f.info.mediaType == mediaType) {
                out.push_back(f);
            }
        }
        return out;
    }

    QNTR::Worker worker;
    QNTR::t_PacketParserCreateInfo createInfo{};
    QNTR::PacketParserVelk parser;
    StatusRecorder status;
    std::unique_ptr<QNTR::IStreamer> streamer;
    std::mutex mutex;
    std::vector<Frame> frames;
};

TEST(VelkEndToEnd, PicturesDecodeWithTheirHeaderFieldsOverEveryPath) {
    struct Case {
        const char* name;
        std::uint32_t transport;
        bool audio;
    } cases[] = {{"UDP", 2, true}, {"TCP", 1, true}, {"HTTP", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VelkDevice device({"--fps", "50"}, false);
        Rig rig(device.port(), c.transport);
        ASSERT_EQ(rig.streamer->connect(), 0);
        ASSERT_TRUE(device.waitForLines("STREAM", 1, 20s)) << device.log() << device.errors();
        std::this_thread::sleep_for(500ms);
        // The last picture completes when the next start code comes; the device sends none.
        const std::vector<Frame> video = rig.take(2);
        ASSERT_GE(video.size(), 49u);
        testpeers::AvDecodeCheck check(testpeers::AvDecodeCheck::Codec::H263);
        for (std::size_t i = 0; i < video.size(); ++i) {
            const Frame& f = video[i];
            const std::vector<std::uint8_t> h263 = h263Picture(f.picture);
            ASSERT_FALSE(h263.empty()) << "frame " << i;
            EXPECT_TRUE(check.decode(h263.data(), h263.size())) << "frame " << i << ": " << check.firstError();
            EXPECT_EQ(f.info.digitalInputs & 1u, (i / 10) % 2) << "frame " << i;
            EXPECT_EQ(f.info.digitalOutputs & 1u, (i / 25) % 2) << "frame " << i;
        }
        EXPECT_EQ(check.errors(), 0) << check.firstError();
        EXPECT_EQ(check.pictures(), static_cast<int>(video.size()));
        EXPECT_EQ(video[0].info.frameType, 0u) << "the first picture is intra";
        // 2010-05-01 10:30:00 in the pinned zone: the packet header's date over the sockets, the
        // picture header's over HTTP.
        EXPECT_EQ(video[0].info.seconds, 1272709800u);
        const std::vector<Frame> audio = rig.take(0x100);
        if (c.audio) {
            // Groups of four packets; over TCP the first ten packets never reach the parser.
            EXPECT_GE(audio.size(), c.transport == 1 ? 22u : 25u);
            for (const Frame& f : audio) {
                EXPECT_EQ(f.picture.size(), 4u * 60u);
            }
        } else {
            EXPECT_TRUE(audio.empty());
        }
        EXPECT_EQ(rig.status.count(QNTR::eOnStopped), 0);
    }
}

}  // namespace
