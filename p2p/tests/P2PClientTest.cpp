// The client thread against real P2P servers (testpeers/p2p_server.py on 127.0.0.2 to
// 127.0.0.4), with the "Port Predict" records read at a usage-log sink on 127.0.0.1 and
// decrypted by openssl. The prediction cycles are driven by a hand-moved monotonic clock.
#include "P2PClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Logger.h"
#include "MonotonicClock.h"
#include "P2PProtocol.h"
#include "P2PProtocolTestSupport.h"
#include "P2PLogCapture.h"
#include "P2PServerPeer.h"
#include "P2PTestSupport.h"
#include "P2PUsageLog.h"
#include "TidewellLog.h"
#include "UdtSocket.h"
#include "P2PProtocolHandler.h"
#include "RefusedDatagramLog.h"
#include "UsageLogOracle.h"

namespace {

using namespace std::chrono_literals;
using p2ptest::eventually;
using p2ptest::P2PServerPeer;
using p2ptest::ServerMode;
using p2ptest::startCamera;
using p2ptest::testKey;

// ---- the step rules, as a table ----------------------------------------------------------------

struct StepCase {
    const char* name;
    std::vector<PortReport> reports;
    std::optional<int> step;  // nothing: no step worked out
    int first = 0;
    int second = 0;
};

TEST(PortStepRules, FollowTheFirstRuleThatApplies) {
    const StepCase cases[] = {
        {"one server", {{1000, 7}}, std::nullopt},
        {"two in one cycle", {{1000, 7}, {1004, 7}}, 4},
        {"two in different cycles", {{1000, 7}, {1004, 8}}, std::nullopt},
        {"two, one without a report", {{1000, 7}, {0, 0}}, std::nullopt},
        {"two descending", {{1004, 7}, {1000, 7}}, 4},
        {"three even", {{1000, 7}, {1004, 7}, {1008, 7}}, 4, 4, 4},
        {"three uneven", {{1000, 7}, {1004, 7}, {1010, 7}}, 5, 4, 6},
        {"three uneven, odd sum", {{1000, 7}, {1003, 7}, {1010, 7}}, 5, 3, 7},
        {"three unordered", {{1008, 7}, {1000, 7}, {1004, 7}}, 4, 4, 4},
        {"rule 2: 0 and 1", {{1000, 7}, {1006, 7}, {2000, 8}}, 6},
        {"rule 3: 1 and 2", {{1000, 9}, {1006, 8}, {1009, 8}}, 3},
        {"rule 4: 0 and 2, halved", {{1000, 7}, {0, 0}, {1006, 7}}, 3},
        {"rule 4 descending", {{1006, 7}, {5000, 3}, {1000, 7}}, 3},
        {"no two share a cycle", {{1000, 7}, {1004, 8}, {1008, 9}}, std::nullopt},
        {"no reports", {{0, 0}, {0, 0}, {0, 0}}, std::nullopt},
        {"across the top of the port range", {{65534, 7}, {2, 7}}, 65532},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = computePortStep(c.reports);
        ASSERT_EQ(result.has_value(), c.step.has_value());
        if (result) {
            EXPECT_EQ(result->step, *c.step);
            EXPECT_EQ(result->first, c.first);
            EXPECT_EQ(result->second, c.second);
        }
    }
}

TEST(QuoteDatagram, ShowsTheLengthAndAtMost127EscapedBytes) {
    const std::string shortText = std::string("pu\"n\\ch\0\xff", 9);
    EXPECT_EQ(quoteDatagram(shortText), R"(9 bytes: "pu\"n\\ch\x00\xff")");
    const std::string longText(300, 'A');
    EXPECT_EQ(quoteDatagram(longText), "300 bytes: \"" + std::string(127, 'A') + "\"...");
    EXPECT_EQ(quoteDatagram({}), "0 bytes: \"\"");
}

// ---- port prediction with real servers ---------------------------------------------------------

using p2ptest::captureLog;
using p2ptest::g_log;
using p2ptest::g_logMutex;
using p2ptest::logHas;

// "N more <what> in the last S s" lines of the log: their N and S, in order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> counts(const std::string& what) {
    const std::regex pattern("(\\d+) more " + what + " in the last (\\d+) s");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> found;
    const std::lock_guard lock(g_logMutex);
    for (const std::string& line : g_log) {
        std::smatch match;
        if (std::regex_search(line, match, pattern)) {
            found.emplace_back(std::stoull(match[1]), std::stoull(match[2]));
        }
    }
    return found;
}

// The application's wiring of the usage log under the P2P layer.
void sendThroughLogger(int level, const char* module, const char* message, const char* format, va_list args) {
    Logger::getInstance().sendLogV(level, module, message, format, args);
}

class PortPredictionTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            const std::lock_guard lock(g_logMutex);
            g_log.clear();
        }
        previousHook_ = TidewellLog_SetHook(&captureLog);
        ASSERT_TRUE(setP2PSharedKey(testKey()));
        Logger::getInstance().setServer(inet_addr("127.0.0.1"), sink_.port()).setKey(testKey());
        setP2PUsageSender(&sendThroughLogger);
    }
    void TearDown() override {
        stopClient();
        setP2PUsageSender(nullptr);
        Logger::getInstance().setServer(0, 0).setKey("");
        clearP2PSharedKey();
        TidewellLog_SetHook(previousHook_);
    }

    void startServers(const std::vector<ServerMode>& modes) {
        t_P2PServerList list{};
        for (std::size_t i = 0; i < modes.size(); ++i) {
            servers_.push_back(std::make_unique<P2PServerPeer>("127.0.0." + std::to_string(2 + i), modes[i]));
            list.servers[i] = servers_.back()->entry();
        }
        list.count = static_cast<std::int32_t>(modes.size());
        client_ = std::make_unique<P2PViewerClient>(&inbox_, &outbox_, &list);
        thread_ = std::thread([this] { result_ = client_->run(); });
    }
    void stopClient() {
        if (thread_.joinable()) {
            client_->stop();
            thread_.join();
        }
    }
    // The next prediction cycle: the clock moves past the renewal and the client is woken.
    void nextCycle() {
        clock_.advance(P2PClient::kPredictionRenewalMs);
        inbox_.wake();
    }
    // Each server has answered `cycles` requests.
    bool requestsArrived(int cycles) {
        return eventually([&] {
            for (const auto& server : servers_) {
                if (server->count("P2P port predict") < cycles) {
                    return false;
                }
            }
            return true;
        });
    }
    // The next "Port Predict" record at the sink, decrypted, or nothing within the wait. The
    // client asks each server once per cycle and only the test's clock ends a cycle, so nothing
    // in it gives up on a late reply: on a busy machine the record is just late, by as long as
    // the servers and the client wait for a processor. The default wait is therefore only
    // a bound for a record that never comes, and ends as soon as it does; the checks that no
    // record comes pass their own short wait.
    std::optional<std::string> nextRecord(std::chrono::milliseconds wait = kClientAnswerBound) {
        const auto datagram = sink_.receive(wait);
        if (!datagram) {
            return std::nullopt;
        }
        return usagelog::decryptWithOpenSSL(*datagram, testKey());
    }
    static std::string field(const std::string& record, const char* name) { return usagelog::jsonField(record, name); }

    // How long the client may take to act on what the servers sent, before the test fails: well
    // below the servers' lifetime of 60 s, far above what a starved machine needs.
    static constexpr std::chrono::milliseconds kClientAnswerBound = 30s;

    QNTR::MonotonicClock::ManualMonotonicClock clock_;
    usagelog::UsageLogServer sink_;
    MessageQueue inbox_;
    MessageQueue outbox_;
    std::vector<std::unique_ptr<P2PServerPeer>> servers_;
    std::unique_ptr<P2PViewerClient> client_;
    std::thread thread_;
    int result_ = -2;
    TidewellLogHook previousHook_ = nullptr;
};

TEST_F(PortPredictionTest, EvenStepsGiveTheShortRecordOnlyTheFirstTime) {
    startServers({{0}, {4}, {8}});
    const auto record = nextRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(field(*record, "module"), "\"P2PProxy\"");
    EXPECT_EQ(field(*record, "message"), "\"Port Predict\"");
    EXPECT_EQ(field(*record, "proxyType"), "\"viewer\"");
    EXPECT_EQ(field(*record, "portStep"), "4");
    EXPECT_EQ(field(*record, "firstPortStep").rfind('<', 0), 0u) << "the short record has no first step";
    EXPECT_EQ(client_->getPortStep(), 4);

    nextCycle();
    ASSERT_TRUE(requestsArrived(2));
    EXPECT_FALSE(nextRecord(500ms)) << "an unchanged step is not recorded again";
    EXPECT_EQ(client_->getPortStep(), 4);
}

TEST_F(PortPredictionTest, UnevenStepsGiveTheLongRecordEveryTime) {
    startServers({{0}, {4}, {10}});
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle);
        if (cycle > 1) {
            nextCycle();
        }
        // Replies arrive one by one: the records of two servers may come before the long one.
        std::optional<std::string> record;
        for (int i = 0; i < 4; ++i) {
            record = nextRecord();
            if (!record || field(*record, "firstPortStep").rfind('<', 0) != 0) {
                break;
            }
        }
        ASSERT_TRUE(record);
        EXPECT_EQ(field(*record, "firstPortStep"), "4");
        EXPECT_EQ(field(*record, "secondPortStep"), "6");
        EXPECT_EQ(field(*record, "portStep"), "5");
    }
    EXPECT_EQ(client_->getPortStep(), 5);
}

TEST_F(PortPredictionTest, EveryCycleUsesAFreshLocalPort) {
    startServers({{0}, {4}});
    ASSERT_TRUE(requestsArrived(1));
    nextCycle();
    ASSERT_TRUE(requestsArrived(2));
    nextCycle();
    ASSERT_TRUE(requestsArrived(3));
    EXPECT_FALSE(logHas("create udp socket fail"));
    // Three cycles, three requests each server, never more: the idle loop sends nothing between.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(servers_[0]->count("P2P port predict"), 3);
    EXPECT_EQ(servers_[1]->count("P2P port predict"), 3);
}

TEST_F(PortPredictionTest, ReportsOfAnEarlierCycleStillCount) {
    // Server 0 answers only in the second cycle, servers 1 and 2 only in the first: the step
    // comes from servers 1 and 2 (rule 3), whatever server 0 says.
    startServers({{100, "after-first"}, {0, "first"}, {6, "first"}});
    const auto record = nextRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(field(*record, "portStep"), "6");
    nextCycle();
    ASSERT_TRUE(requestsArrived(2));
    EXPECT_FALSE(nextRecord(500ms));
    EXPECT_EQ(client_->getPortStep(), 6);
}

TEST_F(PortPredictionTest, FirstAndThirdServerGiveHalfTheirDifference) {
    startServers({{0}, {0, "none"}, {6}});
    const auto record = nextRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(field(*record, "portStep"), "3");
    EXPECT_EQ(client_->getPortStep(), 3);
}

TEST_F(PortPredictionTest, DescendingPortsGiveThePositiveStep) {
    startServers({{4}, {0}});
    const auto record = nextRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(field(*record, "portStep"), "4");
    EXPECT_EQ(client_->getPortStep(), 4);
}

TEST_F(PortPredictionTest, OneServerKeepsStepZero) {
    startServers({{4}});
    ASSERT_TRUE(requestsArrived(1));
    EXPECT_FALSE(nextRecord(500ms));
    EXPECT_EQ(client_->getPortStep(), 0);
}

