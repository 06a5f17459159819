// AAC in LATM as GStreamer's encoders and its MP4A-LATM payloader send it (RFC 3016, cpresent=0,
// the StreamMuxConfig in the caps' "config"): the RTSP container, given the SDP a server would
// write from those caps, delivers every access unit as an AAC frame with the stream's rate and
// channels, and libavcodec decodes each one, opened as an application opens AAC from those two;
// the description itself labels the stream AAC. What the payloader sent seeds the LATM fuzz entry.
#include "PacketParserJask.h"
#include "SDPParser.h"

#include "JaskPayloadMap.h"
#include "MediaBlock.h"
#include "testpeers/AvDecodeCheck.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace latm_gst_test {

using Bytes = std::vector<std::uint8_t>;

// Receives datagrams on 127.0.0.1 (a free port) into the socket's buffer until taken.
class UdpInbox {
public:
    UdpInbox() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        const int room = 8 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~UdpInbox() { close(fd_); }
    std::uint16_t port() const { return port_; }
    std::vector<Bytes> take() {
        std::vector<Bytes> out;
        Bytes buffer(65536);
        for (;;) {
            const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n <= 0) {
                return out;
            }
            out.emplace_back(buffer.begin(), buffer.begin() + n);
        }
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Runs a pipeline to its end; returns what gst-launch printed (-v: the caps).
std::string runPipeline(const std::string& pipeline) {
    const std::string command = "gst-launch-1.0 -v " + pipeline + " 2>&1";
    FILE* out = popen(command.c_str(), "r");
    std::string text;
    if (out == nullptr) {
        return text;
    }
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) {
        text.append(chunk, n);
    }
    pclose(out);
    return text;
}

