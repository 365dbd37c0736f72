#include "TestUsers.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "TempDir.h"
#include "platform/FileDescriptor.h"

namespace lv::test {

namespace {

constexpr const char* Person = "lvtest-person";
constexpr const char* Colleague = "lvtest-colleague";
constexpr const char* Shared = "lvtest-share";

bool lookUp(const char* name, TestUser& user)
{
    const struct passwd* pw = ::getpwnam(name);
    if (!pw) return false;
    user = {name, pw->pw_uid, pw->pw_gid};
    return true;
}

std::string make()
{
    if (!::getgrnam(Shared) && runCommand(std::string("groupadd --system ") + Shared + " 2>&1") != 0)
        return std::string("groupadd ") + Shared + " failed";
    for (const char* name : {Person, Colleague}) {
        TestUser user;
        if (!lookUp(name, user) &&
            runCommand(std::string("useradd --system --no-create-home --shell /usr/sbin/nologin --groups ") + Shared +
                       " " + name + " 2>&1") != 0)
            return std::string("useradd ") + name + " failed";
    }
    return {};
}

} // namespace

std::string testUsers(TestUsers& users)
{
    if (!lookUp(Person, users.person) || !lookUp(Colleague, users.colleague) || !::getgrnam(Shared)) {
        if (::geteuid() != 0)
            return "the test users (" + std::string(Person) + ", " + Colleague + ") are missing, and only root can make them";
        // useradd locks the user database for itself and fails rather than wait: one at a time.
        const FileDescriptor lock(::open("/run/lock/lockvane-test-users", O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!lock || ::flock(lock.get(), LOCK_EX) != 0)
            return std::string("cannot lock the making of the test users: ") + std::strerror(errno);
        if (std::string why = make(); !why.empty())
            return why;
        if (!lookUp(Person, users.person) || !lookUp(Colleague, users.colleague))
            return "the test users were made but cannot be found";
    }
    users.shared = ::getgrnam(Shared)->gr_gid;
    return {};
}

} // namespace lv::test
