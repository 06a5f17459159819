// The cameras' SIP side of the demonstration run (testpeers/sip_camera.py), as the program meets
// it: the talk control with the null input (a microphone that hears only silence) calls
// the peer's ports, each with its own camera's credentials, again and again; and the requests a
// caller sends outside the talk control's happy path, as raw datagrams, get the answers a
// camera gives.
#include "AudioUploadController.h"
#include "TalkMainQueue.h"

#include "testpeers/PeerProcess.h"

#include "platform/AudioSession.h"
#include "platform/MainQueue.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct Account {
    std::uint16_t port;
    const char* user;
    const char* password;
};

struct RecordingDelegate : AudioUploadControllerDelegate {
    std::vector<std::string> calls;
    void audioUploadDidConnected() override { calls.push_back("connected"); }
    void audioUploadInitFail() override { calls.push_back("initFail"); }
    void audioUploadAuthFail() override { calls.push_back("authFail"); }
    void audioUploadConnectFail() override { calls.push_back("connectFail"); }
    void audioUploadDidDisconnected() override { calls.push_back("disconnected"); }
    bool has(const std::string& name) const { return std::find(calls.begin(), calls.end(), name) != calls.end(); }
};

// Lines of the peer's stdout that start with prefix.
std::vector<std::string> linesStartingWith(const std::string& output, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    }
    return found;
}

class CameraPeerTalk : public ::testing::Test {
protected:
    // One peer for the suite: two cameras' ports with their own credentials, and one more port
    // (chosen by the peer) that takes any call.
    static void SetUpTestSuite() {
        folder_ = std::filesystem::temp_directory_path() / ("sip-camera-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        first_ = {testpeers::freePort(testpeers::Transport::udp), "admin", "cam secret"};
        second_ = {testpeers::freePort(testpeers::Transport::udp), "operator", "pass:word \"2\""};
        const auto accounts = folder_ / "accounts.json";
        std::ofstream(accounts) << "{\"" << first_.port << "\": {\"user\": \"admin\", \"password\": \"cam secret\"}, \""
                                << second_.port
                                << "\": {\"user\": \"operator\", \"password\": \"pass:word \\\"2\\\"\"}}";
        peer_ = new testpeers::PeerProcess({testpeers::python(), testpeers::peerScript("sip_camera.py"), "--port",
                                            std::to_string(first_.port), "--port", std::to_string(second_.port),
                                            "--port", "0", "--accounts", accounts.string(), "--lifetime", "300"},
                                           testpeers::PeerOptions{.name = "sip camera"});
        std::istringstream ports(testpeers::outputLineValue(peer_->stdoutText(), "PORTS"));
        int a = 0, b = 0, c = 0;
        ports >> a >> b >> c;
        ASSERT_EQ(a, first_.port);
        ASSERT_EQ(b, second_.port);
        open_ = static_cast<std::uint16_t>(c);
        ASSERT_NE(open_, 0);
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
        std::filesystem::remove_all(folder_);
    }
    void SetUp() override {
        ASSERT_NE(peer_, nullptr);
        ASSERT_TRUE(peer_->running()) << peer_->stderrText();
        platform::MainQueue::main().useVirtualClock();
        platform::AudioSession::shared().reset();
        controller_ =
            std::make_unique<AudioUploadController>(&delegate_, [] { return platform::AudioInput::createNull(); });
    }
    void TearDown() override {
        controller_->stop();
        controller_->recorder().waitForHangUps();
        platform::MainQueue::main().runPending();
        controller_.reset();
        platform::AudioSession::shared().reset();
        platform::MainQueue::main().useEventLoop();
    }

    // Runs the main queue until the condition holds; the limit only ends a test that hangs.
    static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        return talktest::pumpMainQueueUntil(done, limit);
    }
    bool told(const std::string& call) {
        return pumpUntil([&] { return delegate_.has(call); });
    }
    // Waits until the peer printed more than `already` lines starting with prefix; the newest.
    static std::optional<std::string> peerSaid(const std::string& prefix, std::size_t already) {
        std::vector<std::string> lines;
        if (!pumpUntil([&] { return (lines = linesStartingWith(peer_->stdoutText(), prefix)).size() > already; }))
            return std::nullopt;
        return lines.back();
    }
    static std::size_t count(const std::string& prefix) {
        return linesStartingWith(peer_->stdoutText(), prefix).size();
    }

    static inline std::filesystem::path folder_;
    static inline Account first_{};
    static inline Account second_{};
    static inline std::uint16_t open_ = 0;
    static inline testpeers::PeerProcess* peer_ = nullptr;
    RecordingDelegate delegate_;
    std::unique_ptr<AudioUploadController> controller_;
};

