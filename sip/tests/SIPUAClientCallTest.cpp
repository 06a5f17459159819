// The call client over the real user agent, against sipp as the camera and as a stranger, the RTP
// sink as the camera's receiver and dnsmasq as the name server.
#include "SIPUAClient.h"

#include "NetUtility.h"
#include "SIPTestSupport.h"
#include "testpeers/PeerProcess.h"
#include "testpeers/RtpSink.h"
#include "testpeers/SippCamera.h"

#include <arpa/inet.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

std::uint32_t ipv4(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

// The talk client's configuration: UDP on 127.0.0.1, RTP audio port 5556.
SIPUAClientConfig talkConfig() {
    SIPUAClientConfig config{};
    config.version = SIPUACLIENT_CONFIG_VERSION;
    config.localAddress = ipv4("127.0.0.1");
    config.transport = 2;
    std::strcpy(config.uriName, "talk");
    std::strcpy(config.uriDomain, "127.0.0.1");
    config.rtpAudioPort = 5556;
    return config;
}

// A client on 127.0.0.1 stepped by the test; every event recorded; audio handed out on request.
class Client {
public:
    explicit Client(const char* password = "secret") : password_(password) {
        const SIPUAClientConfig config = talkConfig();
        EXPECT_EQ(SIPUAClient_Initial(&handle_, &config), 0);
        EXPECT_EQ(SIPUAClient_SetCallback(handle_, &Client::onEvent, this), 0);
        audio_.buffer = buffer_;
        audio_.offset = RTPRTCP_HEADER_SIZE;
    }
    ~Client() { SIPUAClient_Release(&handle_); }

    SIPUAClient_Handle get() const { return handle_; }

    static SIPUAClientURI uri(const char* name, const char* domain, std::uint16_t port) {
        SIPUAClientURI u{};
        std::snprintf(u.name, sizeof u.name, "%s", name);
        std::snprintf(u.domain, sizeof u.domain, "%s", domain);
        u.port = port;
        return u;
    }

    int dial(std::uint16_t port, const char* domain = "127.0.0.1") {
        const SIPUAClientURI target = uri("cam", domain, port);
        const SIPUAClientMedia media{SIPUACLIENT_SENDONLY, 1, 0, 64000, 8000};
        SIPUAClientCredentials credentials{};
        std::strcpy(credentials.user, "alice");
        std::strcpy(credentials.password, password_);
        return SIPUAClient_Dial(handle_, &target, &media, &credentials);
    }

    // Steps until the condition holds, for at most the real time given.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            SIPUAClient_Process(handle_);
        }
        return true;
    }
    bool runUntilEvent(int event, std::chrono::milliseconds limit = 30s) {
        return runUntil([&] { return count(event) > 0; }, limit);
    }

    int count(int event) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(events_.begin(), events_.end(), event));
    }
    std::vector<int> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int callFailStatus() const {
        std::lock_guard lock(mutex_);
        return callFailStatus_;
    }
    // Queues audio for the next transport step (the whole 160-byte buffer of one value).
    void queueAudio(std::uint8_t value, std::uint32_t length = 160) {
        std::lock_guard lock(mutex_);
        std::memset(buffer_ + RTPRTCP_HEADER_SIZE, value, length);
        audio_.length = length;
    }
    bool audioWaiting() const {
        std::lock_guard lock(mutex_);
        return audio_.length != 0;
    }
    SIPUAClientSessionInfo session() const {
        SIPUAClientSessionInfo info{};
        SIPUAClient_GetSessionInfo(handle_, &info);
        return info;
    }

private:
    static int onEvent(void* user, int event, void* out, void*, SIPUAClient_Handle) {
        auto* self = static_cast<Client*>(user);
        std::lock_guard lock(self->mutex_);
        self->events_.push_back(event);
        if (event == esuacctCallFail && out != nullptr)
            self->callFailStatus_ = static_cast<SIPUACallFail*>(out)->statusCode;
        if (event == esuacctGetAudioData) {
            if (self->audio_.length == 0)
                return 1;
            *static_cast<SIPUAClientAudioData**>(out) = &self->audio_;
        }
        if (event == esuacctAudioDataSent)
            self->audio_.length = 0;
        return 0;
    }

    const char* password_;
    SIPUAClient_Handle handle_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<int> events_;
    int callFailStatus_ = 0;
    unsigned char buffer_[RTPRTCP_HEADER_SIZE + 640] = {};
    SIPUAClientAudioData audio_{};
};

