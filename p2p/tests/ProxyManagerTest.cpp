/*
 * Drives a ProxyManager with real TCP players and real UDT connections and checks session set-up,
 * relaying, time-outs, turn-taking and the repair of listeners. Except where run() itself is
 * tested, the test makes the relay's passes on its own thread, so sessions and listeners can be
 * inspected between passes. The tests play the relay's counterpart on its two queues: listeners
 * and UDT sockets go into the inbox, and requests for a camera connection come out of the outbox.
 * An answer is matched to its player by the session ID in the request. Time-outs follow a manual
 * monotonic clock, so they are reached by advancing it, not by waiting.
 */
#include "ProxyManager.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <udt/udt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <limits>
#include <ostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LibraryClock.h"
#include "MonotonicClock.h"
#include "P2PTestSupport.h"
#include "TidewellLog.h"

namespace {

using namespace p2ptest;
using namespace std::chrono_literals;

// --- the relay's log, captured ---

std::mutex g_logMutex;
// Guarded by g_logMutex, because the relay can log from its own thread while a test searches the
// lines.
std::vector<std::string> g_log;

// Formats into a local buffer before taking the lock, so the lock covers only the append. Lines
// longer than 1,023 characters are cut, and text beyond that cannot be found by logged().
void captureLog(const char*, int, const char* format, va_list args) {
    char line[1024];
    vsnprintf(line, sizeof(line), format, args);
    const std::lock_guard lock(g_logMutex);
    g_log.emplace_back(line);
}

// Matches any part of any line captured since SetUp() cleared the list.
bool logged(std::string_view text) {
    const std::lock_guard lock(g_logMutex);
    for (const std::string& line : g_log) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Returns an empty string on success and a text on failure, so EXPECT_EQ(..., "") shows the
// reason. On a non-blocking socket a full buffer also counts as failure, so it suits small amounts
// there.
std::string sendAll(int fd, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return "send failed";
        }
        sent += static_cast<std::size_t>(n);
    }
    return {};
}

// The cast is unchecked: call it only for a session whose external side is already a UDT
// connection.
int udtSocketOf(const ProxySession& session) {
    return static_cast<const ProxyUDTConnection*>(session.external())->getSocket();
}

// A UDT client socket connected (blocking) to 127.0.0.1:port.
UDTSOCKET connectUdt(std::uint16_t port) { return createUDTConnectSocket(0, loopback(), port, false, true); }

// Holds one relay with its two queues, the captured log and the manual clock. The helpers below
// both run the relay and act as its player, on one thread, so none of them may block on something
// that only a relay pass can deliver.
class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // Drops the lines of the previous test, so logged() answers for the current one alone.
            const std::lock_guard lock(g_logMutex);
            g_log.clear();
        }
        previousHook_ = TidewellLog_SetHook(&captureLog);
        ASSERT_EQ(udtStartup(), 0);
        relay_ = std::make_unique<ProxyManager>(&inbox_, &outbox_);
    }
    void TearDown() override {
        // The relay goes first because it may still hold UDT sockets, which must be closed before
        // the library is cleaned up. The log hook stays until last, so lines written during the
        // shutdown are still captured.
        relay_.reset();
        udtCleanup();
        TidewellLog_SetHook(previousHook_);
    }

    // A fixed number of passes suits checks that something has not happened, where there is no
    // condition to wait for.
    void pump(int passes = 3) {
        for (int i = 0; i < passes; ++i) {
            relay_->runPass(2);
        }
    }
    // Tests the condition before the first pass and once between passes, so a condition may itself
    // send or receive a little. The deadline is real time: advancing clock_ does not shorten it.
    template <typename Condition>
    bool pumpUntil(Condition condition, std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            relay_->runPass(2);
        }
        return true;
    }

    // Null both for no session and for more than one, so a stray second session fails a test
    // instead of being overlooked.
    ProxySession* onlySession() { return relay_->sessions().size() == 1 ? relay_->sessions().front().get() : nullptr; }

    // Empties the outbox and takes ownership of the messages. A request is therefore returned by
    // one call only, and a caller that needs it later must keep the result.
    std::vector<std::unique_ptr<ManagerMessage>> requests() {
        std::vector<std::unique_ptr<ManagerMessage>> result;
        while (Message* message = outbox_.pop()) {
            result.emplace_back(static_cast<ManagerMessage*>(message));
        }
        return result;
    }

    // A per-camera listener added as the facade adds it; returns its port.
    std::uint16_t addCameraListener(std::string_view cameraID) {
        const int fd = createTCPListenSocket(0);
        // The port is read first, because after the push the descriptor belongs to the relay,
        // which may close or replace it.
        const std::uint16_t port = tcpLocalPort(fd);
        inbox_.push(new AppMessage(eAppMessageAddListenSocket, cameraID, fd));
        pump(1);
        return port;
    }

    // Reads what the player got until `want` bytes came (or the time-out).
    std::string playerReceives(int player, std::size_t want) {
        std::string got;
        // Non-blocking, because the same thread must go on making the passes that bring the data.
        fcntl(player, F_SETFL, fcntl(player, F_GETFL) | O_NONBLOCK);
        pumpUntil([&] {
            char buffer[65536];
            const ssize_t n = ::recv(player, buffer, sizeof(buffer), 0);
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
            }
            // Ends early when the relay closes the connection. The result can thus be shorter than
            // `want`, and also longer, since a read takes whatever is there.
            return got.size() >= want || n == 0;
        });
        return got;
    }

    // Reads and discards whatever is still queued until the end of the stream. A reset counts as
    // disconnected too; only EAGAIN means that the connection is still open.
    bool playerDisconnected(int player) {
        fcntl(player, F_SETFL, fcntl(player, F_GETFL) | O_NONBLOCK);
        bool closed = false;
        pumpUntil(
            [&] {
                char buffer[65536];
                const ssize_t n = ::recv(player, buffer, sizeof(buffer), 0);
                closed = n == 0 || (n < 0 && errno != EAGAIN);
                return closed;
            },
            5s);
        return closed;
    }

    // A session of camera cameraID relaying to the echo camera; returns the player's socket.
    int relayedPlayer(testpeers::PeerProcess& camera, std::string_view cameraID, std::string_view firstBytes) {
        const std::uint16_t port = addCameraListener(cameraID);
        const int player = connectTcp(port);
        EXPECT_GE(player, 0);
        // These bytes arrive before the camera side exists, so the relay has to hold them and pass
        // them on once the UDT socket is attached.
        EXPECT_EQ(sendAll(player, firstBytes), "");
        pumpUntil([&] { return onlySession() != nullptr; });
        const auto asked = requests();
        EXPECT_EQ(asked.size(), 1u);
        // A blocking connect is fine here, since the camera answers from its own process and needs
        // no relay pass.
        const UDTSOCKET udt = connectUdt(camera.port());
        EXPECT_NE(udt, UDT::INVALID_SOCK);
        // The answer carries the ID from the request, the service port 443 and the UDT socket,
        // which belongs to the relay from then on. Without a request the ID is -1, which fits no
        // session.
        inbox_.push(
            new P2PMessage(eP2PMessageResponseExternalConnection, asked.empty() ? -1 : asked[0]->iSessionID, 443, udt));
        return player;
    }

    // Declared first, so it is constructed before the queues and the relay and destroyed after
    // them.
    QNTR::MonotonicClock::ManualMonotonicClock clock_;
    MessageQueue inbox_;
    MessageQueue outbox_;
    std::unique_ptr<ProxyManager> relay_;
    TidewellLogHook previousHook_ = nullptr;
};