TEST_F(PortPredictionTest, BadRepliesAreDroppedAndLogged) {
    struct BadCase {
        const char* reply;
        const char* logged;
    };
    const BadCase cases[] = {
        {"garbage", "unreadable datagram dropped, 310 bytes: \"\\x00\\x01punch\\xff\\\\\\\""},
        {"truncated", "unreadable datagram dropped, 40 bytes"},
        {"wrong-kind", "datagram that is no port-predict reply dropped"},
        {"foreign", "datagram from an unknown sender dropped"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.reply);
        {
            const std::lock_guard lock(g_logMutex);
            g_log.clear();
        }
        // Server 0 misbehaves with a report that would give step 100; 1 and 2 give 4.
        startServers({{100, "all", c.reply}, {0}, {4}});
        const auto record = nextRecord();
        ASSERT_TRUE(record);
        EXPECT_EQ(field(*record, "portStep"), "4");
        EXPECT_TRUE(eventually([&] { return logHas(c.logged); }, kClientAnswerBound));
        stopClient();
        EXPECT_EQ(result_, 0);
        servers_.clear();
        client_.reset();
    }
}

TEST_F(PortPredictionTest, NoServerListPredictsNothingAndStops) {
    client_ = std::make_unique<P2PViewerClient>(&inbox_, &outbox_, nullptr);
    thread_ = std::thread([this] { result_ = client_->run(); });
    // Stopped only once its loop runs (a stop before run() makes run() refuse): the loop answers
    // a request for an unknown camera with a failure.
    inbox_.push(new ManagerMessage(eManagerMessageRequestExternalConnection, 9, eServiceTypeHTTP, "UNKNOWN"));
    std::unique_ptr<Message> answer;
    ASSERT_TRUE(eventually(
        [&] {
            answer.reset(outbox_.pop());
            return answer != nullptr;
        },
        kClientAnswerBound));
    EXPECT_EQ(answer->eType, eP2PMessageResponseExternalConnection);
    stopClient();
    EXPECT_EQ(result_, 0);
    EXPECT_TRUE(logHas("Stopped"));
    EXPECT_EQ(client_->run(), -1);
    EXPECT_TRUE(logHas("It's stopped. Do not run it again."));
}

// ---- invitations, punching and UDT connections ------------------------------------------------
//
// The client is driven pass by pass on the test's thread (the wake-up descriptor is poked
// before each pass, so no pass waits), with one P2P server on 127.0.0.2 and the camera's side
// played by the test on 127.0.0.5.

// A UDP socket of the camera's side on 127.0.0.5 (or another address), on an ephemeral port.
class UdpEnd {
public:
    explicit UdpEnd(const char* address = "127.0.0.5", std::uint16_t port = 0) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = inet_addr(address);
        socklen_t length = sizeof(sa);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
            throw std::runtime_error("cannot bind a UDP socket on " + std::string(address));
        }
        port_ = ntohs(sa.sin_port);
        address_ = sa.sin_addr.s_addr;
    }
    ~UdpEnd() { ::close(fd_); }
    std::uint16_t port() const { return port_; }
    std::uint32_t address() const { return address_; }  // network order
    // The next datagram and its sender's port, or nothing within the wait.
    std::optional<std::pair<std::string, sockaddr_in>> receive(int waitMs) {
        if (!p2ptest::waitReadable(fd_, waitMs)) {
            return std::nullopt;
        }
        char buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
            return std::nullopt;
        }
        return std::make_pair(std::string(buffer, static_cast<std::size_t>(n)), from);
    }
    void sendTo(const std::string& bytes, const sockaddr_in& to) {
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::uint32_t address_ = 0;
};

constexpr const char* kCameraID = "0002D1A0B0C0";

class InvitationTest : public PortPredictionTest {
protected:
    void SetUp() override {
        PortPredictionTest::SetUp();
        ASSERT_EQ(udtStartup(), 0);
    }
    void TearDown() override {
        client_.reset();
        while (Message* message = outbox_.pop()) {
            delete message;
        }
        udtCleanup();
        PortPredictionTest::TearDown();
    }