std::atomic<int> gVirtualSleep{0};
void virtualSleep(int ms) { gVirtualSleep += ms; }

TEST(SIPUAClientSteps, BeforeAnyRequestEachStepSleepsTenMillisecondsInStateZero) {
    Client client;
    ASSERT_NE(client.get(), nullptr);
    gVirtualSleep = 0;
    SIPUAClient_SetSleeper(&virtualSleep);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(SIPUAClient_Process(client.get()), 0);
        EXPECT_EQ(SIPUAClient_GetState(client.get()), 0);
    }
    SIPUAClient_SetSleeper(nullptr);
    EXPECT_EQ(gVirtualSleep.load(), 30);
}

TEST(SIPUAClientSteps, ZeroRtpPortIsRefusedAfterTheAgentExists) {
    siptest::LogLines log;
    SIPUAClientConfig config = talkConfig();
    config.rtpAudioPort = 0;
    SIPUAClient_Handle handle = nullptr;
    EXPECT_EQ(SIPUAClient_Initial(&handle, &config), SIPUACLIENT_INVALID_ARGUMENT);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(log.contains("[SIPUAClient_Initial] Need RTP audio port"));
}

// A domain is a dotted address or a name the configured name server resolves; anything else is
// refused before a request is queued, so the client stays in state 0.
class SIPUAClientDomains : public ::testing::Test {
protected:
    void SetUp() override {
        dns_.emplace(std::vector<std::string>{testpeers::python(), testpeers::peerScript("dns_peer.py"), "--lifetime",
                                              "120", "--", "--host-record=cam.test,127.0.0.1", "--address=/nx.test/"},
                     testpeers::PeerOptions{.name = "dnsmasq"});
        std::ofstream(conf_) << "nameserver 127.0.0.1\n";
        NetUtility_SetResolverConfPath(conf_.c_str());
        NetUtility_SetNameServerPort(dns_->port());
        SIPUAClient_SetSleeper(&virtualSleep);
    }
    void TearDown() override {
        SIPUAClient_SetSleeper(nullptr);
        NetUtility_SetNameServerPort(53);
        NetUtility_SetResolverConfPath(nullptr);
        std::filesystem::remove(conf_);
    }
    std::optional<testpeers::PeerProcess> dns_;
    std::string conf_ =
        (std::filesystem::temp_directory_path() / ("sip-client-" + std::to_string(::getpid()) + ".conf")).string();
};

TEST_F(SIPUAClientDomains, UnresolvableNameIsRefusedAndAResolvedOneIsDialled) {
    {
        Client client;
        siptest::LogLines log;
        const SIPUAClientURI nx = Client::uri("cam", "nx.test", 5060);
        EXPECT_EQ(SIPUAClient_SendOptions(client.get(), &nx), SIPUACLIENT_INVALID_ARGUMENT);
        EXPECT_EQ(client.dial(5060, "nx.test"), SIPUACLIENT_INVALID_ARGUMENT);
        EXPECT_TRUE(log.contains("[SIPUAClient_SendOptions] URI domain must be IP format now"));
        EXPECT_TRUE(log.contains("[SIPUAClient_Dial] URI domain must be IP format now"));
        SIPUAClient_Process(client.get());
        EXPECT_EQ(SIPUAClient_GetState(client.get()), 0) << "something was queued";
        EXPECT_EQ(client.session().requestURI[0], '\0');
    }
    Client client;
    ASSERT_EQ(client.dial(5060, "cam.test"), 0);
    EXPECT_STREQ(client.session().requestURI, "cam@cam.test:5060");
    SIPUAClient_Process(client.get());
    EXPECT_EQ(SIPUAClient_GetState(client.get()), 1);
}

