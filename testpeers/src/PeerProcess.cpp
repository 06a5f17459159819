#include "testpeers/PeerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace testpeers {
namespace {

// How much of the peer's stderr an error message carries (the end, where the reason is).
constexpr std::size_t kErrorTail = 4000;
// How often the READY wait and stop() look at the peer.
constexpr auto kPollInterval = std::chrono::milliseconds(5);
// The status of a peer that someone else reaped (a test that sets SIGCHLD to SIG_IGN);
// neither "exited" nor "signalled" for the W* macros.
constexpr int kUnknownStatus = -1;

std::string errnoText(int error) { return std::strerror(error); }

std::string baseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The peer's name for messages: the script for "python3 script.py ...", else the program.
std::string defaultName(const std::vector<std::string>& argv) {
    const std::string program = baseName(argv[0]);
    if (program.starts_with("python") && argv.size() > 1 && !argv[1].starts_with("-"))
        return baseName(argv[1]);
    return program;
}

int makeOutputFile(const char* name) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        throw PeerError(std::string("memfd_create: ") + errnoText(errno));
    // The child's writes and our preads share one file offset: O_APPEND keeps every write at
    // the end whatever that offset says.
    if (fcntl(fd, F_SETFL, O_APPEND) != 0) {
        const int error = errno;
        close(fd);
        throw PeerError(std::string("fcntl(O_APPEND): ") + errnoText(error));
    }
    return fd;
}

// Bytes of fd from offset to its current end (pread leaves the shared offset alone).
std::string readFrom(int fd, off_t offset) {
    std::string out;
    if (fd < 0)
        return out;
    char buffer[16384];
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return out;
        out.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

std::string tail(const std::string& text, std::size_t n) {
    return text.size() <= n ? text : "[...]" + text.substr(text.size() - n);
}

std::string environmentValue(const std::vector<std::string>& environment, std::string_view name) {
    for (const auto& entry : environment)
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return {};
}

// The program execve gets: argv[0] itself when it holds a '/', else the first executable
// of that name in the peer's PATH.
std::string resolveProgram(const std::string& program, const std::vector<std::string>& environment) {
    if (program.empty())
        throw PeerError("empty program name");
    if (program.find('/') != std::string::npos)
        return program;
    const std::string path = environmentValue(environment, "PATH");
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    throw PeerError(program + ": not found in PATH (" + path + ")");
}

std::vector<std::string> peerEnvironment(const std::vector<std::pair<std::string, std::string>>& additions) {
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : additions)
            replaced = replaced || key == name;
        if (!replaced)
            environment.emplace_back(text);
    }
    for (const auto& [key, value] : additions)
        environment.push_back(key + "=" + value);
    return environment;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Moves fd to at least 3 so that the dup2s onto 0, 1 and 2 cannot overwrite each other.
int liftAbove2(int fd) { return fd > 2 ? fd : fcntl(fd, F_DUPFD, 3); }

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void execChild(const char* program, char* const* argv, char* const* envp, int outFd, int errFd,
                            int reportFd, pid_t parent) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)  // the parent died before the request took effect
        _exit(127);

    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Handlers are reset by exec, ignored signals are not: give the peer the defaults.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (const int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD})
        sigaction(sig, &defaults, nullptr);

    int in = open("/dev/null", O_RDONLY);
    in = in < 0 ? in : liftAbove2(in);
    outFd = liftAbove2(outFd);
    errFd = liftAbove2(errFd);
    reportFd = liftAbove2(reportFd);
    if (in < 0 || outFd < 0 || errFd < 0 || dup2(in, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) {
        const int error = errno;
        (void)!write(reportFd, &error, sizeof error);
        _exit(127);
    }
    // Nothing else of the test's (sockets, files) reaches the peer.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

    execve(program, argv, envp);
    const int error = errno;
    (void)!write(reportFd, &error, sizeof error);
    _exit(127);
}

// The peer and whatever it started (its process group); the peer alone should the group
// not exist.
void signalPeer(pid_t pid, int sig) {
    if (kill(-pid, sig) != 0 && errno == ESRCH)
        kill(pid, sig);
}

