/*
 * Exercises the usage log end to end: records go through the real Logger to a local UDP server
 * owned by the fixture, and the received hex is decrypted separately with OpenSSL and compared.
 * The Logger is one process-wide object, so the fixture points it at its own server before each
 * test and clears server and key afterwards. The second fixture drives the same path through
 * RemoteLogger, with its own configuration and application state. Tests that expect silence wait
 * for a short timeout without a datagram.
 */
#include "Logger.h"

#include "AppState.h"
#include "RemoteLogger.h"
#include "LogCapture.h"
#include "UsageLogOracle.h"
#include "platform/Config.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using usagelog::decryptWithOpenSSL;
using usagelog::jsonField;
using usagelog::kTestKey;
using usagelog::UsageLogServer;

// Collects the Logger's console lines for the length of a test.
class ConsoleCapture : public testsupport::LogCapture {
public:
    // Keeps just the lines printed under the "logger" tag, the one Logger.cpp uses for its console
    // output.
    std::vector<std::string> lines() const { return testsupport::LogCapture::lines("logger"); }
};

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { logger().setServer(inet_addr("127.0.0.1"), server_.port()).setKey(kTestKey); }
    // Without this reset the next user of the shared Logger would inherit a key and the port of a
    // server that no longer exists.
    void TearDown() override { logger().setServer(0, 0).setKey(""); }
    static Logger& logger() { return Logger::getInstance(); }

    UsageLogServer server_;
};

TEST_F(LoggerTest, ShortestRecordIsThirtyEightBytesAndNinetySixHexDigits) {
    ASSERT_EQ(logger().sendLog(1, "m", "x", nullptr), Logger::SendResult::sent);
    const auto datagram = server_.receive();
    ASSERT_TRUE(datagram);
    // 96 hex digits are 48 encrypted bytes, ten more than the 38 of the record.
    EXPECT_EQ(datagram->size(), 96u);
    EXPECT_EQ(datagram->find_first_not_of("0123456789ABCDEF"), std::string::npos);
    const std::string plain = decryptWithOpenSSL(*datagram);
    EXPECT_EQ(plain, R"({"level":1,"module":"m","message":"x"})");
    EXPECT_EQ(plain.size(), 38u);
}

// A record whose escaped text is exactly `length` bytes: the message is padded with letters.
std::string messageForRecordLength(std::size_t length) {
    // The frame is 37 bytes, so a length of 2047 gives 2010 letters. The length must be at least
    // 37, or the unsigned subtraction wraps.
    const std::size_t frame = std::string(R"({"level":1,"module":"m","message":""})").size();
    return std::string(length - frame, 'a');
}

// Checks both sides of the limit: 2047 bytes go out as 4096 hex digits, that is 2048 encrypted
// bytes, and 2048 bytes are refused before anything reaches the socket.
TEST_F(LoggerTest, LimitIsOnTheRecordLength) {
    const std::string fits = messageForRecordLength(Logger::kMaxRecordBytes);
    ASSERT_EQ(logger().sendLog(1, "m", fits.c_str(), nullptr), Logger::SendResult::sent);
    const auto datagram = server_.receive();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->size(), 4096u);
    EXPECT_EQ(decryptWithOpenSSL(*datagram).size(), Logger::kMaxRecordBytes);

    const std::string over = messageForRecordLength(Logger::kMaxRecordBytes + 1);
    EXPECT_EQ(logger().sendLog(1, "m", over.c_str(), nullptr), Logger::SendResult::tooLong);
    EXPECT_FALSE(server_.receive(std::chrono::milliseconds(300)));
}

TEST_F(LoggerTest, LimitCountsTheEscapedRecord) {
    // 2000 bytes as typed, but each quote becomes two bytes: over the limit once escaped.
    std::string message = messageForRecordLength(2000);
    // The replaced quotes add 100 bytes when escaped, so the record grows from 2000 to 2100, past
    // the limit of 2047.
    std::fill(message.begin(), message.begin() + 100, '"');
    EXPECT_EQ(logger().sendLog(1, "m", message.c_str(), nullptr), Logger::SendResult::tooLong);
    EXPECT_FALSE(server_.receive(std::chrono::milliseconds(300)));
}

