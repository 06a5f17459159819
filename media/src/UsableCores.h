// The cores this process may run its threads on: its CPU affinity, narrowed by the CPU limit of
// its control group where one is set (a container's, or a service's CPUQuota).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace media {

// How many cores the calling thread may use now, at least 1: the CPUs of its affinity mask
// (sched_getaffinity; taskset narrows it), and no more than its cgroup's quota allows (cgroup v2
// `cpu.max` of its cgroup and every parent up to the mount's root, or cgroup v1
// `cpu.cfs_quota_us` / `cpu.cfs_period_us`), rounded up to whole cores. Threads started later
// inherit the affinity of the thread that starts them, so a decoder asks on the thread that
// opens it.
int usableCores();

// The affinity's CPU count of the calling thread; 0 when it cannot be read.
int affinityCores();

// Whole cores a cgroup v2 `cpu.max` text allows ("QUOTA PERIOD", the quota "max" for none):
// ceil(quota / period), at least 1; none when unlimited or not of that form.
std::optional<int> coresOfCpuMax(std::string_view text);
// The same from cgroup v1's quota and period texts (a quota of -1 is no limit).
std::optional<int> coresOfCfsQuota(std::string_view quota, std::string_view period);
// The path of the process's cgroup v2 group ("0::PATH" in /proc/self/cgroup), or of its v1 group
// of the "cpu" controller when `controller` is "cpu"; empty when the text names none.
std::string cgroupPath(std::string_view procSelfCgroup, std::string_view controller = {});

// The cores the cgroup CPU limits allow, read from the given file system roots (the tests point
// them at a folder of their own): the v2 mount and the v1 "cpu" controller's mount, and the
// text of /proc/self/cgroup. None when no limit is set.
std::optional<int> cgroupCores(const std::string& v2Root, const std::string& v1CpuRoot,
                               std::string_view procSelfCgroup);

}  // namespace media