bool leaderExited(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR)
            return true;  // not our child any more: nothing left to wait for
    }
    return info.si_pid == pid;
}

// A socket of the type bound to 127.0.0.1 on a port the kernel picks; its port is written to port.
int boundLoopbackSocket(int type, std::uint16_t& port, const char* who) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw PeerError(std::string(who) + ": socket: " + errnoText(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        close(fd);
        throw PeerError(std::string(who) + ": " + errnoText(error));
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

std::uint16_t freePort(Transport transport) {
    std::uint16_t port = 0;
    close(boundLoopbackSocket(transport == Transport::tcp ? SOCK_STREAM : SOCK_DGRAM, port, "freePort"));
    return port;
}

RefusingPort::RefusingPort() { fd_ = boundLoopbackSocket(SOCK_STREAM, port_, "RefusingPort"); }

RefusingPort::~RefusingPort() { close(fd_); }

const std::string& python() {
    static const std::string path = "/usr/bin/python3";
    return path;
}

const std::string& peersDir() {
    static const std::string dir = TIDEWELL_TESTPEERS_DIR;
    return dir;
}

std::string peerScript(std::string_view name) { return peersDir() + "/" + std::string(name); }

const std::string& sharedTempFolder(const std::string& prefix) {
    static std::mutex lock;
    static std::map<std::string, std::string> folders;
    std::lock_guard guard(lock);
    auto it = folders.find(prefix);
    if (it == folders.end()) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw PeerError("cannot make a temporary folder for " + prefix);
        it = folders.emplace(prefix, pattern).first;
    }
    return it->second;
}

std::string describeWaitStatus(int status) {
    if (status == kUnknownStatus)
        return "exit status unknown";
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* text = strsignal(WTERMSIG(status));
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + (text ? text : "?") + ")";
    }
    return "wait status " + std::to_string(status);
}

PeerProcess::PeerProcess(std::vector<std::string> argv, PeerOptions options) : options_(std::move(options)) {
    if (argv.empty())
        throw PeerError("PeerProcess: empty command");
    name_ = options_.name.empty() ? defaultName(argv) : options_.name;

    std::vector<std::string> environment = peerEnvironment(options_.environment);
    std::string program;
    try {
        program = resolveProgram(argv[0], environment);
    } catch (const PeerError& e) {
        throw PeerError(name_ + ": cannot start: " + e.what());
    }
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envPointers = pointers(environment);

    int report[2] = {-1, -1};
    try {
        stdoutFd_ = makeOutputFile("peer-stdout");
        stderrFd_ = makeOutputFile("peer-stderr");
        if (pipe2(report, O_CLOEXEC) != 0)
            throw PeerError(std::string("pipe2: ") + errnoText(errno));
    } catch (const PeerError& e) {
        release();
        throw PeerError(name_ + ": cannot start: " + e.what());
    }

    const auto start = std::chrono::steady_clock::now();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
        execChild(program.c_str(), argvPointers.data(), envPointers.data(), stdoutFd_, stderrFd_, report[1], parent);
    const int forkError = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        release();
        throw PeerError(name_ + ": fork: " + errnoText(forkError));
    }
    pid_ = pid;
    setpgid(pid, pid);  // also here, so the group exists whichever side runs first

    // The report pipe closes on a successful exec; otherwise the child sends its errno.
    int execError = 0;
    ssize_t n;
    do {
        n = read(report[0], &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof execError)) {
        // The child calls _exit right after its report: let it, rather than signal it.
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        failStart("cannot run " + program + ": " + errnoText(execError));
    }

    waitForReady(start);
}

