// The composer and the challenge reader against a real Apache that asks for Basic or Digest
// credentials: the requests it composes must be accepted by a server we did not write.
#include "HTTPRequest.h"

#include "DepSysInfo.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using QNTR::Network::HTTP::Request;
using QNTR::Network::HTTP::t_httprequest_option;

constexpr char kApache[] = "/usr/sbin/apache2";
constexpr char kModules[] = "/usr/lib/apache2/modules";
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "wonder land";
constexpr char kRealm[] = "tidewell";

std::string hexDigest(const EVP_MD* md, const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, md, nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string sha1Base64(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
    unsigned char out[64] = {};
    EVP_EncodeBlock(out, digest, static_cast<int>(size));
    return reinterpret_cast<char*>(out);
}

bool writeFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary);
    file << content;
    file.close();
    return static_cast<bool>(file) && chmod(path.c_str(), 0644) == 0;
}

int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    close(fd);
    return ntohs(address.sin_port);
}

int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Apache on 127.0.0.1 with a free port: /basic/ asks for Basic, /digest/ for Digest (qop auth,
// listed after realm and nonce), /both/ offers Digest and Basic in one 401.
class ApachePeer {
public:
    ~ApachePeer() { stop(); }

    // Empty on success, else why the peer could not start.
    std::string start() {
        if (access(kApache, X_OK) != 0) {
            return std::string(kApache) + " is missing (Debian package apache2)";
        }
        char pattern[] = "/tmp/tidewell-apache-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return "no temporary directory";
        }
        dir_ = pattern;
        chmod(dir_.c_str(), 0755);  // the server's children run as nobody
        for (const char* sub : {"/htdocs", "/htdocs/basic", "/htdocs/digest", "/htdocs/both"}) {
            mkdir((dir_ + sub).c_str(), 0755);
        }
        port_ = freePort();
        const std::string userAndRealm = std::string(kUser) + ":" + kRealm;
        const std::string digestLine = userAndRealm + ":" + hexDigest(EVP_md5(), userAndRealm + ":" + kPassword);
        const std::string location =
            "  AuthName \"" + std::string(kRealm) + "\"\n  AuthUserFile \"" + dir_;
        std::ostringstream conf;
        conf << "ServerRoot \"" << dir_ << "\"\nServerName localhost\nListen 127.0.0.1:" << port_ << "\n"
             << "PidFile \"" << dir_ << "/httpd.pid\"\nErrorLog \"" << dir_ << "/error.log\"\nLogLevel warn\n"
             << "DefaultRuntimeDir \"" << dir_ << "\"\nUser nobody\nGroup nogroup\nKeepAlive Off\n";
        for (const char* module : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic",
                                   "auth_digest", "headers"}) {
            conf << "LoadModule " << module << "_module " << kModules << "/mod_" << module << ".so\n";
        }
        conf << "DocumentRoot \"" << dir_ << "/htdocs\"\n<Directory \"" << dir_ << "/htdocs\">\n  Require all granted\n"
             << "</Directory>\n"
             << "<Location \"/basic/\">\n  AuthType Basic\n" << location
             << "/basic.pw\"\n  Require valid-user\n</Location>\n"
             << "<Location \"/digest/\">\n  AuthType Digest\n  AuthDigestProvider file\n" << location
             << "/digest.pw\"\n  Require valid-user\n</Location>\n"
             << "<Location \"/both/\">\n  AuthType Digest\n  AuthDigestProvider file\n" << location
             << "/digest.pw\"\n  Require valid-user\n  Header always add WWW-Authenticate \"Basic realm=\\\"" << kRealm
             << "\\\"\"\n</Location>\n";
        if (port_ <= 0 || !writeFile(dir_ + "/httpd.conf", conf.str()) ||
            !writeFile(dir_ + "/digest.pw", digestLine + "\n") ||
            !writeFile(dir_ + "/basic.pw", std::string(kUser) + ":{SHA}" + sha1Base64(kPassword) + "\n") ||
            !writeFile(dir_ + "/htdocs/basic/ok.txt", "basic ok\n") ||
            !writeFile(dir_ + "/htdocs/digest/ok.txt", "digest ok\n") ||
            !writeFile(dir_ + "/htdocs/both/ok.txt", "both ok\n")) {
            return "cannot write the server's files";
        }
        const std::string confPath = dir_ + "/httpd.conf";
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // stops with the test
            execl(kApache, "apache2", "-f", confPath.c_str(), "-DFOREGROUND", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ < 0) {
            return "fork failed";
        }
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return "apache2 exited: " + readFile(dir_ + "/error.log");
            }
            const int fd = connectTo(port_);
            if (fd >= 0) {
                close(fd);
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "apache2 did not start listening: " + readFile(dir_ + "/error.log");
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
        if (!dir_.empty()) {
            std::system(("rm -rf '" + dir_ + "'").c_str());
            dir_.clear();
        }
    }

    // Sends the bytes on a new connection and returns everything until the server closes it.
    std::string exchange(std::span<const std::uint8_t> request) const {
        const int fd = connectTo(port_);
        if (fd < 0) {
            ADD_FAILURE() << "cannot connect to the peer";
            return {};
        }
        std::size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        std::string reply;
        char chunk[4096];
        ssize_t n;
        while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) {
            reply.append(chunk, static_cast<std::size_t>(n));
        }
        close(fd);
        return reply;
    }

    int port() const { return port_; }

