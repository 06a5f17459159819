// The RTSP test peer checked with a plain socket client: what it answers, what it streams,
// its authentication modes, and that it starts, fails and stops as the harness promises.
#include "testpeers/CgiCamera.h"
#include "testpeers/PlaybackRtsp.h"
#include "testpeers/RtspServer.h"
#include "testpeers/RtspServerSuite.h"
#include "testpeers/TavuServer.h"

#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <stdexcept>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

namespace {

using ::testing::HasSubstr;
using testpeers::PeerError;
using testpeers::RtspAuth;
using testpeers::RtspServer;
using testpeers::RtspServerOptions;
using namespace std::chrono_literals;

// Only a hang bound: the server prepares a mount's encoders on its first DESCRIBE, which takes
// many seconds on a loaded machine.
constexpr auto kIoTimeout = 90s;
// Compared with everything buffered while the blank line that ends a header is still missing, so a
// peer that sends endless text ends in an error instead of growing the buffer.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// Bounds an RTSP body by its announced length, before it is read, and also what
// TlsConnection::readUntil gathers.
constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
constexpr const char* kRealm = "GStreamer RTSP Server";

// The four-iterator form of std::equal gives false for different lengths, so a prefix does not
// count as equal. The casts matter because tolower is undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// One parsed reply. Headers keep their order of arrival and their repeats, since a 401 may carry
// several WWW-Authenticate lines whose order the authentication test checks.
struct Reply {
    int status = 0;
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::vector<std::string> values(std::string_view name) const {
        std::vector<std::string> out;
        for (const auto& [key, value] : headers)
            if (equalsIgnoringCase(key, name))
                out.push_back(value);
        return out;
    }
    // Gives the first header of that name. A missing header and an empty one both give an empty
    // string, and readReply takes that as "no body" for Content-Length.
    std::string value(std::string_view name) const {
        const auto all = values(name);
        return all.empty() ? std::string() : all.front();
    }
};

// One '$' frame without its four framing bytes: the payload is a whole RTP or RTCP packet, and the
// channel tells which, by the numbers agreed in SETUP.
struct InterleavedFrame {
    int channel = 0;
    std::string payload;
};

// Just enough of an RTSP client over a blocking POSIX socket to look at the peer: requests
// with CSeq, replies read by Content-Length, and '$'-framed data after PLAY. Every read is
// bounded in size and time; a fault throws std::runtime_error (a test failure).
class RtspConnection {
public:
    // Connects to loopback at once. The destructor does not run when a constructor throws, so the
    // failing path closes the socket itself.
    explicit RtspConnection(std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            // close() may change errno, so the reason for the failed connect is kept first. The
            // text made from it also matters to connectionRefused, which searches it.
            const int error = errno;
            close(fd_);
            throw std::runtime_error("connect to port " + std::to_string(port) + ": " + std::strerror(error));
        }
    }
    ~RtspConnection() { close(fd_); }
    RtspConnection(const RtspConnection&) = delete;
    RtspConnection& operator=(const RtspConnection&) = delete;

    // Sends one request and waits for its reply, so only one is outstanding at a time. Header
    // lines are given without their line ends. Media frames that arrive before the reply are
    // dropped, so a picture read after a request made during play may begin in its middle.
    Reply request(std::string_view method, std::string_view url, const std::vector<std::string>& headers = {}) {
        std::string text = std::string(method) + " " + std::string(url) + " RTSP/1.0\r\n";
        text += "CSeq: " + std::to_string(++cseq_) + "\r\n";
        text += "User-Agent: tidewell-peer-test\r\n";
        for (const auto& header : headers)
            text += header + "\r\n";
        text += "\r\n";
        sendAll(text);
        Reply reply = readReply();
        // A reply left over from an earlier request would shift all later ones by one. The
        // comparison shows this at the first wrong reply.
        if (reply.value("CSeq") != std::to_string(cseq_))
            throw std::runtime_error("reply CSeq \"" + reply.value("CSeq") + "\" to request " + std::to_string(cseq_));
        return reply;
    }

    // An interleaved frame of the client's own, such as a receiver report on channel 1.
    void sendInterleaved(std::uint8_t channel, std::string_view payload) {
        // The length goes out as two bytes, high byte first: 26 bytes of payload give 0x00 0x1a.
        // It has 16 bits, so a payload must not exceed 65535 bytes.
        std::string frame{'$', static_cast<char>(channel), static_cast<char>(payload.size() >> 8),
                          static_cast<char>(payload.size() & 0xff)};
        sendAll(frame.append(payload));
    }

    // Takes one frame off the front of buffer_, reading more only while it is incomplete. What
    // follows the frame stays for the next call. The bytes 24 00 05 78 in hex announce channel 0
    // and 0x0578 = 1400 bytes, so 1404 bytes are removed.
    InterleavedFrame readFrame() {
        while (buffer_.size() < 4)
            fill();
        // The buffer must stand at a frame boundary. An RTSP reply at this place, or a miscounted
        // frame before it, ends here.
        if (buffer_[0] != '$')
            throw std::runtime_error("expected a '$' frame, got byte " + std::to_string(static_cast<int>(buffer_[0])));
        // Where char is signed, a length byte of 0x80 or more would be negative, so each is made
        // unsigned before it is shifted or combined.
        const std::size_t length = static_cast<std::uint8_t>(buffer_[2]) << 8 | static_cast<std::uint8_t>(buffer_[3]);
        while (buffer_.size() < 4 + length)
            fill();
        InterleavedFrame frame{static_cast<std::uint8_t>(buffer_[1]), buffer_.substr(4, length)};
        buffer_.erase(0, 4 + length);
        return frame;
    }

private:
    void sendAll(std::string_view data) {
        while (!data.empty()) {
            // send may take only a part, hence the loop over what remains. MSG_NOSIGNAL makes a
            // closed connection an EPIPE error here; without it SIGPIPE would end the whole test
            // program.
            const ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error(std::string("send: ") + std::strerror(errno));
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Appends whatever one recv gives, which may be part of a reply or several frames, so callers
    // loop until they have enough. The time limit covers each wait anew, not a whole reply.
    void fill() {
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kIoTimeout).count()));
        if (ready == 0)
            throw std::runtime_error("no data from the peer within " + std::to_string(kIoTimeout.count()) + " s");
        char chunk[8192];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        // A return of 0 is an orderly close. It has to be an error, because a caller that asked
        // for more would otherwise loop on a connection that gives nothing.
        if (n == 0)
            throw std::runtime_error("the peer closed the connection");
        if (n < 0)
            throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }

    // Reads one reply in three steps, the header up to its blank line, the header lines, then the
    // body by Content-Length. Bytes beyond the body stay in buffer_, where the first media frames
    // after PLAY often already wait.
    Reply readReply() {
        std::size_t end;
        for (;;) {
            // Frames must go before the search for the blank line, since media bytes may hold CR
            // LF CR LF by chance. The loop runs again after each fill, because new bytes may begin
            // with another frame.
            while (!buffer_.empty() && buffer_[0] == '$')  // data that came before the reply
                readFrame();
            end = buffer_.find("\r\n\r\n");
            if (end != std::string::npos)
                break;
            if (buffer_.size() > kMaxHeaderBytes)
                throw std::runtime_error("reply header longer than 64 KiB");
            fill();
        }
        // The cut leaves out the blank line and also the line end of the last header, and the
        // erase of end + 4 puts the body at the front of the buffer.
        const std::string head = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);

        Reply reply;
        std::size_t lineEnd = head.find("\r\n");
        reply.statusLine = head.substr(0, lineEnd);
        // "RTSP/1.0 " is 9 characters and the code 3 more, so 12 are needed before substr(9, 3)
        // can take "200" out of "RTSP/1.0 200 OK".
        if (!reply.statusLine.starts_with("RTSP/1.0 ") || reply.statusLine.size() < 12)
            throw std::runtime_error("not an RTSP status line: " + reply.statusLine);
        reply.status = std::stoi(reply.statusLine.substr(9, 3));
        // lineEnd is the end of the line just handled. The last header has no line end left in
        // head, so find gives npos, the line runs to the end of the text and the loop stops. A
        // reply with a status line only skips the loop.
        while (lineEnd != std::string::npos) {
            const std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line =
                head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const auto colon = line.find(':');
            if (colon == std::string::npos)
                throw std::runtime_error("header line without ':': " + line);
            std::string value = line.substr(colon + 1);
            // For a value of spaces only, find_first_not_of gives npos. The minimum limits the
            // erase to the whole value, which leaves it empty.
            value.erase(0, std::min(value.size(), value.find_first_not_of(' ')));
            reply.headers.emplace_back(line.substr(0, colon), value);
        }
        const std::string length = reply.value("Content-Length");
        if (!length.empty()) {
            // Digits only, and at most seven of them, so stoul can neither throw nor overflow, and
            // a sign such as in "-1" is refused. Seven digits are enough for the limit below,
            // 1048576.
            if (length.size() > 7 || length.find_first_not_of("0123456789") != std::string::npos)
                throw std::runtime_error("bad Content-Length: " + length);
            const std::size_t size = std::stoul(length);
            if (size > kMaxBodyBytes)
                throw std::runtime_error("body larger than 1 MiB");
            while (buffer_.size() < size)
                fill();
            reply.body = buffer_.substr(0, size);
            buffer_.erase(0, size);
        }
        return reply;
    }

    int fd_ = -1;
    int cseq_ = 0;
    // Bytes received and not yet consumed. Between calls it starts at the beginning of a reply or
    // a frame; both readers depend on this and leave it so.
    std::string buffer_;
};

// Splits at LF and drops one CR before it, so "a\r\nb" gives "a" and "b". A last line without a
// line end counts, while a final line end adds no empty line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

// Lower-case hex is required, not a matter of taste: the Digest computation hashes this text
// again, so upper-case digits would give another response.
std::string md5Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("EVP_Digest(MD5) failed");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string basicAuthorization(const std::string& user, const std::string& password) {
    const std::string plain = user + ":" + password;
    // EVP_EncodeBlock writes 4 characters for each 3 bytes begun and then a NUL, for which the
    // extra byte is there. "admin:wrong" has 11 bytes, giving 16 characters and a buffer of 17.
    // Its return value leaves the NUL out, and the resize cuts it off.
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                  reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    encoded.resize(static_cast<std::size_t>(n));
    return "Authorization: Basic " + encoded;
}

// Takes the text between the quotes after name=, so nonce="ab12" gives ab12. A missing parameter
// or closing quote gives an empty string. Backslash escapes are not interpreted.
std::string quotedParameter(const std::string& challenge, const std::string& name) {
    const std::string key = name + "=\"";
    const auto start = challenge.find(key);
    if (start == std::string::npos)
        return {};
    const auto end = challenge.find('"', start + key.size());
    return end == std::string::npos ? std::string() : challenge.substr(start + key.size(), end - start - key.size());
}

