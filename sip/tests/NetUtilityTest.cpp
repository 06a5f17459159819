#include "NetUtility.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
            had_ = true;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

std::int64_t wallSeconds() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return tv.tv_sec;
}

TEST(NetUtilityGetLocalTime, SubtractsTheStandardOffsetWestOfUtcWithoutDaylightSaving) {
    struct Case {
        const char* tz;
        std::int64_t eastOfUtc;  // standard time, daylight saving ignored
    };
    const Case cases[] = {{"UTC0", 0}, {"EST5EDT", -5 * 3600}, {"CET-1CEST", 3600}, {"<+0530>-5:30", 19800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        ScopedTimeZone tz(c.tz);
        const std::int64_t before = wallSeconds();
        std::int32_t seconds = 0;
        std::int32_t sub = -1;
        NetUtility_GetLocalTime(&seconds, &sub);
        const std::int64_t after = wallSeconds();
        const auto got = static_cast<std::int64_t>(static_cast<std::uint32_t>(seconds));
        EXPECT_GE(got, static_cast<std::int64_t>(static_cast<std::uint32_t>(before + c.eastOfUtc)));
        EXPECT_LE(got, static_cast<std::int64_t>(static_cast<std::uint32_t>(after + c.eastOfUtc)));
        EXPECT_GE(sub, 0);
        EXPECT_LE(sub, 976);
    }
}

TEST(NetUtilityGetLocalTime, NullPointersSkipThatValue) {
    std::int32_t sub = -1;
    NetUtility_GetLocalTime(nullptr, &sub);
    EXPECT_GE(sub, 0);
    std::int32_t seconds = 0;
    NetUtility_GetLocalTime(&seconds, nullptr);
    EXPECT_NE(seconds, 0);
    NetUtility_GetLocalTime(nullptr, nullptr);
}

}  // namespace

#include "SIPTestSupport.h"
#include "SplitFeed.h"

#include <filesystem>
#include <fstream>

namespace {

TEST(NetUtilityIsValidIP, DottedQuadsOnly) {
    struct Case {
        std::string text;
        int valid;
    };
    const Case cases[] = {
        {"192.168.1.1", 1}, {"010.001.000.001", 1},  {"255.255.255.255", 1}, {"0.0.0.0", 1},   {"256.1.1.1", 0},
        {"1.2.3.256", 0},   {"10.20.30", 0},         {"1.2.3.4.5", 0},       {"10..20.30", 0}, {"10.20.30.", 0},
        {".10.20.30", 0},   {"1234.1.1.1", 0},       {"a.2.3.4", 0},         {"1.2.3.4 ", 0},  {" 1.2.3.4", 0},
        {"1.2.3", 0},       {"100.100.100.1000", 0}, {"1.2.3.-4", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NetUtility_IsValidIP(c.text.data(), static_cast<int>(c.text.size())), c.valid);
    }
    // The length given bounds the text: no NUL is needed, none is read past.
    const char unterminated[] = {'1', '.', '2', '.', '3', '.', '4', '5'};
    EXPECT_EQ(NetUtility_IsValidIP(unterminated, 7), 1);
    siptest::LogLines log;
    EXPECT_EQ(NetUtility_IsValidIP(nullptr, 7), 0);
    EXPECT_TRUE(log.contains("[NetUtility_IsValidIP] Invalid arguments"));
}

TEST(NetUtilityClassifyIP, PrivatePublicLinkLocal) {
    struct Case {
        std::string text;
        int kind;
    };
    const Case cases[] = {
        {"172.31.200.1", 1}, {"172.16.0.1", 1},  {"172.32.0.1", 2},  {"172.15.255.255", 2}, {"10.1.2.3", 1},
        {"192.168.0.1", 1},  {"192.169.0.1", 2}, {"169.254.3.4", 3}, {"169.253.3.4", 2},    {"8.8.8.8", 2},
        {"0.0.0.0", 0},      {"0.0.0.1", 2},     {"300.1.1.1", 0},   {"camera", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NetUtility_ClassifyIP(c.text.data(), static_cast<int>(c.text.size())), c.kind);
    }
}

class ResolverConf : public ::testing::Test {
protected:
    void TearDown() override { NetUtility_SetResolverConfPath(nullptr); }

    void use(const std::string& content) {
        std::ofstream(path_, std::ios::binary) << content;
        NetUtility_SetResolverConfPath(path_.c_str());
    }

