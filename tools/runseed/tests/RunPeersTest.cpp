// The demonstration run's peers, started as scripts/run starts them (testpeers/run_peers.py),
// checked as the program uses them: every camera's stream through the library's function API
// with its picture size and its sound, the video server's channels and a recording, the cameras'
// SIP side answering a call, the LAN search finding the two LAN cameras, the register server
// naming a cloud device's route, and the whole program opening on the named, moving cameras.
#include "Files.h"
#include "LiveRtspViewer.h"
#include "TempHome.h"

#include "DRMSearchClient.h"
#include "RegisterServerAccess.h"
#include "testpeers/AvDecodeCheck.h"
#include "testpeers/PeerProcess.h"
#include "testpeers/RunPeers.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using livertsp::Frame;
using livertsp::Viewer;
using testpeers::AvDecodeCheck;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// "rtsp://127.0.0.1:PORT/PATH" split into its port and its path.
struct RtspUrl {
    std::uint16_t port = 0;
    std::string path;
};
std::optional<RtspUrl> splitRtspUrl(const std::string& url) {
    const std::string prefix = "rtsp://127.0.0.1:";
    if (!url.starts_with(prefix))
        return std::nullopt;
    const auto slash = url.find('/', prefix.size());
    if (slash == std::string::npos)
        return std::nullopt;
    return RtspUrl{static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size(), slash - prefix.size()))),
                   url.substr(slash)};
}

AvDecodeCheck::Codec videoCodec(const std::string& name) {
    return name == "h265" ? AvDecodeCheck::Codec::HEVC : AvDecodeCheck::Codec::H264;
}

std::uint32_t audioMediaType(const std::string& name) {
    if (name == "aac")
        return kTidewellMediaAAC;
    if (name == "pcmu")
        return kTidewellMediaG711MuLaw;
    if (name == "pcma")
        return kTidewellMediaG711ALaw;
    return 0;
}

// What a stream delivered: its pictures decoded in order, and its audio frames.
struct Streamed {
    std::unique_ptr<AvDecodeCheck> video;
    std::set<std::uint32_t> audioTypes;
    int audioFrames = 0;
    std::string statuses;
};

// Streams until `pictures` video frames and `audioFrames` audio frames came (or the wait ends)
// with the server type the program gives such a device.
Streamed stream(const RtspUrl& url, AvDecodeCheck::Codec codec, int pictures, int audioFrames,
                const char* serverType = "Dunmore-QAK1", const char* password = "secret") {
    Viewer viewer(url.port, url.path, password, /*mediaMode=*/3, kTidewellTransportTCP, serverType);  // video and audio
    EXPECT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    Streamed out;
    out.video = std::make_unique<AvDecodeCheck>(codec);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::size_t seen = 0;
    while (std::chrono::steady_clock::now() < deadline &&
           (out.video->pictures() < pictures || out.audioFrames < audioFrames)) {
        viewer.app.waitForFrames(seen + 1, 5s);
        const auto frames = viewer.app.frames();
        for (; seen < frames.size(); ++seen) {
            const Frame& f = frames[seen];
            if ((f.mediaType & kTidewellMediaVideoPlaceholder) != 0) {
                out.video->decode(f.payload.data(), f.payload.size());
            } else if ((f.mediaType & kTidewellMediaAudioPlaceholder) != 0) {
                out.audioTypes.insert(f.mediaType);
                ++out.audioFrames;
            }
        }
        if (viewer.app.count(kTidewellStatusStopped) != 0)
            break;
    }
    out.statuses = viewer.app.describe();
    return out;
}

class RunPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = std::make_unique<platformtest::TempHome>();
        peers_ = std::make_unique<testpeers::RunPeers>();
    }
    static void TearDownTestSuite() {
        peers_.reset();
        home_.reset();
    }
    static const Json::Value& peers() { return peers_->peers(); }

    static inline std::unique_ptr<platformtest::TempHome> home_;
    static inline std::unique_ptr<testpeers::RunPeers> peers_;
};

