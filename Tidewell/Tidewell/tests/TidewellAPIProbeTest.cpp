// The function API from creation to deletion against the fixture camera on 127.0.0.1: the
// device probe runs for real over the HTTP client, the streamer is a fake registered through the
// factory, and the test sees only what an application sees (status codes, frames) plus the
// camera's request log.
#include "Tidewell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionTestSupport.h"
#include "LibraryClock.h"
#include "TidewellImp.h"
#include "Worker.h"
#include "testpeers/PeerProcess.h"

namespace QNTR::TestSupport {
namespace {

using namespace std::chrono_literals;
using Codes = std::vector<std::uint32_t>;

// Long enough for a probe of two requests under ThreadSanitizer; a passing test never waits it out.
constexpr int kWaitMs = 20000;

// What the streamers of one test were given and asked, kept beyond their lifetime.
struct StreamerLog {
    std::mutex lock;
    int created = 0;
    std::uint32_t streamType = 0;
    std::string host;
    std::uint32_t port = 0;
    std::string mediaPath;
    std::uint32_t streamPort = 0;
    std::uint32_t transport = 0;
    std::vector<int> disconnects;
};

// A streamer that plays three H.264 frames on the Worker once it connects (each announced by
// event 47, as a real streamer announces media), and reports its stop when disconnected.
class PlayingStreamer final : public IStreamer {
public:
    PlayingStreamer(const t_StreamerCreateInfo& info, std::shared_ptr<StreamerLog> log)
        : info_(info), log_(std::move(log)), state_(std::make_shared<State>()) {
        setStatusCallback(info.statusCallback);
        std::lock_guard<std::mutex> lock(log_->lock);
        ++log_->created;
        log_->streamType = info.streamType;
        log_->host = info.host;
        log_->port = info.port;
    }
    ~PlayingStreamer() override {
        std::lock_guard<std::mutex> lock(state_->lock);
        state_->destroyed = true;
    }
    int setOptions(const t_StreamerOption& options) override {
        std::lock_guard<std::mutex> lock(log_->lock);
        log_->mediaPath = options.mediaPath;
        log_->streamPort = options.streamPort;
        log_->transport = options.transport;
        return 0;
    }
    int setDataCallback(StreamerDataCallback) override { return 0; }
    int setPacketParser(PacketParser* parser) override {
        parser_ = dynamic_cast<FakeParser*>(parser);
        return parser_ != nullptr ? 0 : -1;
    }
    int connect() override {
        post([this] {
            raise(eOnConnected, reinterpret_cast<std::uintptr_t>(&streamInfo_), 0);
            for (std::uint32_t tag = 1; tag <= 3; ++tag) {
                raise(eOnMediaReceived, 0, 0);
                IBlock* block = frames_.make(kTidewellMediaH264, tag, tag == 1 ? 0 : 1);
                parser_->emitFrame(block);
                block->release();
            }
        });
        return 0;
    }
    int disconnect(int reason) override {
        {
            std::lock_guard<std::mutex> lock(log_->lock);
            log_->disconnects.push_back(reason);
        }
        post([this] { raise(eOnStopped, 0, 0); });
        return 0;
    }

private:
    struct State {
        std::mutex lock;
        bool destroyed = false;
    };
    // Work for the Worker that does nothing once the streamer is gone.
    void post(std::function<void()> work) {
        auto state = state_;
        info_.worker->post([state, work = std::move(work)] {
            std::lock_guard<std::mutex> lock(state->lock);
            if (!state->destroyed) {
                work();
            }
        });
    }

