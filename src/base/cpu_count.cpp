/*
 * Works out the usable CPU count from the affinity mask and the control group quotas. The texts of
 * the system's files are searched for the process's group, the group is turned into a folder, and
 * the quotas from that folder up to the mount point are folded into the tightest one, which then
 * caps the mask's count. For a quota, an empty optional means no limit, so a file that can't be
 * read just drops out. The parsing helpers return views, so the texts they are given must outlive
 * the results.
 */
#include "base/cpu_count.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace quorvel::base {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Accepts the text only when the number fills it after trimming: "100000\n" gives 100000, while an
// empty text, "max", "12x" or a number too large for long long gives none.
std::optional<long long> whole_number(std::string_view text) {
    text = trimmed(text);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A quota of 150000 in a period of 100000 gives 1.5 CPUs. Asking for positive values turns v1's
// quota of -1 into no limit and keeps a period of zero out of the division.
std::optional<double> limit(std::optional<long long> quota, std::optional<long long> period) {
    if (!quota || !period || *quota <= 0 || *period <= 0) {
        return std::nullopt;
    }
    return static_cast<double>(*quota) / static_cast<double>(*period);
}

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part, so the
// result has at least one element.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

// Compares whole items, so that "cpuset,cpuacct" does not count as listing "cpu".
bool lists(std::string_view comma_list, std::string_view item) {
    const std::vector<std::string_view> items = split(comma_list, ',');
    return std::find(items.begin(), items.end(), item) != items.end();
}

// mountinfo writes a space, tab, newline or backslash in a path as a three-digit octal escape.
std::string unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            int value = 0;
            const auto [end, error] =
                std::from_chars(field.data() + i + 1, field.data() + i + 4, value, 8);
            // from_chars stops at the first character that is not an octal digit, so the end test
            // accepts three digits and nothing less: "\040" becomes a space, and a backslash
            // without three such digits stays as it is.
            if (error == std::errc() && end == field.data() + i + 4) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// A file that can't be opened gives an empty text, which the number parsing then takes for no
// limit.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<double> tighter(std::optional<double> a, std::optional<double> b) {
    if (a && b) {
        return std::min(*a, *b);
    }
    return a ? a : b;
}

}  // namespace

std::optional<double> cpu_max_limit(std::string_view cpu_max) {
    // Trimming first keeps blanks at the ends from adding empty fields, which would fail the count
    // of two.
    const std::vector<std::string_view> fields = split(trimmed(cpu_max), ' ');
    if (fields.size() != 2 || fields[0] == "max") {
        return std::nullopt;
    }
    return limit(whole_number(fields[0]), whole_number(fields[1]));
}

std::optional<double> cfs_quota_limit(std::string_view quota_us, std::string_view period_us) {
    return limit(whole_number(quota_us), whole_number(period_us));
}

namespace {

// The group's path in /proc/self/cgroup ("ID:CONTROLLERS:PATH"; cgroup v2's line has the ID 0
// and no controllers).
std::optional<std::string_view> cpu_group_path(std::string_view proc_cgroup, bool v2) {
    for (const std::string_view line : split(proc_cgroup, '\n')) {
        // Only the first two colons separate fields, so a group path that itself contains a colon
        // stays whole.
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) {
            continue;
        }
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        if (v2 ? line.substr(0, first) == "0" && controllers.empty() : lists(controllers, "cpu")) {
            return line.substr(second + 1);
        }
    }
    return std::nullopt;
}

// The folder of `group` under the mount whose ROOT and MOUNT_POINT fields are given; none
// when the group lies outside what this mount shows.
std::optional<CgroupFolder> folder_under_mount(std::string_view group, std::string_view root_field,
                                               std::string_view mount_point_field) {
    const std::string root = unescaped(root_field);
    std::string path(group);
    if (root != "/") {
        // The character after the root must be a slash or the end: with root "/a", the group
        // "/a/b" is inside the mount but "/ab" is not.
        if (!path.starts_with(root) || (path.size() > root.size() && path[root.size()] != '/')) {
            return std::nullopt;
        }
        path.erase(0, root.size());
    }
    const std::filesystem::path mount_point = unescaped(mount_point_field);
    // The leading slashes have to go, because joining an absolute path to the mount point would
    // replace the mount point instead of extending it.
    const std::size_t start = path.find_first_not_of('/');
    const std::string relative = start == std::string::npos ? "" : path.substr(start);
    // Joining an empty path would add a trailing slash, and the folder would no longer compare
    // equal to the mount point, which is where the walk upwards stops.
    return CgroupFolder{relative.empty() ? mount_point : mount_point / relative, mount_point};
}

}  // namespace

