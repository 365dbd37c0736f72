#include "TestUsers.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "TempDir.h"

namespace lv::test {

namespace {

constexpr const char* Person = "lvtest-person";
constexpr const char* Colleague = "lvtest-colleague";
constexpr const char* Shared = "lvtest-share";
// Also the lock of useradd's: it locks the user database for itself and fails rather than wait.
constexpr const char* LockPath = "/run/lock/lockvane-test-users";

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

// Who holds the lock: this process and the test it runs, written into the lock file.
std::string holder()
{
    std::error_code ec;
    std::string who = "process " + std::to_string(::getpid()) + " (" +
        std::filesystem::read_symlink("/proc/self/exe", ec).string() + ")";
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info())
        who += std::string(", test ") + test->test_suite_name() + "." + test->name();
    return who;
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    for (off_t at = 0; (n = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += n)
        text.append(buffer, std::size_t(n));
    return text;
}

// Seconds a test waits for another run to let go of the test users: its ctest entry's limit
// leaves room for them (LOCKVANE_TEST_USERS_WAIT).
int waitLimitSeconds()
{
    const char* given = std::getenv("LOCKVANE_TEST_USERS_WAIT");
    const int seconds = given ? std::atoi(given) : 0;
    return seconds > 0 ? seconds : 900;
}

// Takes the lock on `fd` as it comes free, or fails once another run has held it for the wait's
// limit, saying so. A child blocked in flock waits in the test's place: the lock belongs to the
// open file both share, and a blocked waiter is woken when the lock comes free, where one that
// tried now and then could lose it again and again to a second run that blocks.
std::string waitForLock(int fd)
{
    const pid_t waiter = ::fork();
    if (waiter == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        int result = 0;
        while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        ::_exit(result == 0 ? 0 : 1);
    }
    if (waiter < 0)
        return std::string("cannot wait for ") + LockPath + ": " + std::strerror(errno);
    const int limit = waitLimitSeconds();
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(waiter, &status, WNOHANG);
        if (ended == waiter) {
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return std::string("cannot lock ") + LockPath;
            std::cerr << "[ waited   ] "
                      << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()
                      << " s for the test users" << std::endl;
            return {};
        }
        if (ended < 0 && errno != EINTR)
            return std::string("cannot wait for ") + LockPath + ": " + std::strerror(errno);
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(limit)) {
            ::kill(waiter, SIGKILL);
            ::waitpid(waiter, nullptr, 0);
            return "another run of the tests on this machine has held the test users for longer than this test waits (" +
                std::to_string(limit) + " s, LOCKVANE_TEST_USERS_WAIT)";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The machine's lock, taken (waiting for it) when this process holds it not yet; null and `why`
// when it cannot be taken. Every TestUsers of this process shares it: a second flock of the
// same file in one process would wait for itself.
std::shared_ptr<const FileDescriptor> machineLock(std::string& why)
{
    static std::mutex mutex;
    static std::weak_ptr<const FileDescriptor> held;
    const std::lock_guard<std::mutex> guard(mutex);
    if (auto lock = held.lock()) return lock;
    // Close on exec: a mount's daemon or a user's process started by the test must not keep it.
    auto lock = std::make_shared<FileDescriptor>(::open(LockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!*lock) {
        why = std::string("cannot open the lock of the test users, ") + LockPath + ": " + std::strerror(errno);
        return nullptr;
    }
    if (::flock(lock->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            why = std::string("cannot lock ") + LockPath + ": " + std::strerror(errno);
            return nullptr;
        }
        const std::string other = readAll(lock->get());
        std::cerr << "[ waiting  ] for the test users, which another run holds: " << other << std::endl;
        if (std::string failed = waitForLock(lock->get()); !failed.empty()) {
            const std::string now = readAll(lock->get());
            why = failed + "; it is held by " + (now.empty() ? other : now);
            return nullptr;
        }
    }
    const std::string who = holder();
    if (::ftruncate(lock->get(), 0) != 0 || ::pwrite(lock->get(), who.data(), who.size(), 0) != ssize_t(who.size()))
        std::cerr << "cannot note the holder in " << LockPath << ": " << std::strerror(errno) << std::endl;
    held = lock;
    return lock;
}

} // namespace

std::string testUsers(TestUsers& users)
{
    std::string why;
    if (!(users.lock = machineLock(why)))
        return why;
    if (!lookUp(Person, users.person) || !lookUp(Colleague, users.colleague) || !::getgrnam(Shared)) {
        if (::geteuid() != 0)
            return "the test users (" + std::string(Person) + ", " + Colleague + ") are missing, and only root can make them";
        if (std::string made = make(); !made.empty())
            return made;
        if (!lookUp(Person, users.person) || !lookUp(Colleague, users.colleague))
            return "the test users were made but cannot be found";
    }
    users.shared = ::getgrnam(Shared)->gr_gid;
    return {};
}

} // namespace lv::test
