/*
 * Counts this process's open descriptors and lists its thread ids by reading the kernel's
 * /proc/self folders. threadsBeyond compares a fresh list against one taken before some work,
 * polling every 5 ms, so threads the kernel is still finishing after a join have time to leave the
 * list before they count as new.
 */
#include "ProcessResources.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

namespace lv::test {

std::size_t openDescriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

std::set<pid_t> threadIds()
{
    std::set<pid_t> ids;
    std::error_code ec;
    // A thread may end while the folder is read; what is listed is enough.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec))
        ids.insert(pid_t(std::stol(entry.path().filename().string())));
    return ids;
}

std::set<pid_t> threadsBeyond(const std::set<pid_t>& before, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const std::set<pid_t> now = threadIds();
        std::set<pid_t> added;
        std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                            std::inserter(added, added.end()));
        // Returns as soon as nothing is new; at the deadline it returns whatever is still new, for
        // the caller to report.
        if (added.empty() || std::chrono::steady_clock::now() >= deadline) return added;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace lv::test