// RFC 2069 form, the one the peer's challenge asks for (no qop).
std::string digestAuthorization(const Reply& challengeReply, const std::string& user, const std::string& password,
                                const std::string& method, const std::string& uri) {
    std::string challenge;
    // In the mode with both schemes a 401 carries a Basic challenge too, so the headers are
    // searched by scheme. If several Digest ones came, the last would be used.
    for (const auto& value : challengeReply.values("WWW-Authenticate"))
        if (value.starts_with("Digest "))
            challenge = value;
    if (challenge.empty())
        throw std::runtime_error("no Digest challenge in the 401");
    const std::string realm = quotedParameter(challenge, "realm");
    const std::string nonce = quotedParameter(challenge, "nonce");
    // The two inner hashes cover user, realm and password, and method and URI; the nonce joins
    // them. Method and URI must be those of the request that carries the header, or even the right
    // password is refused.
    const std::string response =
        md5Hex(md5Hex(user + ":" + realm + ":" + password) + ":" + nonce + ":" + md5Hex(method + ":" + uri));
    return "Authorization: Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" +
           uri + "\", response=\"" + response + "\"";
}

// Returns false only after a test that failed at or past the deadline, so a condition that becomes
// true during the last sleep still counts.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// --- what the peer answers -------------------------------------------------------------

class RtspPeer : public testpeers::RtspServerSuite {};

TEST_F(RtspPeer, AnswersOptionsThenDescribeForH264) {
    RtspConnection connection(server().port());
    const std::string url = server().url("/h264");

    const Reply options = connection.request("OPTIONS", url);
    EXPECT_EQ(options.statusLine, "RTSP/1.0 200 OK");
    EXPECT_THAT(options.value("Public"), HasSubstr("DESCRIBE"));

    const Reply describe = connection.request("DESCRIBE", url, {"Accept: application/sdp"});
    EXPECT_EQ(describe.statusLine, "RTSP/1.0 200 OK");
    // The trailing slash matters to the later tests, which append "stream=0" directly to
    // Content-Base to name the track for SETUP.
    EXPECT_EQ(describe.value("Content-Base"), url + "/");
    EXPECT_EQ(describe.value("Content-Type"), "application/sdp");
    EXPECT_THAT(describe.body, HasSubstr("m=video"));
    EXPECT_THAT(describe.body, HasSubstr("a=rtpmap:96 H264/90000"));
}

TEST_F(RtspPeer, DescribesEveryMountWithItsMediaLines) {
    struct Case {
        const char* mount;
        std::vector<std::string> sdpLines;
    };
    const std::vector<std::string> h264 = {"m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000"};
    // The first list comes by value, so the copy grows and the shared h264 list stays as it is for
    // the other rows.
    const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::string> aac = {"m=audio 0 RTP/AVP 97", "a=rtpmap:97 MPEG4-GENERIC/16000/1"};
    const std::vector<std::string> pcmu = {"m=audio 0 RTP/AVP 0", "a=rtpmap:0 PCMU/8000"};
    const Case cases[] = {
        {"/h264", h264},
        {"/h264slices", h264},
        {"/h265", {"m=video 0 RTP/AVP 96", "a=rtpmap:96 H265/90000"}},
        {"/jpeg", {"m=video 0 RTP/AVP 26", "a=rtpmap:26 JPEG/90000"}},
        {"/mpeg4", {"m=video 0 RTP/AVP 96", "a=rtpmap:96 MP4V-ES/90000"}},
        {"/aac", aac},
        {"/pcmu", pcmu},
        {"/pcma", {"m=audio 0 RTP/AVP 8", "a=rtpmap:8 PCMA/8000"}},
        {"/amr", {"m=audio 0 RTP/AVP 98", "a=rtpmap:98 AMR/8000/1"}},
        {"/g726", {"m=audio 0 RTP/AVP 99", "a=rtpmap:99 G726-32/8000"}},
        {"/h264pcmu", with(h264, pcmu)},
        {"/h264aac", with(h264, aac)},
    };
    // One connection serves all the mounts, so the test also shows that the peer goes on answering
    // after each DESCRIBE, and finally after a 404.
    RtspConnection connection(server().port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mount);
        const Reply describe = connection.request("DESCRIBE", server().url(c.mount), {"Accept: application/sdp"});
        ASSERT_EQ(describe.status, 200) << describe.statusLine;
        const auto sdp = lines(describe.body);
        for (const auto& line : c.sdpLines)
            EXPECT_THAT(sdp, ::testing::Contains(line)) << describe.body;
        const auto mediaLines =
            std::count_if(sdp.begin(), sdp.end(), [](const std::string& l) { return l.starts_with("m="); });
        // Each medium puts two lines into the table, its m= line and its rtpmap, so half the
        // number is the count of media: 4 / 2 = 2 for /h264aac. A mount that offers a stream too
        // many fails here, which the search for single lines would miss.
        EXPECT_EQ(static_cast<std::size_t>(mediaLines), c.sdpLines.size() / 2) << describe.body;
    }
    EXPECT_EQ(connection.request("DESCRIBE", server().url("/nosuchmount")).status, 404);
}

// Slice NAL units (types 1 and 5) in one RTP payload of RFC 6184: a single NAL unit, a
// STAP-A, or the first fragment of an FU-A.
int sliceStarts(std::span<const std::uint8_t> payload) {
    if (payload.empty())
        throw std::runtime_error("empty H.264 payload");
    // The low five bits of a NAL header are its type. Type 5 is a slice of an IDR picture and type
    // 1 a slice of any other.
    const auto isSlice = [](std::uint8_t nal) { return (nal & 0x1f) == 1 || (nal & 0x1f) == 5; };
    const int type = payload[0] & 0x1f;
    if (type >= 1 && type <= 23)
        return isSlice(payload[0]) ? 1 : 0;
    // A STAP-A packs several units, each behind a two-byte size. For 18 00 02 67 42 00 01 65 in
    // hex, the first unit has 2 bytes and type 7, the second 1 byte and type 5, so the count is 1.
    if (type == 24) {
        int count = 0;
        for (std::size_t at = 1; at < payload.size();) {
            if (payload.size() - at < 2)
                throw std::runtime_error("truncated STAP-A");
            const std::size_t size = payload[at] << 8 | payload[at + 1];
            at += 2;
            // The size must be checked before the unit's first byte is read on the next line. A
            // zero size would make that read take a byte of the following unit, or one past the
            // end.
            if (size == 0 || size > payload.size() - at)
                throw std::runtime_error("bad STAP-A unit size");
            count += isSlice(payload[at]) ? 1 : 0;
            at += size;
        }
        return count;
    }
    if (type == 28) {
        if (payload.size() < 2)
            throw std::runtime_error("truncated FU-A");
        // In an FU-A the second byte holds the start bit (0x80) and the type of the unit. Later
        // fragments lack the start bit and count 0, so a slice spread over many packets counts
        // once.
        return (payload[1] & 0x80) != 0 && isSlice(payload[1]) ? 1 : 0;
    }
    throw std::runtime_error("unexpected H.264 payload type " + std::to_string(type));
}