TEST_F(RunPeers, TheTableAndTheConfigurationNameEveryPeer) {
    const std::string table = peers_->file("table.txt");
    for (const auto& camera : peers()["cameras"])
        EXPECT_NE(table.find(camera["name"].asString()), std::string::npos) << camera["name"].asString();
    for (const char* peer :
         {"cloud portal", "video server", "SIP", "LAN search", "Porch", "register server", "usage log"})
        EXPECT_NE(table.find(peer), std::string::npos) << peer;
    EXPECT_NE(table.find(peers()["lan"]["cameras"][1]["password"].asString()), std::string::npos)
        << "the LAN camera's credentials are printed";

    const std::string config = peers_->file("config.ini");
    for (const char* key : {"portal_server_url", "portal_ca_file", "register_server", "usage_log_server",
                            "usage_log_key", "lan_search_address"})
        EXPECT_NE(config.find(std::string(key) + " = "), std::string::npos) << key;
    EXPECT_EQ(std::filesystem::status(peers_->folder() / "peers" / "seed.json").permissions() &
                  (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none)
        << "the seed holds the cameras' passwords";
}

// Each RTSP camera: its own size, pictures that decode, and the sound it is said to send.
TEST_F(RunPeers, EveryRtspCameraStreamsItsSizeAndItsSound) {
    int rtsp = 0;
    std::set<std::string> codecs, sounds;
    for (const auto& camera : peers()["cameras"]) {
        const std::string name = camera["name"].asString();
        SCOPED_TRACE(name);
        const auto url = splitRtspUrl(camera["url"].asString());
        if (!url)
            continue;  // the MJPEG camera: below
        ++rtsp;
        const std::string audio = camera["audio"].isString() ? camera["audio"].asString() : "";
        const auto got = stream(*url, videoCodec(camera["codec"].asString()), 10, audio.empty() ? 0 : 10);
        EXPECT_GE(got.video->pictures(), 10) << got.statuses;
        EXPECT_EQ(got.video->errors(), 0) << got.video->firstError();
        EXPECT_EQ(got.video->width(), camera["width"].asInt());
        EXPECT_EQ(got.video->height(), camera["height"].asInt());
        if (audio.empty()) {
            EXPECT_EQ(got.audioFrames, 0);
        } else {
            EXPECT_GE(got.audioFrames, 10) << got.statuses;
            EXPECT_EQ(got.audioTypes, std::set<std::uint32_t>{audioMediaType(audio)});
            sounds.insert(audio);
        }
        codecs.insert(camera["codec"].asString());
    }
    EXPECT_GE(rtsp, 4);
    EXPECT_TRUE(codecs.contains("h264") && codecs.contains("h265"));
    EXPECT_TRUE(sounds.contains("aac") && (sounds.contains("pcmu") || sounds.contains("pcma")));
}

// The MJPEG camera: its server-push stream's first picture is a whole JPEG of the camera's size.
TEST_F(RunPeers, TheMjpegCameraPushesPicturesOfItsSize) {
    const Json::Value* mjpeg = nullptr;
    for (const auto& camera : peers()["cameras"])
        if (camera["codec"].asString() == "mjpeg")
            mjpeg = &camera;
    ASSERT_NE(mjpeg, nullptr);
    const std::filesystem::path file = peers_->folder() / "mjpeg.part";
    const std::string command = "curl -s --max-time 5 -o " + quoted(file.string()) + " " +
                                quoted((*mjpeg)["url"].asString()) + " >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());  // ends by its time limit
    std::ifstream in(file, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = body.find("\xFF\xD8");
    ASSERT_NE(start, std::string::npos) << "no JPEG in " << body.size() << " bytes";
    const auto end = body.find("\xFF\xD9", start);
    ASSERT_NE(end, std::string::npos);
    AvDecodeCheck check(AvDecodeCheck::Codec::MJPEG);
    EXPECT_TRUE(check.decode(reinterpret_cast<const std::uint8_t*>(body.data() + start), end + 2 - start));
    check.flush();
    EXPECT_EQ(check.pictures(), 1) << check.firstError();
    EXPECT_EQ(check.width(), (*mjpeg)["width"].asInt());
    EXPECT_EQ(check.height(), (*mjpeg)["height"].asInt());
}

// The video server: four named channels, a live channel and a recording through its own port.
TEST_F(RunPeers, TheVideoServerListsFourChannelsAndPlaysLiveAndRecordedVideo) {
    const auto& server = peers()["server"];
    ASSERT_EQ(server["channels"].size(), 4u);
    for (const auto& channel : server["channels"])
        EXPECT_FALSE(channel["name"].asString().empty());
    // The channel list as the server answers it: the XML message the program sends.
    const std::filesystem::path reply = peers_->folder() / "nodes.xml";
    const std::string command =
        "curl -s --max-time 20 --digest -u " + quoted(server["user"].asString() + ":" + server["password"].asString()) +
        " -H 'Content-Type: text/xml' --data '<GetNodeInfo><Node>__allcams__</Node></GetNodeInfo>' -o " +
        quoted(reply.string()) + " http://127.0.0.1:" + std::to_string(server["http_port"].asInt()) +
        "/Tunnel/Message.aspx";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(reply);
    const std::string nodes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& channel : server["channels"])
        EXPECT_NE(nodes.find(channel["node"].asString()), std::string::npos) << nodes;

    for (const char* which : {"live_url", "playback_url"}) {
        SCOPED_TRACE(which);
        const auto url = splitRtspUrl(server[which].asString());
        ASSERT_TRUE(url.has_value()) << server[which].asString();
        EXPECT_EQ(url->port, server["http_port"].asInt()) << "video goes through the server's own port";
        const auto got = stream(*url, AvDecodeCheck::Codec::H264, 10, 0, "Darwin", "server1234");
        EXPECT_GE(got.video->pictures(), 10) << got.statuses;
        EXPECT_EQ(got.video->errors(), 0) << got.video->firstError();
    }
}

// The cameras' SIP side answers a call with the camera's own credentials and takes its audio.
TEST_F(RunPeers, EachCamerasSipSideAnswersAnInvite) {
    const auto& talk = peers()["talk"];
    ASSERT_FALSE(talk["ports"].empty());
    // The call's two seconds of sound (the scenario streams "tone.ulaw" from its working folder):
    // a 500 Hz square wave in mu-law.
    {
        std::ofstream tone(peers_->folder() / "tone.ulaw", std::ios::binary);
        for (int i = 0; i < 16000; ++i)
            tone.put(static_cast<char>((i / 8) % 2 == 0 ? 0x9F : 0x1F));
    }
    for (const auto& id : talk["ports"].getMemberNames()) {
        SCOPED_TRACE(id);
        const int port = talk["ports"][id].asInt();
        const std::string command = "cd " + quoted(peers_->folder().string()) + " && sipp -sf " +
                                    quoted(testpeers::peersDir() + "/sip/uac_auth.xml") +
                                    " -au admin -ap 'cam secret' -m 1 -nostdin"
                                    " -timeout 30s -i 127.0.0.1 -mp " +
                                    std::to_string(testpeers::freePort(testpeers::Transport::udp)) +
                                    " 127.0.0.1:" + std::to_string(port) + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    // The camera writes its events as it takes the packets in, which on a busy machine may be
    // after the caller has already hung up: wait for the line rather than read the file once.
    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (true) {
        log = testsupport::readText(talk["events"].asString());
        if (log.find("AUDIO") != std::string::npos || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(log.find("AUDIO"), std::string::npos) << log;
}

// The LAN search, aimed where the configuration aims it, finds the two LAN cameras.
TEST_F(RunPeers, TheLanSearchFindsTheTwoLanCameras) {
    const auto& lan = peers()["lan"];
    std::mutex lock;
    std::condition_variable ended;
    std::optional<DRMSearchResult> result;
    DRMSearchSettings settings;
    settings.address = lan["search_address"].asString();
    settings.port = static_cast<std::uint16_t>(lan["search_port"].asInt());
    settings.duration = 2s;
    DRMSearch search(settings);
    ASSERT_TRUE(search.searchStart([&](DRMSearchResult r) {
        std::lock_guard guard(lock);
        result = std::move(r);
        ended.notify_all();
    }));
    std::unique_lock wait(lock);
    ASSERT_TRUE(ended.wait_for(wait, 30s, [&] { return result.has_value(); }));
    EXPECT_FALSE(result->failed);
    std::set<std::uint16_t> found;
    for (const auto& [key, info] : result->devicemap)
        found.insert(info.httpPortOverride != 0 ? info.httpPortOverride : info.httpPort);
    std::set<std::uint16_t> expected;
    for (const auto& camera : lan["cameras"])
        expected.insert(static_cast<std::uint16_t>(camera["http_port"].asInt()));
    EXPECT_EQ(found, expected);
    EXPECT_EQ(expected.size(), 2u);
}

// The register server names the route of a cloud device, as device rolling asks it.
TEST_F(RunPeers, TheRegisterServerAnswersARouteRequest) {
    const auto& reg = peers()["register"];
    std::ifstream keyFile(reg["key_file"].asString());
    std::string key;
    keyFile >> key;
    const auto access = approlling::makeRegisterServerAccess(key, {20s, 20s});
    const auto record = access->getCameraInfo(reg["address"].asString(), reg["port"].asInt(), "02AB0000A001", true);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->cameraID, "02AB0000A001");
    in_addr lan{};
    lan.s_addr = htonl(record->lanIP);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &lan, text, sizeof text);
    const bool hostOrder = std::string(text) == reg["routes"]["lan"]["ip"].asString();
    lan.s_addr = record->lanIP;
    inet_ntop(AF_INET, &lan, text, sizeof text);
    EXPECT_TRUE(hostOrder || std::string(text) == reg["routes"]["lan"]["ip"].asString()) << text;
    EXPECT_EQ(record->lanHTTPSPort, reg["routes"]["lan"]["https_port"].asInt());
}

// The share (in percent) of a tile region's pixels that are not near black: a tile showing its
// camera is mostly picture, a tile without one is black.
int lit(const QImage& picture, const QRect& area) {
    int n = 0, bright = 0;
    for (int y = area.top(); y < area.bottom(); y += 3)
        for (int x = area.left(); x < area.right(); x += 3) {
            ++n;
            bright += qGray(picture.pixel(x, y)) > 30 ? 1 : 0;
        }
    return n == 0 ? 0 : bright * 100 / n;
}

// The whole program, seeded and configured as scripts/run does it, opens on the grid of the run's
// cameras, each tile a picture. With TIDEWELL_UPDATE_README_SHOT=1 the grab also replaces the
// README's screenshot.
TEST_F(RunPeers, TheProgramOpensOnTheGridOfTheNamedCameras) {
    const std::filesystem::path config = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "Orvisto";
    std::filesystem::create_directories(config);
    std::filesystem::copy_file(peers_->folder() / "peers" / "config.ini", config / "config.ini",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string seed =
        quoted(RUNSEED_PATH) + " --seed " + quoted((peers_->folder() / "peers" / "seed.json").string());
    ASSERT_EQ(std::system(seed.c_str()), 0) << seed;

    const std::filesystem::path shots(TIDEWELL_SCREENSHOT_DIR);
    std::filesystem::create_directories(shots);
    const std::string png = (shots / "run-named-cameras.png").string();
    // A loaded machine may take longer to bring the six first pictures: one longer run before
    // the test fails.
    for (const int seconds : {15, 45}) {
        SCOPED_TRACE("a run of " + std::to_string(seconds) + " s");
        // The whole program under the sanitizers, leak report at exit included.
        const std::string app = quoted(ORVISTO_PATH) + " --seconds " + std::to_string(seconds) + " --screenshot " +
                                quoted(png) + " 2>" + quoted((shots / "run-named-cameras.log").string());
        ASSERT_EQ(std::system(app.c_str()), 0) << app;
        const QImage picture(QString::fromStdString(png));
        ASSERT_FALSE(picture.isNull()) << png;
        // The grid's six tiles: three columns of 4:3 cells below the navigation bar in a wide
        // window, two in a tall one. Each must show its camera's picture.
        const bool wide = picture.width() > picture.height();
        const int columns = wide ? 3 : 2, rows = wide ? 2 : 3;
        const int cellWidth = picture.width() / columns, cellHeight = cellWidth * 3 / 4, top = 44;
        ASSERT_LE(top + rows * cellHeight, picture.height());
        std::vector<int> details;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                details.push_back(lit(
                    picture, QRect(c * cellWidth + 16, top + r * cellHeight + 16, cellWidth - 32, cellHeight - 32)));
        const bool all = std::all_of(details.begin(), details.end(), [](int d) { return d >= 30; });
        if (all || seconds != 15) {
            for (std::size_t i = 0; i < details.size(); ++i)
                EXPECT_GE(details[i], 30) << "tile " << i << " shows no picture";
            if (all && std::getenv("TIDEWELL_UPDATE_README_SHOT") != nullptr)
                std::filesystem::copy_file(png, std::filesystem::path(README_SHOT_PATH),
                                           std::filesystem::copy_options::overwrite_existing);
            break;
        }
    }
}

}  // namespace
