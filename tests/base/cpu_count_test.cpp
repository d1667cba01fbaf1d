/*
 * Checks how the number of usable CPUs is derived on Linux: quota texts become a CPU count, the
 * quota caps the affinity count, and the process's cgroup folder is searched for limits up to its
 * mount point. The inputs are literal texts or files in a temporary folder, so the results do not
 * depend on the machine that runs the tests.
 */
#include "base/cpu_count.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvel::base {
namespace {

namespace fs = std::filesystem;

TEST(CpuCount, QuotaTextsGiveTheCpusTheyAllow) {
    // The text holds a quota and then a period, and their quotient is the limit: 150000 / 100000
    // gives 1.5. The word "max", a missing or unreadable number and a period of zero all mean no
    // limit.
    const std::pair<std::string_view, std::optional<double>> cpu_max[] = {
        {"max 100000\n", std::nullopt}, {"200000 100000\n", 2.0},   {"150000 100000", 1.5},
        {"50000 100000\n", 0.5},        {"", std::nullopt},         {"100000", std::nullopt},
        {"abc 100000", std::nullopt},   {"100000 0", std::nullopt},
    };
    for (const auto& [text, cpus] : cpu_max) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(cpu_max_limit(text), cpus);
    }
    // The older cgroup version keeps quota and period in two files and writes -1 for no limit.
    EXPECT_EQ(cfs_quota_limit("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(cfs_quota_limit("300000\n", "100000\n"), 3.0);
    EXPECT_EQ(cfs_quota_limit("", ""), std::nullopt);
}

TEST(CpuCount, TheAffinityMaskCountsAndAQuotaOnlyLowersIt) {
    struct Case {
        int affinity;
        std::optional<double> quota;
        int cpus;
    };
    // A quota of 1.5 CPUs counts as 2 and one of 0.5 as 1. A quota of 8 does not raise an affinity
    // of 2, and an affinity of 0 still gives one CPU.
    const Case cases[] = {
        {15, std::nullopt, 15}, {2, std::nullopt, 2}, {15, 2.0, 2},         {15, 1.5, 2},
        {15, 0.5, 1},           {2, 8.0, 2},          {0, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.affinity) + " CPUs");
        EXPECT_EQ(usable_cpus(c.affinity, c.quota), c.cpus);
    }
}

TEST(CpuCount, TheProcessesGroupIsFoundThroughItsMounts) {
    // Each line is hierarchy, controllers and path. The line starting with "0::" belongs to cgroup
    // v2; v1 has to find the line that lists cpu, not the memory line with its shorter path.
    const std::string proc_cgroup =
        "12:cpu,cpuacct:/user.slice/job\n4:memory:/user.slice\n0::/user.slice/job\n";
    // The fourth field is the mount's root within its file system, the fifth the mount point, and
    // the type follows the lone hyphen.
    const std::string mountinfo =
        "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw\n"
        "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
        "42 32 0:39 / /sys/fs/cgroup/unified rw shared:9 - cgroup2 cgroup2 rw\n";
    const std::optional<CgroupFolder> v2 = cgroup_cpu_folder(proc_cgroup, mountinfo, true);
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->folder, fs::path("/sys/fs/cgroup/unified/user.slice/job"));
    EXPECT_EQ(v2->mount_point, fs::path("/sys/fs/cgroup/unified"));
    const std::optional<CgroupFolder> v1 = cgroup_cpu_folder(proc_cgroup, mountinfo, false);
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->folder, fs::path("/sys/fs/cgroup/cpu,cpuacct/user.slice/job"));

    // In a container the mount shows the group itself as its root.
    const std::optional<CgroupFolder> inside =
        cgroup_cpu_folder("0::/docker/abc\n",
                          "50 40 0:40 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n", true);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->folder, fs::path("/sys/fs/cgroup"));
    // The group lies outside the part of the tree that is mounted, so no folder can be given.
    EXPECT_FALSE(
        cgroup_cpu_folder("0::/elsewhere\n",
                          "50 40 0:40 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n", true));
    // A mount at the usual place is not enough; its type has to be cgroup2.
    EXPECT_FALSE(
        cgroup_cpu_folder("0::/\n", "32 23 0:29 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n", true));
}

TEST(CpuCount, TheTightestQuotaOfTheGroupAndItsParentsHolds) {
    const quorvel::testing::TempDir dir;
    const fs::path job = dir / "user.slice" / "job";
    fs::create_directories(job);
    const auto write = [](const fs::path& path, const std::string& text) {
        std::ofstream(path) << text;
    };
    write(job / "cpu.max", "max 100000\n");
    write(dir / "user.slice" / "cpu.max", "300000 100000\n");
    write(dir.path() / "cpu.max", "max 100000\n");
    // The job itself has no limit, so its parent's 300000 / 100000 = 3 holds. Below, the job's own
    // 1.2 is tighter and wins.
    EXPECT_EQ(cgroup_cpu_limit({job, dir.path()}, true), 3.0);
    write(job / "cpu.max", "120000 100000\n");
    EXPECT_EQ(cgroup_cpu_limit({job, dir.path()}, true), 1.2);
    // Above the mount point nothing is read.
    EXPECT_EQ(cgroup_cpu_limit({dir / "user.slice", dir / "user.slice"}, true), 3.0);

    write(job / "cpu.cfs_quota_us", "-1\n");
    write(job / "cpu.cfs_period_us", "100000\n");
    // The job's cpu.max still says 1.2 here, so the empty result also shows that the v1 lookup
    // does not read that file.
    EXPECT_EQ(cgroup_cpu_limit({job, job}, false), std::nullopt);
}

}  // namespace
}  // namespace quorvel::base
