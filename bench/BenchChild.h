// What the benchmarks that set our code beside other programs share: starting a peer program
// (ffmpeg, gst-launch, ffplay) as a child process, reading its CPU time and resident memory
// while it runs, and stopping it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace benchsupport {

using Clock = std::chrono::steady_clock;

// How long a peer may take to exit after its stop signal before it gets SIGKILL.
inline constexpr std::chrono::seconds kPeerStopGrace{5};

inline double rusageSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The CPU (user+sys) this process has used so far.
inline double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return rusageSeconds(usage);
}

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// How long a measured stretch runs: the environment variable `name` in seconds when it is at
// least `minimum`, else `fallback`.
inline double secondsFromEnvironment(const char* name, double minimum, double fallback) {
    const char* text = std::getenv(name);
    const double value = text != nullptr ? std::atof(text) : 0.0;
    return value >= minimum ? value : fallback;
}

// A memory field of a process's /proc/<pid>/status ("self" for this one; "VmRSS:", "VmHWM:")
// in bytes; 0 when it cannot be read.
inline std::uint64_t statusBytes(const std::string& pid, const char* field) {
    std::FILE* file = std::fopen(("/proc/" + pid + "/status").c_str(), "r");
    if (file == nullptr)
        return 0;
    char line[256];
    std::uint64_t kib = 0;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, field, length) == 0) {
            kib = std::strtoull(line + length, nullptr, 10);
            break;
        }
    }
    std::fclose(file);
    return kib * 1024;
}

// VmRSS of a process ("self" for this one) in bytes; 0 when it cannot be read.
inline std::uint64_t residentBytes(const std::string& pid) { return statusBytes(pid, "VmRSS:"); }
inline std::uint64_t residentBytes(pid_t pid) { return residentBytes(std::to_string(pid)); }
// VmHWM: the most resident memory the process has had so far.
inline std::uint64_t peakResidentBytes(const std::string& pid) { return statusBytes(pid, "VmHWM:"); }

inline std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// One peer process. Its stdout and stderr go to one memory file (read after it ends), or its
// stdout to a pipe read line by line while it runs. It gets SIGKILL should this process die.
class Child {
public:
    enum class Output { memoryFile, pipe };

