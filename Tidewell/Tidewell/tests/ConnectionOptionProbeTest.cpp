// The device probe for real: the option's HTTP client against the fixture camera on 127.0.0.1.
#include "ConnectionOption.h"

#include "LogCapture.h"
#include "Worker.h"
#include "testpeers/PeerProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using QNTR::ConnectionOption;

// One reported status, kept by value so that a test can still read it after the option and its
// Worker are gone.
struct Status {
    std::uint32_t code;
    std::uintptr_t value1;
    std::uintptr_t value2;
};

// The connection as the option sees it; its callbacks come on the Worker thread.
class ProbeOwner : public QNTR::ConnectionOptionOwner {
public:
    explicit ProbeOwner(QNTR::Worker* worker) : worker_(worker) {}

    // Only records. A status does not set done_, so waitDone keeps waiting until the probe either
    // fails or hands over to the connect.
    std::intptr_t onStatusCallback(std::uint32_t code, std::uintptr_t value1, std::uintptr_t value2) override {
        std::lock_guard lock(mutex_);
        statuses_.push_back({code, value1, value2});
        return 0;
    }
    void markProbeError() override {
        std::lock_guard lock(mutex_);
        ++probeErrors_;
        done_ = true;
        changed_.notify_all();
    }
    // Sets done_ before returning, so the waiting test may wake while the probe still has to act
    // on the result. When the result is not 0, markProbeError follows and counts as well, which is
    // why one probe can end with both counters at 1.
    int connectAfterProbe() override {
        // Runs before the mutex is taken: a status reported from inside translate would come back
        // through onStatusCallback on this thread, and std::mutex must not be locked twice by one
        // thread. With a fixed answer translate is not run here at all.
        const int result = connectAnswer_ ? *connectAnswer_ : option_->translate();
        std::lock_guard lock(mutex_);
        ++connects_;
        translateResult_ = result;
        done_ = true;
        changed_.notify_all();
        return result;
    }
    QNTR::Worker* getWorker() override { return worker_; }
    QNTR::StreamerStatusCallback streamerStatusCallback() override {
        return [](QNTR::e_streamer_status, std::uintptr_t, std::uintptr_t) {};
    }
    QNTR::OptionInstanceSettings instanceSettings() override { return {}; }

    // The option needs its owner at construction, so the owner learns of the option afterwards.
    // Call this before requestSysInfo, because connectAfterProbe uses the pointer without checking
    // it for null.
    void attach(ConnectionOption* option) { option_ = option; }
    // What the connection answers when the probe hands over (by default: the option's translation).
    void answerConnect(std::optional<int> answer) { connectAnswer_ = answer; }

    // Waits until the probe ended one way or the other.
    bool waitDone() {
        std::unique_lock lock(mutex_);
        // The predicate also covers a probe that ended before the wait began. Gives false when
        // neither end came within 15 seconds. Nothing sets done_ back, so an owner serves one
        // probe.
        return changed_.wait_for(lock, 15s, [this] { return done_; });
    }
    std::vector<Status> statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    int probeErrors() const {
        std::lock_guard lock(mutex_);
        return probeErrors_;
    }
    int connects() const {
        std::lock_guard lock(mutex_);
        return connects_;
    }
    int translateResult() const {
        std::lock_guard lock(mutex_);
        return translateResult_;
    }

private:
    QNTR::Worker* worker_;
    ConnectionOption* option_ = nullptr;
    std::optional<int> connectAnswer_;
    // Guards done_, the statuses, the counters and the translate result, which the Worker thread
    // writes and the test thread reads. The pointers and connectAnswer_ are not guarded: they are
    // set before the probe starts.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::vector<Status> statuses_;
    int probeErrors_ = 0;
    int connects_ = 0;
    // -99 means that connectAfterProbe was not called; it differs from the results these tests
    // expect, such as 0 and -1.
    int translateResult_ = -99;
};