// With TIDEWELL_FUZZ_SEED_DIR set, writes what the payloader sent as a seed of the LATM fuzz
// entry (fuzz/LATMFuzz.cpp) to <dir>/LATMFuzz/gst-<name>: the StreamMuxConfig of the caps, then the
// first packets' payloads with their markers.
void writeFuzzSeed(const std::string& name, const std::string& configHex, const std::vector<Bytes>& packets) {
    const char* dir = std::getenv("TIDEWELL_FUZZ_SEED_DIR");
    if (dir == nullptr || *dir == '\0') {
        return;
    }
    Bytes seed{0, static_cast<std::uint8_t>(configHex.size() / 2)};
    for (std::size_t i = 0; i + 1 < configHex.size(); i += 2) {
        seed.push_back(static_cast<std::uint8_t>(std::stoi(configHex.substr(i, 2), nullptr, 16)));
    }
    for (std::size_t k = 0; k < std::min<std::size_t>(packets.size(), 12); ++k) {
        const Bytes& packet = packets[k];
        const std::size_t header = 12 + 4 * (packet[0] & 0x0F);  // no extension from the payloader
        const std::size_t length = packet.size() - header;
        seed.push_back(static_cast<std::uint8_t>(length >> 8));
        seed.push_back(static_cast<std::uint8_t>(length));
        seed.push_back((packet[1] & 0x80) != 0 ? 1 : 0);
        seed.insert(seed.end(), packet.begin() + static_cast<std::ptrdiff_t>(header), packet.end());
    }
    const std::filesystem::path folder = std::filesystem::path(dir) / "LATMFuzz";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / ("gst-" + name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
}

struct Delivered {
    std::uint32_t mediaType, sampleRate, channels;
    std::vector<std::uint32_t> sizes;  // of the codec frames, from the frame header's table
    Bytes payload;
};

struct Case {
    const char* name;
    const char* encoder;
    int rate;
    int channels;
};

class LATMFromGStreamer : public ::testing::TestWithParam<Case> {};

TEST_P(LATMFromGStreamer, EveryAccessUnitDecodesAsAAC) {
    const Case& c = GetParam();
    constexpr int kFrames = 150;
    UdpInbox inbox;
    const std::string output =
        runPipeline("audiotestsrc num-buffers=" + std::to_string(kFrames) +
                    " samplesperbuffer=1024 wave=sine ! audio/x-raw,rate=" + std::to_string(c.rate) +
                    ",channels=" + std::to_string(c.channels) + " ! " + c.encoder +
                    " ! rtpmp4apay pt=96 ! udpsink sync=false host=127.0.0.1 port=" + std::to_string(inbox.port()));
    std::smatch caps;
    ASSERT_TRUE(std::regex_search(output, caps,
                                  std::regex(R"(encoding-name=\(string\)MP4A-LATM.*config=\(string\)([0-9a-fA-F]+))")))
        << "gst-launch-1.0 with " << c.encoder
        << " and rtpmp4apay (gstreamer1.0-plugins-good, -bad, gstreamer1.0-libav):\n"
        << output;
    const std::vector<Bytes> packets = inbox.take();
    ASSERT_GE(packets.size(), static_cast<std::size_t>(kFrames) - 2) << "the encoder's frames, one a packet";
    writeFuzzSeed(c.name, caps[1].str(), packets);

    QNTR::t_PacketParserCreateInfo info{};
    info.streamType = QNTR::eStreamer_QNTRRTSP;
    QNTR::PacketParserJask jask(&info);
    ASSERT_EQ(jask.initialize(0), 0);
    std::vector<Delivered> frames;
    std::vector<std::uintptr_t> errors;
    jask.setMediaCallback([&frames](QNTR::IBlock* block) {
        const auto* record = reinterpret_cast<const TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
        const std::uint8_t* h = record->data;
        Delivered d{record->mediaType, record->sampleRate, record->channels, {}, {}};
        // The frame header's audio area: flags, count, then a 16-bit size per frame.
        const bool fixed = (h[20] & 0x80) != 0;
        for (std::uint32_t i = 0; i < h[21]; ++i) {
            const std::size_t at = 22 + 2 * (fixed ? 0 : i);
            d.sizes.push_back((std::uint32_t{h[at]} << 8) | h[at + 1]);
        }
        d.payload.assign(h + record->headerLength, h + record->headerLength + record->payloadLength);
        frames.push_back(std::move(d));
    });
    jask.setEventCallback([&errors](QNTR::e_streamer_status code, std::uintptr_t a, std::uintptr_t) {
        if (code == QNTR::eOnOtherError) {
            errors.push_back(a);
        }
    });
    // The description a server writes from the payloader's caps.
    const std::string sdp = "v=0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 MP4A-LATM/" + std::to_string(c.rate) + "/" +
                            std::to_string(c.channels) + "\r\na=fmtp:96 cpresent=0;config=" + caps[1].str() + "\r\n";
    // The description labels the stream AAC at its clock rate, and passes no AAC configuration:
    // the "config" is a StreamMuxConfig, which a decoder would misread as an AudioSpecificConfig.
    std::vector<std::uint64_t> descriptionEvents;
    const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\n\r\n" + sdp;
    const QNTR::Network::RTSP::SDPParser description(
        reply,
        [&descriptionEvents](std::uint64_t code, std::uint64_t, std::uint64_t) { descriptionEvents.push_back(code); });
    EXPECT_EQ(description.audioCodec(), static_cast<std::int32_t>(kTidewellMediaAAC));
    EXPECT_EQ(description.audioClockRate(), c.rate);
    EXPECT_EQ(std::count(descriptionEvents.begin(), descriptionEvents.end(), QNTR::Network::RTSP::eRTSPEventAACConfig),
              0);
    jask.setSDP(QNTR::kJaskOptionSDP, sdp.c_str(), static_cast<std::uint32_t>(sdp.size()));
    const QNTR::JaskPayloadMap map{{96, {QNTR::eJaskMedia_Audio, "MP4A-LATM"}}};
    jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
    for (Bytes packet : packets) {
        QNTR::t_RTPView view{};
        view.packet = packet.data();
        view.packetLength = static_cast<std::uint32_t>(packet.size());
        QNTR::t_streamermedia_buffer record{};
        record.rtp = &view;
        record.unit = packet.data();
        record.payload = packet.data();
        record.payloadLength = view.packetLength;
        record.receivedLength = view.packetLength;
        ASSERT_EQ(jask.inputPacket(&record, nullptr, view.packetLength, QNTR::kJaskComponentAudio), 0);
        ASSERT_EQ(record.error, QNTR::e_PacketError::None);
    }
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(frames.size(), packets.size()) << "one access unit a packet, every one delivered";

    testpeers::AvDecodeCheck::Audio audio;
    audio.sampleRate = c.rate;
    audio.channels = c.channels;
    // AAC-LC's AudioSpecificConfig from the rate and channels the frames carry, as a player
    // without the stream's own configuration opens the decoder.
    std::uint32_t index = 0;
    const std::uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    while (rates[index] != static_cast<std::uint32_t>(c.rate)) {
        ++index;
    }
    const std::uint32_t asc = (2u << 11) | (index << 7) | (static_cast<std::uint32_t>(c.channels) << 3);
    audio.extradata = {static_cast<std::uint8_t>(asc >> 8), static_cast<std::uint8_t>(asc)};
    testpeers::AvDecodeCheck check(testpeers::AvDecodeCheck::Codec::AAC, audio);
    int units = 0;
    for (const Delivered& f : frames) {
        ASSERT_EQ(f.mediaType, kTidewellMediaAAC) << "AAC, not G.711";
        ASSERT_EQ(f.sampleRate, static_cast<std::uint32_t>(c.rate));
        ASSERT_EQ(f.channels, static_cast<std::uint32_t>(c.channels));
        std::size_t at = 0;
        for (std::uint32_t size : f.sizes) {
            ASSERT_LE(at + size, f.payload.size());
            check.decode(f.payload.data() + at, size);
            at += size;
            ++units;
        }
        EXPECT_EQ(at, f.payload.size());
    }
    check.flush();
    EXPECT_EQ(check.errors(), 0) << check.firstError();
    EXPECT_EQ(check.samples(), static_cast<long>(units) * 1024) << "every unit decodes to a frame of samples";
}

INSTANTIATE_TEST_SUITE_P(Encoders, LATMFromGStreamer,
                         ::testing::Values(Case{"voaacenc_16k_mono", "voaacenc bitrate=32000", 16000, 1},
                                           Case{"avenc_aac_48k_stereo", "avenc_aac ! aacparse", 48000, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace latm_gst_test
