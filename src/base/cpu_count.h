#pragma once

// How many CPUs this process may use: the CPUs of its affinity mask (taskset, a container's
// cpuset), fewer when a control group's quota allows less time than that. The machine's core
// count alone would start a thread for every core it has, on a process allowed two of them.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvel::base {

// The CPUs that cgroup v2's `cpu.max` ("QUOTA PERIOD", or "max PERIOD" for none) allows; none
// for no limit or for text that is not one.
std::optional<double> cpu_max_limit(std::string_view cpu_max);

// The same from cgroup v1's `cpu.cfs_quota_us` and `cpu.cfs_period_us` (a quota of -1: none).
std::optional<double> cfs_quota_limit(std::string_view quota_us, std::string_view period_us);

struct CgroupFolder {
    std::filesystem::path folder;       // the process's own group
    std::filesystem::path mount_point;  // the top of the hierarchy, as far as it can be seen
};

// Where this process's CPU controller lives, from the texts of /proc/self/cgroup and
// /proc/self/mountinfo: cgroup v2's unified hierarchy when `v2`, otherwise v1's "cpu"
// controller. None when that hierarchy is not mounted or the group lies outside the mount.
std::optional<CgroupFolder> cgroup_cpu_folder(std::string_view proc_cgroup,
                                              std::string_view mountinfo, bool v2);

// The tightest limit of the group and of each group above it up to the mount point.
std::optional<double> cgroup_cpu_limit(const CgroupFolder& group, bool v2);

// The rule: the CPUs of the affinity mask, fewer when a quota allows fewer (a part of a CPU
// counts as one), and at least one.
int usable_cpus(int affinity_cpus, std::optional<double> quota_cpus);

// For the running process, read afresh on each call: on Linux the calling thread's affinity
// mask (sched_getaffinity) and the quotas of cgroup v2 and v1; elsewhere the machine's
// hardware threads.
int usable_cpu_count();

}  // namespace quorvel::base