    t_StreamerCreateInfo info_;
    std::shared_ptr<StreamerLog> log_;
    std::shared_ptr<State> state_;
    t_StreamInformation streamInfo_{0x2, 1, 0, kTidewellMediaH264, 0, 0};
    FakeParser* parser_ = nullptr;
    FramePool frames_;
};

// The fake parser for every family (FakeDevice), and the playing streamer for every stream type.
class Device {
public:
    Device() : log(std::make_shared<StreamerLog>()) {
        for (std::uint32_t type = 1; type <= 6; ++type) {
            IStreamer::registerBuilder(type, [log = log](IStreamer** out, const t_StreamerCreateInfo& info) {
                *out = new PlayingStreamer(info, log);
                return 0;
            });
        }
    }
    ~Device() {
        for (std::uint32_t type = 1; type <= 6; ++type) {
            IStreamer::registerBuilder(type, nullptr);
        }
    }
    std::shared_ptr<StreamerLog> log;

private:
    FakeDevice parsers_;  // its builders are replaced above; its parser factory stays
};

testpeers::PeerProcess startCamera(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {testpeers::python(), testpeers::peerScript("fixture_camera.py"), "--lifetime",
                                     "120"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testpeers::PeerProcess(argv, {.name = "fixture_camera.py"});
}

// "<path without query> <scheme> <status>" of each request the camera answered.
std::vector<std::string> requestsOf(const testpeers::PeerProcess& camera) {
    std::vector<std::string> result;
    const std::string out = camera.stdoutText();
    std::size_t pos = 0;
    while ((pos = out.find("REQUEST ", pos)) != std::string::npos) {
        const std::size_t end = out.find('\n', pos);
        std::string line = out.substr(pos + 8, end - pos - 8);
        const std::size_t query = line.find('?');
        if (query != std::string::npos) {
            line.erase(query, line.find(' ', query) - query);
        }
        result.push_back(line);
        pos = end;
    }
    return result;
}

// One instance made as the application makes it, and one connection on it set up through the
// function API. The instance lives until the process ends in the application; here the test
// frees it, after the connection is deleted and freed by the monitor.
class Session {
public:
    Session() {
        EXPECT_EQ(Tidewell_Initial(&instance_, 32, &Recorder::statusCallback, &Recorder::mediaCallback, 0xF07, nullptr,
                                   kTidewellAPIVersion),
                  kTidewellOk);
        EXPECT_EQ(Tidewell_CreateConnection(instance_, &connection_), kTidewellOk);
    }
    ~Session() {
        if (connection_ != nullptr) {
            deleteConnection();
        }
        delete static_cast<TidewellImp*>(instance_);
    }

    // The application's option record: auto-detection unless told, its flags 0x798.
    void configure(const char* serverType, const char* host, std::uint16_t port, const char* password = "secret") {
        TConnectionOption option = makeOption(serverType, host, &app);
        option.port = port;
        option.password = password;
        ASSERT_EQ(option.flags, 0x798u);
        ASSERT_EQ(Tidewell_SetConnectionOption(connection_, &option), kTidewellOk);
        ASSERT_EQ(Tidewell_SetParameter(connection_, kTidewellParamStreamIndex, 0, 0), kTidewellOk);
        ASSERT_EQ(Tidewell_SetParameter(connection_, kTidewellParamNTLM, 0, 0), kTidewellOk);
        ASSERT_EQ(Tidewell_SetURL(connection_, "", nullptr), kTidewellOk);
    }

    TTidewellConnection connection() const { return connection_; }

    // Deletes the connection and waits (real time) until the monitor has freed it.
    void deleteConnection() {
        ASSERT_EQ(Tidewell_DeleteConnection(instance_, &connection_), kTidewellOk);
        EXPECT_EQ(connection_, nullptr);
        auto* imp = static_cast<TidewellImp*>(instance_);
        for (int i = 0; i < 500 && (imp->deadCount() != 0 || FakeParser::live.load() != 0); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(imp->deadCount(), 0u);
        EXPECT_EQ(FakeParser::live.load(), 0);
    }

    Recorder app;

private:
    TTidewellHandle instance_ = nullptr;
    TTidewellConnection connection_ = nullptr;
};

// A quiet while (real time) in which no status may arrive: the monitor makes many passes in it.
void settle() { std::this_thread::sleep_for(300ms); }

TEST(TidewellAPIProbe, ProbedCameraStreamsUntilDisconnect) {
    testpeers::PeerProcess camera = startCamera({"--profile", "newer", "--auth", "digest"});
    Device device;
    Session session;
    session.configure("auto", "localhost", camera.port());
    ASSERT_EQ(Tidewell_Connect(session.connection()), kTidewellOk);

    ASSERT_TRUE(session.app.waitForFrames(3, kWaitMs)) << camera.stderrText();
    EXPECT_EQ(session.app.frames(), (Codes{1, 2, 3}));
    EXPECT_EQ(session.app.codes(),
              (Codes{kTidewellStatusModelResolved, kTidewellStatusConnected, kTidewellStatusAfterConnected}));
    const std::vector<SeenStatus> seen = session.app.statuses();
    EXPECT_EQ(seen[0].text, "NQ8111-FXTR");
    EXPECT_EQ(seen[1].words[kTidewellConnInfoVideoCodec], kTidewellMediaH264);
    EXPECT_EQ(seen[1].words[kTidewellConnInfoMediaFlags], 0x2u);
    {
        std::lock_guard<std::mutex> lock(device.log->lock);
        EXPECT_EQ(device.log->created, 1);
        EXPECT_EQ(device.log->streamType, static_cast<std::uint32_t>(eStreamer_QNTRRTSP));
        EXPECT_EQ(device.log->host, "127.0.0.1");
        EXPECT_EQ(device.log->port, camera.port());
        EXPECT_EQ(device.log->mediaPath, "/live.sdp");  // the stream-0 access name of the camera
        EXPECT_EQ(device.log->streamPort, 8554u);
        EXPECT_EQ(device.log->transport, static_cast<std::uint32_t>(kTidewellTransportTCP));
    }

    // Nothing ends the stream on its own.
    settle();
    EXPECT_EQ(session.app.count(kTidewellStatusStopped), 0u);

    ASSERT_EQ(Tidewell_Disconnect(session.connection()), kTidewellOk);
    ASSERT_TRUE(session.app.waitFor(kTidewellStatusStopped, 1, kWaitMs));
    settle();
    EXPECT_EQ(session.app.codes(), (Codes{kTidewellStatusModelResolved, kTidewellStatusConnected,
                                          kTidewellStatusAfterConnected, kTidewellStatusStopped}));
    EXPECT_EQ(session.app.statuses().back().value1, kTidewellStopStreamerStopped);
    {
        std::lock_guard<std::mutex> lock(device.log->lock);
        EXPECT_EQ(device.log->disconnects, (std::vector<int>{kStreamerDisconnectUser}));
    }
    session.deleteConnection();
    EXPECT_EQ(session.app.codes().size(), 4u);

    camera.stop();
    EXPECT_EQ(
        requestsOf(camera),
        (std::vector<std::string>{"/cgi-bin/sysinfo.cgi none 401", "/cgi-bin/sysinfo.cgi digest 200",
                                  "/cgi-bin/viewer/getparam.cgi none 401", "/cgi-bin/viewer/getparam.cgi digest 200"}));
}

// A failed probe ends the attempt: the probe's status, then exactly one status 11 (reason 8),
// no streamer, and the connection can be connected again.
TEST(TidewellAPIProbe, FailedProbeGivesItsStatusThenOneStop) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* password;
        std::uint32_t code;
        std::uintptr_t value1;
    };
    const Case cases[] = {
        {"wrong Digest password", {"--auth", "digest"}, "wrong", kTidewellStatusAuthFailed, 0},
        {"sysinfo 404",
         {"--status", "/cgi-bin/sysinfo.cgi=404"},
         "secret",
         kTidewellStatusError,
         kTidewellErrorSysInfoNotFound},
        {"sysinfo 500",
         {"--status", "/cgi-bin/sysinfo.cgi=500"},
         "secret",
         kTidewellStatusError,
         kTidewellErrorSysInfoNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testpeers::PeerProcess camera = startCamera(c.arguments);
        Device device;
        Session session;
        session.configure("auto", "127.0.0.1", camera.port(), c.password);

        for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE(attempt);
            ASSERT_EQ(Tidewell_Connect(session.connection()), kTidewellOk);
            ASSERT_TRUE(session.app.waitFor(kTidewellStatusStopped, attempt, kWaitMs)) << camera.stderrText();
            settle();
            const std::vector<SeenStatus> seen = session.app.statuses();
            ASSERT_EQ(seen.size(), 2 * attempt);
            const SeenStatus& failure = seen[2 * attempt - 2];
            EXPECT_EQ(failure.code, c.code);
            EXPECT_EQ(failure.value1, c.value1);
            EXPECT_EQ(failure.value2, 0u);
            EXPECT_EQ(seen[2 * attempt - 1].code, kTidewellStatusStopped);
            EXPECT_EQ(seen[2 * attempt - 1].value1, kTidewellStopProbeFailed);
        }

        // The attempt has already ended: a disconnect adds no second stop.
        ASSERT_EQ(Tidewell_Disconnect(session.connection()), kTidewellOk);
        settle();
        EXPECT_EQ(session.app.count(kTidewellStatusStopped), 2u);
        session.deleteConnection();
        EXPECT_EQ(session.app.statuses().size(), 4u);
        std::lock_guard<std::mutex> lock(device.log->lock);
        EXPECT_EQ(device.log->created, 0);
    }
}

// A camera that never answers the probe: the connecting time-out (20 s of library time) ends the
// attempt with status 4 and status 11 (reason 2, no streamer yet). The probe that fails
// afterwards, when the camera goes away, adds nothing.
TEST(TidewellAPIProbe, SilentCameraEndsAtTheConnectingTimeOut) {
    testpeers::PeerProcess camera = startCamera({"--hang", "/cgi-bin/sysinfo.cgi"});
    Device device;
    Clock::ManualLibraryClock clock;
    Session session;
    session.configure("auto", "127.0.0.1", camera.port());
    ASSERT_EQ(Tidewell_Connect(session.connection()), kTidewellOk);

    clock.advance(TidewellImp::kConnectingTimeoutMs);  // not yet: the limit itself is allowed
    settle();
    EXPECT_TRUE(session.app.codes().empty());

    clock.advance(1);
    ASSERT_TRUE(session.app.waitFor(kTidewellStatusStopped, 1, kWaitMs));
    EXPECT_EQ(session.app.codes(), (Codes{kTidewellStatusTimeOut, kTidewellStatusStopped}));
    EXPECT_EQ(session.app.statuses()[0].value1, 0u);
    EXPECT_EQ(session.app.statuses()[1].value1, kTidewellStopConnectingNoStreamer);

    // The camera goes away: the pending probe ends in failure after the attempt has ended.
    camera.stop();
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(100ms);
        clock.advance(1000);
    }
    EXPECT_EQ(session.app.codes(), (Codes{kTidewellStatusTimeOut, kTidewellStatusStopped}));