    // A client without prediction servers (own step 0) and one P2P server for the camera.
    void startInvitationServer(const ServerMode& mode) {
        server_ = std::make_unique<P2PServerPeer>("127.0.0.2", mode);
        client_ = std::make_unique<P2PViewerClient>(&inbox_, &outbox_, nullptr);
        inbox_.push(new AppMessage(eAppMessageAddCamera, record(kCameraID)));
        pass();
    }
    t_P2PCameraInfo record(const char* cameraID, std::uint16_t httpPort = 80) const {
        t_P2PCameraInfo info{};
        std::snprintf(info.cameraID, sizeof(info.cameraID), "%s", cameraID);
        info.lanIP = inet_addr("192.168.1.20");
        info.lanHTTPPort = httpPort;
        info.lanRTSPPort = 554;
        info.lanHTTPSPort = 443;
        info.publicIP = inet_addr("127.0.0.5");
        info.p2pServerIP = inet_addr("127.0.0.2");
        info.p2pServerPort = server_ ? server_->entry().port : 0;
        info.p2pCameraIP = inet_addr("127.0.0.5");
        info.p2pCameraPort = 40000;
        return info;
    }
    void request(std::int32_t session, std::int32_t service = eServiceTypeHTTP, const char* cameraID = kCameraID) {
        inbox_.push(new ManagerMessage(eManagerMessageRequestExternalConnection, session, service, cameraID));
    }
    void pass() {
        inbox_.wake();
        client_->runOnce();
    }
    template <typename Condition>
    bool passUntil(Condition condition, std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            pass();
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    ServiceInfo& service() { return client_->findPeer(kCameraID)->getServiceInfo(); }
    // The next P2PMessage 2 in the outbox, after passes, or null.
    std::unique_ptr<P2PMessage> response(std::chrono::milliseconds timeout = 10s) {
        std::unique_ptr<P2PMessage> got;
        passUntil(
            [&] {
                if (Message* m = outbox_.pop()) {
                    got.reset(dynamic_cast<P2PMessage*>(m));
                    return true;
                }
                return false;
            },
            timeout);
        return got;
    }
    int logCount(const std::string& text) {
        const std::lock_guard lock(g_logMutex);
        int n = 0;
        for (const std::string& line : g_log) {
            n += line.find(text) != std::string::npos;
        }
        return n;
    }
    std::optional<std::string> holePunchingRecord() {
        for (int i = 0; i < 3; ++i) {
            auto record = nextRecord();
            if (!record || field(*record, "message") == "\"Hole Punching\"") {
                return record;
            }
        }
        return std::nullopt;
    }

    std::unique_ptr<P2PServerPeer> server_;
};

TEST_F(InvitationTest, UnansweredInvitationTimesOutAndFailsTheWaitingSessions) {
    startInvitationServer({.invite = "silent"});
    request(7);
    request(8);
    ASSERT_TRUE(passUntil([&] { return server_->count("P2P invite") >= 3; }));
    EXPECT_EQ(service().getState(), ServiceInfo::kInviting);
    EXPECT_TRUE(service().isBusy());
    clock_.advance(3'999);
    pass();
    EXPECT_EQ(service().getState(), ServiceInfo::kInviting) << "not before 4 s";
    clock_.advance(1);
    auto first = response();
    auto second = response();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->iSessionID, 7);
    EXPECT_EQ(first->iUDTSocket, -1);
    EXPECT_EQ(second->iSessionID, 8);
    EXPECT_EQ(service().getResult(), ServiceInfo::kResultInviteFailed);
    EXPECT_EQ(service().getState(), ServiceInfo::kIdle);
    EXPECT_EQ(logCount("timeout!!"), 1);
    EXPECT_EQ(logCount("Error!!!"), 1) << "the delegate is told once";
    EXPECT_EQ(server_->count("P2P invite"), 3);
    pass();
    EXPECT_TRUE(protocolHandlerList().empty()) << "the finished handler goes in the next pass";
}

TEST_F(InvitationTest, RejectNotifyFailsTheSessionsAndKeepsTheResult) {
    startInvitationServer({.invite = "reject"});
    request(3);
    auto message = response();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->iSessionID, 3);
    EXPECT_EQ(message->iUDTSocket, -1);
    EXPECT_TRUE(logHas("RejectNotify: reason:Exceed max listen socket number"));
    EXPECT_EQ(service().getState(), ServiceInfo::kIdle);
    EXPECT_EQ(service().getResult(), ServiceInfo::kResultConnected) << "a refusal is no failed attempt";
}

TEST_F(InvitationTest, InviteCarriesTheCamerasAddressAndTheOwnStep) {
    // Without prediction servers the own step stays 0, and the invitation says so.
    startInvitationServer({.invite = "reject"});
    request(3);
    ASSERT_TRUE(response());
    EXPECT_EQ(server_->awaitCount("P2P invite", 3), 3);
    EXPECT_EQ(client_->getPortStep(), 0);
    const std::string log = server_->requestLog();
    EXPECT_NE(log.find(R"("notify ip": "127.0.0.5")"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("notify port": 40000)"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("port step": 0)"), std::string::npos) << log;
}

TEST_F(InvitationTest, InviteCarriesThePredictedStep) {
    // Three prediction servers see ports p, p + 4 and p + 8; the first is also the camera's.
    t_P2PServerList list{};
    const int offsets[] = {0, 4, 8};
    for (int i = 0; i < 3; ++i) {
        servers_.push_back(std::make_unique<P2PServerPeer>("127.0.0." + std::to_string(2 + i),
                                                           ServerMode{.portOffset = offsets[i], .invite = "reject"}));
        list.servers[i] = servers_.back()->entry();
    }
    list.count = 3;
    client_ = std::make_unique<P2PViewerClient>(&inbox_, &outbox_, &list);
    ASSERT_TRUE(passUntil([&] { return client_->getPortStep() == 4; }));
    t_P2PCameraInfo camera = record(kCameraID);
    camera.p2pServerPort = servers_[0]->entry().port;
    inbox_.push(new AppMessage(eAppMessageAddCamera, camera));
    request(4);
    ASSERT_TRUE(response());
    EXPECT_NE(servers_[0]->requestLog().find(R"("port step": 4)"), std::string::npos) << servers_[0]->requestLog();
}

TEST_F(InvitationTest, UnknownCameraIsRefusedAtOnce) {
    startInvitationServer({});
    struct Case {
        const char* name;
        const char* cameraID;
    };
    const Case cases[] = {
        {"another camera", "0002D1FFFFFF"},
        {"the camera's ID with more behind it", "0002D1A0B0C0FFFFX"},
        {"a prefix of the camera's ID", "0002D1A0"},
    };
    std::int32_t session = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        request(++session, eServiceTypeHTTP, c.cameraID);
        auto message = response();
        ASSERT_TRUE(message);
        EXPECT_EQ(message->iSessionID, session);
        EXPECT_EQ(message->iUDTSocket, -1);
    }
    EXPECT_EQ(service().requestCount(), 0u);
    EXPECT_EQ(server_->count("P2P invite"), 0);
}

