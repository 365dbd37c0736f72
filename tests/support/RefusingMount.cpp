#include "RefusingMount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempDir.h"

namespace lv::test {

namespace fs = std::filesystem;

namespace {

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
    // bindfs returns once the file system is mounted, and then runs on as a daemon.
    const fs::path log = mountPoint.parent_path() / (mountPoint.filename().string() + ".bindfs.log");
    const std::string command = "bindfs " + m_options + " " + shellQuote(real.string()) + " " +
        shellQuote(mountPoint.string()) + " </dev/null >" + shellQuote(log.string()) + " 2>&1";
    if (runCommand(command) != 0) {
        std::string output;
        runCommand("cat " + shellQuote(log.string()), &output);
        m_whyNot = "bindfs could not mount: " + output;
        return;
    }
    m_mounted = true;
    struct stat mounted {}, underneath {};
    if (::stat(mountPoint.c_str(), &mounted) != 0 || ::stat(real.c_str(), &underneath) != 0 ||
        mounted.st_dev == underneath.st_dev)
        m_whyNot = "bindfs reported success, but nothing is mounted at " + mountPoint.string();
}

std::unique_ptr<RefusingMount> RefusingMount::renumbered(const fs::path& real, const fs::path& mountPoint,
                                                        const std::string& options, dev_t before,
                                                        std::list<std::unique_ptr<RefusingMount>>& taken)
{
    for (int attempt = 0;; ++attempt) {
        auto mount = std::make_unique<RefusingMount>(real, mountPoint, options);
        struct stat st {};
        if (!mount->whyNot().empty() || ::stat(mountPoint.c_str(), &st) != 0 || st.st_dev != before || attempt == 8)
            return mount;
        mount.reset();
        const fs::path taker = mountPoint.native() + ".taken" + std::to_string(taken.size());
        taken.push_back(std::make_unique<RefusingMount>(taker.native() + ".real", taker, ""));
    }
}

RefusingMount::~RefusingMount()
{
    if (!m_mounted)
        return;
    const std::string point = shellQuote(m_mountPoint.string());
    // A lazy unmount when something still holds it, so that the folder can go with the test's.
    if (runCommand("fusermount -u " + point + " >/dev/null 2>&1") != 0)
        runCommand("fusermount -u -z " + point + " >/dev/null 2>&1");
}

} // namespace lv::test
