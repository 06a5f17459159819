// A scalable H.264 stream from the scripted RTSP peer (rtsp_script_server.py --svc-sei), received
// by the RTSP streamer over RTSP-over-TCP into the real RTSP container: every access unit (its
// prefix NAL unit, base slice and fragmented slice in scalable extension) arrives as one frame,
// none lost; the scalability information is reported once per different SEI with its highest
// ids; and each key frame carries the SEI the stream sent with it, after the parameter sets.
#include "PacketParserJask.h"
#include "ScriptedPeerStreamer.h"
#include "StreamerQNTRRTSP.h"
#include "Worker.h"

#include "H26xRTPBuilder.h"
#include "ScalabilitySEIBuilder.h"
#include "StreamerStatus.h"
#include "testpeers/RtspScriptServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace svc_peer_test {

using namespace std::chrono_literals;
using svctest::Bytes;

std::string hexText(const Bytes& bytes) {
    std::string out;
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// The access unit's number the scripted peer writes after a slice's first two bytes: 7 bits in
// each of four bytes.
std::uint32_t unitNumber(const Bytes& slice, std::size_t at) {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        n = (n << 7) | (slice[at + i] & 0x7Fu);
    }
    return n;
}

// The NAL units of an Annex B frame payload.
std::vector<Bytes> nalUnits(const Bytes& payload) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 4 <= payload.size(); ++i) {
        if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 0 && payload[i + 3] == 1) {
            starts.push_back(i + 4);
            i += 3;
        }
    }
    std::vector<Bytes> out;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 4 : payload.size();
        out.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                         payload.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
}

struct Frame {
    std::uint32_t frameType;
    Bytes payload;
};