std::vector<std::string> cameraCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {testpeers::python(), testpeers::peerScript("fixture_camera.py"), "--lifetime",
                                     "60"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// The paths the camera answered, with the scheme of the request and the status given.
std::vector<std::string> requestsOf(const testpeers::PeerProcess& camera) {
    std::vector<std::string> result;
    const std::string out = camera.stdoutText();
    std::size_t pos = 0;
    // Each pass cuts one line after the 8 characters of the marker, so "REQUEST
    // /cgi-bin/sysinfo.cgi none 200" gives "/cgi-bin/sysinfo.cgi none 200". A last line without a
    // newline is taken to the end of the text; pos then becomes npos and the next find ends the
    // loop.
    while ((pos = out.find("REQUEST ", pos)) != std::string::npos) {
        const std::size_t end = out.find('\n', pos);
        std::string line = out.substr(pos + 8, end - pos - 8);
        // Keep the path without its query.
        const std::size_t query = line.find('?');
        if (query != std::string::npos) {
            // Erases from the question mark up to the next space, so "/a?x=1 none 200" becomes "/a
            // none 200". Without a space, the subtraction leaves a very large count and erase
            // stops at the end of the line.
            line.erase(query, line.find(' ', query) - query);
        }
        result.push_back(line);
        pos = end;
    }
    return result;
}

// Everything a test checks, copied out because the owner, the option and the Worker live only
// inside probeCamera.
struct Probe {
    std::vector<Status> statuses;
    int probeErrors = 0;
    int connects = 0;
    int translateResult = -99;
    std::int32_t kind = 0;
    QNTR::t_StreamerCreateInfo info;
    QNTR::t_StreamerOption options;
    QNTR::t_TalkBlock talk{};
    std::vector<std::string> requests;
};

// Probes the camera started with `arguments` as server type "auto".
Probe probeCamera(const std::vector<std::string>& arguments, const char* user = "admin",
                  const char* password = "secret", std::uint16_t portOverride = 0,
                  std::optional<int> connectAnswer = std::nullopt) {
    // Started outside the inner block, so the camera is still there while the option and the
    // Worker are destroyed.
    testpeers::PeerProcess camera(cameraCommand(arguments), {.name = "fixture_camera.py"});
    Probe result;
    {
        // The order of these three matters: they are destroyed in reverse, the option before the
        // owner it refers to, and the owner before the Worker it points to.
        QNTR::Worker worker(true);
        ProbeOwner owner(&worker);
        ConnectionOption option(owner);
        owner.attach(&option);
        owner.answerConnect(connectAnswer);
        TConnectionOption record;
        // Clears the whole record first, so that fields not set below are zero and not leftover
        // stack contents.
        std::memset(&record, 0, sizeof record);
        record.serverType = "auto";
        record.host = "LOCALHOST";  // reaches the camera as 127.0.0.1
        record.user = user;
        record.password = password;
        // An override of 0 means the camera's own port. With another port the camera still runs,
        // but the probe is sent elsewhere.
        record.port = portOverride != 0 ? portOverride : camera.port();
        record.protocol = kTidewellTransportTCP;
        record.mediaMode = 3;
        record.flags = kTidewellOptPort | kTidewellOptMediaMode;
        EXPECT_EQ(option.setOption(&record, 0, 0), 0);
        EXPECT_EQ(option.needSysInfo(), 1);
        // A result of 0 only says that the request was started; the outcome arrives through the
        // owner's callbacks, hence the wait below.
        EXPECT_EQ(option.requestSysInfo(), 0);
        // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a time-out
        // the function goes on and collects what there is, with the camera's error output in the
        // message.
        EXPECT_TRUE(owner.waitDone()) << camera.stderrText();
        // Whatever comes late must not change the outcome: let the Worker settle first.
        std::this_thread::sleep_for(100ms);
        // The option is read below without a lock, unlike the owner, so this comes after the probe
        // has ended and before the first read.
        option.resetProbeClient();
        result.statuses = owner.statuses();
        result.probeErrors = owner.probeErrors();
        result.connects = owner.connects();
        result.translateResult = owner.translateResult();
        result.kind = option.modelKind();
        result.info = option.createInfo();
        result.options = option.streamerOption();
        result.talk = option.talkBlock();
    }
    // Stopped before its output is parsed, so the request list is taken from a finished run.
    camera.stop();
    result.requests = requestsOf(camera);
    return result;
}

// Runs the whole successful path for each profile: the exact requests, one status, one connect and
// the settings that translate derived from the answers.
TEST(ConnectionOptionProbe, ProfilesLeadToTheirStreamer) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::int32_t kind;
        std::uint32_t streamType;
        const char* path;
        std::uint32_t port;
        // Path, scheme and status, in the order sent. With credentials each page appears twice,
        // first "none 401" and then the scheme with 200, so two pages give four entries. An extra
        // retry or a changed order fails the comparison.
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {"old JPEG camera",
         {"--profile", "old-jpeg"},
         QNTR::kModelKindMJPEG,
         1,
         "/cgi-bin/video.jpg",
         0,
         {"/cgi-bin/sysinfo.cgi none 200"}},
        {"old RTSP camera asks the admin page",
         {"--profile", "old-rtsp"},
         QNTR::kModelKindRTSP,
         4,
         "/live.sdp",
         8554,
         {"/cgi-bin/sysinfo.cgi none 200", "/cgi-bin/admin/getparam.cgi none 200"}},
        {"newer camera is asked for its parameters",
         {"--profile", "newer"},
         QNTR::kModelKindRTSP,
         4,
         "/live.sdp",
         8554,
         {"/cgi-bin/sysinfo.cgi none 200", "/cgi-bin/viewer/getparam.cgi none 200"}},
        {"Basic credentials",
         {"--profile", "newer", "--auth", "basic"},
         QNTR::kModelKindRTSP,
         4,
         "/live.sdp",
         8554,
         {"/cgi-bin/sysinfo.cgi none 401", "/cgi-bin/sysinfo.cgi basic 200", "/cgi-bin/viewer/getparam.cgi none 401",
          "/cgi-bin/viewer/getparam.cgi basic 200"}},
        {"Digest credentials",
         {"--profile", "old-rtsp", "--auth", "digest"},
         QNTR::kModelKindRTSP,
         4,
         "/live.sdp",
         8554,
         {"/cgi-bin/sysinfo.cgi none 401", "/cgi-bin/sysinfo.cgi digest 200", "/cgi-bin/admin/getparam.cgi none 401",
          "/cgi-bin/admin/getparam.cgi digest 200"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Probe probe = probeCamera(c.arguments);
        EXPECT_EQ(probe.probeErrors, 0);
        EXPECT_EQ(probe.connects, 1);
        EXPECT_EQ(probe.translateResult, 0);
        // ASSERT, since the next line reads the first element and must not run on an empty list.
        ASSERT_EQ(probe.statuses.size(), 1u);
        EXPECT_EQ(probe.statuses[0].code, kTidewellStatusModelResolved);
        EXPECT_EQ(probe.kind, c.kind);
        EXPECT_EQ(probe.info.streamType, c.streamType);
        // The record said "LOCALHOST"; the create info must carry the numeric address.
        EXPECT_EQ(probe.info.host, "127.0.0.1");
        EXPECT_EQ(probe.options.mediaPath, c.path);
        EXPECT_EQ(probe.options.streamPort, c.port);
        EXPECT_EQ(probe.requests, c.requests);
    }
}

// The connect count is asserted first, because the talk block is only worth checking once the
// probe has handed over. The user is the default one of probeCamera.
TEST(ConnectionOptionProbe, NewerCameraFillsTheTalkBlock) {
    const Probe probe = probeCamera({"--profile", "newer"});
    ASSERT_EQ(probe.connects, 1);
    EXPECT_STREQ(probe.talk.host, "127.0.0.1");
    EXPECT_STREQ(probe.talk.serialNumber, "0002D1FIXTUR");
    EXPECT_EQ(probe.talk.sipPort, 5060u);
    EXPECT_STREQ(probe.talk.user, "admin");
}

// Each case breaks one step of the probe, and none may reach the connect. The value tells the
// pages apart: 404 or 500 on sysinfo gives kTidewellErrorSysInfoNotFound, while 503 there, or an
// error status on a getparam page, gives 0.
TEST(ConnectionOptionProbe, FailuresGiveOneStatusAndOneProbeError) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* password;
        std::uint32_t code;
        std::uintptr_t value1;
    };
    // The admin page case needs the old-rtsp profile, since the newer one asks the viewer page
    // instead.
    const Case cases[] = {
        {"wrong Digest password", {"--auth", "digest"}, "wrong", kTidewellStatusAuthFailed, 0},
        {"wrong Basic password", {"--auth", "basic"}, "wrong", kTidewellStatusAuthFailed, 0},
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
        {"sysinfo 503", {"--status", "/cgi-bin/sysinfo.cgi=503"}, "secret", kTidewellStatusError, 0},
        {"empty sysinfo", {"--body", "/cgi-bin/sysinfo.cgi="}, "secret", kTidewellStatusSysInfoUnreadable, 0},
        {"viewer getparam 401",
         {"--status", "/cgi-bin/viewer/getparam.cgi=401"},
         "secret",
         kTidewellStatusAuthFailed,
         0},
        {"viewer getparam 404", {"--status", "/cgi-bin/viewer/getparam.cgi=404"}, "secret", kTidewellStatusError, 0},
        {"admin getparam 500",
         {"--profile", "old-rtsp", "--status", "/cgi-bin/admin/getparam.cgi=500"},
         "secret",
         kTidewellStatusError,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Probe probe = probeCamera(c.arguments, "admin", c.password);
        ASSERT_EQ(probe.statuses.size(), 1u);
        EXPECT_EQ(probe.statuses[0].code, c.code);
        EXPECT_EQ(probe.statuses[0].value1, c.value1);
        EXPECT_EQ(probe.statuses[0].value2, 0u);
        EXPECT_EQ(probe.probeErrors, 1);
        EXPECT_EQ(probe.connects, 0);
    }
}