// A whole call against sipp: OPTIONS answered, the INVITE challenged and repeated with
// credentials, the answer's media set up, audio out as RTP, the hang-up's BYE.
TEST(SIPUAClientCall, CallSendsAudioAndHangsUp) {
    testpeers::RtpSink sink;
    auto camera = testpeers::startSippCamera("talk_uas.xml", sink.port(), {.calls = 2});
    Client client;
    const SIPUAClientURI target = Client::uri("cam", "127.0.0.1", camera.port());
    ASSERT_EQ(SIPUAClient_SendOptions(client.get(), &target), 0);
    ASSERT_TRUE(client.runUntilEvent(esuacctOptionsResponse));
    ASSERT_EQ(client.dial(camera.port()), 0);
    ASSERT_TRUE(client.runUntilEvent(esuacctSIPDialogStarted)) << ::testing::PrintToString(client.events());
    const SIPUAClientSessionInfo session = client.session();
    EXPECT_NE(session.dialogID, 0u);
    EXPECT_GE(session.rtpSocket, 0);
    EXPECT_EQ(session.peerAddress, ipv4("127.0.0.1"));
    EXPECT_EQ(session.peerPort, sink.port());

    for (std::uint8_t value = 1; value <= 3; ++value) {
        client.queueAudio(value);
        ASSERT_TRUE(client.runUntil([&] { return !client.audioWaiting(); }));
    }
    // Steps without audio send nothing.
    for (int i = 0; i < 20; ++i)
        SIPUAClient_Process(client.get());
    const auto packets = sink.waitForPackets(3, 10s);
    ASSERT_EQ(packets.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(packets[i].sequence, i);
        EXPECT_EQ(packets[i].timestamp, 160 * i);
        EXPECT_EQ(packets[i].payloadType, 0);
        EXPECT_EQ(packets[i].payload, std::vector<std::uint8_t>(160, static_cast<std::uint8_t>(i + 1)));
    }
    EXPECT_EQ(SIPUAClient_HangUp(client.get()), 0);
    ASSERT_TRUE(client.runUntilEvent(esuacctSIPDialogEnded));
    EXPECT_TRUE(client.runUntil([&] { return !camera.running(); }, 30s));
    EXPECT_TRUE(testpeers::sippPassed(camera.stop())) << camera.stderrText();
    EXPECT_EQ(client.session().dialogID, 0u);
    EXPECT_EQ(client.count(esuacctSIPDialogEnded), 1);
}

