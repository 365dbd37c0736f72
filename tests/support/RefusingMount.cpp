/*
 * Starts bindfs over a real folder in a forked child and waits until the mount point's device
 * number changes, which shows the FUSE mount is up. Any failure on the way is kept as a reason in
 * m_whyNot rather than thrown. All three constructors lead into the one taking an option string,
 * built by optionsFor from the enum or by quoting a list. renumbered retries a mount until it
 * lands under a device number other than a given one, and the destructor unmounts, ends the daemon
 * when needed and reaps it.
 */
#include "RefusingMount.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "PrivateMounts.h"
#include "TempDir.h"

namespace lv::test {

namespace fs = std::filesystem;

namespace {

// `command -v` exits with 0 only when the shell finds the program; its output is thrown away, so
// only the status counts.
bool onPath(const std::string& program)
{
    return runCommand("command -v " + program + " >/dev/null 2>&1") == 0;
}

const char* optionsFor(RefusingMount::Refuses what)
{
    switch (what) {
    case RefusingMount::Refuses::ModesAndAttributes: return "--chmod-deny --xattr-none";
    case RefusingMount::Refuses::AttributeChanges: return "--xattr-ro";
    case RefusingMount::Refuses::ModesAndAttributeChanges: return "--chmod-deny --xattr-ro";
    case RefusingMount::Refuses::OpensNewItems: return "--create-with-perms=og+rwX";
    case RefusingMount::Refuses::ShowsAllOpen: return "--perms=a+rwx --xattr-none";
    case RefusingMount::Refuses::RenamesAndAttributes: return "--rename-deny --xattr-none";
    }
    // Reached only for a value outside the enumerators; bindfs then gets no options at all.
    return "";
}

} // namespace

std::string RefusingMount::name(Refuses what)
{
    switch (what) {
    case Refuses::ModesAndAttributes: return "NoModesNoAttributes";
    case Refuses::AttributeChanges: return "ReadOnlyAttributes";
    case Refuses::ModesAndAttributeChanges: return "NoModesReadOnlyAttributes";
    case Refuses::OpensNewItems: return "NewItemsOpen";
    case Refuses::ShowsAllOpen: return "AllShownOpenNoAttributes";
    case Refuses::RenamesAndAttributes: return "NoRenamesNoAttributes";
    }
    return "";
}

RefusingMount::RefusingMount(const fs::path& real, const fs::path& mountPoint, Refuses what)
    : RefusingMount(real, mountPoint, optionsFor(what))
{
}

namespace {

std::string joined(const std::vector<std::string>& options)
{
    std::string line;
    for (const std::string& option : options)
        line += (line.empty() ? "" : " ") + shellQuote(option);
    return line;
}

} // namespace

RefusingMount::RefusingMount(const fs::path& real, const fs::path& mountPoint, const std::vector<std::string>& options)
    : RefusingMount(real, mountPoint, joined(options))
{
}

RefusingMount::RefusingMount(const fs::path& real, const fs::path& mountPoint, const std::string& options)
    : m_mountPoint(mountPoint), m_options(options)
{
    // Opened only to learn whether FUSE can be used here, then closed at once.
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        m_whyNot = "/dev/fuse cannot be opened here";
        return;
    }
    ::close(fuse);
    for (const char* program : {"bindfs", "fusermount"})
        if (!onPath(program)) {
            m_whyNot = std::string(program) + " is not installed";
            return;
        }
    fs::create_directories(real);
    fs::create_directories(mountPoint);
    (void)privateMountsWhyNot();
    // The device number before mounting; the wait loop below takes a change of it as the sign that
    // bindfs has mounted.
    struct stat before {};
    if (::stat(mountPoint.c_str(), &before) != 0) {
        m_whyNot = "cannot look at " + mountPoint.string();
        return;
    }
    // The log sits beside the mount point, not inside it, where the mount would hide it: /t/m logs
    // to /t/m.bindfs.log.
    const fs::path log = mountPoint.parent_path() / (mountPoint.filename().string() + ".bindfs.log");
    const std::string command = "exec bindfs -f " + m_options + " " + shellQuote(real.string()) + " " +
        shellQuote(mountPoint.string()) + " </dev/null >" + shellQuote(log.string()) + " 2>&1";
    // Read before the fork so the child can tell whether its parent is still the test once the
    // death signal is armed.
    const pid_t test = ::getpid();
    m_daemon = ::fork();
    if (m_daemon == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // sent as the test goes
        // If the test ended between fork and prctl, no death signal would ever come, so the child
        // stops instead of running bindfs.
        if (::getppid() != test)
            ::_exit(1);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (m_daemon < 0) {
        m_whyNot = std::string("cannot start bindfs: ") + std::strerror(errno);
        return;
    }
    // Mounted once the mount point shows another file system; bindfs ends when it can't mount.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        // The child ending, or no longer being waitable, before the mount showed means bindfs
        // failed; its log becomes the reason.
        if (const pid_t ended = ::waitpid(m_daemon, nullptr, WNOHANG); ended == m_daemon || (ended < 0 && errno == ECHILD)) {
            m_daemon = -1;
            std::string output;
            runCommand("cat " + shellQuote(log.string()), &output);
            m_whyNot = "bindfs could not mount: " + output;
            return;
        }
        struct stat now {};
        // A stat that fails is simply tried again on the next round.
        if (::stat(mountPoint.c_str(), &now) == 0 && now.st_dev != before.st_dev)
            break;
        if (std::chrono::steady_clock::now() > giveUp) {
            m_whyNot = "bindfs neither mounted " + mountPoint.string() + " nor ended in two minutes";
            ::kill(m_daemon, SIGKILL);
            ::waitpid(m_daemon, nullptr, 0);
            m_daemon = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_mounted = true;
}

// Each round that gets `before` back puts an empty-option mount beside the point, named from
// taken's size (m.taken0 over m.taken0.real first), so that number is in use for the next try.
std::unique_ptr<RefusingMount> RefusingMount::renumbered(const fs::path& real, const fs::path& mountPoint,
                                                        const std::string& options, dev_t before,
                                                        std::list<std::unique_ptr<RefusingMount>>& taken)
{
    for (int attempt = 0;; ++attempt) {
        auto mount = std::make_unique<RefusingMount>(real, mountPoint, options);
        struct stat st {};
        // A mount that failed, or came under another number, is returned as it is; the ninth
        // attempt is returned whatever its number.
        if (!mount->whyNot().empty() || ::stat(mountPoint.c_str(), &st) != 0 || st.st_dev != before || attempt == 8)
            return mount;
        mount.reset();
        const fs::path taker = mountPoint.native() + ".taken" + std::to_string(taken.size());
        taken.push_back(std::make_unique<RefusingMount>(taker.native() + ".real", taker, ""));
    }
}

// A normal fusermount -u ends bindfs by itself, so only the lazy path kills it; either way the
// daemon is then reaped, retrying on EINTR.
RefusingMount::~RefusingMount()
{
    if (m_mounted) {
        const std::string point = shellQuote(m_mountPoint.string());
        // A lazy unmount when something still holds it, so that the folder can go with the test's;
        // its bindfs, which would serve on until then, is ended.
        if (runCommand("fusermount -u " + point + " >/dev/null 2>&1") != 0) {
            runCommand("fusermount -u -z " + point + " >/dev/null 2>&1");
            ::kill(m_daemon, SIGKILL);
        }
    }
    if (m_daemon > 0)
        while (::waitpid(m_daemon, nullptr, 0) < 0 && errno == EINTR) {
        }
}

} // namespace lv::test
