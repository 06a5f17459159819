// The single-camera screen's Talk button through the program's talk controller: the screen on
// the test display (main queue on its virtual clock, the talk's statuses run from it as they
// arrive), sipp as the camera's SIP side, the RTP sink as its receiver, and the paced file input
// fed a 1 kHz tone as the microphone.
#include "SingleViewTalk.h"

#include "SingleTestSupport.h"

#include "testpeers/PulseNullSink.h"
#include "testpeers/RtpSink.h"
#include "testpeers/SippCamera.h"
#include "testpeers/Sox.h"

#include "platform/AudioInput.h"
#include "platform/AudioSession.h"

#include "OverflowingAudioInput.h"

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace livesingle::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCamera = "CAM0000000000001";
constexpr const char* kGroup = "Hall";

// What the screen logs as its talk callbacks arrive ("audioUploadDidConnected" ...).
std::mutex gLogMutex;
std::vector<std::string> gTalkLog;
QtMessageHandler gPreviousHandler = nullptr;
void recordTalkMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QStringLiteral("audioUpload"))) {
        std::lock_guard lock(gLogMutex);
        gTalkLog.push_back(message.toStdString());
    }
    if (gPreviousHandler != nullptr)
        gPreviousHandler(type, context, message);
}

class SingleViewTalkScreen : public SingleScreenTest {
protected:
    static void SetUpTestSuite() {
        tone_ = (std::filesystem::temp_directory_path() / ("screen-talk-tone-" + std::to_string(::getpid()) + ".raw"))
                    .string();
        testpeers::soxToneFile(tone_, 1000, 30.0);  // still tone when a loaded machine is slow to call
    }
    static void TearDownTestSuite() { std::filesystem::remove(tone_); }

    void SetUp() override {
        SingleScreenTest::SetUp();
        platform::AudioSession::shared().reset();
        {
            std::lock_guard lock(gLogMutex);
            gTalkLog.clear();
        }
        gPreviousHandler = qInstallMessageHandler(&recordTalkMessages);
    }
    void TearDown() override {
        // The call's hang-up thread ends and its last status is run before the screen goes.
        if (appshell::SingleViewTalk* t = talk()) {
            t->controller().stop();
            t->controller().recorder().waitForHangUps();
            queue().runPending();
        }
        SingleScreenTest::TearDown();
        qInstallMessageHandler(gPreviousHandler);
        platform::AudioSession::shared().reset();
    }

    // A camera reporting two-way audio whose SIP side listens on sipPort, its connection
    // record holding the talk's credentials.
    static void addTalkingCamera(std::uint16_t sipPort, const std::string& password) {
        devices::ConnectionInfo record;
        record.IP = "127.0.0.1";
        record.port = 9;
        record.username = "alice";
        record.password = password;
        record.deviceType = devices::ConnectionInfo::kCamera;
        ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(record, kCamera));
        auto camera = cameraRecord("00:01");
        camera->TwoWay = true;
        camera->SIPPort = sipPort;
        setRecords(kCamera, devices::ConnectionInfo::kCamera, {camera});
        setGroup(kGroup, {tile(kCamera, "00:01")});
    }

    // The screen as the program makes it, its microphone the paced tone unless `input` is given.
    SingleView& openScreen(AQRecorder::InputFactory input = {}) {
        if (!input)
            input = [] { return platform::AudioInput::createFromFile(tone_, platform::AudioInput::Pacing::realTime); };
        SingleViewServices services;
        services.makeTalk = appshell::singleViewTalkFactory(std::move(input));
        return open(0, kGroup, {320, 568}, std::move(services));
    }

    appshell::SingleViewTalk* talk() const {
        return single_ != nullptr ? dynamic_cast<appshell::SingleViewTalk*>(single_->talkController()) : nullptr;
    }
    static bool logged(const std::string& call) {
        return pumpUntil(
            [&] {
                std::lock_guard lock(gLogMutex);
                return std::find(gTalkLog.begin(), gTalkLog.end(), call) != gTalkLog.end();
            },
            60s);
    }
    static std::vector<std::string> talkLog() {
        std::lock_guard lock(gLogMutex);
        return gTalkLog;
    }
    // The button, the connecting ring and the talking indicator agree with `state`.
    static void expectControls(SingleView& screen, TalkState state) {
        platform::ui::Button* button = screen.button(ToolButton::Talk);
        EXPECT_EQ(screen.talkState(), state);
        EXPECT_EQ(button->isChecked(), state == TalkState::Talking);
        EXPECT_EQ(screen.talkConnectingImageView()->isHidden(), state != TalkState::Connecting);
        EXPECT_EQ(screen.talkOnlineImageView()->isHidden(), state != TalkState::Talking);
        EXPECT_NEAR(platform::ui::alpha(*button), state == TalkState::Connecting ? 0.3 : 1.0, 0.01);
        EXPECT_TRUE(button->isVisible()) << "the talk button went away";
    }
    // The user was told `key`, in one alert.
    static void expectAlert(SingleView& screen, const char* key) {
        EXPECT_EQ(screen.alertsShown(), 1) << screen.lastAlertMessage().toStdString();
        EXPECT_EQ(screen.lastAlertMessage(), key);
        EXPECT_NE(screen.lastAlert(), nullptr) << "the alert is not on the screen";
    }

    static inline std::string tone_;
};

