#include "PrivateMounts.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lv::test {

namespace {

std::string enter()
{
    if (::geteuid() != 0)
        return "only root may have a mount namespace of its own";
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    // A copy of a shared mount would still pass new mounts back to the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + std::strerror(errno);
    return {};
}

// Entered as the process loads.
[[maybe_unused]] const bool Entered = (privateMountsWhyNot(), true);

} // namespace

const std::string& privateMountsWhyNot()
{
    static const std::string whyNot = enter();
    return whyNot;
}

} // namespace lv::test
