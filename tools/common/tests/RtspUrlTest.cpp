/*
 * Checks tools::parseRtspUrl against a table of URLs and at the limit of the host's length. Each
 * row of the table holds one URL with either the parts it must give or the error it must be
 * refused with, and a single loop parses the rows and compares them.
 */
#include "RtspUrl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Rows fill the members by position, so a new member belongs at the end; a row may stop early and
// keep the defaults for the rest.
struct Case {
    const char* name;
    const char* url;
    // Expected parts; host empty when the URL is refused (with `error`).
    std::string host;
    std::uint16_t port = tools::kDefaultRtspPort;
    std::string path = "/";
    // No value means the URL had no such part, while "" means it was there but empty: "admin@h"
    // expects no password, "admin:@h" an empty one.
    std::optional<std::string> user{};
    std::optional<std::string> password{};
    std::string error{};
};

TEST(RtspUrl, PartsOfAcceptedAndRefusedUrls) {
    const Case cases[] = {
        {"host only", "rtsp://camera", "camera"},
        {"port and path", "rtsp://127.0.0.1:8554/h264pcmu", "127.0.0.1", 8554, "/h264pcmu"},
        {"query kept in the path", "rtsp://h/live.sdp?channel=2&x=%41", "h", 554, "/live.sdp?channel=2&x=%41"},
        {"user without password", "rtsp://admin@h/p", "h", 554, "/p", "admin"},
        {"percent-encoded credentials", "rtsp://ad%3Amin:p%40ss%2Fw@h:10/p", "h", 10, "/p", "ad:min", "p@ss/w"},
        {"empty password", "rtsp://admin:@h/", "h", 554, "/", "admin", ""},
        {"'@' in the password", "rtsp://admin:a@b@h/", "h", 554, "/", "admin", "a@b"},
        {"IPv6 with port", "rtsp://[::1]:8554/x", "::1", 8554, "/x"},
        {"IPv6 without port", "rtsp://[fe80::1]/x", "fe80::1", 554, "/x"},
        {"highest port", "rtsp://h:65535", "h", 65535},
        {"other scheme", "http://h/", "", 554, "/", {}, {}, "the URL must start with rtsp://"},
        {"port 0", "rtsp://h:0/", "", 554, "/", {}, {}, "bad port in the URL"},
        {"port too large", "rtsp://h:65536/", "", 554, "/", {}, {}, "bad port in the URL"},
        {"port not a number", "rtsp://h:80a/", "", 554, "/", {}, {}, "bad port in the URL"},
        {"empty port", "rtsp://h:/", "", 554, "/", {}, {}, "bad port in the URL"},
        {"no host", "rtsp:///path", "", 554, "/", {}, {}, "no host (or a host longer than 255 characters) in the URL"},
        {"only credentials",
         "rtsp://u:p@/x",
         "",
         554,
         "/",
         {},
         {},
         "no host (or a host longer than 255 characters) in the URL"},
        {"cut percent escape", "rtsp://u:%4@h/", "", 554, "/", {}, {}, "bad percent-encoding in the URL's user part"},
        {"bad percent escape", "rtsp://%zz@h/", "", 554, "/", {}, {}, "bad percent-encoding in the URL's user part"},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure's message, as the checks below are shared by the whole
        // table.
        SCOPED_TRACE(c.name);
        std::string error;
        const std::optional<tools::RtspUrl> url = tools::parseRtspUrl(c.url, error);
        if (c.host.empty()) {
            EXPECT_FALSE(url.has_value());
            EXPECT_EQ(error, c.error);
            continue;
        }
        // Stops the whole test, later rows included, since the checks below dereference the
        // result.
        ASSERT_TRUE(url.has_value()) << error;
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->user, c.user);
        EXPECT_EQ(url->password, c.password);
    }
}

// 255 characters is the longest host accepted and 256 the first refused.
TEST(RtspUrl, HostLengthLimit) {
    std::string error;
    EXPECT_TRUE(tools::parseRtspUrl("rtsp://" + std::string(255, 'a') + "/", error).has_value());
    EXPECT_FALSE(tools::parseRtspUrl("rtsp://" + std::string(256, 'a') + "/", error).has_value());
}

}  // namespace