// --- the camera ID of a player on a shared port ---

struct CameraIDCase {
    const char* name;
    // Passed to bindRandomServicePort(), and expected back unchanged in the relay's request.
    std::int32_t serviceType;
    std::vector<std::string> chunks;  // sent with relay passes in between
    int state;                        // -1: the player is disconnected and the session removed
    // Not a copy: the text must outlive the case, as literals and kID do.
    const char* cameraID;
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const CameraIDCase& c, std::ostream* os) { *os << c.name; }

class CameraIDTest : public RelayTest, public ::testing::WithParamInterface<CameraIDCase> {};

TEST_P(CameraIDTest, SharedPortFindsTheCameraID) {
    const CameraIDCase& c = GetParam();
    const std::uint16_t port = relay_->bindRandomServicePort(c.serviceType);
    ASSERT_NE(port, 0);
    const int player = connectTcp(port);
    ASSERT_GE(player, 0);
    // The session must exist from the connect alone, before the player has sent a byte.
    pumpUntil([&] { return onlySession() != nullptr; });
    for (const std::string& chunk : c.chunks) {
        ASSERT_EQ(sendAll(player, chunk), "");
        // Lets the relay read each chunk on its own. In the split case it sees only 01234567 at
        // first and has to finish the ID from the next read.
        pump();
    }
    if (c.state < 0) {
        EXPECT_TRUE(playerDisconnected(player));
        pump();
        EXPECT_TRUE(relay_->sessions().empty());
        // A refused player must not have caused a request for a camera.
        EXPECT_TRUE(requests().empty());
    } else {
        ProxySession* session = onlySession();
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->state(), c.state);
        EXPECT_EQ(session->cameraID(), c.cameraID);
        const auto asked = requests();
        // A request goes out only when the ID is complete; while the session still waits for it,
        // the outbox has to stay empty.
        if (c.state == ProxySession::kWaitingForExternal) {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0]->eType, eManagerMessageRequestExternalConnection);
            EXPECT_EQ(asked[0]->eServiceType, c.serviceType);
            EXPECT_EQ(asked[0]->iSessionID, session->id());
            EXPECT_EQ(asked[0]->cameraID(), c.cameraID);
        } else {
            EXPECT_TRUE(asked.empty());
        }
    }
    ::close(player);
}

// The cases keep pointers into this string, so it must be defined before them and never change.
const std::string kID = "0123456789ABCDEF";

