/*
 * Starts small python scripts as peer processes and checks that a peer is reported ready, fails,
 * stops and dies as expected. A start returns once the script has printed READY and a port, and
 * otherwise throws a PeerError whose text the tests search for the reason and the captured output.
 * The tests then follow the process from outside by its pid, through kill and /proc, so that they
 * do not rely on what PeerProcess says of itself. Where another process must act first, they poll
 * with a deadline. The last test checks that a free port can really be bound.
 */
#include "testpeers/PeerProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using ::testing::HasSubstr;
using testpeers::PeerError;
using testpeers::PeerOptions;
using testpeers::PeerProcess;
using testpeers::python;
using namespace std::chrono_literals;

// The script goes to python as one -c argument, without a shell, so its quotes and line breaks
// need no escaping beyond that of the C++ literal.
PeerProcess startPython(std::string code, PeerOptions options = {}) {
    return PeerProcess({python(), "-c", std::move(code)}, std::move(options));
}

// Gone, or a zombie that only waits for init to reap it (it runs no more).
bool processGone(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the pid exists. Failures other than ESRCH,
    // such as EPERM, mean that the process is there.
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    // If the process vanishes between kill and this open, the line stays empty and the answer is
    // false. A caller that polls gets ESRCH on its next try.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself hold spaces or ')', so the last ')' is
    // the one to look for. In "12 (python3) Z 1" it is at index 11 and the state letter at 13.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout, and
// once more after the last sleep.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The number after "<key> " on a line of text, or -1.
long numberAfter(const std::string& text, const std::string& key) {
    // The space belongs to the search, so the key "child" finds "child 4711" and passes over
    // "child-ready". Text without digits after the key gives 0, which is why callers ask for a
    // number above 0.
    const auto at = text.find(key + " ");
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + key.size() + 1, nullptr, 10);
}

