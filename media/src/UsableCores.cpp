/*
 * Works out how many cores the calling thread can use: the CPU count of its affinity mask, capped
 * by the tightest cgroup CPU limit found. For the limit, the text of /proc/self/cgroup gives a
 * group path, the quota files of that group and its parents are read and parsed, and the smallest
 * result wins. A file that is absent or does not parse counts as no limit, so the affinity then
 * decides alone. The limit is worked out once per process, the affinity on each call.
 */
#include "UsableCores.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace media {

namespace {

// The whole text must be one number once trailing newlines and spaces are gone, so "max", an empty
// text or "100 5" gives none.
std::optional<std::int64_t> number(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Rounds up, so 150000 over 100000 gives 2 and 50000 over 100000 gives 1. A quota of -1 parses as
// a number and is turned into "no limit" here. The upper clamp keeps the cast to int in range.
std::optional<int> wholeCores(std::int64_t quota, std::int64_t period) {
    if (quota <= 0 || period <= 0) {
        return std::nullopt;
    }
    const std::int64_t cores = (quota + period - 1) / period;
    return static_cast<int>(std::clamp<std::int64_t>(cores, 1, 1 << 16));
}

std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<int> coresOfCpuMax(std::string_view text) {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    // "200000 100000\n" splits into 200000 and "100000\n"; number() drops the newline, and the
    // result is 2.
    const auto quota = number(text.substr(0, space));
    const auto period = number(text.substr(space + 1));
    if (!quota || !period) {
        return std::nullopt;  // "max": no limit
    }
    return wholeCores(*quota, *period);
}

std::optional<int> coresOfCfsQuota(std::string_view quota, std::string_view period) {
    const auto q = number(quota);
    const auto p = number(period);
    if (!q || !p) {
        return std::nullopt;
    }
    return wholeCores(*q, *p);
}

std::string cgroupPath(std::string_view procSelfCgroup, std::string_view controller) {
    // Lines of "ID:CONTROLLERS:PATH"; cgroup v2 is the one of ID 0 with no controllers.
    std::istringstream lines{std::string(procSelfCgroup)};
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
        // Only the first two colons separate fields, so a path that contains colons stays whole.
        const std::string path = line.substr(second + 1);
        if (path.empty() || path.front() != '/') {
            continue;
        }
        if (controller.empty()) {
            if (line.compare(0, first, "0") == 0 && controllers.empty()) {
                return path;
            }
            continue;
        }
        // "cpu,cpuacct" or "cpu" among the listed controllers.
        std::size_t at = 0;
        // Names are compared whole, so "cpuset" does not match "cpu". After the last name `at` is
        // size + 1, and the loop must end there because substr would throw.
        while (at <= controllers.size()) {
            std::size_t end = controllers.find(',', at);
            if (end == std::string_view::npos) {
                end = controllers.size();
            }
            if (controllers.substr(at, end - at) == controller) {
                return path;
            }
            at = end + 1;
        }
    }
    return {};
}

std::optional<int> cgroupCores(const std::string& v2Root, const std::string& v1CpuRoot,
                               std::string_view procSelfCgroup) {
    std::optional<int> least;
    const auto take = [&least](std::optional<int> cores) {
        if (cores && (!least || *cores < *least)) {
            least = cores;
        }
    };
    // Every group from the process's own up to the root limits it: the tightest one counts.
    const auto walk = [](std::string path, const auto& visit) {
        // "/a/b" is visited as "/a/b", "/a" and "/"; the root is visited before the return.
        for (;;) {
            visit(path);
            if (path.empty() || path == "/") {
                return;
            }
            const std::size_t slash = path.rfind('/');
            path = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
        }
    };
    const std::string v2 = cgroupPath(procSelfCgroup);
    if (!v2.empty()) {
        walk(v2, [&](const std::string& path) {
            // The root path becomes an empty string to avoid a double slash. A group without the
            // file is skipped and the walk goes on to its parent.
            if (const auto text = readText(v2Root + (path == "/" ? "" : path) + "/cpu.max")) {
                take(coresOfCpuMax(*text));
            }
        });
    }
    const std::string v1 = cgroupPath(procSelfCgroup, "cpu");
    if (!v1.empty()) {
        walk(v1, [&](const std::string& path) {
            const std::string folder = v1CpuRoot + (path == "/" ? "" : path);
            const auto quota = readText(folder + "/cpu.cfs_quota_us");
            const auto period = readText(folder + "/cpu.cfs_period_us");
            // A v1 limit needs both files; it competes with any v2 limit for the same minimum.
            if (quota && period) {
                take(coresOfCfsQuota(*quota, *period));
            }
        });
    }
    return least;
}

int affinityCores() {
    // A set large enough for any machine this runs on; CPU_ALLOC sizes it.
    constexpr int kMostCpus = 4096;
    const auto free = [](cpu_set_t* set) { CPU_FREE(set); };
    const std::unique_ptr<cpu_set_t, decltype(free)> set(CPU_ALLOC(kMostCpus), free);
    if (!set) {
        return 0;
    }
    // The size in bytes, which the _S macros and the system call need for a set allocated at run
    // time.
    const std::size_t size = CPU_ALLOC_SIZE(kMostCpus);
    CPU_ZERO_S(size, set.get());
    if (sched_getaffinity(0, size, set.get()) != 0) {
        return 0;
    }
    return CPU_COUNT_S(size, set.get());
}

int usableCores() {
    int cores = affinityCores();
    if (cores <= 0) {
        cores = 1;
    }
    // Initialised on the first call only, so a quota changed later is not noticed.
    static const std::optional<int> limit = [] {
        const std::string self = readText("/proc/self/cgroup").value_or(std::string());
        // A hybrid layout mounts v2 under "unified"; a pure one at the root.
        std::optional<int> pure = cgroupCores("/sys/fs/cgroup", "/sys/fs/cgroup/cpu", self);
        std::optional<int> hybrid = cgroupCores("/sys/fs/cgroup/unified", "/sys/fs/cgroup/cpu,cpuacct", self);
        if (pure && hybrid) {
            return std::optional<int>(std::min(*pure, *hybrid));
        }
        return pure ? pure : hybrid;
    }();
    // With 8 CPUs in the mask and a limit of 2 this gives 2. Both values are at least 1, so the
    // result is too.
    return limit ? std::min(cores, *limit) : cores;
}

}  // namespace media