TEST_F(RtspPeer, StreamsOverTcpWithTheSliceCountEachMountPromises) {
    struct Case {
        const char* mount;
        int slicesPerPicture;
    };
    const Case cases[] = {{"/h264", 1}, {"/h264slices", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mount);
        RtspConnection connection(server().port());
        const Reply describe = connection.request("DESCRIBE", server().url(c.mount), {"Accept: application/sdp"});
        ASSERT_EQ(describe.status, 200) << describe.statusLine;
        const std::string base = describe.value("Content-Base");
        const Reply setup =
            connection.request("SETUP", base + "stream=0", {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"});
        ASSERT_EQ(setup.status, 200) << setup.statusLine;
        // The Session header may go on with parameters, as in "abc;timeout=60". Only the part
        // before ';' is the id to send back; without a ';' the whole value is taken.
        const std::string session = setup.value("Session").substr(0, setup.value("Session").find(';'));
        ASSERT_FALSE(session.empty());
        ASSERT_EQ(connection.request("PLAY", base, {"Session: " + session, "Range: npt=0.000-"}).status, 200);

        // Count slices per picture over whole pictures (the marker bit ends one).
        std::vector<int> perPicture;
        int current = 0;
        // The first marker seen only switches the counting on, so a first picture received in part
        // cannot give a wrong number.
        bool started = false;
        while (perPicture.size() < 6) {
            const InterleavedFrame frame = connection.readFrame();
            if (frame.channel != 0)
                continue;  // RTCP
            const std::span<const std::uint8_t> rtp(reinterpret_cast<const std::uint8_t*>(frame.payload.data()),
                                                    frame.payload.size());
            ASSERT_GE(rtp.size(), 12u);
            ASSERT_EQ(rtp[0] >> 6, 2) << "RTP version";
            ASSERT_EQ(rtp[0] & 0x30, 0) << "this peer sends no padding or extension";
            // The low four bits of the first byte count the CSRC entries of 4 bytes each that
            // follow the fixed 12. With none the payload starts at 12, with two at 20.
            const std::size_t headerSize = 12 + 4 * (rtp[0] & 0x0f);
            ASSERT_GT(rtp.size(), headerSize);
            current += sliceStarts(rtp.subspan(headerSize));
            // The top bit of the second byte is the marker, set on the last packet of a picture.
            // The slices counted since the previous marker therefore belong to this one.
            if ((rtp[1] & 0x80) != 0) {
                if (started)
                    perPicture.push_back(current);
                started = true;
                current = 0;
            }
        }
        EXPECT_THAT(perPicture, ::testing::Each(c.slicesPerPicture));
    }
}

// The recording mount: a seekable clip whose DESCRIBE request lines and PLAY headers the peer
// prints, so a test reads back the address and the speed a client asked for.
class RtspPeerRecording : public testpeers::RtspServerSuite {
protected:
    // Runs once before the tests of this class, so they share one server and its prepared clip,
    // and the long wait for the encoder is paid at most once.
    static void SetUpTestSuite() {
        RtspServerOptions options;
        options.extraArguments = {"--prepare-recording"};
        options.process.readyTimeout = 120s;  // the first run on a machine encodes the clip
        startServer(std::move(options));
    }
};

TEST_F(RtspPeerRecording, DescribesSeeksAndReportsTheSpeedAsked) {
    const std::string query = "stime=20150307_090500&etime=20160306_090500&loctime=1";
    const std::string url = server().url("/mod.sdp") + "?" + query;
    RtspConnection connection(server().port());
    const Reply describe = connection.request("DESCRIBE", url, {"Accept: application/sdp"});
    ASSERT_EQ(describe.status, 200) << describe.statusLine;
    EXPECT_THAT(describe.body, HasSubstr("a=rtpmap:96 H264/90000"));
    EXPECT_THAT(describe.body, HasSubstr("a=rtpmap:0 PCMU/8000"));
    EXPECT_THAT(describe.body, HasSubstr("a=range:npt=0-180"));
    // The server's line comes through its stdout and the reply through the socket, so the reply
    // may be here first. The test polls for the line and shows all the output if it does not come.
    EXPECT_TRUE(waitUntil(
        [&] {
            return server().process().stdoutText().find("RECORDING DESCRIBE " + url + " RTSP/1.0") != std::string::npos;
        },
        kIoTimeout))
        << server().process().stdoutText();

    const std::string base = describe.value("Content-Base");
    const Reply setup =
        connection.request("SETUP", base + "stream=0", {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"});
    ASSERT_EQ(setup.status, 200) << setup.statusLine;
    const std::string session = setup.value("Session").substr(0, setup.value("Session").find(';'));
    // Asks for both a position and a speed. The reply has to confirm the speed as "4.000" and a
    // range that still ends at 180, the length announced in the SDP.
    const Reply play = connection.request("PLAY", base, {"Session: " + session, "Range: npt=10-", "Speed: 4"});
    ASSERT_EQ(play.status, 200) << play.statusLine;
    EXPECT_EQ(play.value("Speed"), "4.000");
    EXPECT_THAT(play.value("Range"), HasSubstr("-180"));
    EXPECT_TRUE(waitUntil(
        [&] {
            // The line shows a header the client did not send as "-", here Scale, so the test can
            // tell "not asked" from a value.
            return server().process().stdoutText().find("RECORDING PLAY Range: npt=10- Scale: - Speed: 4") !=
                   std::string::npos;
        },
        kIoTimeout))
        << server().process().stdoutText();
    // The stream comes: video on channel 0.
    bool video = false;
    // Receiver and sender reports may come before the first video packet, so up to 50 frames are
    // looked at. The bound ends the test if only another channel sends.
    for (int i = 0; i < 50 && !video; ++i)
        video = connection.readFrame().channel == 0;
    EXPECT_TRUE(video);
}

// The scripted playback peer: its pacing at each speed, its server-recording time element and
// its request lines.
struct PacedFrame {
    // Timestamp, type and extension are all taken from the first packet of the picture. The
    // timestamp counts in units of 1/90000 s.
    std::uint32_t timestamp = 0;
    int firstNalType = 0;
    std::vector<std::uint8_t> extension;  // the RTP header extension (profile, length, data)
};

// The next whole picture of channel 0 (its packets up to the marker).
PacedFrame readPicture(RtspConnection& connection) {
    // Packets are consumed through the one with the marker, so the next call starts at a new
    // picture. A call made in the middle of a picture returns its remainder, with the type of
    // whatever packet comes first.
    PacedFrame frame;
    bool first = true;
    for (;;) {
        const InterleavedFrame packet = connection.readFrame();
        if (packet.channel != 0)
            continue;
        const auto* rtp = reinterpret_cast<const std::uint8_t*>(packet.payload.data());
        const std::size_t size = packet.payload.size();
        // 13 is the fixed header of 12 bytes and at least one byte of payload, which is read below
        // for the type.
        if (size < 13)
            throw std::runtime_error("short RTP packet");
        std::size_t header = 12;
        if ((rtp[0] & 0x10) != 0) {
            if (size < 16)
                throw std::runtime_error("short RTP extension");
            // The extension gives its length in words of 4 bytes, without its own first 4 bytes. A
            // length of 4 means 16 bytes of data, so the payload starts at 16 + 16 = 32 and the
            // stored extension has 20 bytes.
            const std::size_t words = static_cast<std::size_t>(rtp[14]) << 8 | rtp[15];
            if (size < 16 + 4 * words + 1)
                throw std::runtime_error("RTP extension past the packet");
            if (first)
                frame.extension.assign(rtp + 12, rtp + 16 + 4 * words);
            header = 16 + 4 * words;
        }
        if (first) {
            frame.timestamp = static_cast<std::uint32_t>(rtp[4]) << 24 | rtp[5] << 16 | rtp[6] << 8 | rtp[7];
            const std::uint8_t nal = rtp[header];
            // An FU-A (28) says only that it is a fragment, and the real type stands in the low
            // bits of the next byte. For other payloads the first byte gives the type itself.
            frame.firstNalType = (nal & 0x1f) == 28 ? rtp[header + 1] & 0x1f : nal & 0x1f;
            first = false;
        }
        if ((rtp[1] & 0x80) != 0)
            return frame;
    }
}

// The peer's request lines once it has printed at least `count` (or what there is after 30 s).
std::vector<std::string> requestsOnceThereAre(const testpeers::PlaybackRtsp& peer, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto requests = peer.requests();
    while (requests.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        requests = peer.requests();
    }
    return requests;
}

// Cuts the parameters off the id: "abc;timeout=60" gives "abc".
std::string sessionOf(const Reply& setup) { return setup.value("Session").substr(0, setup.value("Session").find(';')); }

TEST(PlaybackRtspPeer, PacesEveryFrameUpToEightXAndKeyFramesAbove) {
    testpeers::PlaybackRtsp peer;
    RtspConnection connection(peer.port());
    const Reply describe = connection.request("DESCRIBE", peer.url("/mod.sdp?stime=20150307_090500"));
    ASSERT_EQ(describe.status, 200) << describe.statusLine;
    EXPECT_THAT(describe.body, HasSubstr("a=rtpmap:96 H264/90000"));
    const std::string base = describe.value("Content-Base");
    const Reply setup =
        connection.request("SETUP", base + "trackID=0", {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"});
    ASSERT_EQ(setup.status, 200) << setup.statusLine;
    ASSERT_EQ(connection.request("PLAY", base, {"Session: " + sessionOf(setup), "Speed: 4"}).status, 200);
    PacedFrame previous = readPicture(connection);
    for (int i = 0; i < 10; ++i) {
        const PacedFrame next = readPicture(connection);
        // 90000 / 25 = 3600 units for each frame. The subtraction is unsigned, so it stays right
        // when the 32-bit timestamp passes its maximum and starts again from 0.
        EXPECT_EQ(next.timestamp - previous.timestamp, 3600u) << "one frame of 25 fps";
        EXPECT_TRUE(next.extension.empty());
        previous = next;
    }

    // The second PLAY comes without a PAUSE. request() throws away the frames that arrive before
    // the reply, so the next picture may be incomplete and far from the previous one.
    ASSERT_EQ(connection.request("PLAY", base, {"Session: " + sessionOf(setup), "Speed: 16"}).status, 200);
    // Frames already on the way come first; then only key frames, one per second of clip.
    int keyRun = 0;
    for (int i = 0; i < 400 && keyRun < 6; ++i) {
        const PacedFrame next = readPicture(connection);
        const bool secondApart = next.timestamp - previous.timestamp == 90000u;
        // The run counts only pictures exactly 90000 units, one second, after the one before and
        // beginning with parameter sets (type 7). Anything else sets it back to 0, so six in a row
        // show a settled stream. The limit of 400 pictures ends the search if that does not
        // happen.
        keyRun = secondApart && next.firstNalType == 7 ? keyRun + 1 : 0;
        previous = next;
    }
    EXPECT_EQ(keyRun, 6);
    // The peer prints a request before answering it, but its output reaches us on our own reader
    // thread: wait for the line rather than race it.
    const auto requests = requestsOnceThereAre(peer, 4);
    // The list holds DESCRIBE, SETUP and the two PLAYs in this order, so indexes 2 and 3 are the
    // PLAYs at speed 4 and 16.
    ASSERT_GE(requests.size(), 4u);
    EXPECT_THAT(requests[2], ::testing::StartsWith("REQUEST PLAY "));
    EXPECT_THAT(requests[2], HasSubstr("Speed: 4"));
    EXPECT_THAT(requests[3], HasSubstr("Range: - Scale: - Speed: 16"));
}

TEST(PlaybackRtspPeer, MarksAServerRecordingsTimeAndLogsPauseAndScale) {
    testpeers::PlaybackRtsp peer;
    RtspConnection connection(peer.port());
    const Reply describe = connection.request(
        "DESCRIBE", peer.url("/Media/Database/Normal?LOCATION=Caf%C3%A9%20%26%20Yard&STIME=20150307_090500"
                             "&ETIME=20160306_090500&LOCTIME=true"));
    ASSERT_EQ(describe.status, 200) << describe.statusLine;
    const std::string base = describe.value("Content-Base");
    const Reply setup =
        connection.request("SETUP", base + "trackID=0", {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"});
    ASSERT_EQ(connection.request("PLAY", base, {"Session: " + sessionOf(setup), "Range: npt=10-"}).status, 200);

    const std::uint32_t start = 1425719100 + 10;  // 2015-03-07 09:05:00 as UTC, 10 s in
    for (int i = 0; i < 30; ++i) {
        const PacedFrame frame = readPicture(connection);
        // The four bytes of profile and length and then four words. The item checked below takes 2
        // + 12 = 14 of these 16 bytes, since an extension can only grow by whole words.
        ASSERT_EQ(frame.extension.size(), 4u + 16u);
        EXPECT_EQ(frame.extension[0] << 8 | frame.extension[1], 0x7070);
        EXPECT_EQ(frame.extension[4], 0x61);
        EXPECT_EQ(frame.extension[5], 12);
        // Bytes 6 to 9 hold whole seconds since 1970, high byte first.
        const std::uint32_t seconds = static_cast<std::uint32_t>(frame.extension[6]) << 24 | frame.extension[7] << 16 |
                                      frame.extension[8] << 8 | frame.extension[9];
        // Integer division gives 0 for frames 0 to 24 and 1 for frames 25 to 29, so the second
        // must change exactly at the 26th frame. This holds only if play starts on a full second.
        EXPECT_EQ(seconds, start + static_cast<std::uint32_t>(i / 25)) << "frame " << i;
        EXPECT_EQ(frame.extension[14] << 8 | frame.extension[15], 48);
        EXPECT_EQ(frame.extension[16] << 8 | frame.extension[17], 0);
    }
    ASSERT_EQ(connection.request("PAUSE", base, {"Session: " + sessionOf(setup)}).status, 200);
    ASSERT_EQ(connection.request("PLAY", base, {"Session: " + sessionOf(setup), "Scale: 64"}).status, 200);
    const auto requests = requestsOnceThereAre(peer, 5);
    // Exactly DESCRIBE, SETUP, PLAY, PAUSE and PLAY. The first is compared in its percent-encoded
    // form, so the peer has to log the URL as it was sent and not as it decodes it.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_THAT(requests[0], HasSubstr("LOCATION=Caf%C3%A9%20%26%20Yard&STIME=20150307_090500"));
    EXPECT_THAT(requests[3], ::testing::StartsWith("REQUEST PAUSE "));
    EXPECT_THAT(requests[4], ::testing::StartsWith("REQUEST PLAY "));
    EXPECT_THAT(requests[4], HasSubstr("Scale: 64 Speed: -"));
}

// The report is given with its length of 26 because it holds a zero byte, at which a plain literal
// would end after two bytes. Its text after the blank line looks like a PAUSE request, so a peer
// that searched for line ends without skipping frames would fall for it.
TEST(PlaybackRtspPeer, SkipsTheClientsReceiverReportsBetweenRequests) {
    testpeers::PlaybackRtsp peer;
    RtspConnection connection(peer.port());
    const Reply describe = connection.request("DESCRIBE", peer.url("/mod.sdp?stime=20150307_090500"));
    ASSERT_EQ(describe.status, 200) << describe.statusLine;
    // A report whose bytes hold a CR LF CR LF of their own must not be read as a request.
    connection.sendInterleaved(1, std::string("\x81\xc9\x00\x07\r\n\r\nPAUSE x RTSP/1.0\r\n", 26));
    const Reply options = connection.request("OPTIONS", peer.url("/mod.sdp"));
    EXPECT_EQ(options.status, 200) << options.statusLine;
    const auto requests = requestsOnceThereAre(peer, 2);
    // DESCRIBE and OPTIONS, and nothing else: a PAUSE read out of the report would have been
    // logged as a third request.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(requests[1], ::testing::StartsWith("REQUEST OPTIONS "));
}

// --- authentication --------------------------------------------------------------------

struct AuthCase {
    const char* name;
    RtspAuth auth;
    std::vector<std::string> challengePrefixes;  // the WWW-Authenticate headers, in order
    bool acceptsBasic;
    bool acceptsDigest;
};

// GoogleTest finds this by the argument's type and prints the name in its messages, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const AuthCase& c, std::ostream* out) { *out << c.name; }

class RtspPeerAuth : public ::testing::TestWithParam<AuthCase> {};

TEST_P(RtspPeerAuth, AsksOnDescribeAndAdmitsOnlyTheRightCredentials) {
    const AuthCase& c = GetParam();
    RtspServerOptions options;
    options.auth = c.auth;
    options.user = "admin";
    options.password = "pa:ss w";  // reaches the peer as one argument, no shell in between
    // The mode and the credentials are start options, so each case needs a server of its own.
    RtspServer server(options);
    const std::string url = server.url("/h264");
    RtspConnection connection(server.port());

    EXPECT_EQ(connection.request("OPTIONS", url).status, 200) << "OPTIONS needs no credentials";

    const Reply challenge = connection.request("DESCRIBE", url);
    ASSERT_EQ(challenge.status, 401) << challenge.statusLine;
    const auto offered = challenge.values("WWW-Authenticate");
    // The sizes must agree before the loop indexes one list by the other, and an extra challenge
    // is a failure in itself.
    ASSERT_EQ(offered.size(), c.challengePrefixes.size());
    for (std::size_t i = 0; i < offered.size(); ++i)
        EXPECT_THAT(offered[i], ::testing::StartsWith(c.challengePrefixes[i]));

    // The attempts share one connection and each carries its own header, so a refusal that follows
    // an accepted request shows that the peer checks each request anew.
    const auto describeWith = [&](const std::string& authorization) {
        return connection.request("DESCRIBE", url, {authorization}).status;
    };
    // The colon in the password tests the decoding: Basic joins user and password with a colon,
    // and only the first one separates them.
    EXPECT_EQ(describeWith(basicAuthorization("admin", "pa:ss w")), c.acceptsBasic ? 200 : 401);
    EXPECT_EQ(describeWith(basicAuthorization("admin", "wrong")), 401);
    // A server with Basic alone sends no Digest challenge, and digestAuthorization would throw.
    // Both attempts answer the nonce of the first 401, so they differ in nothing but the password.
    if (c.acceptsDigest) {
        EXPECT_EQ(describeWith(digestAuthorization(challenge, "admin", "pa:ss w", "DESCRIBE", url)), 200);
        EXPECT_EQ(describeWith(digestAuthorization(challenge, "admin", "wrong", "DESCRIBE", url)), 401);
    }
}

const std::string kBasicChallenge = std::string("Basic realm=\"") + kRealm + "\"";
// Stops right after the opening quote of the nonce, because its value is the server's choice and
// the test can only compare the start.
const std::string kDigestChallenge = std::string("Digest realm=\"") + kRealm + "\", nonce=\"";

INSTANTIATE_TEST_SUITE_P(
    Modes, RtspPeerAuth,
    ::testing::Values(AuthCase{"basic", RtspAuth::basic, {kBasicChallenge}, true, false},
                      AuthCase{"digest", RtspAuth::digest, {kDigestChallenge}, false, true},
                      AuthCase{"both", RtspAuth::both, {kBasicChallenge, kDigestChallenge}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- start and stop ----------------------------------------------------------------------

bool connectionRefused(std::uint16_t port) {
    try {
        RtspConnection connection(port);
        return false;
    } catch (const std::runtime_error& e) {
        return std::string_view(e.what()).find("Connection refused") != std::string_view::npos;
    }
}

TEST(RtspPeerLifecycle, StopEndsTheProcessAndFreesThePort) {
    RtspServer server;
    const pid_t pid = server.process().pid();
    RtspConnection connection(server.port());  // stays open: a client must not hold the peer
    ASSERT_EQ(connection.request("OPTIONS", server.url("/h264")).status, 200);

    // A server that ends through its own SIGTERM handling exits with 0. One killed by the signal
    // would report WIFSIGNALED instead and fail the check.
    const int status = server.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "no clean exit on SIGTERM: " << testpeers::describeWaitStatus(status) << "\n"
        << server.process().stderrText();
    EXPECT_TRUE(connectionRefused(server.port()));
    // A process that has ended but was not waited for still has its pid, and kill would return 0.
    // ESRCH therefore shows that stop() has reaped it as well.
    EXPECT_EQ(kill(pid, 0), -1) << "the process still exists";
    EXPECT_EQ(errno, ESRCH);
}

TEST(RtspPeerLifecycle, EndsByItselfWhenItsLifetimeIsOver) {
    RtspServerOptions options;
    options.lifetimeSeconds = 1;
    RtspServer server(options);
    // The test sends no signal while it waits, so the server can only have ended through its
    // lifetime of 1 s. The 15 s leave room for a slow shutdown.
    EXPECT_TRUE(waitUntil([&] { return !server.process().running(); }, 15s));
    // stop() on a server that is already gone must still report how it ended, here an exit with 0.
    const int status = server.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testpeers::describeWaitStatus(status);
}

// A scratch folder removed at the end of the test.
using ScratchDir = testsupport::TempDir;

TEST(RtspPeerLifecycle, AMissingPackageFailsTheStartWithTheReason) {
    ScratchDir scratch;
    // A "gi" module that fails to import, as when python3-gi is not installed.
    std::filesystem::create_directories(scratch.path() / "nogi" / "gi");
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // server tries to import it.
    std::ofstream(scratch.path() / "nogi" / "gi" / "__init__.py") << "raise ImportError(\"No module named 'gi'\")\n";
    // No GStreamer plugins at all, as when the plugin packages are not installed; the
    // registry goes to the scratch folder so the user's cache is left alone.
    std::filesystem::create_directories(scratch.path() / "noplugins");
    const std::string noPlugins = (scratch.path() / "noplugins").string();

    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> environment;
        std::vector<std::string> expected;
    };
    // Each plugin path is set both with and without the 1.0 suffix, so whichever name GStreamer
    // consults leads to the empty folder and none to the installed plugins.
    const Case cases[] = {
        {"python3-gi missing",
         {{"PYTHONPATH", (scratch.path() / "nogi").string()}},
         {"rtsp_server.py: cannot load GStreamer's RTSP server", "python3-gi", "exit code 2"}},
        {"GStreamer plugins missing",
         {{"GST_PLUGIN_SYSTEM_PATH_1_0", noPlugins},
          {"GST_PLUGIN_PATH_1_0", noPlugins},
          {"GST_PLUGIN_SYSTEM_PATH", noPlugins},
          {"GST_PLUGIN_PATH", noPlugins},
          {"GST_REGISTRY_1_0", (scratch.path() / "registry.bin").string()}},
         {"GStreamer elements missing:", "x264enc (gstreamer1.0-plugins-ugly)", "exit code 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RtspServerOptions options;
        // Only the environment differs between the cases. The server program is the one the other
        // tests start, so the message comes from its own check at start.
        options.process.environment = c.environment;
        try {
            RtspServer server(options);
            ADD_FAILURE() << "started on port " << server.port();
        } catch (const PeerError& e) {
            for (const auto& text : c.expected)
                EXPECT_THAT(e.what(), HasSubstr(text));
        }
    }
}

// A clip the caller encoded: sent as it is, paced by its frame rate, and looped with its RTP
// times running on, so a stream may last longer than the clip.
// The next `count` H.264 pictures of channel 0 of a playing TCP session: each one's RTP time (of
// its last packet) and whether it holds a key frame (an IDR slice or parameter sets).
struct PictureTimes {
    // The two lists run in parallel: entry i of each belongs to the same picture.
    std::vector<std::uint32_t> times;
    std::vector<bool> keys;
};
PictureTimes readH264Pictures(RtspConnection& connection, std::size_t count) {
    PictureTimes out;
    bool key = false;
    while (out.times.size() < count) {
        const InterleavedFrame frame = connection.readFrame();
        if (frame.channel != 0)
            continue;  // RTCP
        const std::span<const std::uint8_t> rtp(reinterpret_cast<const std::uint8_t*>(frame.payload.data()),
                                                frame.payload.size());
        if (rtp.size() < 13)
            throw std::runtime_error("an RTP packet of " + std::to_string(rtp.size()) + " bytes");
        // The payload begins after the CSRC entries, and at least one byte of it is needed for the
        // type below.
        const std::size_t headerSize = 12 + 4 * (rtp[0] & 0x0f);
        if (rtp.size() <= headerSize)
            throw std::runtime_error("an RTP packet without payload");
        const std::uint8_t nal = rtp[headerSize] & 0x1f;
        // For a fragment the type of the unit is in the second byte. If that byte is missing, the
        // value stays 28, which counts as no key frame.
        const std::uint8_t unit = nal == 28 && rtp.size() > headerSize + 1 ? rtp[headerSize + 1] & 0x1f : nal;
        // One packet is enough to mark the whole picture, and the flag holds until the marker.
        // Besides an IDR slice (5) and a sequence parameter set (7), a STAP-A (24) counts without
        // a look inside, as the packet that gathers the parameter sets.
        key = key || unit == 5 || unit == 7 || nal == 24;
        if ((rtp[1] & 0x80) != 0) {
            // Time and flag are stored together at the marker, so the lists keep the same length.
            // The flag then starts afresh for the next picture.
            out.times.push_back(static_cast<std::uint32_t>(rtp[4]) << 24 | rtp[5] << 16 | rtp[6] << 8 | rtp[7]);
            out.keys.push_back(key);
            key = false;
        }
    }
    return out;
}

TEST(RtspPeerClip, LoopsTheClipAtItsOwnPaceWithRtpTimesRunningOn) {
    ScratchDir scratch;
    const std::string clip = (scratch.path() / "clip.h264").string();
    // 1 s at 10 pictures a second, a key frame every 5 pictures, no B-frames.
    const std::string encode =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=10 -t 1 "
        "-c:v libx264 -preset ultrafast -bf 0 -g 5 -keyint_min 5 -sc_threshold 0 "
        "-pix_fmt yuv420p -bsf:v h264_mp4toannexb -f h264 " +
        clip;
    // std::system gives 0 only if the shell ran and ffmpeg succeeded. A machine without ffmpeg
    // stops here, with the command in the message.
    ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
    RtspServerOptions options;
    // The argument has the form NAME=PATH:FPS. The name becomes the last part of the mount,
    // /clip/ten, and the 10 sets the pace, as a raw H.264 file need not carry a frame rate.
    options.extraArguments = {"--clip", "ten=" + clip + ":10"};
    RtspServer server(options);

    RtspConnection connection(server.port());
    const Reply describe = connection.request("DESCRIBE", server.url("/clip/ten"), {"Accept: application/sdp"});
    ASSERT_EQ(describe.status, 200) << describe.statusLine;
    EXPECT_THAT(describe.body, HasSubstr("a=rtpmap:96 H264/90000"));
    const std::string base = describe.value("Content-Base");
    const Reply setup =
        connection.request("SETUP", base + "stream=0", {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"});
    ASSERT_EQ(setup.status, 200) << setup.statusLine;
    const std::string session = setup.value("Session").substr(0, setup.value("Session").find(';'));
    ASSERT_EQ(connection.request("PLAY", base, {"Session: " + session, "Range: npt=0.000-"}).status, 200);

    // 25 pictures: two and a half times the clip.
    const auto start = std::chrono::steady_clock::now();
    const auto [times, keys] = readH264Pictures(connection, 25);
    // At 10 pictures a second, 25 pictures span 24 gaps of 100 ms. The check below asks for 100 ms
    // less than that, so that a first picture that comes a little late does not fail it.
    const auto took = std::chrono::steady_clock::now() - start;
    // 90000 / 10 = 9000 units for each picture. The steps from picture 9 to 10 and from 19 to 20
    // cross the end of the clip, and a time that restarted there would show as a different
    // difference.
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(static_cast<std::uint32_t>(times[i] - times[i - 1]), 9000u) << "picture " << i;
    // The clip has 10 pictures with key frames at 0 and 5, so the pattern of every fifth goes on
    // unbroken over the loops: 10 and 15 in the second round, 20 in the third.
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(keys[i], i % 5 == 0) << "picture " << i;
    // Paced: 24 picture times after the first cannot arrive sooner than 2.4 s (a lower bound,
    // which a loaded machine only makes later).
    EXPECT_GE(took, 2300ms);
}

TEST(RtspPeerClip, ABadClipArgumentFailsTheStartWithTheReason) {
    struct Case {
        const char* argument;
        const char* expected;
    };
    // A path that does not exist, an argument without '=' and one with an empty name. The last two
    // share one message, which shows the form that is wanted.
    const Case cases[] = {
        {"ten=/nonexistent/clip.h264", "no file"},
        {"no-equals-sign", "wants NAME=PATH[:FPS]"},
        {"=/tmp", "wants NAME=PATH[:FPS]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        RtspServerOptions options;
        options.extraArguments = {"--clip", c.argument};
        try {
            RtspServer server(options);
            ADD_FAILURE() << "started on port " << server.port();
        } catch (const PeerError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.expected));
        }
    }
}

// A named camera at the rate it is given: every picture 1/fps apart in RTP time, a key frame at
// least once a second (x264 may add one at a scene cut).
TEST(RtspPeerCamera, SendsThePicturesASecondItIsGivenWithAKeyFrameEachSecond) {
    RtspServerOptions options;
    options.extraArguments = {"--camera", "Slow=video:h264,size:160x120,fps:10"};
    RtspServer server(options);

    RtspConnection connection(server.port());
    const Reply describe = connection.request("DESCRIBE", server.url("/camera/Slow"), {"Accept: application/sdp"});
    ASSERT_EQ(describe.status, 200) << describe.statusLine;
    const std::string base = describe.value("Content-Base");
    const Reply setup =
        connection.request("SETUP", base + "stream=0", {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"});
    ASSERT_EQ(setup.status, 200) << setup.statusLine;
    ASSERT_EQ(connection.request("PLAY", base, {"Session: " + sessionOf(setup)}).status, 200);

    // 25 pictures at 10 a second cover two and a half seconds, so at least two full key frame
    // intervals are seen.
    const auto [times, keys] = readH264Pictures(connection, 25);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(static_cast<std::uint32_t>(times[i] - times[i - 1]), 9000u) << "picture " << i;
    // Counts the pictures since the last key frame. With one every 10 pictures it climbs to 9 and
    // falls back to 0, so reaching 10 means a second without one. An extra key frame only resets
    // it early.
    std::size_t sinceKey = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        sinceKey = keys[i] ? 0 : sinceKey + 1;
        EXPECT_LT(sinceKey, 10u) << "picture " << i << " is the tenth without a key frame";
    }
}

TEST(RtspPeerCamera, ABadRateFailsTheStartWithTheReason) {
    // 0 and 61 are whole numbers outside the range the peer takes, while 2.5, "ten" and the empty
    // text are not whole numbers at all. All five must lead to the same message.
    for (const char* fps : {"0", "61", "2.5", "ten", ""}) {
        SCOPED_TRACE(fps);
        RtspServerOptions options;
        options.extraArguments = {"--camera", std::string("Slow=fps:") + fps};
        try {
            RtspServer server(options);
            ADD_FAILURE() << "started on port " << server.port();
        } catch (const PeerError& e) {
            EXPECT_THAT(e.what(), HasSubstr("fps is a whole number of pictures a second"));
        }
    }
}

// --- a recorder's channels: their own clips, live and recorded, on the server's own port -----

// A clip of a channel's own (160x120, a key frame a second): its parameter sets differ from
// those of the default recording (320x240), so a DESCRIBE says which of the two plays.
std::string encodeChannelClip(const std::filesystem::path& folder) {
    const std::string clip = (folder / "channel.mp4").string();
    const std::string encode =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 2 "
        "-c:v libx264 -preset ultrafast -bf 0 -g 25 -keyint_min 25 -sc_threshold 0 "
        "-pix_fmt yuv420p -f mp4 " +
        clip;
    // The function returns a value, and the ASSERT macros work only in functions that return
    // nothing, so a failure is thrown and GoogleTest reports it for the calling test.
    if (std::system(encode.c_str()) != 0)
        throw std::runtime_error("could not encode the clip: " + encode);
    return clip;
}

std::string parameterSetsOf(const Reply& describe) {
    const std::string key = "sprop-parameter-sets=";
    const auto at = describe.body.find(key);
    if (at == std::string::npos)
        return {};
    // The value ends at the next ';' or at the end of the line, whichever comes first. Its own
    // characters, base64 and a comma, include neither. A body without the parameter gives an empty
    // string, so callers should check that before comparing two results.
    const auto end = describe.body.find_first_of(";\r\n", at);
    return describe.body.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

// SETUP and PLAY after a good DESCRIBE; the first picture that comes.
PacedFrame playFirstPicture(RtspConnection& connection, const Reply& describe, const std::string& playHeader = {}) {
    // Names the track "trackID=0", as the playback peer does. The GStreamer server calls it
    // "stream=0", so this helper does not fit its mounts.
    const std::string base = describe.value("Content-Base");
    const Reply setup =
        connection.request("SETUP", base + "trackID=0", {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"});
    if (setup.status != 200)
        throw std::runtime_error("SETUP: " + setup.statusLine);
    // playHeader is one more complete header line, such as "Scale: 64". An empty one must be left
    // out, because an empty line would end the request early.
    std::vector<std::string> headers{"Session: " + sessionOf(setup)};
    if (!playHeader.empty())
        headers.push_back(playHeader);
    const Reply play = connection.request("PLAY", base, headers);
    if (play.status != 200)
        throw std::runtime_error("PLAY: " + play.statusLine);
    return readPicture(connection);
}

TEST(PlaybackRtspPeer, PlaysEachLocationsAndLiveChannelsOwnClip) {
    ScratchDir scratch;
    const std::string clip = encodeChannelClip(scratch.path());
    // The location is given in plain text here and percent-encoded in the URL below, so the peer
    // has to decode "Yard%20%26%20gate" before it looks for the clip.
    testpeers::PlaybackRtsp peer({"--location-clip", "Yard & gate=" + clip, "--live-clip", "C_1=" + clip});
    RtspConnection first(peer.port());
    const Reply fallback = first.request("DESCRIBE", peer.url("/mod.sdp?stime=20150307_090500"));
    ASSERT_EQ(fallback.status, 200) << fallback.statusLine;
    // The parameter sets of the default recording serve as the reference. If they were empty, the
    // comparisons below would say nothing, hence the check that follows.
    const std::string recording = parameterSetsOf(fallback);
    ASSERT_FALSE(recording.empty()) << fallback.body;

    struct Case {
        const char* name;
        const char* path;
        int status;
        bool ownClip;  // the channel's clip, not the default recording
    };
    const Case cases[] = {
        {"the location's recording", "/Media/Database/Normal?LOCATION=Yard%20%26%20gate&STIME=20150307_090500", 200,
         true},
        {"another location's recording", "/Media/Database/Normal?LOCATION=Elsewhere&STIME=20150307_090500", 200, false},
        {"the live channel", "/Media/Live/Normal?camera=C_1&streamindex=1", 200, true},
        {"a live channel nobody serves", "/Media/Live/Normal?camera=C_2&streamindex=1", 404, false},
    };
    // Filled by the first case that plays the channel's clip. The later one must match it, so the
    // recording and the live channel are shown to play the same clip and not just something other
    // than the default.
    std::string own;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RtspConnection connection(peer.port());
        const Reply describe = connection.request("DESCRIBE", peer.url(c.path));
        ASSERT_EQ(describe.status, c.status) << describe.statusLine;
        // A refused DESCRIBE has neither parameter sets nor a Content-Base, so there is nothing
        // further to check.
        if (c.status != 200)
            continue;
        const std::string sets = parameterSetsOf(describe);
        if (c.ownClip) {
            EXPECT_NE(sets, recording);
            if (own.empty())
                own = sets;
            EXPECT_EQ(sets, own) << "both name the same clip";
        } else {
            EXPECT_EQ(sets, recording);
        }
        const bool live = std::string_view(c.path).starts_with("/Media/Live/");
        EXPECT_EQ(playFirstPicture(connection, describe).extension.empty(), live)
            << "a recording's pictures carry their time, a live channel's do not";
    }
}

// The H.264 payload of an RTP packet, after its header and any header extension.
std::string_view rtpPayload(const std::string& packet) {
    // The result is a view into the packet, so the packet must live as long as the view is used.
    // It holds at least one byte, which lets callers read the first without a check.
    const auto* rtp = reinterpret_cast<const std::uint8_t*>(packet.data());
    if (packet.size() < 13)
        throw std::runtime_error("short RTP packet");
    std::size_t header = 12;
    if ((rtp[0] & 0x10) != 0) {
        if (packet.size() < 16)
            throw std::runtime_error("short RTP extension");
        // The 4 bytes before the extension data and 4 for each word of it: with a length of 4 the
        // payload starts at 12 + 4 + 16 = 32.
        header = 16 + 4 * (static_cast<std::size_t>(rtp[14]) << 8 | rtp[15]);
        if (packet.size() <= header)
            throw std::runtime_error("RTP extension past the packet");
    }
    return std::string_view(packet).substr(header);
}

// Every NAL unit size around the packet size, one fragment more or less (RFC 6184): a unit that
// fits goes whole, a larger one as FU-A fragments that each fit, the first alone with S, the last
// alone with E, never one with both; put together again they are the unit, byte for byte.
TEST(PlaybackRtspPeer, SendsEachUnitWholeOrInFragmentsOfWhichNoneBothStartsAndEnds) {
    ScratchDir scratch;
    constexpr std::size_t kPayload = 1400;  // the peer's largest RTP payload
    // A fragment spends 2 bytes on its headers and leaves out the unit's first byte, so full
    // fragments carry 1398 bytes each. 1401 bytes are the first size that must be cut. 2797 bytes,
    // 1 + 2 * 1398, just fill two fragments, and 2800 need three. The sizes lie on both sides of
    // these limits, where a wrong count would leave a last fragment empty or alone.
    const std::vector<std::size_t> sizes{2,
                                         kPayload - 1,
                                         kPayload,
                                         kPayload + 1,
                                         kPayload + 2,
                                         2 * kPayload - 5,
                                         2 * kPayload - 4,
                                         2 * kPayload - 3,
                                         2 * kPayload,
                                         2 * kPayload + 1,
                                         3 * kPayload + 7};
    // A clip of its own: its H.264 stream beside it, one IDR slice of each size per picture
    // (bytes that make no start code), the parameter sets before the first.
    const std::string clip = scratch.file("sizes.mp4");
    std::ofstream(clip).put('\0');
    std::vector<std::string> slices;
    // The lengths 9 and 8 are given because the start codes hold zero bytes, at which a plain
    // literal would end.
    std::string stream = std::string("\0\0\0\1\x67\x42\xc0\x1e\xab", 9) + std::string("\0\0\0\1\x68\xce\x3c\x80", 8);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Two bytes of slice start and then one repeated value, 0xa0 for the first size up to 0xaa
        // for the eleventh. The different values show if bytes of one unit end up in another. The
        // subtraction is unsigned, so no size may be below 2.
        std::string slice = std::string("\x65\x88", 2) + std::string(sizes[i] - 2, static_cast<char>(0xa0 + i));
        slice.resize(sizes[i]);
        stream += std::string("\0\0\0\1", 4) + slice;
        slices.push_back(std::move(slice));
    }
    // Binary mode and a temporary that closes at the end of the statement: the bytes are on disk
    // as they are before the peer is started.
    std::ofstream(clip + ".h264", std::ios::binary) << stream;

    testpeers::PlaybackRtsp peer({"--live-clip", "C_SIZES=" + clip});
    RtspConnection connection(peer.port());
    const Reply describe = connection.request("DESCRIBE", peer.url("/Media/Live/Normal?camera=C_SIZES"));
    ASSERT_EQ(describe.status, 200) << describe.statusLine;
    const std::string base = describe.value("Content-Base");
    const Reply setup =
        connection.request("SETUP", base + "trackID=0", {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"});
    ASSERT_EQ(setup.status, 200) << setup.statusLine;
    ASSERT_EQ(connection.request("PLAY", base, {"Session: " + sessionOf(setup)}).status, 200);

    std::vector<std::string> units;
    std::string fragmented;  // the unit being put together, empty between units
    // Parameter sets also land in units, so the loop counts only IDR slices (type 5) and ends when
    // there is one for each size.
    while (std::count_if(units.begin(), units.end(), [](const std::string& u) { return (u[0] & 0x1f) == 5; }) <
           static_cast<std::ptrdiff_t>(sizes.size())) {
        const InterleavedFrame packet = connection.readFrame();
        if (packet.channel != 0)
            continue;
        const std::string_view payload = rtpPayload(packet.payload);
        ASSERT_LE(payload.size(), kPayload);
        // A payload whose type is not 28 is a complete unit. It may not appear while fragments are
        // still being gathered, because packets of different units must not mix.
        if ((payload[0] & 0x1f) != 28) {
            ASSERT_TRUE(fragmented.empty()) << "a whole unit inside a fragmented one";
            units.emplace_back(payload);
            continue;
        }
        // Two header bytes and at least one byte of data. An empty fragment would add nothing and
        // hide a wrong count of fragments.
        ASSERT_GE(payload.size(), 3u);
        const bool start = (payload[1] & 0x80) != 0;
        const bool end = (payload[1] & 0x40) != 0;
        ASSERT_FALSE(start && end) << "a fragment that starts and ends unit " << units.size();
        // The start bit must be there exactly when nothing is being gathered. This catches a first
        // fragment without it as well as a new start before the last unit was finished.
        ASSERT_EQ(start, fragmented.empty()) << "unit " << units.size();
        // The unit's own first byte is not sent, so it is put together from the upper three bits
        // of the first byte and the type in the second: 0x7c and 0x85 give 0x60 | 0x05 = 0x65.
        if (start)
            fragmented.push_back(static_cast<char>((payload[0] & 0xe0) | (payload[1] & 0x1f)));
        fragmented.append(payload.substr(2));
        // The exchange hands over the finished unit and leaves the string empty, which the start
        // check above relies on for the next packet.
        if (end)
            units.push_back(std::exchange(fragmented, {}));
    }
    std::vector<std::string> seen;
    for (const std::string& unit : units)
        if ((unit[0] & 0x1f) == 5)
            seen.push_back(unit);
    ASSERT_EQ(seen.size(), slices.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
        EXPECT_EQ(seen[i].size(), sizes[i]) << i;
        // Compared inside EXPECT_TRUE, so a difference prints the size of the unit and not
        // thousands of raw bytes.
        EXPECT_TRUE(seen[i] == slices[i]) << "unit of " << sizes[i] << " bytes";
    }
}

// What came back on a plain connection to `port` after sending `request`, until the peer closed.
std::string httpExchange(std::uint16_t port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Stays empty if the connection or the send fails, so callers find out through their check of
    // the text. The send is a single call, and one that took only part of the request counts as
    // failed.
    std::string reply;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // Ten seconds of silence also end the exchange, with what has come so far. The request
            // should ask for "Connection: close", or a server that keeps the connection would cost
            // that wait.
            if (poll(&p, 1, 10000) <= 0)
                break;
            char chunk[4096];
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            reply.append(chunk, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return reply;
}

TEST(TavuServerRelay, CarriesTheChannelsRtspOnItsMessagePortBesideTheMessages) {
    ScratchDir scratch;
    const std::string clip = encodeChannelClip(scratch.path());
    testpeers::PlaybackRtsp recorder({"--live-clip", "C_1=" + clip});
    const std::string to = std::to_string(recorder.port());
    testpeers::TavuServerOptions options;
    options.auth = "none";
    // Each relay is written as path prefix, '=' and port. Both prefixes lead to the same recorder,
    // so its log shows the requests of both connections in one order.
    options.extraArguments = {
        "--name", "Recorder", "--rtsp-relay", "/Media/Live/=" + to, "--rtsp-relay", "/Media/Database/=" + to};
    testpeers::TavuServer server(options);
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(server.httpPort());
    const std::string live = base + "/Media/Live/Normal?camera=C_1&streamindex=1";
    const std::string recording = base + "/Media/Database/Normal?LOCATION=Yard&STIME=20150307_090500";

    {
        // This is the server's HTTP port, yet RTSP is spoken on it: the first request decides what
        // the connection carries. The block closes the connection before the next one opens, which
        // keeps the recorder's log in a fixed order.
        RtspConnection connection(server.httpPort());
        const Reply describe = connection.request("DESCRIBE", live);
        ASSERT_EQ(describe.status, 200) << describe.statusLine;
        EXPECT_TRUE(playFirstPicture(connection, describe).extension.empty());
    }
    {
        // Every request of the connection goes through, the speed asked of a recording too.
        RtspConnection connection(server.httpPort());
        const Reply describe = connection.request("DESCRIBE", recording);
        ASSERT_EQ(describe.status, 200) << describe.statusLine;
        EXPECT_FALSE(playFirstPicture(connection, describe, "Scale: 64").extension.empty());
    }
    {
        RtspConnection connection(server.httpPort());
        // No relay claims this path, so the 404 has to come from the server itself. The recorder
        // must not see the request, which the count below confirms.
        const Reply unclaimed = connection.request("DESCRIBE", base + "/elsewhere");
        EXPECT_EQ(unclaimed.status, 404) << unclaimed.statusLine;
    }
    // An ordinary message on the same port, sent after the relayed connections, shows that the
    // relay has not taken the port over.
    const std::string message = "<GetNodeInfo><Node>__self__</Node></GetNodeInfo>";
    const std::string answer =
        httpExchange(server.httpPort(),
                     "POST /Tunnel/Message.aspx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/xml\r\n"
                     "Content-Length: " +
                         std::to_string(message.size()) + "\r\nConnection: close\r\n\r\n" + message);
    EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(answer, HasSubstr("<RefName>s_Recorder</RefName>"));

    const auto requests = requestsOnceThereAre(recorder, 6);
    // Two connections with DESCRIBE, SETUP and PLAY each make six, and a relayed /elsewhere would
    // make seven. Index 3 is thus the second DESCRIBE and index 5 the PLAY that asked for Scale
    // 64.
    ASSERT_EQ(requests.size(), 6u) << recorder.process().stdoutText();
    EXPECT_THAT(requests[0], ::testing::StartsWith("REQUEST DESCRIBE " + live + " ")) << "relayed as it was sent";
    EXPECT_THAT(requests[3], ::testing::StartsWith("REQUEST DESCRIBE " + recording + " "));
    EXPECT_THAT(requests[5], HasSubstr("Scale: 64"));
    EXPECT_THAT(server.stdoutText(), HasSubstr("RELAY DESCRIBE " + live + " " + to));
    EXPECT_THAT(server.stdoutText(), ::testing::Not(HasSubstr("/elsewhere " + to)));
}

// --- a PTZ camera: its CGI's commands move the streamed view, its frames carry its outputs -----

// A GET to the CGI camera (no credentials) over plain HTTP; the whole reply.
std::string cgiGetText(std::uint16_t port, const std::string& target) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Both failures share one exit. The socket is closed only if it was opened, and the exception
    // tells a camera that cannot be reached from one that answers badly.
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("cannot reach the CGI camera");
    }
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char chunk[4096];
    pollfd p{fd, POLLIN, 0};
    // Reads until the camera closes, as the request asks it to, or until 10 s pass without data.
    // In that case the part received is returned without an error.
    while (poll(&p, 1, 10000) > 0) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        reply.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    return reply;
}

// The same, the reply's status only.
int cgiGet(std::uint16_t port, const std::string& target) {
    const std::string reply = cgiGetText(port, target);
    // The status is the three characters from index 9 of "HTTP/1.1 200 OK". A reply that is too
    // short or not HTTP gives 0, which equals no real status.
    return reply.size() > 12 && reply.starts_with("HTTP/1.") ? std::stoi(reply.substr(9, 3)) : 0;
}

// The grey levels of a picture the camera streams now (the third one a new client decodes, so
// that no picture made before the last change is taken), width * height bytes.
std::vector<std::uint8_t> grabPicture(const std::string& url, int width, int height) {
    // The shell runs this line, so the URL stands in single quotes to keep '&' and '?' from being
    // interpreted. It must not hold a single quote itself.
    const std::string command = "ffmpeg -nostdin -v error -rtsp_transport tcp -i '" + url +
                                "' -frames:v 3 -f rawvideo -pix_fmt gray - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run ffmpeg");
    std::vector<std::uint8_t> all;
    std::uint8_t chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        all.insert(all.end(), chunk, chunk + n);
    pclose(pipe);
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The pictures come one after the other at one byte for each pixel: 320 * 180 = 57600 bytes,
    // and 172800 for three. The last 57600 are returned, and less than one whole picture is an
    // error.
    if (all.size() < size)
        throw std::runtime_error("ffmpeg gave " + std::to_string(all.size()) + " bytes of picture");
    return {all.end() - static_cast<std::ptrdiff_t>(size), all.end()};
}

// The mean grey level of each column (rows: false) or row (true) of the picture's middle half,
// away from the camera's writing in its corners.
std::vector<double> profile(const std::vector<std::uint8_t>& picture, int width, int height, bool rows) {
    std::vector<double> out(static_cast<std::size_t>(rows ? height : width), 0.0);
    const int across = rows ? width : height;
    // Runs along the other axis, from a quarter to three quarters. For the columns of a picture
    // 180 high these are rows 45 to 134, so each sum has 90 values, and the division below by 180
    // / 2 makes it a mean.
    for (int a = across / 4; a < across * 3 / 4; ++a)
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::size_t x = rows ? static_cast<std::size_t>(a) : i;
            const std::size_t y = rows ? i : static_cast<std::size_t>(a);
            // The picture is stored row by row, so y counts in whole widths. Swapping x and y
            // above is all that tells row profiles from column profiles.
            out[i] += picture[y * static_cast<std::size_t>(width) + x];
        }
    for (double& v : out)
        v /= across / 2;
    return out;
}

// How far `after` lies from `before` seen through a view moved by `shift` and magnified by
// `scale` about the middle: the mean difference of the profiles where both are defined.
double viewMismatch(const std::vector<double>& before, const std::vector<double>& after, double shift, double scale) {
    const double middle = static_cast<double>(after.size()) / 2;
    double sum = 0;
    int count = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        // Finds the place in `before` that shows at i in `after`. With 320 columns, a shift of 80
        // and scale 1, column 160 comes from 240. With scale 2/3 and no shift, column 100 comes
        // from 160 - 60 * 1.5 = 70. A positive shift means that the view went right or down.
        const double at = middle + (static_cast<double>(i) - middle) / scale + shift;
        // Parts that have just come into view have no counterpart and are left out, so the sum is
        // divided by the number compared. The upper limit also keeps the rounded index below
        // within the vector.
        if (at < 0 || at > static_cast<double>(before.size()) - 1)
            continue;
        sum += std::abs(after[i] - before[static_cast<std::size_t>(at + 0.5)]);
        ++count;
    }
    // Without any overlap the answer is a huge number, so that nothing compared does not pass for
    // a perfect match.
    return count > 0 ? sum / count : 1e9;
}

// Runs two peers that together act as one camera: the CGI camera writes each command to a control
// file, and the RTSP server follows that file and prints a VIEW line for each change it takes. The
// tests send commands to the first and look at the stream of the second.
class PtzCameraPeer : public ::testing::Test {
protected:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 180;
    // The view moves by an eighth of the scene (twice the picture's size) per step.
    static constexpr double kStep = kWidth * 2 / 8.0;

    void SetUp() override {
        control_ = (scratch_.path() / "view.json").string();
        RtspServerOptions options;
        options.extraArguments = {"--camera", "Yard cam=video:h264,size:320x180,pattern:smpte,fps:10",
                                  "--camera-control", "Yard cam=" + control_};
        // The RTSP server must be up first, because the CGI camera is given its port. Both get the
        // same control path, without which the commands would not reach the stream.
        rtsp_ = std::make_unique<RtspServer>(options);
        testpeers::CgiCameraOptions camera;
        camera.auth = "none";
        camera.rtspPort = rtsp_->port();
        // The camera's name has a space, written as %20 wherever it stands in a URL, while the
        // server's arguments above use it plainly.
        camera.rtspMount = "camera/Yard%20cam";
        camera.extraArguments = {"--control-file", control_};
        cgi_ = std::make_unique<testpeers::CgiCamera>(camera);
        url_ = rtsp_->url("camera/Yard%20cam");
    }

    // Sends a CGI command and waits until the RTSP peer has taken the change it makes.
    void command(const std::string& target) {
        // Counted before the command goes out. Counted after it, the new line might already be
        // included, and the wait would run to its deadline.
        const std::size_t before = views();
        ASSERT_EQ(cgiGet(cgi_->httpPort(), target), 200) << target;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (views() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        // A failed ASSERT leaves only this helper, not the test that called it, so the lines after
        // the command still run.
        ASSERT_GT(views(), before) << "the stream never took " << target;
    }
    std::size_t views() const {
        const std::string out = rtsp_->process().stdoutText();
        std::size_t count = 0;
        // Counts in the whole output since the start, so the number only grows and a caller can
        // compare it with an earlier one.
        for (auto at = out.find("VIEW "); at != std::string::npos; at = out.find("VIEW ", at + 1))
            ++count;
        return count;
    }
    std::string lastView() const {
        const std::string out = rtsp_->process().stdoutText();
        const auto at = out.rfind("VIEW ");
        // The text from the last "VIEW " to the end of its line, or to the end of the output if
        // the line is not complete yet.
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    }
    std::vector<std::uint8_t> picture() { return grabPicture(url_, kWidth, kHeight); }

    // Members are destroyed in reverse order: the two peers stop first, and the folder with their
    // control file goes last.
    ScratchDir scratch_;
    std::string control_;
    std::unique_ptr<RtspServer> rtsp_;
    std::unique_ptr<testpeers::CgiCamera> cgi_;
    std::string url_;
};

// Each move shows the scene shifted by one step the way it went, the zoom magnifies it, and a
// preset jumps to the same view from wherever the camera looks.
TEST_F(PtzCameraPeer, CommandsMoveTheStreamedView) {
    // The reference for the moves and the zoom, taken before any command has been sent.
    const auto home = picture();
    const auto homeColumns = profile(home, kWidth, kHeight, false);
    const auto homeRows = profile(home, kWidth, kHeight, true);

    command("/cgi-bin/viewer/camctrl.cgi?channel=0&move=right");
    const auto right = profile(picture(), kWidth, kHeight, false);
    // One step is 320 * 2 / 8 = 80 columns. The profile has to fit the shifted home view at least
    // four times better than the unmoved one. A ratio is used because coding noise keeps the
    // mismatch from reaching 0.
    EXPECT_LT(viewMismatch(homeColumns, right, kStep, 1.0), viewMismatch(homeColumns, right, 0, 1.0) / 4)
        << "the picture is not the home view one step to the right";

    // Back to the home view, since each move is compared with the pictures taken there and steps
    // would otherwise add up.
    command("/cgi-bin/viewer/camctrl.cgi?channel=0&move=home");
    command("/cgi-bin/viewer/camctrl.cgi?channel=0&move=down");
    const auto down = profile(picture(), kWidth, kHeight, true);
    // A step is the same fraction of the scene in both directions, so in rows it is 80 * 180 / 320
    // = 45.
    EXPECT_LT(viewMismatch(homeRows, down, kStep * kHeight / kWidth, 1.0), viewMismatch(homeRows, down, 0, 1.0) / 4)
        << "the picture is not the home view one step down";

    command("/cgi-bin/viewer/camctrl.cgi?channel=0&move=home");
    command("/cgi-bin/viewer/camctrl.cgi?channel=0&zoom=wide");
    // From half the scene's width to three quarters of it: the scene looks 2/3 as large. One line
    // of the scene compared, between the camera's name and the ball's box: 0.375 of the scene's
    // height, which the home view (from 0.25, half the scene high) and the wide one (from 0.125,
    // 3/4) show at these rows.
    const auto line = [](const std::vector<std::uint8_t>& picture, double row) {
        std::vector<double> out(kWidth);
        const auto y = static_cast<std::size_t>(row * kHeight);
        for (std::size_t x = 0; x < out.size(); ++x)
            out[x] = picture[y * kWidth + x];
        return out;
    };
    // The line lies a quarter down the home view, row 45 of 180, and a third down the wide one,
    // about row 60. Each is the distance from the top edge of the view divided by the height it
    // shows.
    const auto homeLine = line(home, (0.375 - 0.25) / 0.5);
    const auto wideLine = line(picture(), (0.375 - 0.125) / 0.75);
    // The scale of 2/3 must explain the wide line at least four times better than no zoom at all.
    EXPECT_LT(viewMismatch(homeLine, wideLine, 0, 2.0 / 3.0), viewMismatch(homeLine, wideLine, 0, 1.0) / 4)
        << "the picture is not the home view zoomed out";

    command("/cgi-bin/viewer/recall.cgi?channel=0&recall=Gate");
    const std::string gate = lastView();
    const auto atGate = profile(picture(), kWidth, kHeight, false);
    // First make sure that the preset leads away from home, by a mean of more than 10 grey levels.
    // Otherwise the comparison below could pass without any movement.
    EXPECT_GT(viewMismatch(homeColumns, atGate, 0, 1.0), 10.0) << "the preset shows the home view";
    // The second recall starts from another position. A preset that moved by a distance and not to
    // a place would end up elsewhere.
    command("/cgi-bin/viewer/camctrl.cgi?channel=0&move=left");
    command("/cgi-bin/viewer/recall.cgi?channel=0&recall=Gate");
    EXPECT_EQ(lastView(), gate);
    const auto again = profile(picture(), kWidth, kHeight, false);
    // The VIEW lines must match exactly, but the pictures went through a lossy encoder, so up to 4
    // grey levels of mean difference are let through.
    EXPECT_LT(viewMismatch(atGate, again, 0, 1.0), 4.0) << "the preset shows another view the second time";

    // Neither an unknown preset nor a move the camera does not know changes the view.
    const std::size_t before = views();
    // The camera answers 200 to commands it does not follow, so the status says nothing about
    // them. The valid move sent last marks the end: once its line has come, an effect of the two
    // before it should show in the count.
    EXPECT_EQ(cgiGet(cgi_->httpPort(), "/cgi-bin/viewer/recall.cgi?channel=0&recall=Nowhere"), 200);
    EXPECT_EQ(cgiGet(cgi_->httpPort(), "/cgi-bin/viewer/camctrl.cgi?channel=0&move=sideways"), 200);
    EXPECT_EQ(cgiGet(cgi_->httpPort(), "/cgi-bin/viewer/camctrl.cgi?channel=0&move=right"), 200);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (views() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // Exactly one change for three commands, so only the move to the right was taken.
    ASSERT_EQ(views(), before + 1) << rtsp_->process().stdoutText();
}

// The digital outputs of the frame header (byte 10: output 1 in bit 6, output 2 in bit 7) of the
// first picture that comes on the connection.
int outputsOfNextPicture(RtspConnection& connection) {
    const PacedFrame frame = readPicture(connection);
    // Profile and length (4 bytes), then the frame header's item: tag 1, a one-byte length.
    if (frame.extension.size() < 4 + 2 + 11 || frame.extension[4] != 1)
        throw std::runtime_error("a picture without the device's frame header");
    // The item's data begins at 6, after the four bytes of profile and length, the tag and the
    // item length. Byte 10 of it is therefore index 16, and the check above asks for 17 bytes.
    const std::uint8_t b10 = frame.extension[6 + 10];
    // The two top bits move down to a number from 0 to 3: 0x40 gives 1 for output 1 alone, 0x80
    // gives 2 for output 2 alone and 0xc0 gives 3 for both.
    return (b10 >> 6) & 0x3;
}

// Every picture says the outputs as the CGI last set them: low at the start, then each switch.
TEST_F(PtzCameraPeer, FramesCarryTheOutputsAsLastSet) {
    RtspConnection connection(rtsp_->port());
    const Reply describe = connection.request("DESCRIBE", url_, {"Accept: application/sdp"});
    ASSERT_EQ(describe.status, 200) << describe.statusLine;
    const std::string base = describe.value("Content-Base");
    const Reply setup =
        connection.request("SETUP", base + "stream=0", {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"});
    ASSERT_EQ(setup.status, 200) << setup.statusLine;
    ASSERT_EQ(connection.request("PLAY", base, {"Session: " + sessionOf(setup)}).status, 200);
    EXPECT_EQ(outputsOfNextPicture(connection), 0);

    struct Step {
        const char* query;
        int outputs;
    };
    // The steps build on each other, and a request changes only the outputs it names. Turning on
    // do0 and then do1 gives 1 + 2 = 3, turning off do0 leaves 2, and the last step switches both
    // at once, back to 1.
    for (const Step step : {Step{"do0=1", 1}, Step{"do1=1", 3}, Step{"do0=0", 2}, Step{"do1=0&do0=1", 1}}) {
        SCOPED_TRACE(step.query);
        command(std::string("/cgi-bin/dido/setdo.cgi?") + step.query);
        // Pictures already on their way may still carry the old state; within a second at most.
        int seen = -1;
        // 30 pictures are three seconds of this camera's 10 a second. The loop stops at the first
        // picture with the new state, and a state that does not come fails the check below.
        for (int i = 0; i < 30 && seen != step.outputs; ++i)
            seen = outputsOfNextPicture(connection);
        EXPECT_EQ(seen, step.outputs);
    }
}

// --- a camera's HTTPS port: its parameters name it as the RTSP port, and it carries the tunnel ---

// One TLS connection to 127.0.0.1 (the peer's certificate is not checked: the test reads what the
// camera says, not whom it is).
class TlsConnection {
public:
    explicit TlsConnection(std::uint16_t port) {
        context_ = SSL_CTX_new(TLS_client_method());
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (context_ == nullptr || fd_ < 0 ||
            connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot reach port " + std::to_string(port));
        // The limit applies to each receive on the socket, so it also keeps the handshake below
        // from hanging on a peer that accepts and then says nothing.
        timeval limit{30, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, fd_);
        if (SSL_connect(ssl_) != 1)
            throw std::runtime_error("TLS handshake failed");
    }
    // SSL_set_fd does not hand over ownership of the socket, so it is closed here separately,
    // after the TLS objects that use it. The checks allow for members that were not set.
    ~TlsConnection() {
        if (ssl_ != nullptr)
            SSL_free(ssl_);
        if (context_ != nullptr)
            SSL_CTX_free(context_);
        if (fd_ >= 0)
            close(fd_);
    }
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    void write(const std::string& data) {
        // On a blocking socket in the default mode SSL_write returns after all the data or with an
        // error, so no loop over the remainder is needed.
        if (SSL_write(ssl_, data.data(), static_cast<int>(data.size())) != static_cast<int>(data.size()))
            throw std::runtime_error("TLS write failed");
    }
    // Reads until `text` has come (or the connection ends, or 30 s pass); everything read.
    std::string readUntil(std::string_view text) {
        char chunk[4096];
        // received_ is kept between calls. A text that has already come returns without a read,
        // and the result holds everything since the connection began, not only the new part.
        while (received_.find(text) == std::string::npos && received_.size() < kMaxBodyBytes) {
            const int n = SSL_read(ssl_, chunk, sizeof chunk);
            if (n <= 0)
                break;
            received_.append(chunk, static_cast<std::size_t>(n));
        }
        return received_;
    }

private:
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    std::string received_;
};

std::string base64(const std::string& text) {
    // The same sizing as in basicAuthorization: 4 bytes of text need 8 characters, and a ninth
    // byte takes the NUL that EVP_EncodeBlock adds.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A camera added with HTTPS is asked over its HTTPS port and then tunnels RTSP over TLS to the
// RTSP port the answer names: the HTTPS port itself, which relays the tunnel's two halves to the
// server of the camera's streams.
TEST(CgiCameraHttps, NamesItselfAsTheRtspPortAndCarriesTheTunnel) {
    // The CGI camera has no streams of its own in this test. It gets the RTSP server's port and
    // mount, and the tunnel has to end there.
    RtspServer server;
    testpeers::CgiCameraOptions options;
    options.auth = "none";
    options.rtspPort = server.port();
    options.rtspMount = "h264";
    testpeers::CgiCamera camera(options);
    const std::string https = std::to_string(camera.httpsPort());

    TlsConnection ask(camera.httpsPort());
    ask.write("GET /cgi-bin/viewer/getparam.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // The text waited for is not expected in the answer, so the read goes on until the camera
    // closes the connection, which the request asks for.
    const std::string answer = ask.readUntil("\r\n\r\n\r\n");  // read to the end
    EXPECT_THAT(answer, HasSubstr("network_rtsp_port='" + https + "'"));
    EXPECT_THAT(answer, HasSubstr("network_rtsp_s0_accessname='h264'"));

    // The tunnel uses two connections, and the same cookie in GET and POST is what lets the camera
    // join them. The port number only makes the value differ from run to run.
    const std::string cookie = "pt" + https;
    // The GET half carries the replies. It is opened first and its answer awaited, so there is a
    // way back before the first request arrives on the POST half.
    TlsConnection get(camera.httpsPort());
    get.write("GET /h264 HTTP/1.0\r\nx-sessioncookie: " + cookie +
              "\r\nAccept: application/x-rtsp-tunnelled\r\nCache-Control: no-cache\r\n\r\n");
    EXPECT_THAT(get.readUntil("\r\n\r\n"), HasSubstr("application/x-rtsp-tunnelled"));
    TlsConnection post(camera.httpsPort());
    // Requests travel base64-encoded in the POST body. The announced length is far more than what
    // is sent, so the body stays open, as it would for a client with further requests, and the
    // camera must pass on what it has without waiting for the end.
    post.write(
        "POST /h264 HTTP/1.0\r\nx-sessioncookie: " + cookie +
        "\r\nContent-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n" +
        base64("DESCRIBE rtsp://127.0.0.1:" + https + "/h264 RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n"));
    // The reply arrives on the GET connection as plain RTSP, without base64. The returned text
    // still begins with the HTTP header read earlier, so the checks search in it and do not
    // compare its start.
    const std::string replies = get.readUntil("m=video");
    EXPECT_THAT(replies, HasSubstr("RTSP/1.0 200 OK"));
    EXPECT_THAT(replies, HasSubstr("m=video"));
    EXPECT_THAT(camera.stdoutText(), HasSubstr("TUNNEL GET /h264"));
    EXPECT_THAT(camera.stdoutText(), HasSubstr("TUNNEL POST /h264"));

    // Over plain HTTP the answer names the stream server's own port, for RTSP straight to it.
    EXPECT_THAT(cgiGetText(camera.httpPort(), "/cgi-bin/viewer/getparam.cgi"),
                HasSubstr("network_rtsp_port='" + std::to_string(server.port()) + "'"));
}

}  // namespace