TEST_F(LoggerTest, TextValuesAreEscapedIntoValidJSON) {
    struct Case {
        const char* name;
        std::string value;
        std::string asPythonDumps;
    };
    const std::vector<Case> cases = {
        {"quote and backslash", "Jo \"the\" \\admin", R"("Jo \"the\" \\admin")"},
        {"control characters", std::string("a\nb\tc\x01"), R"("a\nb\tc\u0001")"},
        {"plain UTF-8", "caf\xc3\xa9", R"("caf\u00e9")"},
        {"empty", "", R"("")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same text is sent as the message and as a %s argument, because the two are escaped
        // in different places. The number after it shows that the following argument is still read
        // correctly.
        ASSERT_EQ(logger().sendLog(1, "mobile app", c.value.c_str(), "\"userID\":\"%s\",\"n\":%d", c.value.c_str(), 7),
                  Logger::SendResult::sent);
        const auto datagram = server_.receive();
        ASSERT_TRUE(datagram);
        const std::string plain = decryptWithOpenSSL(*datagram);
        EXPECT_EQ(jsonField(plain, "userID"), c.asPythonDumps) << plain;
        EXPECT_EQ(jsonField(plain, "message"), c.asPythonDumps) << plain;
        EXPECT_EQ(jsonField(plain, "n"), "7");
    }
}

// One format mixes short integers, a double, a literal percent and text, so an argument read with
// the wrong type would shift or spoil the fields after it.
TEST_F(LoggerTest, PeerToPeerFormatsKeepTheirNumbers) {
    ASSERT_EQ(logger().sendLog(1, "P2PProxy", "Hole Punching",
                               "\"proxyType\":\"%s\",\"cameraID\":\"%s\",\"result\":\"%s\",\"portStep\":%hu,"
                               "\"peerPublicPort\":%hu,\"time\":%f,\"pct\":\"%d%%\",\"c\":\"%c\",\"cut\":\"%.2s\"",
                               "udt", "0123456789ABCDEF", "success", static_cast<unsigned short>(2),
                               static_cast<unsigned short>(40123), 1.5, 50, '"', "a\"bc"),
              Logger::SendResult::sent);
    const auto datagram = server_.receive();
    ASSERT_TRUE(datagram);
    const std::string plain = decryptWithOpenSSL(*datagram);
    EXPECT_EQ(jsonField(plain, "portStep"), "2");
    EXPECT_EQ(jsonField(plain, "peerPublicPort"), "40123");
    // %f writes 1.500000; reading the field back as a JSON number gives 1.5.
    EXPECT_EQ(jsonField(plain, "time"), "1.5");
    EXPECT_EQ(jsonField(plain, "pct"), "\"50%\"");
    EXPECT_EQ(jsonField(plain, "c"), R"("\"")");
    // The precision of 2 keeps a and the quote, which then escape to three characters. Escaping
    // first would have cut after the backslash and broken the string.
    EXPECT_EQ(jsonField(plain, "cut"), R"("a\"")") << "the precision cuts the text, not its escaping";
}

TEST_F(LoggerTest, NothingIsSentWithoutWhatARecordNeeds) {
    ConsoleCapture console;
    EXPECT_EQ(logger().sendLog(1, nullptr, "x", nullptr), Logger::SendResult::nullText);
    EXPECT_EQ(logger().sendLog(1, "m", nullptr, nullptr), Logger::SendResult::nullText);
    // The %n is refused while the record is being built, before an argument is read for it.
    const std::string writesThroughArgument = "\"n\":%n";  // not a literal: the compiler would refuse it
    int count = 0;
    EXPECT_EQ(logger().sendLog(1, "m", "x", writesThroughArgument.c_str(), &count), Logger::SendResult::formatFailed);

    // Clears the key that SetUp installed. The first record after this prints the warning and the
    // second stays silent.
    logger().setKey("");
    EXPECT_EQ(logger().sendLog(1, "m", "x", nullptr), Logger::SendResult::noKey);
    EXPECT_EQ(logger().sendLog(1, "m", "y", nullptr), Logger::SendResult::noKey);
    logger().setKey("0123");  // not 64 digits: no key either
    EXPECT_EQ(logger().sendLog(1, "m", "z", nullptr), Logger::SendResult::noKey);
    EXPECT_FALSE(server_.receive(std::chrono::milliseconds(300)));

    // One line for the missing key (not one per record), one for the unusable key.
    const auto lines = console.lines();
    // The three lines are the first warning, the complaint about "0123", and a second warning,
    // since each setKey call allows a new one.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[P6Logger::sendLog] no usage log key is configured; usage records are not sent");
    EXPECT_EQ(lines[1].rfind("[P6Logger::setKey] ", 0), 0u);
    // The rejected key text must not show up in the console output.
    for (const auto& line : lines)
        EXPECT_EQ(line.find("0123"), std::string::npos);

    // With a valid key back in place, the missing server is the only reason left to refuse the
    // record.
    logger().setKey(kTestKey).setServer(0, 0);
    EXPECT_EQ(logger().sendLog(1, "m", "x", nullptr), Logger::SendResult::noServer);
}

TEST_F(LoggerTest, ConcurrentRecordsEachDecryptWhole) {
    constexpr int kThreads = 4;
    constexpr int kEach = 10;
    std::vector<std::thread> threads;
    // The thread number is captured by value, because the loop variable changes while the threads
    // are running.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                Logger::getInstance().sendLog(1, "m", "x", "\"t\":%d,\"i\":%d", t, i);
        });
    for (auto& thread : threads)
        thread.join();
    // Counts the datagrams that decrypt to the expected beginning; rfind with position 0 is a
    // prefix test. A mode, key or buffer mixed between threads would spoil the plain text and
    // lower the count. The loop ends after 500 ms of silence, and all 40 records must have arrived
    // by then.
    int whole = 0;
    while (auto datagram = server_.receive(std::chrono::milliseconds(500)))
        whole += decryptWithOpenSSL(*datagram).rfind(R"({"level":1,"module":"m","message":"x","t":)", 0) == 0;
    EXPECT_EQ(whole, kThreads * kEach);
}