// The device answers after the attempt ended (its connecting time-out on a slow device, or the
// caller's stop): that stop was reported already, so the answer is told as an event, not as a
// failure; a connect that fails for itself is still one.
TEST(ConnectionOptionProbe, AnAnswerAfterTheAttemptEndedIsNoFailure) {
    struct Case {
        const char* name;
        int answer;
        // Expected number of log lines up to the error level. Both cases count one probe error, so
        // only the log tells them apart.
        std::size_t failures;
        const char* said;
    };
    for (const Case& c :
         {Case{"the attempt ended", QNTR::ConnectionOptionOwner::kAttemptEnded, 0, "answered after the attempt ended"},
          Case{"the connect failed", -1, 1, "start to act error"}}) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, made before the probe starts, so the lines counted belong
        // to this case alone.
        testsupport::LogCapture log;
        const Probe probe = probeCamera({"--profile", "newer"}, "admin", "secret", 0, c.answer);
        EXPECT_EQ(probe.connects, 1);
        EXPECT_EQ(probe.probeErrors, 1);
        EXPECT_EQ(log.linesUpTo(QNTR::Log::kError).size(), c.failures) << log.text();
        EXPECT_NE(log.text().find(c.said), std::string::npos) << log.text();
    }
}

TEST(ConnectionOptionProbe, NobodyListeningIsAnIncompleteRequest) {
    // Kept for the whole test, so the port stays reserved for refusing while the probe runs. The
    // empty request list at the end shows that the running camera was not contacted.
    const testpeers::RefusingPort closed;
    const Probe probe = probeCamera({"--profile", "newer"}, "admin", "secret", closed.port());
    ASSERT_EQ(probe.statuses.size(), 1u);
    EXPECT_EQ(probe.statuses[0].code, kTidewellStatusError);
    EXPECT_EQ(probe.statuses[0].value1, kTidewellErrorSysInfoIncomplete);
    EXPECT_EQ(probe.probeErrors, 1);
    EXPECT_TRUE(probe.requests.empty());
}

}  // namespace