    std::string path_ =
        (std::filesystem::temp_directory_path() / ("sip-resolv-" + std::to_string(::getpid()) + ".conf")).string();

public:
    ~ResolverConf() override { std::filesystem::remove(path_); }
};

TEST_F(ResolverConf, TakesTheFirstTwoIPv4NameServers) {
    struct Case {
        const char* name;
        std::string content;
        int result;
        const char* primary;
        const char* secondary;
    };
    const Case cases[] = {
        {"one name server, then other lines", "nameserver 10.0.0.53\nsearch lan\noptions ndots:1\n", 0, "10.0.0.53",
         ""},
        {"a commented entry is skipped", "# nameserver 10.9.9.9\n; nameserver 10.9.9.8\nnameserver 10.0.0.53\n", 0,
         "10.0.0.53", ""},
        {"an entry behind 700 bytes of comments",
         std::string(10, ' ') + "\n" +
             [] {
                 std::string comments;
                 while (comments.size() < 700) {
                     comments += "# This file is managed by a network service; do not edit it by hand.\n";
                 }
                 return comments;
             }() +
             "nameserver 10.0.0.53\n",
         0, "10.0.0.53", ""},
        {"IPv6 then IPv4", "nameserver fe80::1%eth0\nnameserver 2001:db8::1\nnameserver 10.0.0.53\n", 0, "10.0.0.53",
         ""},
        {"three entries", "nameserver 10.0.0.1\nnameserver 10.0.0.2\nnameserver 10.0.0.3\n", 0, "10.0.0.1", "10.0.0.2"},
        {"last line without a line feed", "search lan\nnameserver 10.0.0.7", 0, "10.0.0.7", ""},
        {"blanks, tabs, CR LF and a trailing note", "  nameserver\t10.0.0.8 # office\r\n", 0, "10.0.0.8", ""},
        {"not the first word", "domain nameserver 10.0.0.9\n", -1, "", ""},
        {"a word that only begins with it", "nameservers 10.0.0.9\n", -1, "", ""},
        {"no value", "nameserver\n", -1, "", ""},
        {"empty file", "", -1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use(c.content);
        char primary[16] = "x";
        char secondary[16] = "y";
        EXPECT_EQ(NetUtility_GetDNSServer(primary, secondary), c.result);
        EXPECT_STREQ(primary, c.primary);
        EXPECT_STREQ(secondary, c.secondary);
    }
}

TEST_F(ResolverConf, OverLongValueIsRefusedWithALogLine) {
    siptest::LogLines log;
    use("nameserver 1234567890.1234567890\n");
    char primary[16];
    EXPECT_EQ(NetUtility_GetDNSServer(primary, nullptr), -1);
    EXPECT_TRUE(log.contains("[NetUtility_GetDNSServer]"));
    use("nameserver 1234567890.1234567890\nnameserver 10.0.0.5\n");
    EXPECT_EQ(NetUtility_GetDNSServer(primary, nullptr), 0);
    EXPECT_STREQ(primary, "10.0.0.5");
}

TEST_F(ResolverConf, MissingFileFails) {
    NetUtility_SetResolverConfPath("/nonexistent/sip-resolv.conf");
    char primary[16] = "x";
    char secondary[16] = "y";
    EXPECT_EQ(NetUtility_GetDNSServer(primary, secondary), -1);
    EXPECT_STREQ(primary, "");
    EXPECT_STREQ(secondary, "");
    siptest::LogLines log;
    int result = 5;
    EXPECT_EQ(NetUtility_IsValidDomainName("cam.test", &result), 0);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(log.contains("[NetUtility_IsValidDomainName] Get DNS server IP failed"));
    EXPECT_EQ(NetUtility_IsValidDomainName("", &result), 0);
    EXPECT_TRUE(log.contains("[NetUtility_IsValidDomainName] Invalid arguments"));
}

TEST(NetUtilitySetNonBlocking, AddsTheFlag) {
    EXPECT_EQ(NetUtility_SetNonBlocking(-1), -1);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(NetUtility_SetNonBlocking(fds[0]), 0);
    EXPECT_NE(::fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace

namespace {

// Replies as dnsmasq sends them, kept as the fuzz target's seeds.
TEST(NetUtilityParseDNSAnswer, ReadsRealReplies) {
    struct Case {
        const char* file;
        int result;
        std::uint32_t address;  // host order
    };
    const Case cases[] = {
        {"seed-a-record", 0, 0x7f00000a},
        {"seed-cname-chain", 0, 0x7f00000a},
        {"seed-name-error", NETUTILITY_DNS_NAME_ERROR, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto reply = siptest::readBytes(std::string("../fuzz/crashes/DNSAnswerFuzz/") + c.file);
        ASSERT_GE(reply.size(), 12u);
        std::uint32_t address = 0;
        EXPECT_EQ(NetUtility_ParseDNSAnswer(0x1234, reply.data(), static_cast<int>(reply.size()), &address), c.result);
        EXPECT_EQ(ntohl(address), c.address);
        // Another ID, or the QR bit clear, is not this query's answer.
        EXPECT_EQ(NetUtility_ParseDNSAnswer(0x1235, reply.data(), static_cast<int>(reply.size()), &address), -1);
        auto query = reply;
        query[2] &= 0x7f;
        EXPECT_EQ(NetUtility_ParseDNSAnswer(0x1234, query.data(), static_cast<int>(query.size()), &address), -1);
        // Every cut of a reply is refused or read inside its bounds.
        splitfeed::forEachPrefix(reply, [](std::span<const unsigned char> part, std::size_t cut) {
            std::uint32_t ignored = 0;
            const int result = NetUtility_ParseDNSAnswer(0x1234, part.data(), static_cast<int>(part.size()), &ignored);
            EXPECT_TRUE(result == -1 || result == NETUTILITY_DNS_NAME_ERROR) << "cut at " << cut;
        });
    }
}

}  // namespace