    Child(const std::vector<std::string>& argv, Output output) {
        const std::optional<std::string> program = findProgram(argv.at(0));
        if (!program) {
            throw std::runtime_error(argv[0] + " not found (install scripts/packages.txt)");
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        int childOut = -1;
        if (output == Output::memoryFile) {
            memoryFile_ = memfd_create("bench-peer", MFD_CLOEXEC);
            if (memoryFile_ < 0) {
                throw std::runtime_error("memfd_create failed");
            }
            childOut = memoryFile_;
        } else {
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) != 0) {
                throw std::runtime_error("pipe2 failed");
            }
            pipeRead_ = fds[0];
            childOut = fds[1];
        }
        const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(127);
            }
            dup2(devNull, 0);
            dup2(childOut, 1);
            dup2(output == Output::memoryFile ? childOut : devNull, 2);
            execv(program->c_str(), args.data());
            _exit(127);
        }
        close(devNull);
        if (output == Output::pipe) {
            close(childOut);
        }
        if (pid_ < 0) {
            throw std::runtime_error("fork failed");
        }
        started_ = Clock::now();
    }
    ~Child() {
        if (!reaped_) {
            kill(pid_, SIGKILL);
            rusage ignored{};
            wait4(pid_, nullptr, 0, &ignored);
        }
        if (memoryFile_ >= 0)
            close(memoryFile_);
        if (pipeRead_ >= 0)
            close(pipeRead_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    Clock::time_point started() const { return started_; }
    pid_t pid() const { return pid_; }

    // Waits for the process to end by itself until `deadline`; true when it has (then
    // exitTime() and exitStatus() tell when and how).
    bool exited(Clock::time_point deadline) {
        while (!reaped_) {
            rusage usage{};
            const pid_t done = wait4(pid_, &status_, WNOHANG, &usage);
            if (done == pid_ || done < 0) {
                reaped_ = true;
                lost_ = done < 0;
                exitTime_ = Clock::now();
                break;
            }
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::optional<Clock::time_point> exitTime() const { return exitTime_; }
    // The exit code of a process that ended by itself; -1 for one ended by a signal or not yet.
    int exitStatus() const { return reaped_ && !lost_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

    // The CPU (user+sys) the running process has used so far, from /proc/<pid>/stat.
    double cpuSecondsNow() const {
        const std::string path = "/proc/" + std::to_string(pid_) + "/stat";
        std::FILE* file = std::fopen(path.c_str(), "r");
        if (file == nullptr)
            return 0.0;
        char buffer[1024];
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
        std::fclose(file);
        buffer[n] = '\0';
        // The fields after the command name (which may hold spaces) start after the last ')':
        // state is field 3, utime field 14, stime field 15.
        const char* at = std::strrchr(buffer, ')');
        if (at == nullptr)
            return 0.0;
        unsigned long long ticks[2] = {0, 0};
        int field = 2;
        for (const char* p = at + 1; *p != '\0' && field < 15; ++p) {
            if (*p == ' ') {
                ++field;
                if (field == 14 || field == 15)
                    ticks[field - 14] = std::strtoull(p + 1, nullptr, 10);
            }
        }
        return static_cast<double>(ticks[0] + ticks[1]) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    // The resident memory of the running process in bytes (VmRSS of /proc/<pid>/status), 0 when
    // it is gone.
    std::uint64_t residentBytesNow() const { return residentBytes(pid_); }

    // Reads the pipe until a line satisfies `match`; the time it arrived, or nothing at the
    // deadline or the end of the output.
    std::optional<Clock::time_point> waitForLine(const std::function<bool(const std::string&)>& match,
                                                 Clock::time_point deadline) {
        std::string pending;
        char buffer[4096];
        while (Clock::now() < deadline) {
            pollfd fd{pipeRead_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (poll(&fd, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) {
                continue;
            }
            const ssize_t n = read(pipeRead_, buffer, sizeof buffer);
            if (n <= 0) {
                return std::nullopt;
            }
            const Clock::time_point now = Clock::now();
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t newline;
            while ((newline = pending.find('\n')) != std::string::npos) {
                if (match(pending.substr(0, newline))) {
                    return now;
                }
                pending.erase(0, newline + 1);
            }
        }
        return std::nullopt;
    }

    // Sends `signal`, waits up to the grace for the exit (then SIGKILL) and returns the CPU the
    // process used in its life.
    double stop(int signal) {
        if (reaped_)
            return 0.0;
        kill(pid_, signal);
        rusage usage{};
        const Clock::time_point deadline = Clock::now() + kPeerStopGrace;
        while (true) {
            const pid_t done = wait4(pid_, &status_, WNOHANG, &usage);
            if (done == pid_)
                break;
            if (done < 0) {
                reaped_ = true;  // not ours to wait for any more
                return 0.0;
            }
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                wait4(pid_, &status_, 0, &usage);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        reaped_ = true;
        return rusageSeconds(usage);
    }

    std::string output() const {
        std::string text;
        if (memoryFile_ < 0)
            return text;
        struct stat info {};
        if (fstat(memoryFile_, &info) != 0)
            return text;
        text.resize(static_cast<std::size_t>(info.st_size));
        const ssize_t n = pread(memoryFile_, text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return text;
    }

private:
    pid_t pid_ = -1;
    int memoryFile_ = -1;
    int pipeRead_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    bool lost_ = false;  // reaped by someone else: no exit status
    Clock::time_point started_;
    std::optional<Clock::time_point> exitTime_;
};

}  // namespace benchsupport