// A UDP socket on 127.0.0.1 that nobody answers from: a camera whose SIP side is silent.
struct SilentCamera {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    std::uint16_t port = 0;
    SilentCamera() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        timeval wait{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~SilentCamera() { ::close(fd); }
    SilentCamera(const SilentCamera&) = delete;
    SilentCamera& operator=(const SilentCamera&) = delete;
    // The first datagram that arrives (empty when none came within 20 s).
    std::string receive() const {
        char datagram[2048];
        const ssize_t got = ::recv(fd, datagram, sizeof datagram, 0);
        return got > 0 ? std::string(datagram, static_cast<std::size_t>(got)) : std::string();
    }
};

// The requests sipp received, in order, from its message trace; an INVITE carrying alice's
// Digest answer reads "INVITE (authorised)".
std::vector<std::string> requestsIn(const std::string& trace) {
    std::vector<std::string> requests;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        for (const char* method : {"OPTIONS", "INVITE", "ACK", "BYE"}) {
            if (line.rfind(std::string(method) + " sip:", 0) == 0)
                requests.push_back(method);
        }
        if (line.rfind("Authorization: Digest", 0) == 0 && line.find("username=\"alice\"") != std::string::npos &&
            !requests.empty() && requests.back() == "INVITE")
            requests.back() = "INVITE (authorised)";
    }
    return requests;
}

// A tap dials the camera and the screen shows talking once the call is up; the tone reaches the
// camera's receiver; a second tap hangs up (sipp sees the whole call and passes) and the
// controls are idle again.
TEST_F(SingleViewTalkScreen, TalkButtonCallsTheCameraAndASecondTapHangsUp) {
    const std::string trace =
        (std::filesystem::temp_directory_path() / ("screen-talk-trace-" + std::to_string(::getpid()) + ".log"))
            .string();
    testpeers::RtpSink sink;
    auto camera = testpeers::startSippCamera("talk_uas.xml", sink.port(), {.calls = 2, .trace = trace});
    addTalkingCamera(camera.port(), "secret");
    SingleView& screen = openScreen();
    ASSERT_NE(talk(), nullptr) << "the screen does not talk through the program's controller";
    platform::ui::Button* button = screen.button(ToolButton::Talk);
    ASSERT_NE(button, nullptr);
    ASSERT_FALSE(button->isHidden());

    click(*button);
    advance(0.3);
    expectControls(screen, TalkState::Connecting);
    EXPECT_EQ(talk()->controller().IP(), "127.0.0.1");
    EXPECT_EQ(talk()->controller().port(), camera.port());

    ASSERT_TRUE(logged("audioUploadDidConnected")) << ::testing::PrintToString(talkLog());
    advance(0.3);
    expectControls(screen, TalkState::Talking);
    EXPECT_TRUE(talk()->controller().isTalking());

    const auto packets = sink.waitForPackets(25, 30s);
    ASSERT_GE(packets.size(), 25u);
    EXPECT_EQ(packets.front().payloadType, 0);
    const auto decoded = testpeers::soxDecodeMuLaw(testpeers::joinedPayload(packets));
    EXPECT_NEAR(testpeers::findTone(decoded, 8000, 4000).hz, 1000.0, 20.0);

    click(*button);
    advance(0.3);
    expectControls(screen, TalkState::Idle);
    EXPECT_FALSE(talk()->controller().isTalking());
    ASSERT_TRUE(logged("audioUploadDidDisconnected")) << ::testing::PrintToString(talkLog());
    ASSERT_TRUE(pumpUntil([&] { return !camera.running(); }, 60s));
    EXPECT_TRUE(testpeers::sippPassed(camera.stop())) << camera.stderrText();
    advance(0.3);
    expectControls(screen, TalkState::Idle);

    const auto requests = requestsIn(trace);
    std::filesystem::remove(trace);
    // A request sent again over UDP counts once.
    std::vector<std::string> distinct;
    for (const auto& r : requests)
        if (distinct.empty() || distinct.back() != r)
            distinct.push_back(r);
    // The 401's ACK, then the authorised INVITE, its ACK and the hang-up.
    EXPECT_EQ(distinct, (std::vector<std::string>{"OPTIONS", "INVITE", "ACK", "INVITE (authorised)", "ACK", "BYE"}))
        << ::testing::PrintToString(requests);
}