// Each camera's port answers its own credentials with a call that receives the PCMU audio and
// ends with the caller's BYE; a second talk to the same port is answered as well.
TEST_F(CameraPeerTalk, EveryPortTakesTalkAfterTalkWithItsCamerasCredentials) {
    for (const Account& account : {first_, second_}) {
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(std::string(account.user) + " round " + std::to_string(round));
            const std::string port = std::to_string(account.port);
            const std::size_t audio = count("AUDIO " + port + " ");
            const std::size_t byes = count("BYE " + port + " ");
            const std::size_t challenges = count("CHALLENGE " + port + " ");
            delegate_.calls.clear();
            controller_->setupWithIP("127.0.0.1", account.port, "AABBCC000001", account.user, account.password);
            controller_->start();
            ASSERT_TRUE(told("connected")) << ::testing::PrintToString(delegate_.calls) << peer_->stdoutText();
            EXPECT_GT(count("CHALLENGE " + port + " "), challenges) << "the call was let in without credentials";
            const auto first = peerSaid("AUDIO " + port + " ", audio);
            ASSERT_TRUE(first.has_value()) << peer_->stdoutText();
            EXPECT_NE(first->find(" pt=0"), std::string::npos) << *first;
            controller_->stop();
            ASSERT_TRUE(told("disconnected")) << ::testing::PrintToString(delegate_.calls);
            const auto bye = peerSaid("BYE " + port + " ", byes);
            ASSERT_TRUE(bye.has_value()) << peer_->stdoutText();
            // The call the BYE ends is the one that got the audio, and it counted the packets.
            std::smatch call;
            ASSERT_TRUE(std::regex_match(*first, call, std::regex("AUDIO [0-9]+ (\\S+) pt=[0-9]+"))) << *first;
            EXPECT_NE(bye->find(" " + call[1].str() + " "), std::string::npos) << *bye << " vs " << *first;
            EXPECT_EQ(bye->find(" packets=0"), std::string::npos) << *bye;
            controller_->recorder().waitForHangUps();
        }
    }
}