// What the camera answers decides the events; an unusable answer is ended with BYE, and a
// private or link-local answer address is replaced by the dialled host.
TEST(SIPUAClientCall, AnswersOfTheCamera) {
    struct Case {
        const char* name;
        const char* scenario;
        const char* password;
        const char* direction;
        const char* camip;
        int event;
        bool media;  // RTP reaches the sink at 127.0.0.1
    };
    const Case cases[] = {
        {"private answer address", "talk_uas.xml", "secret", "recvonly", "192.168.77.1", esuacctSIPDialogStarted, true},
        {"link-local answer address", "talk_uas.xml", "secret", "recvonly", "169.254.3.4", esuacctSIPDialogStarted,
         true},
        {"sendrecv answer", "talk_uas.xml", "secret", "sendrecv", "127.0.0.1", esuacctSDPExchangeFail, false},
        {"wrong password", "talk_uas.xml", "wrong", "recvonly", "127.0.0.1", esuacctAuthFail, false},
        {"busy", "talk_uas_busy.xml", "secret", "recvonly", "127.0.0.1", esuacctCallFail, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testpeers::RtpSink sink;
        auto camera = testpeers::startSippCamera(c.scenario, sink.port(), {.direction = c.direction, .camip = c.camip});
        Client client(c.password);
        ASSERT_EQ(client.dial(camera.port()), 0);
        ASSERT_TRUE(client.runUntilEvent(c.event)) << ::testing::PrintToString(client.events());
        if (c.media) {
            client.queueAudio(7);
            ASSERT_TRUE(client.runUntil([&] { return !client.audioWaiting(); }));
            const auto packets = sink.waitForPackets(1, 10s);
            ASSERT_EQ(packets.size(), 1u);
            EXPECT_EQ(packets[0].payload, std::vector<std::uint8_t>(160, 7));
            EXPECT_EQ(SIPUAClient_HangUp(client.get()), 0);
        }
        if (c.event == esuacctCallFail) {
            EXPECT_EQ(client.callFailStatus(), 486);
        }
        if (c.event == esuacctSDPExchangeFail) {
            EXPECT_EQ(client.session().dialogID, 0u);
            EXPECT_EQ(client.count(esuacctSIPDialogStarted), 0);
        }
        EXPECT_TRUE(client.runUntil([&] { return !camera.running(); }, 30s)) << "sipp did not finish";
        EXPECT_TRUE(testpeers::sippPassed(camera.stop())) << camera.stderrText();
        EXPECT_EQ(client.session().requestURI[0], '\0') << "the session outlived the call";
    }
}

TEST(SIPUAClientCall, CameraHangingUpEndsTheCall) {
    testpeers::RtpSink sink;
    auto camera = testpeers::startSippCamera("talk_uas_bye.xml", sink.port());
    Client client;
    ASSERT_EQ(client.dial(camera.port()), 0);
    ASSERT_TRUE(client.runUntilEvent(esuacctSIPDialogStarted));
    ASSERT_TRUE(client.runUntilEvent(esuacctSIPDialogEnded)) << ::testing::PrintToString(client.events());
    EXPECT_EQ(client.session().dialogID, 0u);
    EXPECT_EQ(client.session().rtpSocket, -1);
    EXPECT_TRUE(client.runUntil([&] { return !camera.running(); }, 30s));
    EXPECT_TRUE(testpeers::sippPassed(camera.stop())) << camera.stderrText();
}

// A stranger's INVITE to the client's port is refused, and its BYE for a dialog that is not
// the call's ends nothing: the call goes on until the user hangs up.
TEST(SIPUAClientCall, StrangerChangesNothingInTheCall) {
    testpeers::RtpSink sink;
    auto camera = testpeers::startSippCamera("talk_uas.xml", sink.port());
    Client client;
    ASSERT_EQ(client.dial(camera.port()), 0);
    ASSERT_TRUE(client.runUntilEvent(esuacctSIPDialogStarted));
    const std::uint32_t dialog = client.session().dialogID;
    const std::string agent = "127.0.0.1:" + std::to_string(SIPUAClient_GetLocalSipPort(client.get()));
    auto stranger = testpeers::startSippStranger(agent);
    EXPECT_TRUE(client.runUntil([&] { return !stranger.running(); }, 40s));
    EXPECT_TRUE(testpeers::sippPassed(stranger.stop())) << stranger.stderrText();
    EXPECT_EQ(client.session().dialogID, dialog);
    EXPECT_EQ(client.count(esuacctSIPDialogEnded), 0);
    client.queueAudio(9);
    ASSERT_TRUE(client.runUntil([&] { return !client.audioWaiting(); }));
    EXPECT_EQ(sink.waitForPackets(1, 10s).size(), 1u);
    EXPECT_EQ(SIPUAClient_HangUp(client.get()), 0);
    ASSERT_TRUE(client.runUntilEvent(esuacctSIPDialogEnded));
    EXPECT_TRUE(client.runUntil([&] { return !camera.running(); }, 30s));
    EXPECT_TRUE(testpeers::sippPassed(camera.stop())) << camera.stderrText();
}

// Every refused dial leaves the lock free: a hang-up from another thread returns.
TEST(SIPUAClientCall, RefusedDialsLeaveTheLockFree) {
    const auto hangUpReturns = [](SIPUAClient_Handle handle) {
        auto done = std::async(std::launch::async, [handle] { return SIPUAClient_HangUp(handle); });
        return done.wait_for(10s) == std::future_status::ready;
    };
    {
        Client client;
        const SIPUAClientURI broken = Client::uri("cam\"x", "127.0.0.1", 5060);
        const SIPUAClientMedia media{SIPUACLIENT_SENDONLY, 1, 0, 64000, 8000};
        siptest::LogLines log;
        EXPECT_EQ(SIPUAClient_Dial(client.get(), &broken, &media, nullptr), -1);
        EXPECT_TRUE(log.contains("[SIPUAClient_Dial] SIPUA_Invite failed"));
        EXPECT_TRUE(hangUpReturns(client.get()));
    }
    testpeers::RtpSink sink;
    auto camera = testpeers::startSippCamera("talk_uas.xml", sink.port());
    Client client;
    ASSERT_EQ(client.dial(camera.port()), 0);
    ASSERT_TRUE(client.runUntilEvent(esuacctSIPDialogStarted));
    siptest::LogLines log;
    EXPECT_EQ(client.dial(camera.port()), -1);
    EXPECT_TRUE(log.contains("[SIPUAClient_Dial] Session has been created"));
    EXPECT_TRUE(hangUpReturns(client.get()));
    ASSERT_TRUE(client.runUntilEvent(esuacctSIPDialogEnded));
    EXPECT_TRUE(client.runUntil([&] { return !camera.running(); }, 30s));
    EXPECT_TRUE(testpeers::sippPassed(camera.stop())) << camera.stderrText();
}

// A UDP socket of the test on 127.0.0.1 that answers only when told to.
class QuietCamera {
public:
    QuietCamera() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~QuietCamera() { ::close(fd_); }
    std::uint16_t port() const { return port_; }
    // The next datagram (waiting at most 10 s), or "".
    std::string receive() {
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, 10000) != 1)
            return {};
        char buffer[4096];
        socklen_t length = sizeof from_;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from_), &length);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    // Sends text back to where the last datagram came from.
    void reply(const std::string& text) {
        ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&from_), sizeof from_);
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    sockaddr_in from_{};
};