// A camera that refuses the call ends the talk: the screen tells the user why and its controls
// go back to idle without a tap.
TEST_F(SingleViewTalkScreen, RefusedCallsAreToldAndTheControlsReturnToIdle) {
    struct Case {
        const char* name;
        const char* scenario;
        const char* password;
        const char* callback;
        const char* alert;
    };
    const Case cases[] = {
        {"wrong credentials: 403", "talk_uas.xml", "not the secret", "audioUploadAuthFail",
         "talk_authorization_failed"},
        {"busy: 486", "talk_uas_busy.xml", "secret", "audioUploadConnectFail", "talk_connection_failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(gLogMutex);
            gTalkLog.clear();
        }
        testpeers::RtpSink sink;
        testpeers::SippCameraOptions options;
        options.calls = 2;
        auto camera = testpeers::startSippCamera(c.scenario, sink.port(), options);
        addTalkingCamera(camera.port(), c.password);
        SingleView& screen = openScreen();
        ASSERT_NE(talk(), nullptr);
        click(*screen.button(ToolButton::Talk));
        advance(0.3);
        expectControls(screen, TalkState::Connecting);
        ASSERT_TRUE(logged(c.callback)) << ::testing::PrintToString(talkLog());
        advance(0.3);
        expectControls(screen, TalkState::Idle);
        expectAlert(screen, c.alert);
        EXPECT_FALSE(talk()->controller().isTalking());
        camera.stop();
        talk()->controller().recorder().waitForHangUps();
        queue().runPending();
        ASSERT_TRUE(devices::ConnectionInfoManager::removeConnectionInfoForDeviceID(kCamera));
    }
}

// A camera whose SIP side never answers: the OPTIONS goes unanswered until the transaction gives
// up; then the user is told the call failed and the button is back, idle.
TEST_F(SingleViewTalkScreen, SilentCameraIsToldAndTheButtonComesBack) {
    SilentCamera camera;
    addTalkingCamera(camera.port, "secret");
    SingleView& screen = openScreen();
    ASSERT_NE(talk(), nullptr);
    click(*screen.button(ToolButton::Talk));
    advance(0.3);
    expectControls(screen, TalkState::Connecting);
    EXPECT_EQ(camera.receive().substr(0, 8), "OPTIONS ") << "no OPTIONS reached the camera";
    // The transaction's own give-up (tens of seconds) is the event; the limit only ends a hang.
    ASSERT_TRUE(pumpUntil([&] { return screen.alertsShown() > 0; }, 180s)) << ::testing::PrintToString(talkLog());
    advance(0.3);
    expectControls(screen, TalkState::Idle);
    expectAlert(screen, "talk_connection_failed");
}