TEST_F(InvitationTest, AddingACameraAgainRefreshesItsRecord) {
    startInvitationServer({});
    inbox_.push(new AppMessage(eAppMessageAddCamera, record(kCameraID, 8080)));
    pass();
    EXPECT_EQ(client_->peerCount(), 1u);
    EXPECT_EQ(service().servicePort(eServiceTypeHTTP), 8080);
    EXPECT_EQ(service().servicePort(eServiceTypeHTTPS), 443);
    inbox_.push(new AppMessage(eAppMessageRemoveCamera, kCameraID));
    pass();
    pass();
    EXPECT_EQ(client_->peerCount(), 0u);
    EXPECT_TRUE(logHas("remove a peer info, ID = 0002D1A0B0C0"));
}

TEST_F(InvitationTest, OtherMessagesAreLoggedAndIgnored) {
    startInvitationServer({});
    inbox_.push(new ManagerMessage(eManagerMessageIdleUDTListenersClosed, 2));
    pass();
    EXPECT_TRUE(logHas("Invalid message type"));
    EXPECT_EQ(outbox_.pop(), nullptr);
}

// Punching towards the camera's port advanced by its step, with the camera's side answering
// as a table says.
struct PunchCase {
    const char* name;
    const char* answerFrom;  // the address of the camera side's answer, or null for none
    int answerPortDelta;     // the answer comes from the punched port plus this
    const char* answer;
    int expectedPortDelta;  // the peer port the puncher keeps, relative to the punched port
    const char* logged;     // a log line punching writes, or null
    // Refusals of one kind are logged in full only first: a late reply of the server reaches
    // the punching socket's port too and may come first, so a count line naming this kind
    // stands for the full line. Null: only the full line.
    const char* counted = nullptr;
};