TEST(ScalableH264FromScriptedPeer, EveryAccessUnitArrivesAndEachDifferentSEIIsReportedOnce) {
    // The SEIs the key access units carry in turn: A, A again unchanged, B, B.
    const svctest::Description a = svctest::twoSpatialLayers(2);
    svctest::Description b = svctest::twoSpatialLayers(3);
    b.layers.push_back(svctest::layer(2, 1, 2));
    const Bytes seiA = svctest::scalabilitySEI(a);
    const Bytes seiB = svctest::scalabilitySEI(b);
    const Bytes sequence[] = {seiA, seiA, seiB, seiB};
    constexpr std::uint32_t kKeyEvery = 5;
    constexpr std::uint32_t kUnits = 9 * kKeyEvery;  // nine key units: A A B B A A B B A

    char recordPath[] = "/tmp/svc_peer_XXXXXX";
    const int fd = mkstemp(recordPath);
    ASSERT_GE(fd, 0);
    close(fd);
    std::vector<std::string> argv = testpeers::RtspScriptServer::command({.packetIntervalMs = 10}, recordPath);
    for (const Bytes& sei : {seiA, seiA, seiB, seiB}) {
        argv.insert(argv.end(), {"--svc-sei", hexText(sei)});
    }
    argv.insert(argv.end(), {"--svc-key-every", std::to_string(kKeyEvery)});
    testpeers::PeerProcess peer(argv, {.name = "rtsp_script_server.py --svc-sei"});

    QNTR::Worker worker{true};
    testsupport::StatusRecorder status;
    std::mutex lock;
    std::vector<Frame> frames;
    std::vector<TTidewellScalabilityInfo> reported;
    QNTR::t_PacketParserCreateInfo info{};
    info.streamType = QNTR::eStreamer_QNTRRTSP;
    QNTR::PacketParserJask parser(&info);
    ASSERT_EQ(parser.initialize(0), 0);
    auto forward = status.callback();
    parser.setEventCallback([&](QNTR::e_streamer_status code, std::uintptr_t x, std::uintptr_t y) {
        if (code == QNTR::eOnScalabilityInfo && x != 0) {
            std::lock_guard guard(lock);  // the ids are valid during the call only
            reported.push_back(*reinterpret_cast<const TTidewellScalabilityInfo*>(x));
        }
        forward(code, x, y);
    });
    parser.setMediaCallback([&](QNTR::IBlock* block) {
        const auto* record = reinterpret_cast<const TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
        const std::uint8_t* payload = record->data + record->headerLength;
        std::lock_guard guard(lock);
        frames.push_back({record->frameType, Bytes(payload, payload + record->payloadLength)});
    });

    auto streamer = scripted_peer::makeStreamer(worker, status.callback(), parser, peer.port(),
                                                QNTR::Network::RTSP::kRTSPMediaVideo);
    ASSERT_NE(streamer, nullptr);
    ASSERT_EQ(streamer->connect(), 0);

    // Wait for the last unit to arrive, on its condition, not a time.
    const auto lastArrived = [&] {
        std::lock_guard guard(lock);
        for (const Frame& f : frames) {
            for (const Bytes& n : nalUnits(f.payload)) {
                if ((n[0] & 0x1F) <= 5 && n.size() >= 6 && unitNumber(n, 2) >= kUnits - 1) {
                    return true;
                }
            }
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!lastArrived() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    streamer->disconnect(QNTR::kStreamerDisconnectUser);
    ASSERT_TRUE(status.waitFor(QNTR::eOnStopped, 10s));
    streamer.reset();
    std::remove(recordPath);

    ASSERT_TRUE(lastArrived()) << frames.size() << " frames";
    std::lock_guard guard(lock);
    // Each frame: one access unit, its number in its base slice and in its extension slice.
    std::vector<std::uint32_t> numbers;
    std::vector<Bytes> keySEIs;
    for (const Frame& f : frames) {
        const std::vector<Bytes> nals = nalUnits(f.payload);
        std::vector<std::uint8_t> types;
        for (const Bytes& n : nals) {
            types.push_back(n[0] & 0x1F);
        }
        const bool key = f.frameType == 0;
        const std::vector<std::uint8_t> expected =
            key ? std::vector<std::uint8_t>{7, 15, 8, 6, 14, 5, 20} : std::vector<std::uint8_t>{14, 1, 20};
        ASSERT_EQ(types, expected) << "frame " << numbers.size();
        const Bytes& base = nals[nals.size() - 2];
        const Bytes& extension = nals.back();
        const std::uint32_t number = unitNumber(base, 2);
        EXPECT_EQ(Bytes(extension.begin() + 5, extension.begin() + 9), Bytes(base.begin() + 2, base.begin() + 6));
        EXPECT_EQ(extension.size(), 2000u) << "the fragmented extension slice whole";
        EXPECT_EQ(key, number % kKeyEvery == 0);
        if (key) {
            const Bytes& sei = nals[3];
            EXPECT_EQ(sei, sequence[(number / kKeyEvery) % 4]) << "the SEI sent with this key unit, " << number;
            keySEIs.push_back(sei);
        }
        numbers.push_back(number);
    }
    ASSERT_FALSE(numbers.empty());
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "no unit lost or cut in two";
    }
    EXPECT_LE(numbers.front(), kKeyEvery) << "the stream is received from its start (or the unit after)";

    // One report per change of SEI among the key units, with the ids of the SEI it reports.
    std::vector<Bytes> runs;
    for (const Bytes& sei : keySEIs) {
        if (runs.empty() || runs.back() != sei) {
            runs.push_back(sei);
        }
    }
    ASSERT_EQ(reported.size(), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const bool isA = runs[i] == seiA;
        EXPECT_EQ(reported[i].highestDependencyId, isA ? 1u : 2u);
        EXPECT_EQ(reported[i].highestQualityId, isA ? 0u : 1u);
        EXPECT_EQ(reported[i].highestTemporalId, isA ? 1u : 2u);
    }
    EXPECT_GE(runs.size(), 4u) << "A, B, A, B at least";
    EXPECT_EQ(status.count(QNTR::eOnStopped), 1);
}

}  // namespace svc_peer_test
