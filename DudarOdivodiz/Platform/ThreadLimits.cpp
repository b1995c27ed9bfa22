#include "ThreadLimits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace workers {

namespace {

constexpr long long kUnknown = -1;
constexpr long long kNoLimit = -2;

// The first line of a small file, without its line break ("" when unreadable).
std::string FirstLine(const std::string& path)
{
    std::string line;
    if (FILE* file = std::fopen(path.c_str(), "re")) {
        char buffer[4096];
        if (std::fgets(buffer, sizeof buffer, file))
            line = buffer;
        std::fclose(file);
    }
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

// A count in a file: kNoLimit for "max", kUnknown when unreadable.
long long CountIn(const std::string& path)
{
    const std::string text = FirstLine(path);
    if (text == "max")
        return kNoLimit;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    return text.empty() || *end != '\0' || value < 0 ? kUnknown : value;
}

bool Room(long long limit, long long used, int threads)
{
    return limit == kNoLimit || (limit >= 0 && used >= 0 && limit - used >= 2LL * threads);
}

// The threads of the whole system (the fourth field of /proc/loadavg, "running/all").
long long SystemThreads()
{
    const std::string text = FirstLine("/proc/loadavg");
    const char* slash = std::strchr(text.c_str(), '/');
    return slash ? std::atoll(slash + 1) : kUnknown;
}

// RLIMIT_NPROC counts the threads of the process's real user, which the system's
// count bounds from above. It is counted on for root too, whom the kernel lets
// past it: that costs a trial of the threads where none was needed, but a limit
// that a root process is held to all the same (in a user namespace, say) is
// never missed.
bool ProcessLimitAmple(int threads, long long systemThreads)
{
    rlimit limit = {};
    if (getrlimit(RLIMIT_NPROC, &limit) != 0)
        return false;
    return limit.rlim_cur == RLIM_INFINITY || Room(static_cast<long long>(limit.rlim_cur), systemThreads, threads);
}

struct Mount {
    std::string root;   // the group that the mount shows at its top
    std::string point;  // where it is mounted
};

// The mounts of the unified control-group tree (cgroup2) and of the one that holds
// the pids controller in the older layout, from /proc/self/mountinfo.
void FindGroupMounts(std::vector<Mount>& unified, std::vector<Mount>& pids)
{
    FILE* info = std::fopen("/proc/self/mountinfo", "re");
    if (!info)
        return;
    char line[4096];
    while (std::fgets(line, sizeof line, info)) {
        char root[1024], point[1024];
        const char* tail = std::strstr(line, " - ");
        if (!tail || std::sscanf(line, "%*s %*s %*s %1023s %1023s", root, point) != 2)
            continue;
        char type[64], options[2048];
        if (std::sscanf(tail, " - %63s %*s %2047s", type, options) != 2)
            continue;
        const std::string controllers = std::string(",") + options + ",";
        if (std::strcmp(type, "cgroup2") == 0)
            unified.push_back({root, point});
        else if (std::strcmp(type, "cgroup") == 0 && controllers.find(",pids,") != std::string::npos)
            pids.push_back({root, point});
    }
    std::fclose(info);
}

// Whether each group from `path` (in the tree of `mounts`) up to the top that the
// mount shows leaves room under its pids.max. A group without pids.max has no
// limit of its own.
bool GroupsAmple(const std::string& path, const std::vector<Mount>& mounts, int threads)
{
    for (const Mount& mount : mounts) {
        const std::string top = mount.root == "/" ? std::string() : mount.root;
        if (path.compare(0, top.size(), top) != 0 || (path.size() > top.size() && path[top.size()] != '/'))
            continue;
        std::string group = mount.point + path.substr(top.size());
        while (group.size() > 1 && group.back() == '/')
            group.pop_back();
        if (access(group.c_str(), F_OK) != 0)
            return false;
        for (;;) {
            const long long limit = CountIn(group + "/pids.max");
            if (limit != kUnknown && !Room(limit, CountIn(group + "/pids.current"), threads))
                return false;
            if (group.size() <= mount.point.size())
                return true;
            group.erase(group.rfind('/'));
        }
    }
    return false;
}

// The pids controller's limits on the process's control group and its ancestors.
bool ControlGroupsAmple(int threads)
{
    FILE* groups = std::fopen("/proc/self/cgroup", "re");
    if (!groups)
        return true;  // a kernel without control groups
    std::string unifiedPath, pidsPath;
    bool unified = false, pids = false;
    char line[4096];
    while (std::fgets(line, sizeof line, groups)) {
        line[std::strcspn(line, "\n")] = '\0';
        char* first = std::strchr(line, ':');
        char* second = first ? std::strchr(first + 1, ':') : nullptr;
        if (!second)
            continue;
        const std::string controllers = "," + std::string(first + 1, second) + ",";
        if (controllers == ",,") {
            unified = true;
            unifiedPath = second + 1;
        } else if (controllers.find(",pids,") != std::string::npos) {
            pids = true;
            pidsPath = second + 1;
        }
    }
    std::fclose(groups);
    std::vector<Mount> unifiedMounts, pidsMounts;
    FindGroupMounts(unifiedMounts, pidsMounts);
    // Where the older layout holds the pids controller, the unified tree has none.
    if (pids)
        return GroupsAmple(pidsPath, pidsMounts, threads);
    return !unified || GroupsAmple(unifiedPath, unifiedMounts, threads);
}

}  // namespace

bool ThreadLimitsAmple(int threads)
{
    const long long system = SystemThreads();
    return Room(CountIn("/proc/sys/kernel/threads-max"), system, threads) &&
           Room(CountIn("/proc/sys/kernel/pid_max"), system, threads) && ProcessLimitAmple(threads, system) &&
           ControlGroupsAmple(threads);
}

bool AddressSpaceAmple(std::size_t bytes)
{
    rlimit limit = {};
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    if (limit.rlim_cur == RLIM_INFINITY)
        return true;
    unsigned long long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "re");
    const bool read = statm && std::fscanf(statm, "%llu", &pages) == 1;
    if (statm)
        std::fclose(statm);
    const long page = sysconf(_SC_PAGESIZE);
    if (!read || page <= 0)
        return false;
    const unsigned long long mapped = pages * static_cast<unsigned long long>(page);
    return limit.rlim_cur > mapped && limit.rlim_cur - mapped >= 2ULL * bytes;
}

}  // namespace workers