    ASSERT_EQ(Tidewell_Disconnect(session.connection()), kTidewellOk);
    settle();
    session.deleteConnection();
    EXPECT_EQ(session.app.codes(), (Codes{kTidewellStatusTimeOut, kTidewellStatusStopped}));
    std::lock_guard<std::mutex> lock(device.log->lock);
    EXPECT_EQ(device.log->created, 0);
}

// A disconnect while the probe still waits for the camera (no streamer yet) ends the attempt at
// once with one status 11 (reason 9), and the connection can be connected again.
TEST(TidewellAPIProbe, DisconnectDuringTheProbeEndsTheAttemptAtOnce) {
    testpeers::PeerProcess camera = startCamera({"--hang", "/cgi-bin/sysinfo.cgi"});
    Device device;
    Session session;
    session.configure("auto", "127.0.0.1", camera.port());
    for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_EQ(Tidewell_Connect(session.connection()), kTidewellOk);
        settle();  // the request reaches the camera, which keeps it unanswered
        EXPECT_EQ(session.app.count(kTidewellStatusStopped), attempt - 1);
        ASSERT_EQ(Tidewell_Disconnect(session.connection()), kTidewellOk);
        ASSERT_TRUE(session.app.waitFor(kTidewellStatusStopped, attempt, kWaitMs));
        settle();
        const std::vector<SeenStatus> seen = session.app.statuses();
        ASSERT_EQ(seen.size(), attempt);
        EXPECT_EQ(seen.back().code, kTidewellStatusStopped);
        EXPECT_EQ(seen.back().value1, kTidewellStopUserDisconnect);
    }
    session.deleteConnection();
    EXPECT_EQ(session.app.statuses().size(), 2u);
    std::lock_guard<std::mutex> lock(device.log->lock);
    EXPECT_EQ(device.log->created, 0);
}