// Without a microphone the button says so when pressed, and nothing calls the camera: no talk
// client, no SIP socket.
TEST_F(SingleViewTalkScreen, NoMicrophoneIsToldAndNothingIsCalled) {
    SilentCamera camera;
    addTalkingCamera(camera.port, "secret");
    SingleView& screen = openScreen([] { return std::unique_ptr<platform::AudioInput>(); });
    ASSERT_NE(talk(), nullptr);
    click(*screen.button(ToolButton::Talk));
    advance(0.3);
    expectControls(screen, TalkState::Idle);
    expectAlert(screen, "talk_no_microphone");
    EXPECT_EQ(talk()->controller().recorder().talkSerial(), 0);
    EXPECT_EQ(talk()->controller().recorder().localSipPort(), 0);
    EXPECT_FALSE(talk()->controller().isTalking());

    // Pressed again, it says so again: the button still works.
    screen.lastAlert()->firstButtonDidTouch();
    advance(1.0);
    click(*screen.button(ToolButton::Talk));
    advance(0.3);
    expectControls(screen, TalkState::Idle);
    EXPECT_EQ(screen.alertsShown(), 2);
    EXPECT_EQ(screen.lastAlertMessage(), "talk_no_microphone");
}

// Sound lost while the call is up is told on the screen, and the talk goes on: the owner does not
// take it for a call that carries every word. Sound lost before the call was up is not told: the
// camera was not listening yet (a silent camera's screen tells only the failure, above).
TEST_F(SingleViewTalkScreen, LostSoundIsToldWhileTheTalkGoesOn) {
    struct Case {
        const char* name;
        bool overflowBeforeTheCall;
        bool told;
    };
    const Case cases[] = {
        {"the capture falls behind while the call is up", false, true},
        {"the capture fell behind before the call was up", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(gLogMutex);
            gTalkLog.clear();
        }
        testpeers::RtpSink sink;
        auto camera = testpeers::startSippCamera("talk_uas.xml", sink.port(), {.calls = 2});
        addTalkingCamera(camera.port(), "secret");
        auto overflow = std::make_shared<std::atomic<bool>>(c.overflowBeforeTheCall);
        SingleView& screen =
            openScreen([overflow] { return std::make_unique<platform::test::OverflowingAudioInput>(overflow); });
        ASSERT_NE(talk(), nullptr);
        click(*screen.button(ToolButton::Talk));
        advance(0.3);
        ASSERT_TRUE(logged("audioUploadDidConnected")) << ::testing::PrintToString(talkLog());
        advance(0.3);
        expectControls(screen, TalkState::Talking);
        if (!c.overflowBeforeTheCall)
            overflow->store(true);
        if (c.told) {
            ASSERT_TRUE(pumpUntil([&] { return screen.alertsShown() > 0; }, 60s))
                << ::testing::PrintToString(talkLog());
        }
        ASSERT_TRUE(pumpUntil(
            [&] {
                return talk()->controller().recorder().droppedBuffers() >=
                       platform::test::OverflowingAudioInput::kLeastLost;
            },
            60s));
        // The camera keeps receiving; each buffer it receives was sent after the capture looked
        // at its losses again.
        const std::size_t received = sink.packets().size();
        EXPECT_GE(sink.waitForPackets(received + 25, 30s).size(), received + 25);
        queue().runPending();
        advance(0.3);
        if (c.told)
            expectAlert(screen, "talk_sound_lost");
        else
            EXPECT_EQ(screen.alertsShown(), 0) << screen.lastAlertMessage().toStdString();
        expectControls(screen, TalkState::Talking);
        EXPECT_TRUE(talk()->controller().isTalking());

        talk()->controller().stop();
        ASSERT_TRUE(logged("audioUploadDidDisconnected")) << ::testing::PrintToString(talkLog());
        EXPECT_TRUE(pumpUntil([&] { return !camera.running(); }, 60s));
        EXPECT_TRUE(testpeers::sippPassed(camera.stop())) << camera.stderrText();
        talk()->controller().recorder().waitForHangUps();
        queue().runPending();
        ASSERT_TRUE(devices::ConnectionInfoManager::removeConnectionInfoForDeviceID(kCamera));
    }
}

}  // namespace
}  // namespace livesingle::test