private:
    static std::string readFile(const std::string& path) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::string dir_;
    int port_ = -1;
    pid_t pid_ = -1;
};

class HTTPRequestPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peer_ = new ApachePeer;
        startError_ = peer_->start();
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(startError_, "") << "the Apache peer is needed";
        ASSERT_EQ(request.setTarget("127.0.0.1", std::to_string(peer_->port()), kUser, kPassword), 0);
    }

    void begin(const std::string& path, bool post = false, const std::string& body = {}) {
        request.reset();
        t_httprequest_option options{};
        options.size = QNTR::Network::HTTP::kHTTPRequestOptionSize;
        options.flags[0] = 1;
        options.flags[2] = 1;
        ASSERT_EQ(request.setOptions(&options), 0);
        ASSERT_EQ(request.setBody(post, reinterpret_cast<const std::uint8_t*>(body.data()),
                                  static_cast<std::uint32_t>(body.size())),
                  0);
        ASSERT_EQ(request.setPath(path), 0);
    }
    std::string send() {
        const auto bytes = request.compose();
        EXPECT_FALSE(bytes.empty());
        return peer_->exchange(bytes);
    }
    static std::string status(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
    static std::string body(const std::string& reply) {
        const std::size_t end = reply.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : reply.substr(end + 4);
    }

    static ApachePeer* peer_;
    static std::string startError_;
    Request request;
};

ApachePeer* HTTPRequestPeerTest::peer_ = nullptr;
std::string HTTPRequestPeerTest::startError_;

TEST_F(HTTPRequestPeerTest, DigestChallengeAnsweredAndAccepted) {
    for (const std::string path : {"/digest/ok.txt", "/digest/ok.txt?channel=1&stream=0"}) {
        SCOPED_TRACE(path);
        begin(path);
        const std::string challenge = send();
        ASSERT_EQ(status(challenge), "HTTP/1.1 401 Unauthorized");
        std::string offered;
        ASSERT_EQ(DepSysInfo_FindValue(challenge, "WWW-Authenticate:", "\r\n", &offered, false, true, false), 1);
        EXPECT_NE(offered.find("qop=\"auth\""), std::string::npos) << "this server lists qop: " << offered;
        ASSERT_EQ(request.parseChallenge(challenge), 0);
        const std::string answered = send();
        EXPECT_EQ(status(answered), "HTTP/1.1 200 OK");
        EXPECT_EQ(body(answered), "digest ok\n");
    }
}

TEST_F(HTTPRequestPeerTest, DigestAnswerForAPost) {
    begin("/digest/ok.txt", true, "a=1");
    const std::string challenge = send();
    ASSERT_EQ(status(challenge), "HTTP/1.1 401 Unauthorized");
    ASSERT_EQ(request.parseChallenge(challenge), 0);
    // A static file takes no POST, but the server must get past the credentials to say so.
    const std::string answered = send();
    EXPECT_NE(status(answered), "HTTP/1.1 401 Unauthorized") << answered;
}

TEST_F(HTTPRequestPeerTest, BasicChallengeAnsweredAndAccepted) {
    begin("/basic/ok.txt");
    const std::string challenge = send();
    ASSERT_EQ(status(challenge), "HTTP/1.1 401 Unauthorized");
    ASSERT_EQ(request.parseChallenge(challenge), 0);
    const std::string answered = send();
    EXPECT_EQ(status(answered), "HTTP/1.1 200 OK");
    EXPECT_EQ(body(answered), "basic ok\n");
}

TEST_F(HTTPRequestPeerTest, DigestChosenWhenBasicIsOfferedToo) {
    begin("/both/ok.txt");
    const std::string challenge = send();
    ASSERT_EQ(status(challenge), "HTTP/1.1 401 Unauthorized");
    ASSERT_NE(challenge.find("WWW-Authenticate: Basic"), std::string::npos) << challenge;
    ASSERT_NE(challenge.find("WWW-Authenticate: Digest"), std::string::npos) << challenge;
    ASSERT_EQ(request.parseChallenge(challenge), 0);
    EXPECT_EQ(request.serverScheme(), QNTR::Network::HTTP::kHTTPAuthDigest);
    const std::string answered = send();
    EXPECT_EQ(status(answered), "HTTP/1.1 200 OK");
    EXPECT_EQ(body(answered), "both ok\n");
}

TEST_F(HTTPRequestPeerTest, WrongPasswordIsTriedOnce) {
    ASSERT_EQ(request.setTarget("127.0.0.1", std::to_string(peer_->port()), kUser, "not it"), 0);
    begin("/digest/ok.txt");
    ASSERT_EQ(request.parseChallenge(send()), 0);
    const std::string refused = send();
    EXPECT_EQ(status(refused), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(request.parseChallenge(refused), -1);
}

}  // namespace