std::optional<CgroupFolder> cgroup_cpu_folder(std::string_view proc_cgroup,
                                              std::string_view mountinfo, bool v2) {
    const std::optional<std::string_view> group = cpu_group_path(proc_cgroup, v2);
    if (!group) {
        return std::nullopt;
    }
    // "ID PARENT MAJOR:MINOR ROOT MOUNT_POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER_OPTIONS"
    for (const std::string_view line : split(mountinfo, '\n')) {
        const std::vector<std::string_view> fields = split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        // The fifth field is the mount point, and three fields must follow the dash for dash[1]
        // and dash[3] to exist. The dash is searched for because the number of optional fields
        // before it varies.
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) {
            continue;
        }
        const std::string_view type = dash[1];
        // In v1 each hierarchy is mounted separately and names its controllers among the super
        // options, as in "rw,cpu,cpuacct"; v2 is known by its type alone.
        const bool matches = v2 ? type == "cgroup2" : type == "cgroup" && lists(dash[3], "cpu");
        if (matches) {
            // The first matching mount decides, even when the group lies outside it; later lines
            // are not tried.
            return folder_under_mount(*group, fields[3], fields[4]);
        }
    }
    return std::nullopt;
}

std::optional<double> cgroup_cpu_limit(const CgroupFolder& group, bool v2) {
    std::optional<double> tightest;
    std::filesystem::path folder = group.folder;
    for (;;) {
        // A parent's quota also binds its children, so the smallest one on the way up counts: 4
        // CPUs on the group and 2 on its parent give 2.
        tightest = tighter(tightest, v2 ? cpu_max_limit(file_text(folder / "cpu.max"))
                                        : cfs_quota_limit(file_text(folder / "cpu.cfs_quota_us"),
                                                          file_text(folder / "cpu.cfs_period_us")));
        // The mount point is read before the walk stops there. The other two tests end the loop at
        // the top of the path, should the mount point never be met.
        if (folder == group.mount_point || !folder.has_relative_path() ||
            folder.parent_path() == folder) {
            return tightest;
        }
        folder = folder.parent_path();
    }
}

int usable_cpus(int affinity_cpus, std::optional<double> quota_cpus) {
    int cpus = std::max(1, affinity_cpus);
    if (quota_cpus) {
        // The small subtraction keeps a rounding error just above a whole number from adding a
        // CPU: 1.5 gives 2, and 2.0000000001 still gives 2.
        cpus = std::min(cpus, static_cast<int>(std::ceil(*quota_cpus - 1e-9)));
    }
    return std::max(1, cpus);
}

int usable_cpu_count() {
    // This may be 0 when the system can't tell; usable_cpus raises it to 1. It also stands when
    // the affinity call below fails.
    int affinity = static_cast<int>(std::thread::hardware_concurrency());
    std::optional<double> quota;
#if defined(__linux__)
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
        affinity = CPU_COUNT(&mask);
    }
    const std::string proc_cgroup = file_text("/proc/self/cgroup");
    const std::string mountinfo = file_text("/proc/self/mountinfo");
    // Both versions can be mounted side by side, so each is looked up and the tighter quota wins.
    for (const bool v2 : {true, false}) {
        if (const std::optional<CgroupFolder> group =
                cgroup_cpu_folder(proc_cgroup, mountinfo, v2)) {
            quota = tighter(quota, cgroup_cpu_limit(*group, v2));
        }
    }
#endif
    return usable_cpus(affinity, quota);
}

}  // namespace quorvel::base
