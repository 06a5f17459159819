// The apache peer's CGI programs, reached with curl: each one is behind Digest over HTTP and
// HTTPS, hands back the query as apache gave it, and the echoing ones split an escaped query the
// way a real server does.
#include "testpeers/ApachePeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

using ::testing::HasSubstr;
using testpeers::ApachePeer;

struct CurlResult {
    int exitCode = -1;
    std::string output;  // headers, an empty line, then the body
};

// Runs curl with these arguments and returns what it wrote on stdout.
CurlResult curl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"curl", "--silent", "--show-error", "--include", "--max-time", "20"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    CurlResult result;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

// The body of the last reply in curl's --include output (a Digest exchange shows the 401 first).
std::string lastBody(const std::string& output) {
    const auto lastReply = output.rfind("HTTP/1.1 ");
    const auto blank = output.find("\r\n\r\n", lastReply == std::string::npos ? 0 : lastReply);
    return blank == std::string::npos ? std::string{} : output.substr(blank + 4);
}

class ApachePeerCgiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            peer_ = std::make_unique<ApachePeer>(testpeers::ApachePeerOptions{.password = "pa:ss w&rd"});
        } catch (const std::exception& e) {
            startError_ = e.what();
        }
    }
    static void TearDownTestSuite() { peer_.reset(); }
    void SetUp() override { ASSERT_TRUE(peer_) << "the Apache peer did not start: " << startError_; }

    static CurlResult get(bool tls, const std::string& target, std::vector<std::string> extra = {}) {
        const std::string url = tls ? "https://127.0.0.1:" + std::to_string(peer_->httpsPort()) + target
                                    : "http://127.0.0.1:" + std::to_string(peer_->httpPort()) + target;
        std::vector<std::string> arguments{"--cacert", peer_->certificatePath(), "--digest", "--user",
                                           peer_->options().user + ":" + peer_->options().password};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(url);
        return curl(arguments);
    }

    static inline std::unique_ptr<ApachePeer> peer_;
    static inline std::string startError_;
};

// Every script, over both ports: the answer, the query as handed over, and the log line that
// names the Digest user.
TEST_F(ApachePeerCgiTest, ScriptsAnswerBehindDigest) {
    struct Case {
        const char* script;
        const char* query;
        std::string body;
    };
    const Case cases[] = {
        {"/cgi-bin/viewer/getparam.cgi", "system_hostname&network_http_port", ApachePeer::getparamText()},
        {"/cgi-bin/admin/getparam.cgi", "", ApachePeer::getparamText()},
        {"/cgi-bin/sysinfo.cgi", "", ApachePeer::sysinfoText()},
        // One value holding '&', '=' and spaces, escaped: one pair reaches the script.
        {"/cgi-bin/admin/setparam.cgi", "system_hostname=Front%20Door%20%26%20Back%3D1",
         "system_hostname='Front Door & Back=1'\r\n"},
        // Unescaped, the same text is split by the server into two pairs.
        {"/cgi-bin/admin/setparam.cgi", "system_hostname=x&network_http_port=1",
         "system_hostname='x'\r\nnetwork_http_port='1'\r\n"},
        {"/cgi-bin/admin/setparam.cgi", "a+b=%27c%27&empty=&bare", "a b=''c''\r\nempty=''\r\nbare=''\r\n"},
        {"/cgi-bin/dido/setdo.cgi", "do1=1&do2=0", "do1='1'\r\ndo2='0'\r\n"},
    };
    for (const bool tls : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(tls ? "HTTPS " : "HTTP ") + c.script + "?" + c.query);
            const std::size_t logged = peer_->cgiLog().size();
            const std::string target = std::string(c.script) + (*c.query ? "?" : "") + c.query;
            const CurlResult r = get(tls, target);
            ASSERT_EQ(r.exitCode, 0) << r.output;
            EXPECT_THAT(r.output, HasSubstr("HTTP/1.1 401"));
            EXPECT_THAT(r.output, HasSubstr("HTTP/1.1 200"));
            EXPECT_THAT(r.output, HasSubstr(std::string("X-Query-String: ") + c.query + "\r\n"));
            EXPECT_EQ(lastBody(r.output), c.body);
            const std::vector<std::string> log = peer_->cgiLog();
            ASSERT_EQ(log.size(), logged + 1);
            EXPECT_EQ(log.back(), std::string("GET ") + c.script + " Digest alice " + c.query);
        }
    }
}

// A form body posted to an echoing script is decoded after the query.
TEST_F(ApachePeerCgiTest, PostedFormFollowsTheQuery) {
    const CurlResult r = get(true, "/cgi-bin/dido/setdo.cgi?do1=1", {"--data", "do2=0&note=a%26b"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(lastBody(r.output), "do1='1'\r\ndo2='0'\r\nnote='a&b'\r\n");
    EXPECT_EQ(peer_->cgiLog().back(), "POST /cgi-bin/dido/setdo.cgi Digest alice do1=1");
}

// Without credentials, or with the wrong ones, no script runs.
TEST_F(ApachePeerCgiTest, NoScriptRunsWithoutTheRightCredentials) {
    const std::size_t logged = peer_->cgiLog().size();
    const std::string url = "http://127.0.0.1:" + std::to_string(peer_->httpPort()) + "/cgi-bin/admin/setparam.cgi?a=1";
    CurlResult r = curl({url});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("HTTP/1.1 401"));
    r = curl({"--digest", "--user", "alice:not it", url});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(r.output, ::testing::Not(HasSubstr("HTTP/1.1 200")));
    EXPECT_EQ(peer_->cgiLog().size(), logged);
}

}  // namespace