// Credentials that are not the port's own camera's are refused after the challenge: the user
// hears about credentials when some were given, of a failed call when none were.
TEST_F(CameraPeerTalk, OtherCredentialsAreRefused) {
    struct Case {
        const char* name;
        Account target;
        const char* user;
        const char* password;
        const char* told;
    };
    const Case cases[] = {
        {"wrong password", first_, "admin", "cam secreT", "authFail"},
        {"another camera's account", first_, second_.user, second_.password, "authFail"},
        {"no credentials", second_, "", "", "connectFail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string port = std::to_string(c.target.port);
        const std::size_t calls = count("CALL " + port + " ");
        const std::size_t refusals = count("REFUSED " + port + " ");
        delegate_.calls.clear();
        controller_->setupWithIP("127.0.0.1", c.target.port, "AABBCC000001", c.user, c.password);
        controller_->start();
        ASSERT_TRUE(pumpUntil([&] { return !delegate_.calls.empty(); })) << peer_->stdoutText();
        EXPECT_EQ(delegate_.calls, std::vector<std::string>{c.told});
        EXPECT_TRUE(peerSaid("REFUSED " + port + " ", refusals).has_value()) << peer_->stdoutText();
        EXPECT_FALSE(controller_->isTalking());
        EXPECT_EQ(count("CALL " + port + " "), calls) << peer_->stdoutText();
        controller_->stop();
        controller_->recorder().waitForHangUps();
        platform::MainQueue::main().runPending();
    }
}

// ---- raw requests --------------------------------------------------------------------------

class RawCaller {
public:
    RawCaller() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
    }
    ~RawCaller() { ::close(fd_); }
    RawCaller(const RawCaller&) = delete;
    RawCaller& operator=(const RawCaller&) = delete;

    void send(std::uint16_t port, const std::string& datagram) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next answer that names callId and is not provisional (the limit only ends a hang).
    std::string finalAnswer(const std::string& callId) const {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        char buffer[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            const std::string text(buffer, static_cast<std::size_t>(n));
            if (text.find("Call-ID: " + callId + "\r\n") == std::string::npos)
                continue;
            if (text.rfind("SIP/2.0 1", 0) == 0)
                continue;
            return text;
        }
        return {};
    }
    std::string request(const std::string& method, std::uint16_t port, const std::string& callId, int cseq,
                        const std::string& branch, const std::string& toTag = {}, const std::string& body = {}) const {
        std::ostringstream out;
        out << method << " sip:AABBCC000001@127.0.0.1:" << port << " SIP/2.0\r\n"
            << "Via: SIP/2.0/UDP 127.0.0.1:" << port_ << ";branch=z9hG4bK" << branch << ";rport\r\n"
            << "From: <sip:caller@127.0.0.1:" << port_ << ">;tag=caller1\r\n"
            << "To: <sip:AABBCC000001@127.0.0.1:" << port << ">" << (toTag.empty() ? "" : ";tag=" + toTag) << "\r\n"
            << "Call-ID: " << callId << "\r\n"
            << "CSeq: " << cseq << " " << method << "\r\n"
            << "Contact: <sip:caller@127.0.0.1:" << port_ << ">\r\n"
            << "Max-Forwards: 70\r\n";
        if (!body.empty())
            out << "Content-Type: application/sdp\r\n";
        out << "Content-Length: " << body.size() << "\r\n\r\n" << body;
        return out.str();
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

int statusOf(const std::string& answer) { return answer.size() > 11 ? std::atoi(answer.c_str() + 8) : 0; }

std::string headerOf(const std::string& answer, const std::string& name) {
    const std::regex line("(^|\r\n)" + name + ": ([^\r\n]*)", std::regex::icase);
    std::smatch m;
    return std::regex_search(answer, m, line) ? m[2].str() : std::string();
}

// What a camera answers outside a talk: OPTIONS with where the request came from, requests
// for no call with 481, methods it does not serve with 405 or 501; a datagram that is no
// request gets no answer and leaves the peer serving.
TEST_F(CameraPeerTalk, AnswersRequestsOutsideACall) {
    RawCaller caller;
    struct Case {
        const char* method;
        const char* toTag;  // a request within a call names the camera's tag
        int status;
    };
    const Case cases[] = {
        {"OPTIONS", "", 200},  {"INFO", "nosuchtag", 481}, {"BYE", "nosuchtag", 481},
        {"REGISTER", "", 405}, {"FROB", "", 501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const std::string callId = std::string("outside-") + c.method;
        caller.send(open_, caller.request(c.method, open_, callId, 7, callId, c.toTag));
        const std::string answer = caller.finalAnswer(callId);
        EXPECT_EQ(statusOf(answer), c.status) << answer;
        EXPECT_EQ(headerOf(answer, "CSeq"), std::string("7 ") + c.method) << answer;
        EXPECT_NE(headerOf(answer, "Via").find(";received=127.0.0.1"), std::string::npos) << answer;
        EXPECT_NE(headerOf(answer, "To").find(";tag="), std::string::npos) << answer;
    }
    // Broken datagrams first, then an OPTIONS: its answer is the next thing that comes back.
    for (const std::string& junk : {std::string("hello"), std::string("INVITE sip:x SIP/2.0\r\nVia: nothing\r\n\r\n"),
                                    std::string("\xff\xfe\r\n\r\n", 6), std::string(3000, 'A')}) {
        caller.send(open_, junk);
    }
    caller.send(open_, caller.request("OPTIONS", open_, "o2", 1, "o2"));
    EXPECT_EQ(statusOf(caller.finalAnswer("o2")), 200);
    EXPECT_TRUE(peer_->running()) << peer_->stderrText();
}

// A call at the level of the wire: the SDP answer only receives PCMU on a port of its own, a
// repeated INVITE gets the same answer, the keep-alive INFO within the call is answered 200,
// and the BYE ends it, after which the call is unknown.
TEST_F(CameraPeerTalk, KeepsACallAliveUntilItsBye) {
    RawCaller caller;
    const std::string offer =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=talk\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 5556 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendonly\r\n";
    const std::string invite = caller.request("INVITE", open_, "call1", 1, "inv1", {}, offer);
    caller.send(open_, invite);
    const std::string ok = caller.finalAnswer("call1");
    ASSERT_EQ(statusOf(ok), 200) << ok;
    EXPECT_EQ(headerOf(ok, "Content-Type"), "application/sdp");
    EXPECT_NE(ok.find("a=recvonly"), std::string::npos) << ok;
    EXPECT_NE(ok.find("a=rtpmap:0 PCMU/8000"), std::string::npos) << ok;
    EXPECT_NE(ok.find("c=IN IP4 127.0.0.1"), std::string::npos) << ok;
    std::smatch media;
    ASSERT_TRUE(std::regex_search(ok, media, std::regex("m=audio ([0-9]+) RTP/AVP 0\r\n"))) << ok;
    EXPECT_NE(std::stoi(media[1].str()), open_);
    std::smatch tag;
    const std::string to = headerOf(ok, "To");
    ASSERT_TRUE(std::regex_search(to, tag, std::regex(";tag=([^;]+)"))) << to;
    EXPECT_NE(headerOf(ok, "Contact").find(":" + std::to_string(open_)), std::string::npos) << ok;

    // The INVITE again (its 200 lost on the way): the same answer, not a second call.
    const std::size_t calls = count("CALL " + std::to_string(open_) + " ");
    caller.send(open_, invite);
    EXPECT_EQ(caller.finalAnswer("call1"), ok);
    EXPECT_EQ(count("CALL " + std::to_string(open_) + " "), calls);

    caller.send(open_, caller.request("ACK", open_, "call1", 1, "ack1", tag[1].str()));
    ASSERT_TRUE(peerSaid("UP " + std::to_string(open_) + " call1", 0).has_value()) << peer_->stdoutText();
    for (int n = 2; n <= 3; ++n) {
        SCOPED_TRACE("keep-alive " + std::to_string(n));
        caller.send(open_, caller.request("INFO", open_, "call1", n, "info" + std::to_string(n), tag[1].str()));
        EXPECT_EQ(statusOf(caller.finalAnswer("call1")), 200);
    }
    caller.send(open_, caller.request("BYE", open_, "call1", 4, "bye1", tag[1].str()));
    EXPECT_EQ(statusOf(caller.finalAnswer("call1")), 200);
    caller.send(open_, caller.request("INFO", open_, "call1", 5, "info5", tag[1].str()));
    EXPECT_EQ(statusOf(caller.finalAnswer("call1")), 481);
}

}  // namespace