TEST_F(InvitationTest, PunchesGoToThePredictedPortAndOnlyTheCameraIsAdopted) {
    const PunchCase cases[] = {
        {"no answer", nullptr, 0, "", 0, nullptr},
        {"the camera's NAT moved its port", "127.0.0.5", 1, "punch", 1, nullptr},
        {"a foreign sender", "127.0.0.6", 0, "punch", 0, "punch from a foreign address ignored: 127.0.0.6"},
        {"another datagram", "127.0.0.5", 0, "xyz", 0, "Wrong message, iLength = 3, acBuf = 3 bytes: \"xyz\"",
         "datagrams other than a punch dropped"},
    };
    for (const PunchCase& c : cases) {
        SCOPED_TRACE(c.name);
        UdpEnd camera;  // where the punches must arrive: the accepted port plus the step 3
        startInvitationServer({.invite = "accept", .acceptPort = camera.port() - 3, .acceptStep = 3});
        std::optional<std::pair<std::string, sockaddr_in>> firstPunch;
        // Both waits are bounds for a failure, not the time the exchange takes: on a busy machine
        // the invitation alone can take seconds before the first punch leaves.
        std::thread cameraSide([&] {
            firstPunch = camera.receive(30'000);
            if (firstPunch && c.answerFrom != nullptr) {
                UdpEnd answer(c.answerFrom, static_cast<std::uint16_t>(std::string_view(c.answerFrom) == "127.0.0.5" &&
                                                                               c.answerPortDelta != 0
                                                                           ? camera.port() + c.answerPortDelta
                                                                           : 0));
                answer.sendTo(c.answer, firstPunch->second);
                std::this_thread::sleep_for(300ms);
            }
        });
        request(1);
        const bool punched = passUntil([&] { return service().getState() == ServiceInfo::kPunched; }, 30s);
        cameraSide.join();
        ASSERT_TRUE(punched) << p2ptest::logText();
        ASSERT_TRUE(firstPunch) << p2ptest::logText();
        EXPECT_EQ(firstPunch->first, "punch");
        EXPECT_EQ(service().puncher().getPeerPortStep(), 3);
        EXPECT_EQ(service().puncher().getPeerAddress().address, inet_addr("127.0.0.5"));
        EXPECT_EQ(service().puncher().getPeerAddress().port, camera.port() + c.expectedPortDelta);
        if (c.logged != nullptr) {
            EXPECT_TRUE(logHas(c.logged) || (c.counted != nullptr && !counts(c.counted).empty()));
        }
        client_.reset();
        server_.reset();
        while (Message* m = outbox_.pop()) {
            delete m;
        }
    }
}

TEST_F(InvitationTest, ConnectTimeoutAfterPunchingIsRecordedAsAFailedHole) {
    UdpEnd camera;  // nothing answers UDT here
    startInvitationServer({.invite = "accept", .acceptPort = camera.port() - 2, .acceptStep = 2});
    request(5);
    ASSERT_TRUE(passUntil([&] { return service().getState() == ServiceInfo::kPunched; }));
    pass();
    clock_.advance(4'000);
    pass();
    EXPECT_EQ(service().getState(), ServiceInfo::kPunched) << "4 s are not yet past";
    clock_.advance(1'000);
    auto message = response();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->iSessionID, 5);
    EXPECT_EQ(message->iUDTSocket, -1);
    EXPECT_TRUE(logHas("P2P connect timeout"));
    // Own step 0 (no prediction), the camera's 2.
    EXPECT_EQ(service().getResult(), ServiceInfo::kResultPeerStepOnly);
    const auto record = holePunchingRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(field(*record, "result"), "\"fail\"");
    EXPECT_EQ(field(*record, "cameraID"), "\"0002D1A0B0C0\"");
    EXPECT_EQ(field(*record, "peerPortStep"), "2");
    EXPECT_EQ(field(*record, "portStep"), "0");
    EXPECT_EQ(field(*record, "peerPublicPort"), std::to_string(camera.port()));
}

// The camera's side as a process of its own (p2p_test_camera camera), registered with the P2P
// server: libudt does not survive a listener closed under queued connections in this process.
TEST_F(InvitationTest, FirstConnectionOpensTheHoleAndLaterOnesUseItAtOnce) {
    startInvitationServer({.invite = "accept"});
    testpeers::PeerProcess camera = startCamera(*server_);
    request(1, eServiceTypeHTTPS);
    auto first = response();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->iSessionID, 1);
    EXPECT_NE(first->iUDTSocket, -1);
    EXPECT_EQ(first->iServicePort, 443);
    EXPECT_EQ(service().getState(), ServiceInfo::kConnected);
    EXPECT_EQ(service().getResult(), ServiceInfo::kResultConnected);
    EXPECT_NE(service().getKeepSocket(), -1);
    const auto record = holePunchingRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(field(*record, "result"), "\"success\"");
    EXPECT_EQ(field(*record, "proxyType"), "\"viewer\"");

    request(2, eServiceTypeHTTP);
    request(3, eServiceTypeRTSP);
    auto second = response();
    auto third = response();
    ASSERT_TRUE(second && third);
    // The two connections go through the open hole side by side; either may answer first.
    if (second->iSessionID == 3)
        std::swap(second, third);
    EXPECT_EQ(second->iSessionID, 2);
    EXPECT_EQ(third->iSessionID, 3);
    EXPECT_EQ(second->iServicePort, 80);
    EXPECT_EQ(third->iServicePort, 554);
    EXPECT_NE(second->iUDTSocket, -1);
    EXPECT_NE(third->iUDTSocket, -1);
    EXPECT_EQ(server_->awaitCount("P2P invite", 3), 3) << "no second invitation";
    EXPECT_EQ(service().getResult(), ServiceInfo::kResultConnected);
}

TEST_F(InvitationTest, ConnectTimeoutThroughAnOpenHoleGivesResultFourAndClosesTheHole) {
    startInvitationServer({.invite = "accept"});
    testpeers::PeerProcess camera = startCamera(*server_);
    request(1);
    auto first = response();
    ASSERT_TRUE(first);
    ASSERT_NE(first->iUDTSocket, -1);
    ASSERT_EQ(service().getState(), ServiceInfo::kConnected);
    first.reset();
    camera.stop();  // the camera's side goes away: the next connect never completes

    request(2);
    ASSERT_TRUE(passUntil([&] { return logHas("remove a ProtocolHandler"); }));
    pass();
    pass();
    ASSERT_EQ(service().getState(), ServiceInfo::kConnected);
    clock_.advance(5'000);
    auto second = response();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->iSessionID, 2);
    EXPECT_EQ(second->iUDTSocket, -1);
    EXPECT_TRUE(logHas("P2P connect timeout"));
    EXPECT_EQ(service().getResult(), ServiceInfo::kResultConnectTimeout);
    EXPECT_EQ(service().getState(), ServiceInfo::kIdle);
    EXPECT_EQ(service().getKeepSocket(), -1);
}

// The whole way on loopback: the camera fixture registers with the P2P server, is invited,
// punches back and relays a UDT connection to a TCP service that the test runs.
TEST_F(InvitationTest, BytesReachTheCamerasServiceThroughTheHole) {
    server_ = std::make_unique<P2PServerPeer>("127.0.0.2", ServerMode{.invite = "accept"});
    testpeers::PeerProcess camera = startCamera(*server_);
    const int listener = createTCPListenSocket(0);
    ASSERT_GE(listener, 0);
    const std::uint16_t servicePort = tcpLocalPort(listener);
    client_ = std::make_unique<P2PViewerClient>(&inbox_, &outbox_, nullptr);
    inbox_.push(new AppMessage(eAppMessageAddCamera, record(kCameraID, servicePort)));
    request(9, eServiceTypeHTTP);
    auto message = response();
    ASSERT_TRUE(message);
    ASSERT_NE(message->iUDTSocket, -1) << camera.stderrText();
    EXPECT_EQ(message->iServicePort, servicePort);
    EXPECT_EQ(service().getState(), ServiceInfo::kConnected);
    EXPECT_TRUE(logHas("Hole is punched!!!"));
    EXPECT_EQ(service().puncher().getPeerAddress().port, camera.port()) << "the camera's punch was adopted";

    const int udt = message->iUDTSocket;
    P2PUdt::setBool(udt, P2PUdt::kSendSync, true);
    P2PUdt::setBool(udt, P2PUdt::kRecvSync, true);
    const char prefix[] = {
        static_cast<char>(servicePort & 0xff), static_cast<char>(servicePort >> 8), 'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(P2PUdt::send(udt, prefix, sizeof(prefix)), static_cast<int>(sizeof(prefix)));
    ASSERT_TRUE(p2ptest::waitReadable(listener, 10'000));
    const int player = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(player, 0);
    ASSERT_TRUE(p2ptest::waitReadable(player, 10'000));
    char got[16] = {};
    EXPECT_EQ(::recv(player, got, sizeof(got), 0), 5);
    EXPECT_STREQ(got, "hello");
    ASSERT_EQ(::send(player, "world", 5, MSG_NOSIGNAL), 5);
    char back[16] = {};
    EXPECT_EQ(P2PUdt::recv(udt, back, sizeof(back)), 5);
    EXPECT_STREQ(back, "world");
    ::close(player);
    ::close(listener);
}

// ---- refused datagrams are logged bounded ------------------------------------------------------
//
// The client's sockets are bound to every address, so a stranger can spray them. The client is
// driven pass by pass on the test's thread; a datagram is sent only when the last one was taken,
// and a pass runs only once the datagram is waiting at the client's socket, so that every
// datagram is refused in the window the test means.

// The descriptor of this process's UDP socket on the local port, or -1.
int udpSocketOnPort(std::uint16_t port) {
    for (int fd = 0; fd < 4096; ++fd) {
        int type = 0;
        socklen_t typeLength = sizeof(type);
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM) {
            continue;
        }
        sockaddr_in sa{};
        socklen_t length = sizeof(sa);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) == 0 && sa.sin_family == AF_INET &&
            ntohs(sa.sin_port) == port) {
            return fd;
        }
    }
    return -1;
}

class RefusedDatagramTest : public InvitationTest {
protected:
    // A client whose only prediction server is a UDP socket of the test (it never answers); the
    // port of the client's prediction socket, learnt from the server's side.
    std::uint16_t startPrediction() {
        t_P2PServerList list{};
        list.servers[0] = {fakeServer_.address(), fakeServer_.port()};
        list.count = 1;
        client_ = std::make_unique<P2PViewerClient>(&inbox_, &outbox_, &list);
        return nextRequestPort();
    }
    // The source port of the next datagram at the fake server, after passes; 0 when none came.
    std::uint16_t nextRequestPort() {
        std::optional<std::pair<std::string, sockaddr_in>> got;
        passUntil([&] { return (got = fakeServer_.receive(0)).has_value(); });
        return got ? ntohs(got->second.sin_port) : 0;
    }
    // Sends the datagram `count` times to the client's socket on `port`, each once the last was
    // taken; false when the socket is not there or a datagram never arrived.
    bool spray(UdpEnd& from, std::uint16_t port, const std::string& bytes, int count) {
        const int fd = udpSocketOnPort(port);
        if (fd < 0) {
            return false;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            from.sendTo(bytes, to);
            if (!p2ptest::waitReadable(fd, 10'000)) {
                return false;
            }
            pass();
        }
        return true;
    }
    int linesOf(const std::string& label) { return logCount("[" + label + "]"); }
    // The protocol code's lines reach the one log with every other line: those logged from line
    // `from` on, each ended by a line feed.
    static std::size_t logSize() {
        const std::lock_guard lock(g_logMutex);
        return g_log.size();
    }
    static std::string logSince(std::size_t from) {
        const std::lock_guard lock(g_logMutex);
        std::string text;
        for (std::size_t i = from; i < g_log.size(); ++i) {
            text += g_log[i] + '\n';
        }
        return text;
    }

    UdpEnd fakeServer_{"127.0.0.3"};
};

TEST_F(RefusedDatagramTest, ASprayAtThePredictionSocketGivesOneLineThenACountPerInterval) {
    const std::uint16_t port = startPrediction();
    ASSERT_NE(port, 0);
    UdpEnd stranger("127.0.0.1");
    const std::string full = "datagram from an unknown sender dropped, 5 bytes: \"spray\"";
    const std::string what = "datagrams from an unknown sender dropped";
    using Counts = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    struct Step {
        const char* name;
        std::uint64_t advanceMs;  // before the datagrams
        int datagrams;
        int fullLines;  // in the log after the step
        Counts counts;  // likewise
    };
    const Step steps[] = {
        {"the first of a spray is written in full, the rest counted", 0, 50, 1, {}},
        {"the count goes out once the interval has passed", 10'000, 0, 1, {{49, 10}}},
        {"a spray that goes on stays counted", 0, 30, 1, {{49, 10}}},
        {"a count that goes out late says how long it took", 15'000, 0, 1, {{49, 10}, {30, 15}}},
        {"a quiet interval writes nothing", 10'000, 0, 1, {{49, 10}, {30, 15}}},
        {"after a quiet interval the next refusal is written in full", 0, 5, 2, {{49, 10}, {30, 15}}},
        {"within the interval nothing more is written", 9'999, 0, 2, {{49, 10}, {30, 15}}},
        {"at its end the count goes out", 1, 0, 2, {{49, 10}, {30, 15}, {4, 10}}},
    };
    int sent = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        clock_.advance(step.advanceMs);
        pass();
        ASSERT_TRUE(spray(stranger, port, "spray", step.datagrams));
        sent += step.datagrams;
        EXPECT_EQ(logCount(full), step.fullLines);
        EXPECT_EQ(counts(what), step.counts);
    }
    // Every datagram is in a line, and there is no other line of the socket.
    std::uint64_t accounted = static_cast<std::uint64_t>(logCount(full));
    for (const auto& [count, seconds] : counts(what)) {
        accounted += count;
    }
    EXPECT_EQ(accounted, static_cast<std::uint64_t>(sent));
    EXPECT_EQ(linesOf("P2PClient::portPredict"), 5);
}

TEST_F(RefusedDatagramTest, ThePendingCountGoesWithTheSocketAndTheNextSocketStartsInFull) {
    const std::uint16_t first = startPrediction();
    ASSERT_NE(first, 0);
    UdpEnd stranger("127.0.0.1");
    const std::string full = "datagram from an unknown sender dropped";
    const std::string what = "datagrams from an unknown sender dropped";
    // The spray starts 6 s before the socket is renewed, so its count is not due when it goes.
    clock_.advance(P2PClient::kPredictionRenewalMs - 6'000);
    pass();
    ASSERT_TRUE(spray(stranger, first, "a", 3));
    clock_.advance(6'000);
    inbox_.wake();
    const std::uint16_t second = nextRequestPort();
    ASSERT_NE(second, 0);
    ASSERT_NE(second, first);
    using Counts = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(counts(what), (Counts{{2, 6}}));
    ASSERT_TRUE(spray(stranger, second, "b", 4));
    EXPECT_EQ(logCount(full), 2) << "the new socket's first refusal is written in full";
    client_.reset();
    EXPECT_EQ(counts(what), (Counts{{2, 6}, {3, 1}})) << "the last count goes when the client goes";
}

// Datagrams whose sender is a known server are opened: what opening and parsing say goes out
// only with the datagram's own line, and each kind of refusal is bounded on its own.
TEST_F(RefusedDatagramTest, BadDatagramsFromAServersAddressAreBoundedWithWhatOpeningSaid) {
    std::array<char, kP2PDatagramBufferSize> request{};
    const int composed = composeRequestJSON(eP2PRequestPortPredict, request, P2PRequestContext{});
    const int sealed = composed < 0 ? -1 : sealFrame(std::span<char>(request.data(), 1020));
    ASSERT_GT(sealed, 0);
    struct Case {
        const char* name;
        std::string datagram;
        const char* full;
        const char* opening;  // the protocol line on standard output
        const char* what;
    };
    const Case cases[] = {
        {"unreadable", std::string("\0\0\0\3abc", 7), "unreadable datagram dropped, 7 bytes",
         "frame of 3 hex digits is not whole cipher blocks", "unreadable datagrams dropped"},
        {"no port-predict reply", std::string(request.data(), static_cast<std::size_t>(sealed)),
         "datagram that is no port-predict reply dropped", "[parsePortPredictJSON] Invalid notify",
         "datagrams that are no port-predict reply dropped"},
    };
    const std::uint16_t port = startPrediction();
    ASSERT_NE(port, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool sprayed = false;
        std::string out;
        {
            const std::size_t from = logSize();
            sprayed = spray(fakeServer_, port, c.datagram, 20);
            clock_.advance(RefusedDatagramLog::kIntervalMs);
            pass();
            out = logSince(from);
        }
        ASSERT_TRUE(sprayed);
        EXPECT_EQ(logCount(c.full), 1);
        using Counts = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
        EXPECT_EQ(counts(c.what), (Counts{{19, 10}}));
        int opened = 0;
        for (std::size_t at = out.find(c.opening); at != std::string::npos; at = out.find(c.opening, at + 1)) {
            ++opened;
        }
        EXPECT_EQ(opened, 1) << out;
    }
}

TEST_F(RefusedDatagramTest, ASprayAtTheInvitationGivesOneLineAndTheCountWhenTheExchangeEnds) {
    client_ = std::make_unique<P2PViewerClient>(&inbox_, &outbox_, nullptr);
    t_P2PCameraInfo camera = record(kCameraID);
    camera.p2pServerIP = fakeServer_.address();
    camera.p2pServerPort = fakeServer_.port();
    inbox_.push(new AppMessage(eAppMessageAddCamera, camera));
    request(1);
    const std::uint16_t port = nextRequestPort();
    ASSERT_NE(port, 0);
    std::string out;
    bool sprayed = false;
    {
        const std::size_t from = logSize();
        // The invitation's socket is connected to the server: only the server's address is let in.
        sprayed = spray(fakeServer_, port, "junk", 25);
        out = logSince(from);
    }
    ASSERT_TRUE(sprayed);
    EXPECT_EQ(logCount("unexpected datagram dropped, 4 bytes: \"junk\""), 1);
    EXPECT_EQ(linesOf("P2PProtocolHandler::handleStateReceiving"), 2)
        << "the datagram's own line and, with it, what opening it said";
    int opened = 0;
    for (std::size_t at = out.find("frame announces"); at != std::string::npos;
         at = out.find("frame announces", at + 1)) {
        ++opened;
    }
    EXPECT_EQ(opened, 1) << out;
    clock_.advance(P2PProtocolHandler::kTimeoutMs);
    ASSERT_TRUE(passUntil([&] { return protocolHandlerList().empty(); }));
    using Counts = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(counts("unexpected datagrams dropped"), (Counts{{24, 4}}));
}

TEST_F(RefusedDatagramTest, ASprayDuringPunchingGivesOneLineOfEachKind) {
    constexpr int kEach = 40;
    // The punching socket is open for about half a second; on a loaded machine the spray may come
    // after it closed, which shows nothing about the lines. Such a round is run again, with a new
    // client, until both kinds of datagram reached the socket.
    bool bothArrived = false;
    for (int round = 0; round < 5 && !bothArrived; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        client_.reset();
        server_.reset();
        while (Message* m = outbox_.pop()) {
            delete m;
        }
        p2ptest::clearLog();
        UdpEnd camera;
        startInvitationServer({.invite = "accept", .acceptPort = camera.port(), .acceptStep = 0});
        std::thread cameraSide([&] {
            const auto firstPunch = camera.receive(10'000);
            if (firstPunch) {
                UdpEnd stranger("127.0.0.6");
                for (int i = 0; i < kEach; ++i) {
                    camera.sendTo("xyz", firstPunch->second);
                    stranger.sendTo("punch", firstPunch->second);
                }
            }
        });
        request(1);
        const bool punched = passUntil([&] { return service().getState() == ServiceInfo::kPunched; });
        cameraSide.join();
        ASSERT_TRUE(punched);
        bothArrived = logCount("Wrong message, iLength = ") > 0 && logCount("punch from a foreign address ignored") > 0;
    }
    ASSERT_TRUE(bothArrived) << "no round got both kinds of datagram to the punching socket in time";
    // How many of the datagrams came while the punching socket was open depends on the machine;
    // the lines do not. The client sends its invitation three times and the server answers each
    // copy: the two later answers reach the same local port late on a loaded machine, so they
    // may be among the datagrams other than a punch (even the first of them).
    constexpr int kLateInvitationAnswers = 2;
    EXPECT_EQ(logCount("Wrong message, iLength = "), 1);
    EXPECT_EQ(logCount("punch from a foreign address ignored: 127.0.0.6"), 1);
    const std::pair<const char*, int> kinds[] = {
        {"datagrams other than a punch dropped", kEach + kLateInvitationAnswers},
        {"punches from a foreign address ignored", kEach}};
    for (const auto& [what, most] : kinds) {
        SCOPED_TRACE(what);
        const auto found = counts(what);
        ASSERT_LE(found.size(), 1u);
        if (!found.empty()) {
            // The first of them has its own line.
            EXPECT_LE(found.front().first, static_cast<std::uint64_t>(most - 1));
        }
    }
}

}  // namespace