// The cases with state 1 stay connected and wait for more. The longest of them has 15 bytes up to
// the equals sign and 64 letters, 79 in all, while 101 bytes without an ID end the connection.
INSTANTIATE_TEST_SUITE_P(
    Relay, CameraIDTest,
    ::testing::Values(
        CameraIDCase{"AmpersandEndsTheID", 0, {"GET /?cameraID=" + kID + "&x HTTP/1.1\r\n"}, 2, kID.c_str()},
        CameraIDCase{"SpaceEndsTheID", 0, {"GET /?cameraID=" + kID + " HTTP/1.1\r\n"}, 2, kID.c_str()},
        CameraIDCase{"RtspPortGivesServiceType1", 1, {"DESCRIBE rtsp://x/?cameraID=" + kID + "\r\n"}, 2, kID.c_str()},
        CameraIDCase{
            "SplitInTheMiddleOfTheID", 0, {"GET /?cameraID=01234567", "89ABCDEF&x HTTP/1.1\r\n"}, 2, kID.c_str()},
        CameraIDCase{"SixtyFourLettersWithoutTerminatorSetNoID", 0, {"GET /?cameraID=" + std::string(64, 'A')}, 1, ""},
        CameraIDCase{"IncompleteIDWaits", 0, {"GET /?cameraID=0123"}, 1, ""},
        CameraIDCase{"EmptyIDIsNoID", 0, {"GET /?cameraID=&x"}, 1, ""},
        CameraIDCase{"HundredAndOneBytesWithoutIDDisconnect", 0, {std::string(101, 'x')}, -1, ""},
        // A whole first read (13,310 bytes) with no zero byte and no ID: the search stays within it.
        CameraIDCase{"FullFirstReadWithoutIDOrZeroIsRefused", 0, {std::string(13'310, 'c')}, -1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- per-camera listeners and the 3 s set-up limit ---

TEST_F(RelayTest, PerCameraConnectionWaitsForTheCameraAtOnceAndEndsAfterThreeSeconds) {
    const std::uint16_t port = addCameraListener("CAM0000000000001");
    // The port reported for HTTPS is that of the camera listener just added.
    EXPECT_EQ(relay_->servicePort(eServiceTypeHTTPS), port);
    const int player = connectTcp(port);
    ASSERT_TRUE(pumpUntil([&] { return onlySession() != nullptr; }));
    // The listener already names the camera, so the request goes out although the player has sent
    // nothing.
    EXPECT_EQ(onlySession()->state(), ProxySession::kWaitingForExternal);
    const auto asked = requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]->eServiceType, eServiceTypeHTTPS);
    EXPECT_EQ(asked[0]->cameraID(), "CAM0000000000001");

    // The limit is exclusive: at 3,000 ms the session is still there, and at 3,001 ms it is gone.
    clock_.advance(3'000);
    pump();
    ASSERT_NE(onlySession(), nullptr) << "3 s are not more than 3 s";
    clock_.advance(1);
    pump();
    EXPECT_TRUE(relay_->sessions().empty());
    EXPECT_TRUE(playerDisconnected(player));
    ::close(player);
}

TEST_F(RelayTest, AddingAListenerForAKnownCameraReplacesItsDescriptor) {
    const std::uint16_t oldPort = addCameraListener("CAM0000000000001");
    const int oldFd = relay_->tcpListeners().front().socket;
    const int player = connectTcp(oldPort);
    ASSERT_TRUE(pumpUntil([&] { return onlySession() != nullptr; }));
    const std::int32_t sessionID = onlySession()->id();

    const std::uint16_t newPort = addCameraListener("CAM0000000000001");
    ASSERT_EQ(relay_->tcpListeners().size(), 1u);
    // The new listener was created while the old one was still open, so the two numbers cannot be
    // equal.
    EXPECT_NE(relay_->tcpListeners().front().socket, oldFd);
    EXPECT_EQ(relay_->tcpListeners().front().port, newPort);
    EXPECT_TRUE(isClosedFd(oldFd));
    ASSERT_NE(onlySession(), nullptr);
    // Replacing the listener leaves the sessions accepted through the old one alone.
    EXPECT_EQ(onlySession()->id(), sessionID);
    ::close(player);
}

TEST_F(RelayTest, RemovingACameraListenerClosesIt) {
    addCameraListener("CAM0000000000001");
    // Noted before the removal, since the list no longer holds it afterwards.
    const int fd = relay_->tcpListeners().front().socket;
    inbox_.push(new AppMessage(eAppMessageRemoveListenSocket, "CAM0000000000001"));
    pump(1);
    EXPECT_TRUE(relay_->tcpListeners().empty());
    EXPECT_TRUE(isClosedFd(fd));
}

TEST_F(RelayTest, ListenersRefuseEveryOtherLocalAddress) {
    const std::uint16_t port = relay_->bindRandomServicePort(eServiceTypeHTTP);
    EXPECT_EQ(connectTcp(port, "127.0.0.2"), -1);
    pump(1);
    EXPECT_TRUE(relay_->sessions().empty());
}

// --- relaying through the echo camera ---

TEST_F(RelayTest, ServicePortThenPlayerBytesInOrderAndTheEchoComesBack) {
    testpeers::PeerProcess camera = startEchoCamera();
    // The header value is searched for in the log at the end, to show that relayed content does
    // not get there.
    const std::string first = "GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n";
    const int player = relayedPlayer(camera, "CAM0000000000001", first);
    // The two extra bytes are the service port that the relay sends ahead of the player's data.
    // The echo camera returns them like the rest.
    const std::string echoed = playerReceives(player, first.size() + 2);
    ASSERT_EQ(echoed.size(), first.size() + 2);
    // 443 is 0x01BB and travels low byte first, as BB 01.
    EXPECT_EQ(static_cast<unsigned char>(echoed[0]), 0xBB);
    EXPECT_EQ(static_cast<unsigned char>(echoed[1]), 0x01);
    EXPECT_EQ(echoed.substr(2), first);
    EXPECT_EQ(onlySession()->state(), ProxySession::kRelaying);

    // More than both buffers hold, so each side waits for the other to drain.
    std::string bulk(300'000, '\0');
    for (std::size_t i = 0; i < bulk.size(); ++i) {
        // The second term changes the pattern every 512 bytes, so blocks that change places do not
        // match: offset 0 gives 0 and offset 512 gives 1.
        bulk[i] = static_cast<char>(i * 7 + (i >> 9));
    }
    std::string back;
    std::size_t sent = 0;
    fcntl(player, F_SETFL, fcntl(player, F_GETFL) | O_NONBLOCK);
    // Sending and receiving share one condition, because either alone would stall: once the echo
    // is left unread, the buffers fill in both directions and the relay stops taking more.
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (sent < bulk.size()) {
                const ssize_t n = ::send(player, bulk.data() + sent, bulk.size() - sent, MSG_NOSIGNAL);
                if (n > 0) {
                    sent += static_cast<std::size_t>(n);
                }
            }
            char buffer[65536];
            const ssize_t n = ::recv(player, buffer, sizeof(buffer), 0);
            if (n > 0) {
                back.append(buffer, static_cast<std::size_t>(n));
            }
            return back.size() >= bulk.size();
        },
        60s));
    EXPECT_TRUE(back == bulk);
    // Nothing of what went through was logged.
    const std::lock_guard lock(g_logMutex);
    // The lock lasts until the test body ends, and that is before TearDown(), where the relay may
    // log again and captureLog() needs the mutex.
    for (const std::string& line : g_log) {
        EXPECT_EQ(line.find("dXNlcjpwYXNz"), std::string::npos) << line;
    }
    ::close(player);
}

TEST_F(RelayTest, PlayerThatLeavesClosesTheCameraSide) {
    testpeers::PeerProcess camera = startEchoCamera();
    const int player = relayedPlayer(camera, "CAM0000000000001", "hi");
    // Four bytes are the port and "hi", so the session is relaying in both directions before the
    // player leaves.
    ASSERT_EQ(playerReceives(player, 4).size(), 4u);
    // Taken now, because the session that knows the socket is about to disappear.
    const int udt = udtSocketOf(*onlySession());
    ::close(player);
    ASSERT_TRUE(pumpUntil([&] { return relay_->sessions().empty(); }));
    // UDT orders its states so that BROKEN is followed by the closing, closed and non-existent
    // ones. The comparison accepts them all, whichever the clean-up has reached.
    EXPECT_GE(UDT::getsockstate(udt), BROKEN);
}

TEST_F(RelayTest, CameraThatCannotBeReachedClosesThePlayer) {
    const std::uint16_t port = addCameraListener("CAM0000000000001");
    const int player = connectTcp(port);
    ASSERT_TRUE(pumpUntil([&] { return onlySession() != nullptr; }));
    // A socket of -1 reports that the camera was not reached. The clock stands still, so the
    // player is dropped because of this answer and not by the set-up limit.
    inbox_.push(new P2PMessage(eP2PMessageResponseExternalConnection, onlySession()->id(), 443, -1));
    EXPECT_TRUE(playerDisconnected(player));
    pump();
    EXPECT_TRUE(relay_->sessions().empty());
    ::close(player);
}

TEST_F(RelayTest, TenSecondsWithoutTrafficEndTheSessionWhileTrafficEveryNineKeepsIt) {
    testpeers::PeerProcess camera = startEchoCamera();
    const int player = relayedPlayer(camera, "CAM0000000000001", "x");
    ASSERT_EQ(playerReceives(player, 3).size(), 3u);
    for (int round = 0; round < 3; ++round) {
        // Three rounds make 27 s in total, well over the limit, so the session survives only if
        // traffic restarts the count each time.
        clock_.advance(9'000);
        ASSERT_EQ(sendAll(player, "ping"), "");
        ASSERT_EQ(playerReceives(player, 4), "ping") << round;
        ASSERT_NE(onlySession(), nullptr) << round;
    }
    const int udt = udtSocketOf(*onlySession());
    // Here the limit is inclusive, unlike the one for set-up: 9,999 ms keeps the session, and one
    // more, 10,000 ms, ends it.
    clock_.advance(9'999);
    pump();
    ASSERT_NE(onlySession(), nullptr);
    clock_.advance(1);
    pump();
    EXPECT_TRUE(relay_->sessions().empty());
    EXPECT_TRUE(playerDisconnected(player));
    EXPECT_GE(UDT::getsockstate(udt), BROKEN);
    ::close(player);
}

// The wall clock is not what times sessions out: a step of an hour kills none and keeps none.
TEST_F(RelayTest, WallClockStepsNeitherKillNorKeepSessions) {
    testpeers::PeerProcess camera = startEchoCamera();
    QNTR::Clock::ManualLibraryClock wall;
    const int player = relayedPlayer(camera, "CAM0000000000001", "x");
    ASSERT_EQ(playerReceives(player, 3).size(), 3u);
    // Each step starts from the current wall time: first an hour back, then forward to the start,
    // then an hour ahead. The monotonic clock does not move, so nothing may expire.
    for (const std::int64_t step : {-3'600'000LL, 3'600'000LL, 3'600'000LL}) {
        SCOPED_TRACE(step);
        wall.set(static_cast<std::uint64_t>(static_cast<std::int64_t>(QNTR::Clock::wallClockMs()) + step));
        pump();
        ASSERT_NE(onlySession(), nullptr);
    }
    // Now only the monotonic clock moves, and that alone ends the session.
    clock_.advance(10'000);
    pump();
    EXPECT_TRUE(relay_->sessions().empty());
    ::close(player);
}

// --- sessions served in turn ---

// A player that streams without blocking, driven from the test's pump: it sends a stream whose
// byte at every offset is known (without end, or a fixed length) and checks that what the echo
// camera sends back is the service port followed by exactly that stream, in order.
class StreamingPlayer {
public:
    // Used as a length that the sent count does not reach, so step() goes on sending and done()
    // stays false.
    static constexpr std::size_t kEndless = std::numeric_limits<std::size_t>::max();

    // Takes ownership of the descriptor. It is made non-blocking because step() runs between relay
    // passes on the same thread.
    StreamingPlayer(int fd, unsigned seed, std::size_t length) : fd_(fd), seed_(seed), length_(length) {
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~StreamingPlayer() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    StreamingPlayer(const StreamingPlayer&) = delete;
    StreamingPlayer& operator=(const StreamingPlayer&) = delete;

    int fd() const { return fd_; }
    std::size_t sent() const { return sent_; }
    std::size_t echoed() const { return echoed_; }  // stream bytes back, the port not counted
    bool done() const { return length_ != kEndless && echoed_ == length_; }
    // Empty while every byte back was the expected one.
    const std::string& fault() const { return fault_; }

    // Sends what the socket takes now, up to a few chunks; reads the echo when `read`.
    void step(bool read) {
        char chunk[16 * 1024];
        // At most 16 chunks of 16 KiB, 256 KiB a call, so one player cannot keep the test from
        // running the relay.
        for (int i = 0; i < 16 && sent_ < length_; ++i) {
            const std::size_t n = std::min(sizeof(chunk), length_ - sent_);
            for (std::size_t k = 0; k < n; ++k) {
                // Bytes are computed from the stream offset, so after a partial send the next call
                // simply resumes at sent_, with no remainder to keep.
                chunk[k] = byteAt(sent_ + k);
            }
            const ssize_t w = ::send(fd_, chunk, n, MSG_NOSIGNAL);
            if (w <= 0) {
                // A full socket and an error both just end the sending for this step. A connection
                // that is really gone shows up when the echo is read.
                break;
            }
            sent_ += static_cast<std::size_t>(w);
        }
        // With `read` false the echo stays in the socket and backs up towards the camera, which is
        // how the blocked cases are made.
        for (int i = 0; read && i < 16; ++i) {
            const ssize_t r = ::recv(fd_, chunk, sizeof(chunk), 0);
            if (r <= 0) {
                // Only an orderly end of stream is recorded as a fault; a negative result is taken
                // as nothing to read yet.
                if (r == 0 && fault_.empty()) {
                    fault_ = "the relay closed the player";
                }
                break;
            }
            check(chunk, static_cast<std::size_t>(r));
        }
    }

private:
    // The shifted term moves the pattern on every 8 KiB, and the seed sets the players apart. With
    // seed 17, offsets 0, 1 and 8,192 give 17, 148 and 18, so a repeated block or a byte from
    // another session stands out.
    char byteAt(std::size_t offset) const { return static_cast<char>((offset * 131 + (offset >> 13) + seed_) & 0xFF); }

    void check(const char* bytes, std::size_t size) {
        static constexpr char kPort443[] = {static_cast<char>(0xBB), 0x01};
        for (std::size_t k = 0; k < size; ++k) {
            // The position is kept in members, so the two port bytes may arrive in separate reads
            // without confusing the stream offset.
            const char expected = portBytes_ < 2 ? kPort443[portBytes_] : byteAt(echoed_);
            // Only the first difference is kept, since after a lost byte nearly everything that
            // follows would differ too.
            if (bytes[k] != expected && fault_.empty()) {
                fault_ = portBytes_ < 2 ? "wrong service port byte " + std::to_string(portBytes_)
                                        : "stream byte " + std::to_string(echoed_) + " differs";
            }
            if (portBytes_ < 2) {
                ++portBytes_;
            } else {
                ++echoed_;
            }
        }
        // Covers a fixed-length stream only. With too many bytes back done() turns false again, so
        // this fault is what ends the wait.
        if (length_ != kEndless && echoed_ > length_ && fault_.empty()) {
            fault_ = "more came back than was sent";
        }
    }

    int fd_;
    unsigned seed_;
    std::size_t length_;
    std::size_t sent_ = 0;
    // Stops at 2; from then on bytes count as stream data in echoed_.
    std::size_t portBytes_ = 0;
    std::size_t echoed_ = 0;
    std::string fault_;
};

struct TurnCase {
    const char* name;
    int endlessPlayers;
    // Whether they read their echo: when not, their echo backs up until the relay's buffers both
    // ways and their UDT send buffers are full, and they stay blocked.
    bool endlessPlayersRead;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class TurnTest : public RelayTest, public ::testing::WithParamInterface<TurnCase> {
protected:
    // Connects a player to the camera's listener and gives its session a UDT connection to the
    // echo camera.
    std::unique_ptr<StreamingPlayer> relayed(std::uint16_t port, std::uint16_t cameraPort, unsigned seed,
                                             std::size_t length) {
        const int fd = connectTcp(port);
        EXPECT_GE(fd, 0);
        std::vector<std::unique_ptr<ManagerMessage>> asked;
        // requests() empties the outbox on each call, so what it returns is moved into `asked` to
        // outlast the condition.
        EXPECT_TRUE(pumpUntil([&] {
            for (auto& m : requests()) {
                asked.push_back(std::move(m));
            }
            return !asked.empty();
        }));
        const UDTSOCKET udt = connectUdt(cameraPort);
        EXPECT_NE(udt, UDT::INVALID_SOCK);
        // The endless sessions end with bytes unsent: without this, UDT's clean-up would wait
        // for them until it gives the closed camera up.
        const linger noLinger{0, 0};
        UDT::setsockopt(udt, 0, UDT_LINGER, &noLinger, sizeof(noLinger));
        // From here on the relay owns the UDT socket, while the StreamingPlayer below owns the TCP
        // side.
        inbox_.push(
            new P2PMessage(eP2PMessageResponseExternalConnection, asked.empty() ? -1 : asked[0]->iSessionID, 443, udt));
        return std::make_unique<StreamingPlayer>(fd, seed, length);
    }

    // Whether the oldest `count` sessions are all blocked both ways: both relay buffers full
    // and the UDT send buffer full.
    bool blocked(std::size_t count) {
        std::size_t seen = 0;
        for (const auto& session : relay_->sessions()) {
            // Looks at the first `count` sessions only. With a count of 1 and two sessions, the
            // first is examined and the second ends the loop.
            if (seen++ == count) {
                break;
            }
            UDT::TRACEINFO trace{};
            // The state is tested first, because the cast in udtSocketOf() holds only once the UDT
            // side is attached. The false passed to perfmon() leaves UDT's counters as they are.
            if (session->state() != ProxySession::kRelaying || session->toCamera().room() != 0 ||
                session->toPlayer().room() != 0 || UDT::perfmon(udtSocketOf(*session), &trace, false) != 0 ||
                trace.byteAvailSndBuf != 0) {
                return false;
            }
        }
        // Fewer sessions than asked for is not yet blocked, so a test cannot go ahead before they
        // all exist.
        return seen >= count;
    }
};

// One player whose backlog never ends (flowing, or blocked on a full UDT send buffer) does not
// keep another player's transfer of many relay buffers from completing, and every byte of each
// session arrives once and in order.
TEST_P(TurnTest, EndlessBacklogDoesNotHoldUpAnotherSession) {
    const TurnCase& c = GetParam();
    testpeers::PeerProcess camera = startEchoCamera();
    const std::uint16_t port = addCameraListener("CAM0000000000001");
    std::vector<std::unique_ptr<StreamingPlayer>> endless;
    for (int i = 0; i < c.endlessPlayers; ++i) {
        // The endless players get the seeds 17, 34 and 51 and the later one 99, so data that
        // crosses between sessions is recognised as a fault.
        endless.push_back(relayed(port, camera.port(), 17u * static_cast<unsigned>(i + 1), StreamingPlayer::kEndless));
    }
    // Called in each of the waits up to the end of the second transfer, so the backlog is topped
    // up and never runs dry while that transfer is measured.
    auto stepEndless = [&] {
        for (auto& player : endless) {
            player->step(c.endlessPlayersRead);
        }
    };
    // Their backlog is established before the second transfer starts.
    if (c.endlessPlayersRead) {
        // Every endless player must have 256 KiB back, which shows that its session is flowing and
        // not just connected.
        ASSERT_TRUE(pumpUntil(
            [&] {
                stepEndless();
                return std::all_of(endless.begin(), endless.end(),
                                   [](const auto& p) { return p->echoed() > 256 * 1024; });
            },
            120s));
    } else {
        ASSERT_TRUE(pumpUntil(
            [&] {
                stepEndless();
                return blocked(endless.size());
            },
            120s));
    }

    // Many relay buffers' worth, so that it needs many passes of the relay.
    constexpr std::size_t kTransfer = 40 * ProxySession::kBufferSize;
    // Connected after the endless ones, so its session comes behind theirs in the relay's list,
    // which blocked() relies on as well.
    const auto light = relayed(port, camera.port(), 99u, kTransfer);
    ASSERT_TRUE(pumpUntil(
        [&] {
            stepEndless();
            light->step(true);
            // A fault ends the wait at once, and the checks below then report it instead of a
            // time-out.
            return light->done() || !light->fault().empty();
        },
        120s))
        << "the second session moved " << light->echoed() << " of " << kTransfer << " bytes";
    EXPECT_EQ(light->fault(), "");
    EXPECT_EQ(light->echoed(), kTransfer);

    // The endless sessions were skipped while blocked, not broken: reading again, they get
    // their echo, intact, again.
    std::vector<std::size_t> before;
    for (const auto& player : endless) {
        // Zero for players that have not read yet, so the next wait asks each of them for 256 KiB
        // of fresh progress.
        before.push_back(player->echoed());
    }
    ASSERT_TRUE(pumpUntil(
        [&] {
            for (auto& player : endless) {
                // Now all of them read, including those that were blocked, which frees the buffers
                // from the player's end backwards.
                player->step(true);
            }
            for (std::size_t i = 0; i < endless.size(); ++i) {
                if (endless[i]->echoed() < before[i] + 256 * 1024) {
                    return false;
                }
            }
            return true;
        },
        120s));
    for (const auto& player : endless) {
        EXPECT_EQ(player->fault(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Relay, TurnTest,
                         ::testing::Values(TurnCase{"FlowingBacklog", 1, true},
                                           TurnCase{"BlockedOnAFullUdtSendBuffer", 1, false},
                                           TurnCase{"ThreeBlockedBacklogs", 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- messages ---

TEST_F(RelayTest, UnknownSessionIDIsLoggedAndItsSocketClosed) {
    // Never connected; only the handle matters, to see what becomes of it when no session matches.
    const UDTSOCKET udt = UDT::socket(AF_INET, SOCK_STREAM, 0);
    inbox_.push(new P2PMessage(eP2PMessageResponseExternalConnection, 12345, 443, udt));
    pump(1);
    EXPECT_TRUE(logged("No matched iSessionID:12345"));
    // The message carried the only handle in use by the relay, so a handler that merely logged the
    // unknown ID would leave the socket open.
    EXPECT_GE(UDT::getsockstate(udt), CLOSED);
}

TEST_F(RelayTest, SecondConnectionForASessionIsClosedNotAttached) {
    testpeers::PeerProcess camera = startEchoCamera();
    const int player = relayedPlayer(camera, "CAM0000000000001", "x");
    ASSERT_EQ(playerReceives(player, 3).size(), 3u);
    const UDTSOCKET extra = connectUdt(camera.port());
    inbox_.push(new P2PMessage(eP2PMessageResponseExternalConnection, onlySession()->id(), 443, extra));
    pump(1);
    EXPECT_GE(UDT::getsockstate(extra), BROKEN);
    // The first connection stays in place, so a repeated answer cannot redirect a running session.
    EXPECT_NE(udtSocketOf(*onlySession()), extra);
    ::close(player);
}

TEST_F(RelayTest, UnhandledMessageTypeIsLoggedAndDeleted) {
    // A type that the relay itself sends and does not expect in its inbox.
    inbox_.push(new ManagerMessage());
    pump(1);
    EXPECT_TRUE(logged("Invalid message type"));
}

// Session IDs are not reused while a late answer may still arrive for them.
TEST_F(RelayTest, SessionIDsAreFreshAndUnique) {
    const std::uint16_t port = addCameraListener("CAM0000000000001");
    std::set<std::int32_t> seen;
    for (int i = 0; i < 20; ++i) {
        const int player = connectTcp(port);
        // Either sign will do: the request may already have been drained by an earlier call in
        // this condition.
        ASSERT_TRUE(pumpUntil([&] { return !requests().empty() || relay_->sessions().size() == 1; }));
        ASSERT_EQ(relay_->sessions().size(), 1u);
        // insert() reports false for a number already in the set, so any reused ID fails here.
        EXPECT_TRUE(seen.insert(onlySession()->id()).second);
        ::close(player);
        // No camera connection is ever supplied, so passing the 3 s set-up limit clears the
        // session before the next round.
        clock_.advance(3'001);
        pump();
        ASSERT_TRUE(relay_->sessions().empty());
    }
}

// --- the relay thread ---

TEST_F(RelayTest, RunAfterStopReturnsMinusOne) {
    relay_->stop();
    EXPECT_EQ(relay_->run(), -1);
    EXPECT_TRUE(logged("It's stopped. Do not run it again."));
}

// With nothing to do the thread blocks; a message, a player or stop wakes it.
TEST_F(RelayTest, IdleThreadWakesOnMessagesPlayersAndStop) {
    // Starts at 1, which is neither the 0 of a normal end nor the -1 of a refused run.
    int result = 1;
    std::thread thread([&] { result = relay_->run(); });
    const int fd = createTCPListenSocket(0);
    const std::uint16_t port = tcpLocalPort(fd);
    // While the thread runs, the test touches the relay only through its queues and stop(); the
    // session list belongs to the relay's thread.
    inbox_.push(new AppMessage(eAppMessageAddListenSocket, "CAM0000000000001", fd));
    int player = -1;
    ASSERT_TRUE(eventually([&] { return (player = connectTcp(port)) >= 0; }));
    Message* message = nullptr;
    ASSERT_TRUE(eventually([&] { return (message = outbox_.pop()) != nullptr; }));
    EXPECT_EQ(message->eType, eManagerMessageRequestExternalConnection);
    // pop() hands the message over, so the test deletes it.
    delete message;
    relay_->stop();
    // Joining comes before `result` is read, since the other thread writes it without a lock.
    thread.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(logged("Stopped"));
    ::close(player);
}

// --- accept failures ---

// The process runs out of descriptors: accepting rests, the listener stays, and the waiting
// player is taken once descriptors are free again. Runs in a child with RLIMIT_NOFILE lowered.
TEST_F(RelayTest, AcceptFailingWithEmfileKeepsTheListener) {
    // Two pipes keep the processes in step: the child reports its port through the first, and the
    // parent says through the second that the player has connected.
    int portPipe[2];
    ASSERT_EQ(pipe(portPipe), 0);
    int goPipe[2];
    ASSERT_EQ(pipe(goPipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // fork() carries over only the calling thread, so the child builds a relay of its own. It
        // reports through the exit codes 10 to 14, because GoogleTest failures in the child would
        // not reach the parent, and _exit() skips the clean-up of the inherited state.
        MessageQueue inbox;
        MessageQueue outbox;
        ProxyManager relay(&inbox, &outbox);
        const std::uint16_t port = relay.bindRandomServicePort(eServiceTypeHTTP);
        if (::write(portPipe[1], &port, sizeof(port)) != sizeof(port)) {
            _exit(10);
        }
        char go = 0;
        if (::read(goPipe[0], &go, 1) != 1) {  // the player is in the backlog now
            _exit(11);
        }
        rlimit saved{};
        getrlimit(RLIMIT_NOFILE, &saved);
        // dup() shows the lowest free number, and that becomes the limit. If it is 12, descriptors
        // 0 to 11 are all taken and 12 is no longer allowed, so the next accept fails with EMFILE.
        const int probe = ::dup(0);
        ::close(probe);
        rlimit low = saved;
        low.rlim_cur = static_cast<rlim_t>(probe);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int i = 0; i < 20; ++i) {
            relay.runPass(5);
        }
        if (relay.tcpListeners().size() != 1 || relay.tcpListeners().front().socket < 0) {
            _exit(12);
        }
        // The player is still waiting in the backlog and must not show up as a session yet.
        if (!relay.sessions().empty()) {
            _exit(13);
        }
        setrlimit(RLIMIT_NOFILE, &saved);
        // Raising the limit is not enough: accepting rests until the pause has passed on the
        // manual clock, of which the child has its own copy.
        clock_.advance(ProxyManager::kAcceptPauseMs + 1);
        for (int i = 0; i < 50 && relay.sessions().empty(); ++i) {
            relay.runPass(5);
        }
        _exit(relay.sessions().size() == 1 ? 0 : 14);
    }
    std::uint16_t port = 0;
    ASSERT_EQ(::read(portPipe[0], &port, sizeof(port)), static_cast<ssize_t>(sizeof(port)));
    // Connects while the child waits on the pipe. The kernel completes the handshake into the
    // backlog, so no accept is needed yet.
    const int player = connectTcp(port);
    ASSERT_GE(player, 0);
    ASSERT_EQ(::write(goPipe[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Separates a child killed by a signal from one that ended with a code.
    ASSERT_TRUE(WIFEXITED(status)) << testpeers::describeWaitStatus(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const int fd : {player, portPipe[0], portPipe[1], goPipe[0], goPipe[1]}) {
        ::close(fd);
    }
}

// A listener whose accept fails for another reason is rebound on its own port, not on the port
// of the camera added last.
TEST_F(RelayTest, FailedAcceptRebindsTheListenerOnItsOwnPort) {
    // accept() on a socket that does not listen fails with EINVAL, so the relay meets an error
    // that waiting cannot cure.
    const int broken = ::socket(AF_INET, SOCK_STREAM, 0);  // bound but never listening
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = loopback();
    ASSERT_EQ(::bind(broken, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    const std::uint16_t brokenPort = tcpLocalPort(broken);
    inbox_.push(new AppMessage(eAppMessageAddListenSocket, "CAM0000000000001", broken));
    const std::uint16_t otherPort = addCameraListener("CAM0000000000002");
    // The second camera's port is now the one reported for HTTPS, so a rebind that used this value
    // would end up on the wrong port.
    ASSERT_EQ(relay_->servicePort(eServiceTypeHTTPS), otherPort);
    pump();
    ASSERT_EQ(relay_->tcpListeners().size(), 2u);
    const TCPListenSocketInfo& renewed = relay_->tcpListeners().front();
    EXPECT_EQ(renewed.cameraID, "CAM0000000000001");
    EXPECT_EQ(renewed.port, brokenPort);
    ASSERT_GE(renewed.socket, 0);
    // Asks the socket itself and not just the relay's record of it.
    EXPECT_EQ(tcpLocalPort(renewed.socket), brokenPort);
    EXPECT_TRUE(logged(" port OK!"));

    const int player = connectTcp(brokenPort);
    ASSERT_GE(player, 0);
    // The renewed listener must really accept, and still for the camera it was added for.
    ASSERT_TRUE(pumpUntil([&] { return onlySession() != nullptr; }));
    EXPECT_EQ(onlySession()->cameraID(), "CAM0000000000001");
    ::close(player);
}

// --- camera role ---

// A TCP echo service on 127.0.0.1, for the camera role's local side.
class TcpEcho {
public:
    TcpEcho() : listener_(createTCPListenSocket(0)), port_(tcpLocalPort(listener_)) {
        // createTCPListenSocket() makes the socket non-blocking; without clearing that, accept()
        // in the thread would return at once with no connection.
        fcntl(listener_, F_SETFL, fcntl(listener_, F_GETFL) & ~O_NONBLOCK);
        thread_ = std::thread([this] {
            // Serves a single connection and then ends, which is enough for one relayed session.
            const int fd = ::accept(listener_, nullptr, nullptr);
            connection_.store(fd);
            char buffer[4096];
            ssize_t n = 0;
            while (fd >= 0 && (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) {
                sendAll(fd, {buffer, static_cast<std::size_t>(n)});
            }
            if (fd >= 0) {
                ::close(fd);
            }
        });
    }
    ~TcpEcho() {
        ::shutdown(listener_, SHUT_RDWR);
        // Wakes the thread if it is waiting in recv(), as the shutdown of the listener does for
        // accept(). The listener is closed only after the join, so its number cannot be reused
        // while the thread is using it.
        if (const int fd = connection_.load(); fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    int listener_;
    std::uint16_t port_;
    // Written by the thread and read by the destructor; -1 until a client has been accepted.
    std::atomic<int> connection_{-1};
    std::thread thread_;
};

// Returns a listening UDT socket and stores its port. The address is bound with port 0, so the
// number is read back afterwards.
UDTSOCKET udtListener(std::uint16_t* port) {
    const UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = loopback();
    UDT::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    UDT::listen(s, 128);
    int length = sizeof(local);
    UDT::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
    *port = ntohs(local.sin_port);
    return s;
}

TEST_F(RelayTest, CameraRoleRelaysAUdtClientToTheNamedLocalPort) {
    TcpEcho service;
    std::uint16_t udtPort = 0;
    // The listener passes to the relay, while the test keeps only the port, filled in as the
    // message is built.
    inbox_.push(new P2PMessage(eP2PMessageNewUDTListenSocket, -1, 0, udtListener(&udtPort)));
    pump(1);
    ASSERT_EQ(relay_->udtListeners().size(), 1u);
    // UDT completes this handshake on its own threads, so the blocking connect returns before the
    // relay has made a pass to accept it.
    const UDTSOCKET client = connectUdt(udtPort);
    ASSERT_NE(client, UDT::INVALID_SOCK);
    // In this role the first two bytes name the local TCP port, low byte first: port 8080, 0x1F90,
    // is sent as 90 1F.
    const std::string request =
        std::string{static_cast<char>(service.port() & 0xFF), static_cast<char>(service.port() >> 8)} + "hello camera";
    ASSERT_EQ(UDT::send(client, request.data(), static_cast<int>(request.size()), 0), static_cast<int>(request.size()));
    // Turns blocking receives off, so that recv() inside the condition returns and the relay gets
    // its passes.
    const bool no = false;
    UDT::setsockopt(client, 0, UDT_RCVSYN, &no, sizeof(no));
    std::string got;
    ASSERT_TRUE(pumpUntil([&] {
        char buffer[256];
        const int n = UDT::recv(client, buffer, sizeof(buffer), 0);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got.size() >= 12;
    }));
    // The two port bytes are missing from the echo, so the relay used them up and did not forward
    // them to the service.
    EXPECT_EQ(got, "hello camera");
    ASSERT_NE(onlySession(), nullptr);
    EXPECT_EQ(onlySession()->state(), ProxySession::kRelaying);
    EXPECT_EQ(relay_->udtListeners().front().sessions, 1);
    UDT::close(client);
}

TEST_F(RelayTest, CameraRoleRefusesTheSeventySixthSession) {
    const std::uint16_t shared = relay_->bindRandomServicePort(eServiceTypeHTTP);
    std::vector<int> players;
    // Plain TCP players fill the list, as they count towards the same limit. They send no ID, and
    // the clock stands still, so none of them leaves by a time-out.
    for (std::size_t i = 0; i < ProxyManager::kCameraRoleMaxSessions; ++i) {
        players.push_back(connectTcp(shared));
    }
    ASSERT_TRUE(pumpUntil([&] { return relay_->sessions().size() == ProxyManager::kCameraRoleMaxSessions; }));
    std::uint16_t udtPort = 0;
    inbox_.push(new P2PMessage(eP2PMessageNewUDTListenSocket, -1, 0, udtListener(&udtPort)));
    pump(1);
    const UDTSOCKET client = connectUdt(udtPort);
    // The connection itself succeeds inside UDT; the refusal comes only when the relay looks at
    // it.
    ASSERT_NE(client, UDT::INVALID_SOCK);
    ASSERT_TRUE(pumpUntil([&] { return logged("session list is full"); }));
    EXPECT_EQ(relay_->sessions().size(), ProxyManager::kCameraRoleMaxSessions);
    UDT::close(client);
    for (const int fd : players) {
        ::close(fd);
    }
}

TEST_F(RelayTest, IdleUdtListenerIsRemovedAfterSixtySeconds) {
    std::uint16_t udtPort = 0;
    const UDTSOCKET listener = udtListener(&udtPort);
    inbox_.push(new P2PMessage(eP2PMessageNewUDTListenSocket, -1, 0, listener));
    pump(1);
    // The limit is exclusive: at 60,000 ms the listener stays and nothing is reported, and one
    // millisecond later it is removed, closed and reported.
    clock_.advance(60'000);
    pump(1);
    ASSERT_EQ(relay_->udtListeners().size(), 1u);
    EXPECT_TRUE(requests().empty());
    clock_.advance(1);
    pump(1);
    EXPECT_TRUE(relay_->udtListeners().empty());
    EXPECT_GE(UDT::getsockstate(listener), BROKEN);
    const auto told = requests();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]->eType, eManagerMessageIdleUDTListenersClosed);
    EXPECT_EQ(told[0]->iSessionID, 1);
}

}  // namespace