TEST(PeerProcess, TakesThePortFromTheReadyLineAfterOtherOutput) {
    PeerProcess peer = startPython(
        "import time\n"
        "print('loading', flush=True)\n"
        "print('READY 4321', flush=True)\n"
        "time.sleep(60)\n");
    EXPECT_EQ(peer.port(), 4321);
    EXPECT_TRUE(peer.running());
    EXPECT_EQ(peer.stdoutText(), "loading\nREADY 4321\n");

    const pid_t pid = peer.pid();
    const int status = peer.stop();
    // WTERMSIG means something only for a process ended by a signal, so this check has to stop the
    // test when it fails.
    ASSERT_TRUE(WIFSIGNALED(status)) << testpeers::describeWaitStatus(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(peer.running());
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(peer.stop(), status) << "a second stop reports the same end";
}

TEST(PeerProcess, GivesThePeerTheEnvironmentAdditions) {
    // The same variable is set here and in the options. The peer must see "replaced", which shows
    // that an addition wins over the inherited value.
    setenv("TIDEWELL_PEER_TEST_VALUE", "from-test", 1);
    PeerOptions options;
    options.environment = {{"TIDEWELL_PEER_TEST_PORT", "5678"}, {"TIDEWELL_PEER_TEST_VALUE", "replaced"}};
    PeerProcess peer = startPython(
        "import os, time\n"
        "print('value=' + os.environ['TIDEWELL_PEER_TEST_VALUE'], flush=True)\n"
        "print('READY', os.environ['TIDEWELL_PEER_TEST_PORT'], flush=True)\n"
        "time.sleep(60)\n",
        options);
    // The running peer has its own copy of the environment, so this only keeps the value from
    // later tests in this process.
    unsetenv("TIDEWELL_PEER_TEST_VALUE");
    EXPECT_EQ(peer.port(), 5678);
    EXPECT_THAT(peer.stdoutText(), HasSubstr("value=replaced\n"));
}

TEST(PeerProcess, StartFailuresSayWhatWentWrong) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::chrono::milliseconds readyTimeout;
        std::vector<std::string> expected;
    };
    // Only the second case is meant to run into its time limit, hence its 1 s, which the message
    // gives as 1000 ms. The others allow 30 s, so a slow machine does not turn their own failure
    // into a time-out.
    const Case cases[] = {
        {"exits before READY",
         {python(), "-c", "import sys; sys.stderr.write('peer: no config file\\n'); sys.exit(3)"},
         30s,
         {"exited before it printed \"READY <port>\"", "exit code 3", "peer: no config file"}},
        {"never prints READY",
         {python(), "-c", "import time; print('still loading', flush=True); time.sleep(60)"},
         1s,
         {"no \"READY <port>\" line within 1000 ms", "killed by signal 15"}},
        {"ready line without a port",
         {python(), "-c", "import time; print('READY soon', flush=True); time.sleep(60)"},
         30s,
         {"malformed ready line \"READY soon\""}},
        {"port out of range",
         {python(), "-c", "import time; print('READY 70000', flush=True); time.sleep(60)"},
         30s,
         {"malformed ready line \"READY 70000\""}},
        {"port zero",
         {python(), "-c", "import time; print('READY 0', flush=True); time.sleep(60)"},
         30s,
         {"malformed ready line \"READY 0\""}},
        {"program missing",
         {"/nonexistent/tidewell-peer"},
         30s,
         {"tidewell-peer: cannot run /nonexistent/tidewell-peer: No such file or directory", "exit code 127"}},
        {"program not in PATH", {"tidewell-no-such-peer"}, 30s, {"tidewell-no-such-peer", "not found in PATH"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeerOptions options;
        options.readyTimeout = c.readyTimeout;
        try {
            // The constructor is expected to throw, so the next line is reached only by a peer
            // that started. ADD_FAILURE does not return, which lets the remaining cases run.
            PeerProcess peer(c.argv, options);
            ADD_FAILURE() << "started, port " << peer.port();
        } catch (const PeerError& e) {
            for (const auto& text : c.expected)
                EXPECT_THAT(e.what(), HasSubstr(text));
        }
    }
}

TEST(PeerProcess, APeerThatTimesOutIsStoppedAndReaped) {
    // Long enough for python to start and print its pid even on a loaded machine; what
    // is checked is that the peer is gone after the time-out, and that its stdout is in the
    // message.
    PeerOptions options;
    options.readyTimeout = 3s;
    try {
        startPython("import os, time; print('pid', os.getpid(), flush=True); time.sleep(60)", options);
        FAIL() << "started without a READY line";
    } catch (const PeerError& e) {
        const long pid = numberAfter(e.what(), "pid");
        ASSERT_GT(pid, 0) << e.what();
        // There is no polling here: the peer must already be gone when the exception arrives.
        EXPECT_TRUE(processGone(static_cast<pid_t>(pid)));
    }
}

TEST(PeerProcess, StopKillsAPeerThatIgnoresSigterm) {
    PeerOptions options;
    // A short grace keeps the test quick, since stop() has to wait it out before it turns to
    // SIGKILL. The script ignores SIGTERM before it prints READY, so the signal cannot arrive too
    // early.
    options.stopGrace = 300ms;
    PeerProcess peer = startPython(
        "import signal, time\n"
        "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
        "print('READY 1', flush=True)\n"
        "time.sleep(60)\n",
        options);
    const int status = peer.stop();
    ASSERT_TRUE(WIFSIGNALED(status)) << testpeers::describeWaitStatus(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(PeerProcess, StopAlsoEndsWhatThePeerStarted) {
    // The grandchild ignores SIGTERM and outlives its parent: only the SIGKILL to the peer's
    // process group ends it.
    PeerProcess peer = startPython(
        "import subprocess, sys, time\n"
        "child = subprocess.Popen([sys.executable, '-c', 'import signal, time\\n"
        "signal.signal(signal.SIGTERM, signal.SIG_IGN)\\n"
        "print(\"child-ready\", flush=True)\\n"
        "time.sleep(60)'])\n"
        "print('child', child.pid, flush=True)\n"
        "print('READY 1', flush=True)\n"
        "time.sleep(60)\n");
    // The grandchild writes to the stdout it inherits, and only after it has begun to ignore
    // SIGTERM. Stopping before this line appears could end it by SIGTERM and prove nothing.
    ASSERT_TRUE(waitUntil([&] { return peer.stdoutText().find("child-ready") != std::string::npos; }));
    const long child = numberAfter(peer.stdoutText(), "child");
    ASSERT_GT(child, 0);
    peer.stop();
    EXPECT_TRUE(waitUntil([&] { return processGone(static_cast<pid_t>(child)); }, 5s));
}

TEST(PeerProcess, OutputAfterReadyNeverBlocksThePeer) {
    // 1 MB on stderr is far more than a pipe holds: a peer writing into a pipe nobody reads
    // would hang before "done".
    PeerProcess peer = startPython(
        "import sys, time\n"
        "print('READY 1', flush=True)\n"
        "sys.stderr.write('x' * 1000000)\n"
        "sys.stderr.flush()\n"
        "print('done', flush=True)\n"
        "time.sleep(60)\n");
    // The script prints "done" after its flush of stderr returns, so seeing it means that the
    // whole megabyte found a reader.
    EXPECT_TRUE(waitUntil([&] { return peer.stdoutText().find("done") != std::string::npos; }));
    EXPECT_EQ(peer.stderrText().size(), 1000000u);
}

TEST(PeerProcess, ThePeerEndsWhenTheProcessThatStartedItDies) {
    // The pipe brings the peer's pid back from the forked process, whose memory this test cannot
    // see.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        close(report[0]);
        pid_t peerPid = 0;
        try {
            PeerProcess peer({python(), "-c", "import time; print('READY 1', flush=True); time.sleep(60)"});
            peerPid = peer.pid();
            (void)!write(report[1], &peerPid, sizeof peerPid);
            // _exit runs no destructors, so the PeerProcess above gets no chance to stop its peer.
            _exit(0);  // dies without stopping the peer, as a crashed test would
        } catch (...) {
            (void)!write(report[1], &peerPid, sizeof peerPid);
            _exit(1);
        }
    }
    // With this copy of the write end open, the read below would hang if the starter died without
    // writing. Closed, the read returns 0 and the size check fails.
    close(report[1]);
    pid_t peerPid = 0;
    const ssize_t n = read(report[0], &peerPid, sizeof peerPid);
    close(report[0]);
    int status = 0;
    waitpid(starter, &status, 0);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof peerPid));
    ASSERT_GT(peerPid, 0) << "the peer did not start in the forked process";
    // The peer is not a child of this process, so waitpid cannot be used on it and its end has to
    // be polled for.
    EXPECT_TRUE(waitUntil([&] { return processGone(peerPid); }, 10s));
}

