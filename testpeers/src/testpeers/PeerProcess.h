// Starts a test peer (a server script or program) as a child process, waits for its
// "READY <port>" line, and makes sure it never outlives the test that started it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testpeers {

// Every failure to start, or to find what a peer needs, is reported as this exception; its
// text says which peer, what went wrong and what the peer wrote on stderr, so that a test
// that cannot get its peer fails with the reason in the log (never passes silently).
class PeerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Transport { tcp, udp };

// A port on 127.0.0.1 that was free a moment ago, for peers that need a number up front.
// Another process may take it before the peer binds it: prefer peers that bind port 0 and
// print the port; otherwise retry once when the peer cannot bind.
std::uint16_t freePort(Transport transport);

// A TCP port on 127.0.0.1 that refuses every connect for as long as this object lives: its
// socket is bound and never listens, so a connect gets a reset and no other process (a peer
// started by the same test, say) can bind the port meanwhile, as it could a freePort().
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The interpreter for the peer scripts: Debian's python3, the one that sees python3-gi
// (a python3 earlier on PATH, e.g. from pyenv, does not).
const std::string& python();

// The testpeers folder of the source tree (where the scripts live), and a script in it.
const std::string& peersDir();
std::string peerScript(std::string_view name);

struct PeerOptions {
    // Shown in messages; the script or program name when empty.
    std::string name{};
    // Added to the test's environment for the peer (a name already set is replaced).
    std::vector<std::pair<std::string, std::string>> environment{};
    // How long the peer may take to print its READY line.
    std::chrono::milliseconds readyTimeout{std::chrono::seconds(30)};
    // How long stop() waits after SIGTERM before it sends SIGKILL.
    std::chrono::milliseconds stopGrace{std::chrono::seconds(5)};
};

// One running peer process.
//
// The constructor starts argv (argv[0] is looked up in PATH when it holds no '/') and returns
// once the peer wrote a line "READY <port>" on stdout; it throws PeerError when the program
// cannot be run, exits first, writes a malformed READY line, or stays silent past
// readyTimeout (the peer is then stopped).
//
// Lifetime: the peer runs in a process group of its own, so stop() reaches the programs it
// started too; stop() (and the destructor) sends SIGTERM to the group, waits up to
// stopGrace, then sends SIGKILL, and reaps the peer. The child also asks the kernel for
// SIGTERM when its parent dies (PR_SET_PDEATHSIG), so a test that crashes or is killed
// leaves no server behind. The kernel sends that signal when the *thread* that started the
// peer ends: start peers from a thread that lives as long as they should (the test's main
// thread, SetUpTestSuite), never from a short-lived worker thread.
//
// Output: the peer's stdout and stderr go to anonymous in-memory files rather than pipes, so
// a peer never blocks on a full pipe however much it writes after READY, and both stay
// readable (stdoutText(), stderrText(), and the tail of stderr in every error message).
//
// Not thread-safe: use one object from one thread at a time.
class PeerProcess {
public:
    explicit PeerProcess(std::vector<std::string> argv, PeerOptions options = {});
    ~PeerProcess();

    PeerProcess(PeerProcess&& other) noexcept;
    PeerProcess& operator=(PeerProcess&& other) noexcept;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The port from the READY line.
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& name() const { return name_; }
    // From the start to the READY line.
    std::chrono::milliseconds startupTime() const { return startupTime_; }

    // False once the peer has exited (it is reaped by stop() or the destructor).
    bool running() const;

    // Stops the peer if it still runs and reaps it; returns its wait status (as waitpid
    // gives it; see describeWaitStatus). Calling it again returns the same status.
    int stop();

    std::string stdoutText() const;
    std::string stderrText() const;

private:
    void waitForReady(std::chrono::steady_clock::time_point start);
    [[noreturn]] void failStart(const std::string& what);
    void release() noexcept;

    std::string name_;
    PeerOptions options_;
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    std::uint16_t port_ = 0;
    bool reaped_ = false;
    int waitStatus_ = 0;
    std::chrono::milliseconds startupTime_{0};
};

// A folder under the temporary directory made once per test program and prefix, for what the
// HTTPS fixtures of that program share (the test CA of testca.py). Throws PeerError when it
// cannot be made.
const std::string& sharedTempFolder(const std::string& prefix);

// "exit code 3", "killed by signal 9 (Killed)"...
std::string describeWaitStatus(int status);

// The value of the first line "<key> <value>" of a peer's output (the facts a peer prints before
// READY, such as "HTTPS <port>"), or the empty text.
std::string outputLineValue(const std::string& output, const std::string& key);

// The port of a line "<key> <port>"; throws PeerError naming the peer when it is missing or no port.
std::uint16_t outputLinePort(const std::string& output, const std::string& key, const std::string& peer);

}  // namespace testpeers
