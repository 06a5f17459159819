/*
 * Checks a cookie jar from three sides: which cookies a URL gets, how Set-Cookie text becomes
 * cookies, and what survives in the jar's file. Most file tests follow one path: a jar is filled
 * and destroyed, then a second jar on the same file shows what was really stored. Cookies with an
 * expiry are written to the file, while those without one live only as long as the jar. The jar is
 * also used from several threads at once, so its calls must be able to overlap.
 */
#include "platform/CookieStorage.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// The jar's own lines.
class LogCapture : public testsupport::LogCapture {
public:
    // Narrows the captured log to one category, so the count of lines is not upset by what other
    // code logs.
    std::vector<std::string> lines() const { return testsupport::LogCapture::lines("cookies"); }
};

class CookieStorageTest : public ::testing::Test {
protected:
    CookieStorageTest() {
        // Process id and test name together keep test programs running side by side out of each
        // other's files. Anything left by an earlier run with the same id is removed first.
        dir_ =
            std::filesystem::temp_directory_path() / ("cookies-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~CookieStorageTest() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path file() const { return dir_ / "cookies.txt"; }

    // No expiry is set, so this is a session cookie until a test gives it one.
    static HTTPCookie cookie(std::string name, std::string value, std::string domain = "127.0.0.1") {
        HTTPCookie c;
        c.name = std::move(name);
        c.value = std::move(value);
        c.domain = std::move(domain);
        return c;
    }
    static std::chrono::system_clock::time_point inDays(int days) {
        // Cut to whole milliseconds so that a cookie read back from the file can be compared for
        // exact equality.
        return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() +
                                                                       std::chrono::hours(24 * days));
    }

    std::filesystem::path dir_;
};

TEST_F(CookieStorageTest, GivesCookiesByDomainPathAndScheme) {
    CookieStorage jar;
    auto secure = cookie("sid", "s1");
    secure.secure = true;
    secure.httpOnly = true;
    ASSERT_TRUE(jar.setCookie(secure));
    // Its path keeps it from the bare host address below, while sid, with the default path, goes
    // to both.
    auto scoped = cookie("deep", "d1");
    scoped.path = "/service";
    ASSERT_TRUE(jar.setCookie(scoped));
    ASSERT_TRUE(jar.setCookie(cookie("other", "o1", "127.0.0.2")));

    struct Case {
        const char* url;
        std::vector<std::string> names;
    };
    // The port plays no part in the match. Text that is no URL, and schemes other than http and
    // https, get an empty list rather than an error.
    const std::vector<Case> cases = {
        {"https://127.0.0.1:8443/service", {"deep", "sid"}},
        {"https://127.0.0.1:8443", {"sid"}},
        {"http://127.0.0.1:8443/service", {"deep"}},  // Secure goes over https only
        {"https://127.0.0.2/", {"other"}},
        {"https://127.0.0.3/", {}},
        {"not a url", {}},
        {"ftp://127.0.0.1/", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::vector<std::string> names;
        for (const auto& found : jar.cookiesForURL(c.url))
            names.push_back(found.name);
        // Sorted because the jar's own order is not what is being checked.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
    }
    EXPECT_EQ(jar.cookieHeaderForURL("https://127.0.0.2/x"), "other=o1");
}

TEST_F(CookieStorageTest, SetCookieHeaderKeepsEveryAttribute) {
    CookieStorage jar;
    // One string carries two Set-Cookie headers, split at the newline. The second has no Path, so
    // it takes its default from the request: /service gives /, and the lookup at the root finds
    // both cookies.
    ASSERT_TRUE(
        jar.setCookiesFromHeader("connect.sid=s%3Aabc.def; Path=/; Secure; HttpOnly; SameSite=Strict\n"
                                 "theme=dark; Max-Age=3600",
                                 "https://127.0.0.1:8443/service"));
    const auto cookies = jar.cookiesForURL("https://127.0.0.1:8443/");
    ASSERT_EQ(cookies.size(), 2u);
    const auto& sid = cookies[0].name == "connect.sid" ? cookies[0] : cookies[1];
    const auto& theme = cookies[0].name == "connect.sid" ? cookies[1] : cookies[0];
    // The value is kept as sent, with %3A left undecoded.
    EXPECT_EQ(sid.value, "s%3Aabc.def");
    EXPECT_TRUE(sid.secure);
    EXPECT_TRUE(sid.httpOnly);
    EXPECT_EQ(sid.sameSite, "Strict");
    EXPECT_EQ(sid.domain, "127.0.0.1");
    EXPECT_FALSE(sid.expires);
    ASSERT_TRUE(theme.expires);
    // The lifetime is counted from the moment of the call, hence the tolerance of a minute.
    EXPECT_NEAR(std::chrono::duration<double>(*theme.expires - std::chrono::system_clock::now()).count(), 3600, 60);
    // The header names no domain and the URL has no host to supply one, so there is nothing to
    // file the cookie under.
    EXPECT_FALSE(jar.setCookiesFromHeader("a=b", "relative/path"));
}

TEST_F(CookieStorageTest, ReplacesBySameIdentityAndDropsExpired) {
    CookieStorage jar;
    jar.setCookie(cookie("a", "1"));
    jar.setCookie(cookie("a", "2"));
    // Same name, domain and path make it the same cookie, so the second call replaces the value
    // instead of adding an entry.
    ASSERT_EQ(jar.cookies().size(), 1u);
    EXPECT_EQ(jar.cookies()[0].value, "2");

    auto gone = cookie("a", "3");
    gone.expires = inDays(-1);
    jar.setCookie(gone);  // an expired cookie deletes the one it names
    EXPECT_TRUE(jar.cookies().empty());

    EXPECT_FALSE(jar.setCookie(cookie("", "x")));
    EXPECT_FALSE(jar.setCookie(cookie("x", "y", "")));

    jar.setCookie(cookie("b", "1"));
    jar.setCookie(cookie("c", "1", "127.0.0.9"));
    jar.deleteAll();
    EXPECT_TRUE(jar.cookies().empty());
}

TEST_F(CookieStorageTest, PersistentCookiesSurviveAndSessionCookiesDoNot) {
    // Tab and newline are the separators of the jar's file, so this value comes back whole only if
    // it is encoded there.
    auto kept = cookie("connect.sid", "value with\ttab and\nnewline");
    kept.expires = inDays(365);
    kept.secure = true;
    kept.httpOnly = true;
    kept.path = "/";
    {
        CookieStorage jar(file());
        jar.setCookie(kept);
        jar.setCookie(cookie("session", "only"));
    }
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // Session ids are credentials: the file must be readable and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    CookieStorage again(file());
    const auto cookies = again.cookies();
    ASSERT_EQ(cookies.size(), 1u);
    // Compares the whole cookie, expiry included; the session cookie set beside it is not in the
    // file.
    EXPECT_EQ(cookies[0], kept);

    // Deleting everything leaves a file that gives nothing back.
    again.deleteAll();
    EXPECT_TRUE(CookieStorage(file()).cookies().empty());
    // No temporary file is left beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_))
        ++files;
    // The one entry is the jar's own file, which stays in place when it has no cookies.
    EXPECT_EQ(files, 1u);
}

TEST_F(CookieStorageTest, UnreadableFileStartsEmptyWithOneLogLine) {
    struct Case {
        const char* name;
        std::string content;
        std::size_t cookiesLeft;
    };
    auto live = cookie("good", "1");
    live.expires = inDays(10);
    {
        CookieStorage jar(file());
        jar.setCookie(live);
    }
    std::ifstream in(file());
    // A file the jar wrote itself, holding one cookie. The last two cases add a single damaged
    // line to it, so one cookie must be left: a bad line costs only itself.
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<Case> cases = {
        {"not a jar file", "\x89PNG garbage\n", 0},
        {"empty file", "", 0},
        {"one damaged line among good ones", good + "127.0.0.1\t/\tsoon\t1\t1\t\tbmFtZQ==\tdmFs\n", 1},
        {"bad base64", good + "127.0.0.1\t/\t1\t1\t1\t\t***\tdmFs\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(file(), std::ios::binary | std::ios::trunc);
            out << c.content;
        }
        LogCapture log;
        CookieStorage jar(file());
        EXPECT_EQ(jar.cookies().size(), c.cookiesLeft);
        // An empty file is reported too, and one damaged line gives one log line, not one for each
        // field.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].find("1\n"), std::string::npos);
        // The next change writes a sound file again.
        jar.setCookie(live);
        // One cookie in all four cases: it is added to the jars that started empty, and replaces
        // its equal in the two that kept it.
        EXPECT_EQ(CookieStorage(file()).cookies().size(), 1u);
    }
}

TEST_F(CookieStorageTest, NetworkAndMainThreadsShareTheJar) {
    CookieStorage jar(file());
    std::vector<std::thread> threads;
    // Each thread rewrites its own two names 50 times, one with an expiry and one without, and
    // reads in between.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&jar, t] {
            for (int i = 0; i < 50; ++i) {
                auto c = cookie("c" + std::to_string(t), std::to_string(i));
                c.expires = inDays(1);
                jar.setCookie(c);
                jar.cookiesForURL("https://127.0.0.1/");
                jar.setCookiesFromHeader("h" + std::to_string(t) + "=" + std::to_string(i), "http://127.0.0.1/");
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Four threads with two names each make 8 cookies in memory. Only the 4 with an expiry reach
    // the file.
    EXPECT_EQ(jar.cookies().size(), 8u);
    EXPECT_EQ(CookieStorage(file()).cookies().size(), 4u);
}

// "Never expires" as servers say it (the year 9999), and a file's expiry past any calendar, are
// held at the latest time the clock can count: the cookie lasts, and nothing overflows.
TEST_F(CookieStorageTest, ExpiriesPastTheClocksRangeAreHeldAtItsEnd) {
    // A 64-bit clock counting nanoseconds from 1970 ends in 2262, so 200 years ahead still lies
    // below that end. An expiry that had overflowed would fall in the past and fail the
    // comparison.
    const auto farAhead = std::chrono::system_clock::now() + std::chrono::hours(24 * 365 * 200);
    {
        CookieStorage jar(file());
        ASSERT_TRUE(
            jar.setCookiesFromHeader("keep=1; Path=/; Expires=Fri, 31 Dec 9999 23:59:59 GMT", "http://127.0.0.1/"));
        const auto cookies = jar.cookies();
        ASSERT_EQ(cookies.size(), 1u);
        ASSERT_TRUE(cookies[0].expires);
        EXPECT_GT(*cookies[0].expires, farAhead);
    }
    // The held value must also pass through writing and reading without overflowing.
    const auto reread = CookieStorage(file()).cookies();
    ASSERT_EQ(reread.size(), 1u);
    ASSERT_TRUE(reread[0].expires);
    EXPECT_GT(*reread[0].expires, farAhead);

    {
        // Written by hand, so the reader meets the huge number itself instead of one the header
        // parser has already held back.
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out << "# cookie jar v1\n127.0.0.1\t/\t41024448004000000\t0\t0\t\tZmFy\tMQ==\n";
    }
    const auto fromFile = CookieStorage(file()).cookies();
    ASSERT_EQ(fromFile.size(), 1u);
    EXPECT_EQ(fromFile[0].name, "far");
    ASSERT_TRUE(fromFile[0].expires);
    EXPECT_GT(*fromFile[0].expires, farAhead);
}

// A reply's cookie whose path or domain holds a control character is refused: a tab there would
// break the cookie's line of the file, and the cookie would be gone after a restart.
TEST_F(CookieStorageTest, ReplyCookiesWithControlCharactersInPathOrDomainAreRefused) {
    {
        CookieStorage jar(file());
        // True although two of the three lines are refused: one accepted cookie is enough.
        ASSERT_TRUE(
            jar.setCookiesFromHeader("tab=1; Path=/a\tb; Max-Age=3600\n"
                                     "cr=1; Path=/a\rb; Max-Age=3600\n"
                                     "kept=1; Path=/a; Max-Age=3600",
                                     "http://127.0.0.1/a/b"));
        const auto cookies = jar.cookies();
        ASSERT_EQ(cookies.size(), 1u);
        EXPECT_EQ(cookies[0].name, "kept");
    }
    // The second jar shows that the file was not damaged by the refused lines.
    const auto reread = CookieStorage(file()).cookies();
    ASSERT_EQ(reread.size(), 1u);
    EXPECT_EQ(reread[0].name, "kept");
}

}  // namespace
}  // namespace platform
