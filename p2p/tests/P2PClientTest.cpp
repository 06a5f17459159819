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
#include <string>
#include <thread>
#include <vector>

#include "Logger.h"
#include "MonotonicClock.h"
#include "P2PProtocol.h"
#include "P2PProtocolTestSupport.h"
#include "P2PTestSupport.h"
#include "TidewellLog.h"
#include "UsageLogOracle.h"

namespace {

using namespace std::chrono_literals;
using p2ptest::eventually;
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

std::mutex g_logMutex;
std::vector<std::string> g_log;

void captureLog(const char*, int, const char* format, va_list args) {
    char line[2048];
    std::vsnprintf(line, sizeof(line), format, args);
    const std::lock_guard lock(g_logMutex);
    g_log.emplace_back(line);
}

bool logHas(const std::string& text) {
    const std::lock_guard lock(g_logMutex);
    for (const std::string& line : g_log) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

struct ServerSpec {
    int portOffset = 0;
    const char* predict = "all";
    const char* predictReply = "good";
};

class P2PServerPeer {
public:
    P2PServerPeer(const std::string& host, const ServerSpec& spec) : host_(host) {
        p2ptest::writeFile(dir_.file("key"), testKey());
        std::vector<std::string> argv = {testpeers::python(), testpeers::peerScript("p2p_server.py"),
                                         "--key-file", dir_.file("key"), "--host", host,
                                         "--port-offset", std::to_string(spec.portOffset), "--predict", spec.predict,
                                         "--predict-reply", spec.predictReply,
                                         "--request-log", dir_.file("requests.log"), "--lifetime", "60"};
        testpeers::PeerOptions options;
        options.name = "p2p_server " + host;
        options.stopGrace = 2s;
        process_ = std::make_unique<testpeers::PeerProcess>(argv, options);
    }
    t_P2PServerEntry entry() const { return {inet_addr(host_.c_str()), process_->port()}; }
    // How many datagrams of the named request it received.
    int count(const std::string& request) const {
        const std::string text = p2ptest::readFile(dir_.file("requests.log"));
        const std::string needle = "\"request\": \"" + request + "\"";
        int n = 0;
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            ++n;
        }
        return n;
    }

private:
    std::string host_;
    p2ptest::TempDir dir_;
    std::unique_ptr<testpeers::PeerProcess> process_;
};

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
    }
    void TearDown() override {
        stopClient();
        Logger::getInstance().setServer(0, 0).setKey("");
        clearP2PSharedKey();
        TidewellLog_SetHook(previousHook_);
    }

    void startServers(const std::vector<ServerSpec>& specs) {
        t_P2PServerList list{};
        for (std::size_t i = 0; i < specs.size(); ++i) {
            servers_.push_back(std::make_unique<P2PServerPeer>("127.0.0." + std::to_string(2 + i), specs[i]));
            list.servers[i] = servers_.back()->entry();
        }
        list.count = static_cast<std::int32_t>(specs.size());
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
    // The next "Port Predict" record at the sink, decrypted, or nothing within the wait.
    std::optional<std::string> nextRecord(std::chrono::milliseconds wait = 3000ms) {
        const auto datagram = sink_.receive(wait);
        if (!datagram) {
            return std::nullopt;
        }
        return usagelog::decryptWithOpenSSL(*datagram, testKey());
    }
    static std::string field(const std::string& record, const char* name) { return usagelog::jsonField(record, name); }

    QNTR::MonotonicClock::ManualClock clock_;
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
        EXPECT_TRUE(eventually([&] { return logHas(c.logged); }, 3s));
        stopClient();
        EXPECT_EQ(result_, 0);
        servers_.clear();
        client_.reset();
    }
}

TEST_F(PortPredictionTest, NoServerListPredictsNothingAndStops) {
    client_ = std::make_unique<P2PViewerClient>(&inbox_, &outbox_, nullptr);
    thread_ = std::thread([this] { result_ = client_->run(); });
    std::this_thread::sleep_for(100ms);
    stopClient();
    EXPECT_EQ(result_, 0);
    EXPECT_TRUE(logHas("Stopped"));
    EXPECT_EQ(client_->run(), -1);
    EXPECT_TRUE(logHas("It's stopped. Do not run it again."));
}

}  // namespace