class RemoteLoggerTest : public LoggerTest {
protected:
    // Runs before SetUp, when the base class's server_ already exists, so its address can go into
    // the configuration. Each RemoteLogger built in a test then applies these settings to the
    // shared Logger.
    RemoteLoggerTest() {
        config_.set(platform::Config::kUsageLogServer, server_.server());
        config_.set(platform::Config::kUsageLogKey, kTestKey);
    }
    platform::Config config_;
    appcore::AppState state_;
};

TEST_F(RemoteLoggerTest, RollingRecordBeforeSignInCarriesTheDefaultUser) {
    RemoteLogger remote(config_, state_, Logger::getInstance());
    remote.logRollingStatus("eStatusOK", "eLAN", "0123456789ABCDEF");
    const auto datagram = server_.receive();
    ASSERT_TRUE(datagram);
    const std::string plain = decryptWithOpenSSL(*datagram);
    // Compares the whole record, so the order of the fields is fixed here as well as their values.
    EXPECT_EQ(plain, R"({"level":1,"module":"mobile app","message":"DeviceRolling","platform":"iOS",)"
                     R"("userID":"Orvisto","cameraID":"0123456789ABCDEF","rollingStatus":"eStatusOK",)"
                     R"("rollingType":"eLAN"})");
}

TEST_F(RemoteLoggerTest, PortalRecordCarriesTheSignedInUserEscaped) {
    RemoteLogger remote(config_, state_, Logger::getInstance());
    // Set after the RemoteLogger is built, which shows that the user is looked up at each call and
    // not kept from construction.
    state_.setCurrentUser("o\"brien\\@example.com");
    remote.logAPI("Login", "Check your e-mail to activate your account.", "");
    const auto datagram = server_.receive();
    ASSERT_TRUE(datagram);
    const std::string plain = decryptWithOpenSSL(*datagram);
    EXPECT_EQ(jsonField(plain, "userID"), R"("o\"brien\\@example.com")");
    EXPECT_EQ(jsonField(plain, "api"), R"("Login")");
    EXPECT_EQ(jsonField(plain, "message"), R"("PortalServer")");
    // An empty device ID still appears as a field with an empty string.
    EXPECT_EQ(jsonField(plain, "cameraID"), R"("")");
}

TEST_F(RemoteLoggerTest, ConfigurationWithoutKeySendsNothing) {
    config_.remove(platform::Config::kUsageLogKey);
    // Capture starts before construction, so the single line also proves that the constructor
    // clears the key silently; the line comes from the send.
    ConsoleCapture console;
    RemoteLogger remote(config_, state_, Logger::getInstance());
    remote.logAPI("Login", "x", "");
    EXPECT_FALSE(server_.receive(std::chrono::milliseconds(300)));
    EXPECT_EQ(console.lines().size(), 1u);
}

TEST_F(RemoteLoggerTest, UnusableServerAddressSendsNothing) {
    // Two texts lack a colon, one has port 0 and one a port above 65535. SetUp left a working
    // server in the Logger, so silence shows that the constructor overwrote it instead of keeping
    // the old address.
    for (const char* server : {"", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:70000"}) {
        SCOPED_TRACE(server);
        config_.set(platform::Config::kUsageLogServer, server);
        RemoteLogger remote(config_, state_, Logger::getInstance());
        remote.logAPI("Login", "x", "");
        EXPECT_FALSE(server_.receive(std::chrono::milliseconds(100)));
    }
}

}  // namespace