// "Darwin" names the server: no probe reaches the camera, and RTSP goes to port 554.
TEST(TidewellAPIProbe, DarwinSkipsTheProbeAndUsesPort554) {
    testpeers::PeerProcess camera = startCamera({"--profile", "newer"});
    Device device;
    Session session;
    session.configure("Darwin", "127.0.0.1", camera.port());
    ASSERT_EQ(Tidewell_Connect(session.connection()), kTidewellOk);

    ASSERT_TRUE(session.app.waitForFrames(3, kWaitMs));
    EXPECT_EQ(session.app.codes(),
              (Codes{kTidewellStatusModelResolved, kTidewellStatusConnected, kTidewellStatusAfterConnected}));
    {
        std::lock_guard<std::mutex> lock(device.log->lock);
        EXPECT_EQ(device.log->created, 1);
        EXPECT_EQ(device.log->streamType, static_cast<std::uint32_t>(eStreamer_QNTRRTSP));
        EXPECT_EQ(device.log->streamPort, 554u);
        EXPECT_EQ(device.log->port, camera.port());
    }
    ASSERT_EQ(Tidewell_Disconnect(session.connection()), kTidewellOk);
    ASSERT_TRUE(session.app.waitFor(kTidewellStatusStopped, 1, kWaitMs));
    settle();
    EXPECT_EQ(session.app.count(kTidewellStatusStopped), 1u);
    EXPECT_EQ(session.app.statuses().back().value1, kTidewellStopStreamerStopped);
    {
        std::lock_guard<std::mutex> lock(device.log->lock);
        EXPECT_EQ(device.log->disconnects, (std::vector<int>{kStreamerDisconnectUserServer}));
    }
    session.deleteConnection();

    camera.stop();
    EXPECT_TRUE(requestsOf(camera).empty());
}

}  // namespace
}  // namespace QNTR::TestSupport
