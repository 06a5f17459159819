// The Drox streamer feeding the Drox packet parser, against the fixture device: whole frames come
// out, H.264 pictures decode with libavcodec in order, the picture size of every key frame reads
// from its own bytes as the connection reads it, and the G.711 audio frames arrive.
#include "StreamerDrox.h"

#include "MySizeDetect.h"
#include "PacketParserDrox.h"
#include "Worker.h"

#include "testpeers/AvDecodeCheck.h"
#include "testpeers/DroxDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Frame {
    std::uint32_t mediaType = 0;
    std::uint32_t frameType = 0;
    std::vector<std::uint8_t> payload;
    // For H.264 key frames: the size the connection's detector reads (0 when it reads none).
    std::int32_t width = 0;
    std::int32_t height = 0;
};

TEST(DroxEndToEnd, FramesFromTheDeviceDecode) {
    testpeers::DroxDeviceOptions options;
    options.packets = 200;
    testpeers::DroxDevice device(options);

    QNTR::Worker worker(true);
    QNTR::t_PacketParserCreateInfo parserInfo;
    parserInfo.streamType = QNTR::eStreamer_Drox;
    QNTR::PacketParserDrox parser(&parserInfo);
    ASSERT_EQ(parser.initialize(0), 0);
    std::mutex mutex;
    std::vector<Frame> frames;
    QNTR::MySizeDetect sizeDetect;  // used on the parser's thread only
    parser.setMediaCallback([&](QNTR::IBlock* block) {
        auto* record = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
        Frame f;
        f.mediaType = record->mediaType;
        f.frameType = record->frameType;
        f.payload.assign(record->data + record->headerLength,
                         record->data + record->headerLength + record->payloadLength);
        if (f.mediaType == kTidewellMediaH264 && f.frameType == 0) {
            sizeDetect.detect(*record, &f.width, &f.height);
        }
        std::lock_guard lock(mutex);
        frames.push_back(std::move(f));
    });

    QNTR::t_StreamerCreateInfo info;
    info.size = QNTR::kStreamerCreateInfoSize;
    info.streamType = QNTR::eStreamer_Drox;
    info.host = "127.0.0.1";
    info.port = device.port();
    info.worker = &worker;
    info.parser = &parser;
    QNTR::IStreamer* made = nullptr;
    ASSERT_EQ(QNTR::StreamerDrox_Create(&made, info), 0);
    std::unique_ptr<QNTR::IStreamer> streamer(made);
    streamer->setDataCallback(
        [&parser](QNTR::t_streamermedia_buffer* record, std::uint8_t* packet, std::uint32_t length,
                  std::uint32_t kind) { return parser.inputPacket(record, packet, length, kind); });
    QNTR::t_StreamerOption streamOptions;
    streamOptions.size = QNTR::kStreamerOptionSize;
    streamOptions.transport = 0;
    streamOptions.mediaMode = 3;
    ASSERT_EQ(streamer->setOptions(streamOptions), 0);
    ASSERT_EQ(streamer->connect(), 0);

    ASSERT_TRUE(device.waitForLines("STREAMED ", 1, 30s));
    std::this_thread::sleep_for(500ms);
    streamer.reset();

    std::lock_guard lock(mutex);
    testpeers::AvDecodeCheck decoder(testpeers::AvDecodeCheck::Codec::H264);
    int video = 0, audio = 0, keys = 0;
    for (const Frame& f : frames) {
        if (f.mediaType == kTidewellMediaH264) {
            ++video;
            EXPECT_TRUE(decoder.decode(f.payload.data(), f.payload.size())) << video;
            if (f.frameType == 0) {
                ++keys;
                EXPECT_EQ(f.width, 320) << "key frame " << keys;
                EXPECT_EQ(f.height, 240) << "key frame " << keys;
            }
        } else if (f.mediaType == kTidewellMediaG711MuLaw) {
            ++audio;
            EXPECT_EQ(f.payload.size(), 160u);
        }
    }
    decoder.flush();
    EXPECT_GE(video, 10);
    EXPECT_GE(keys, 1);
    EXPECT_GE(audio, 20);
    EXPECT_GE(decoder.pictures(), video - 1);
    ASSERT_FALSE(frames.empty());
}

}  // namespace