TEST(PeerProcess, AMovedPeerIsStoppedOnceByItsNewOwner) {
    PeerProcess first = startPython("import time; print('READY 7', flush=True); time.sleep(60)");
    const pid_t pid = first.pid();
    PeerProcess second = std::move(first);
    EXPECT_EQ(second.pid(), pid);
    EXPECT_EQ(second.port(), 7);
    EXPECT_FALSE(first.running());  // NOLINT(bugprone-use-after-move): the moved-from state is checked
    // Stopping the moved-from object must not reach the process, which the next line checks on the
    // new owner.
    first.stop();
    EXPECT_TRUE(second.running());
    second.stop();
    EXPECT_TRUE(processGone(pid));
}

TEST(FreePort, GivesAPortThatCanBeBoundOnLoopback) {
    // TCP and UDP number their ports separately, so a port free for one says nothing about the
    // other, and each is bound with its own socket type.
    for (const auto transport : {testpeers::Transport::tcp, testpeers::Transport::udp}) {
        SCOPED_TRACE(transport == testpeers::Transport::tcp ? "tcp" : "udp");
        const std::uint16_t port = testpeers::freePort(transport);
        // Binding port 0 makes the system pick a port and would succeed whatever freePort does.
        ASSERT_NE(port, 0);
        const int fd = socket(AF_INET, transport == testpeers::Transport::tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        close(fd);
    }
}

}  // namespace