void PeerProcess::waitForReady(std::chrono::steady_clock::time_point start) {
    const auto deadline = start + options_.readyTimeout;
    off_t offset = 0;
    std::string pending;
    for (;;) {
        // Look at the exit first: output written before the exit is then surely read below.
        const bool exited = leaderExited(pid_);
        const std::string fresh = readFrom(stdoutFd_, offset);
        offset += static_cast<off_t>(fresh.size());
        pending += fresh;
        for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
                line.pop_back();
            if (line != "READY" && !line.starts_with("READY ") && !line.starts_with("READY\t"))
                continue;  // a peer may log on stdout before it is ready
            const std::string number = line.substr(std::min<std::size_t>(line.size(), 6));
            unsigned long port = 0;
            const bool digits =
                !number.empty() && number.size() <= 5 && number.find_first_not_of("0123456789") == std::string::npos;
            if (digits)
                port = std::stoul(number);
            if (!digits || port == 0 || port > 65535)
                failStart("wrote a malformed ready line \"" + line + "\" (expected \"READY <port>\")");
            port_ = static_cast<std::uint16_t>(port);
            startupTime_ =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            return;
        }
        if (exited)
            failStart("exited before it printed \"READY <port>\"");
        if (std::chrono::steady_clock::now() >= deadline)
            failStart("printed no \"READY <port>\" line within " + std::to_string(options_.readyTimeout.count()) +
                      " ms; stopped it");
        std::this_thread::sleep_for(kPollInterval);
    }
}

void PeerProcess::failStart(const std::string& what) {
    const int status = stop();
    std::string message = name_ + ": " + what + " (" + describeWaitStatus(status) + ")";
    const std::string err = stderrText();
    const std::string out = stdoutText();
    message += err.empty() ? "; stderr was empty" : "\n--- stderr ---\n" + tail(err, kErrorTail);
    if (!out.empty())
        message += "\n--- stdout ---\n" + tail(out, kErrorTail);
    release();
    throw PeerError(message);
}

PeerProcess::~PeerProcess() {
    stop();
    release();
}

PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : name_(std::move(other.name_)),
      options_(std::move(other.options_)),
      pid_(std::exchange(other.pid_, -1)),
      stdoutFd_(std::exchange(other.stdoutFd_, -1)),
      stderrFd_(std::exchange(other.stderrFd_, -1)),
      port_(other.port_),
      reaped_(other.reaped_),
      waitStatus_(other.waitStatus_),
      startupTime_(other.startupTime_) {}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
    if (this != &other) {
        stop();
        release();
        name_ = std::move(other.name_);
        options_ = std::move(other.options_);
        pid_ = std::exchange(other.pid_, -1);
        stdoutFd_ = std::exchange(other.stdoutFd_, -1);
        stderrFd_ = std::exchange(other.stderrFd_, -1);
        port_ = other.port_;
        reaped_ = other.reaped_;
        waitStatus_ = other.waitStatus_;
        startupTime_ = other.startupTime_;
    }
    return *this;
}

bool PeerProcess::running() const { return pid_ > 0 && !reaped_ && !leaderExited(pid_); }

int PeerProcess::stop() {
    if (pid_ <= 0 || reaped_)
        return waitStatus_;
    if (!leaderExited(pid_)) {
        signalPeer(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + options_.stopGrace;
        while (!leaderExited(pid_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(kPollInterval);
        if (!leaderExited(pid_))
            signalPeer(pid_, SIGKILL);
    }
    // Until it is reaped the exited peer keeps its process group alive, so this reaches only
    // what it left behind in its group (an encoder it started, say) and nothing else.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    kill(-pid_, SIGKILL);
    int status = 0;
    pid_t reaped;
    do {
        reaped = waitpid(pid_, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    reaped_ = true;
    waitStatus_ = reaped == pid_ ? status : kUnknownStatus;
    return waitStatus_;
}

std::string PeerProcess::stdoutText() const { return readFrom(stdoutFd_, 0); }

std::string PeerProcess::stderrText() const { return readFrom(stderrFd_, 0); }

void PeerProcess::release() noexcept {
    if (stdoutFd_ >= 0)
        close(stdoutFd_);
    if (stderrFd_ >= 0)
        close(stderrFd_);
    stdoutFd_ = stderrFd_ = -1;
}

std::string outputLineValue(const std::string& output, const std::string& key) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + " ", 0) == 0)
            return line.substr(key.size() + 1);
    }
    return {};
}

std::uint16_t outputLinePort(const std::string& output, const std::string& key, const std::string& peer) {
    const std::string value = outputLineValue(output, key);
    if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(value) == 0 || std::stoul(value) > 65535)
        throw PeerError(peer + " did not say where it runs: " + output);
    return static_cast<std::uint16_t>(std::stoul(value));
}

}  // namespace testpeers