std::string headerLine(const std::string& text, const std::string& name) {
    const std::size_t at = text.find("\r\n" + name + ":");
    return at == std::string::npos ? std::string() : text.substr(at + 2, text.find("\r\n", at + 2) - at - 2);
}

// The transport step waits on the socket (here a minute, so that a wrong wait cannot pass
// unseen) only while nothing is at hand: a request queued meanwhile (the INVITE the OPTIONS
// answer calls for), or an answer a step took in and the machines have not run, makes it return
// at once, and the work is done in the next steps.
TEST(SIPUAClientSteps, TransportStepNeverWaitsWithWorkAtHand) {
    // A wait would take the whole minute; a step that does not wait takes far less than this.
    constexpr auto kBound = std::chrono::seconds(20);
    ASSERT_EQ(SIPUAClient_SetDefaultTransportWait(60000), 0);
    Client client;
    SIPUAClient_SetDefaultTransportWait(500);
    QuietCamera camera;
    const SIPUAClientURI target = Client::uri("cam", "127.0.0.1", camera.port());
    const auto transportStep = [&] {
        EXPECT_EQ(SIPUAClient_GetState(client.get()), 4);
        const auto start = std::chrono::steady_clock::now();
        SIPUAClient_Process(client.get());
        return std::chrono::steady_clock::now() - start;
    };
    ASSERT_EQ(SIPUAClient_SendOptions(client.get(), &target), 0);
    EXPECT_TRUE(SIPUAClient_HasWork(client.get()));
    for (int state = 0; state < 4; ++state)
        SIPUAClient_Process(client.get());
    const std::string options = camera.receive();
    ASSERT_EQ(options.rfind("OPTIONS ", 0), 0u) << options;
    EXPECT_FALSE(SIPUAClient_HasWork(client.get()));

    // A request queued while the steps wait for the camera.
    ASSERT_EQ(client.dial(camera.port()), 0);
    EXPECT_TRUE(SIPUAClient_HasWork(client.get()));
    EXPECT_LT(transportStep(), kBound) << "the transport step waited with the INVITE queued";
    SIPUAClient_Process(client.get());
    SIPUAClient_Process(client.get());
    // The OPTIONS answer arrives and the step that sends the INVITE takes it in after its own work.
    camera.reply("SIP/2.0 200 OK\r\n" + headerLine(options, "Via") + "\r\n" + headerLine(options, "From") + "\r\n" +
                 headerLine(options, "To") + ";tag=cam\r\n" + headerLine(options, "Call-ID") + "\r\n" +
                 headerLine(options, "CSeq") + "\r\nContent-Length: 0\r\n\r\n");
    SIPUAClient_Process(client.get());
    const std::string invite = camera.receive();
    ASSERT_EQ(invite.rfind("INVITE ", 0), 0u) << invite;
    EXPECT_EQ(client.count(esuacctOptionsResponse), 0);
    EXPECT_TRUE(SIPUAClient_HasWork(client.get()));
    EXPECT_LT(transportStep(), kBound) << "the transport step waited with the OPTIONS answer taken in";
    for (int state = 1; state < 4; ++state)
        SIPUAClient_Process(client.get());
    EXPECT_EQ(client.count(esuacctOptionsResponse), 1);
    EXPECT_FALSE(SIPUAClient_HasWork(client.get()));
}

