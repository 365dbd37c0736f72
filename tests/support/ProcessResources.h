#pragma once
// The threads and open descriptors of this process, to check that work leaves none of its own
// behind. A thread that has been joined can still be listed for a moment while the kernel
// finishes it, on either side of the work; so the check asks that no thread listed afterwards is
// new, and gives finished threads time to go.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <set>

namespace lv::test {

std::size_t openDescriptors();
std::set<pid_t> threadIds();

// Waits until every listed thread is one of `before`, at most `patience`; the new ones still
// listed then (empty when none is).
std::set<pid_t> threadsBeyond(const std::set<pid_t>& before,
                              std::chrono::milliseconds patience = std::chrono::seconds(60));

} // namespace lv::test
