/*
 * Checks how many cores the process may use, from parsing kernel text up to the combined answer.
 * The parsers get literal strings, the cgroup search gets a small directory tree built for the
 * test, and the affinity checks read the real mask of the running thread. In the quota and cgroup
 * results an empty optional means that no limit was found.
 */
#include "UsableCores.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace media {
namespace {

// Quota divided by period, rounded up: 150000 / 100000 is 1.5 and gives 2, and even 1 / 100000
// gives 1. Text other than two usable numbers gives no limit, as does a zero period.
TEST(UsableCores, CpuMaxGivesWholeCoresRoundedUp) {
    struct Case {
        const char* text;
        std::optional<int> cores;
    };
    const Case cases[] = {
        {"max 100000\n", std::nullopt},
        {"200000 100000\n", 2},
        {"150000 100000", 2},
        {"50000 100000\n", 1},
        {"1 100000\n", 1},
        {"400000 100000 extra", std::nullopt},
        {"", std::nullopt},
        {"200000", std::nullopt},
        {"-5 100000", std::nullopt},
        {"200000 0", std::nullopt},
        {"abc 100000", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(coresOfCpuMax(c.text), c.cores);
    }
    EXPECT_EQ(coresOfCfsQuota("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(coresOfCfsQuota("300000\n", "100000\n"), 3);
    EXPECT_EQ(coresOfCfsQuota("", "100000"), std::nullopt);
}

TEST(UsableCores, CgroupPathOfTheProcess) {
    const char* hybrid = "12:cpu,cpuacct:/docker/abc\n4:memory:/docker/abc\n0::/system.slice/x.service\n";
    // Without a controller name the line starting with 0:: counts; with one, the line whose
    // comma-separated list contains it. No such line gives an empty string.
    EXPECT_EQ(cgroupPath(hybrid), "/system.slice/x.service");
    EXPECT_EQ(cgroupPath(hybrid, "cpu"), "/docker/abc");
    EXPECT_EQ(cgroupPath(hybrid, "cpuacct"), "/docker/abc");
    EXPECT_EQ(cgroupPath("0::/\n"), "/");
    EXPECT_EQ(cgroupPath("0::/\n", "cpu"), "");
    EXPECT_EQ(cgroupPath("1:cpuset:/a\n"), "");
    EXPECT_EQ(cgroupPath("garbage\n::\n0:x\n"), "");
}

// The tightest limit of the process's group and its parents counts; a group without a limit
// ("max", or no file) leaves the cores to the affinity.
TEST(UsableCores, CgroupLimitIsTheTightestUpTheTree) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("usable_cores_" + std::to_string(::getpid()));
    const auto write = [&](const std::string& file, const std::string& text) {
        std::filesystem::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text;
    };
    write("v2/cpu.max", "max 100000\n");
    write("v2/kube/cpu.max", "300000 100000\n");
    write("v2/kube/pod/cpu.max", "max 100000\n");
    write("v2/free/cpu.max", "max 100000\n");
    write("v1/docker/abc/cpu.cfs_quota_us", "150000\n");
    write("v1/docker/abc/cpu.cfs_period_us", "100000\n");
    write("v1/cpu.cfs_quota_us", "-1\n");
    write("v1/cpu.cfs_period_us", "100000\n");
    const std::string v2 = (root / "v2").string();
    const std::string v1 = (root / "v1").string();
    // The pod sets no limit itself, so 300000 / 100000 = 3 from its parent counts.
    EXPECT_EQ(cgroupCores(v2, v1, "0::/kube/pod\n"), 3);
    EXPECT_EQ(cgroupCores(v2, v1, "0::/free\n"), std::nullopt);
    EXPECT_EQ(cgroupCores(v2, v1, "0::/missing/group\n"), std::nullopt);
    EXPECT_EQ(cgroupCores(v2, v1, "2:cpu,cpuacct:/docker/abc\n0::/\n"), 2);
    // Both trees set a limit here, 3 cores in v2 and 1.5 rounded up to 2 in v1, and the smaller
    // wins.
    EXPECT_EQ(cgroupCores(v2, v1, "2:cpu,cpuacct:/docker/abc\n0::/kube/pod\n"), 2);
    EXPECT_EQ(cgroupCores(v2, v1, ""), std::nullopt);
    std::filesystem::remove_all(root);
}

// Under taskset (a narrowed affinity) the cores are those of the mask, not the machine's.
TEST(UsableCores, FollowTheAffinityOfTheThread) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int all = CPU_COUNT(&allowed);
    EXPECT_EQ(affinityCores(), all);
    EXPECT_GE(usableCores(), 1);
    // A cgroup limit may allow fewer cores than the mask, so only bounds are checked.
    EXPECT_LE(usableCores(), all);
    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            first = cpu;
        }
    }
    // Pid 0 means the calling thread, so narrowing the mask in a separate thread leaves the test's
    // own thread unchanged, which the last check confirms.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(affinityCores(), 1);
        EXPECT_EQ(usableCores(), 1);
    }).join();
    EXPECT_EQ(affinityCores(), all);
}

}  // namespace
}  // namespace media