// The camera changes the session within the call (testpeers/sip/talk_uas_reoffer.xml): it holds
// the call, resumes it and then offers a codec the talk does not send. Each new offer is
// answered at once, without ringing: 200 with the talk's description (inactive while held,
// sendonly again once resumed), then 488; the call stays up throughout, no audio goes out while
// it is held, and the audio goes on after each change. The hang-up then ends the call.
TEST(SIPUAClientCall, NewOffersWithinTheCallKeepIt) {
    siptest::LogLines log;
    testpeers::RtpSink sink;
    auto camera = testpeers::startSippCamera("talk_uas_reoffer.xml", sink.port());
    Client client;
    ASSERT_EQ(client.dial(camera.port()), 0);
    ASSERT_TRUE(client.runUntilEvent(esuacctSIPDialogStarted)) << ::testing::PrintToString(client.events());
    const std::uint32_t dialog = client.session().dialogID;
    // Talks (a buffer every 20 ms, of this value) until the condition holds.
    std::uint8_t value = 0x55;
    auto lastQueued = std::chrono::steady_clock::now() - 1s;
    const auto talkUntil = [&](const std::function<bool()>& done) {
        return client.runUntil([&] {
            if (!client.audioWaiting() && std::chrono::steady_clock::now() - lastQueued >= 20ms) {
                client.queueAudio(value);
                lastQueued = std::chrono::steady_clock::now();
            }
            return done();
        });
    };
    const auto packets = [&] { return sink.packets().size(); };
    const auto more = [&](std::size_t than) { return talkUntil([&] { return packets() > than + 5; }); };
    ASSERT_TRUE(more(0)) << "no audio before the first new offer";
    ASSERT_TRUE(talkUntil([&] { return log.contains("New offer within the talk taken (held)"); }))
        << camera.stderrText();
    // What is handed out while held is marked: none of it reaches the camera (but for the one
    // buffer that may wait when the resume comes).
    value = 0x11;
    ASSERT_TRUE(talkUntil([&] { return log.contains("New offer within the talk taken (receiving)"); }))
        << camera.stderrText();
    value = 0x55;
    ASSERT_TRUE(more(packets())) << "no audio after the call was resumed";
    const auto all = sink.packets();
    EXPECT_LE(std::count_if(all.begin(), all.end(),
                            [](const auto& p) { return !p.payload.empty() && p.payload.front() == 0x11; }),
              1)
        << "audio went out while the camera held the call";
    ASSERT_TRUE(talkUntil([&] {
        return log.contains("New offer within dialog " + std::to_string(dialog) + " refused");
    })) << camera.stderrText();
    ASSERT_TRUE(more(packets())) << "no audio after a refused offer";
    EXPECT_EQ(client.session().dialogID, dialog);
    EXPECT_EQ(client.count(esuacctSIPDialogEnded), 0);
    EXPECT_FALSE(log.contains("Ringing"));
    EXPECT_EQ(SIPUAClient_HangUp(client.get()), 0);
    ASSERT_TRUE(client.runUntilEvent(esuacctSIPDialogEnded));
    EXPECT_TRUE(client.runUntil([&] { return !camera.running(); }, 30s));
    EXPECT_TRUE(testpeers::sippPassed(camera.stop())) << camera.stderrText() << camera.stdoutText();
}

}  // namespace
