#pragma once
// A destination like a network share that refuses modes or extended attributes: a FUSE mount of
// a real folder made with bindfs, which answers chmod with EPERM (--chmod-deny), extended
// attributes with ENOTSUP (--xattr-none) or changes to them with EACCES (--xattr-ro); or one
// that makes new items open to everyone (--create-with-perms), shows every item open to
// everyone whatever its mode (--perms), or refuses renames (--rename-deny). Mounted
// for the life of the object and unmounted with fusermount -u when it goes, also when the test
// fails. Each test mounts at a point of its own, so that tests can run side by side. Its bindfs
// is a child of the test's that ends with it, however the test ends (a kill included), so that
// nothing keeps its mounts (PrivateMounts.h) once it has gone.

#include <sys/types.h>

#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace lv::test {

class RefusingMount {
public:
    enum class Refuses {
        ModesAndAttributes,        // --chmod-deny --xattr-none
        AttributeChanges,          // --xattr-ro
        ModesAndAttributeChanges,  // --chmod-deny --xattr-ro
        OpensNewItems,             // --create-with-perms=og+rwX (chmod itself works)
        ShowsAllOpen,              // --perms=a+rwx --xattr-none (chmod changes the real mode)
        RenamesAndAttributes,      // --rename-deny --xattr-none
    };

    // Mounts `real` (made when missing) at `mountPoint` (made when missing).
    RefusingMount(const std::filesystem::path& real, const std::filesystem::path& mountPoint, Refuses what);
    // The same with bindfs options of the caller's: "" for a FUSE mount that refuses nothing (a
    // new one of the same folder comes under another device number while the old one's is
    // taken), "--create-with-perms=og+rwX" for one that makes new items open to everyone.
    RefusingMount(const std::filesystem::path& real, const std::filesystem::path& mountPoint,
                  const std::string& options);
    // The same with bindfs's options one by one, each as bindfs spells it ("--delete-deny").
    RefusingMount(const std::filesystem::path& real, const std::filesystem::path& mountPoint,
                  const std::vector<std::string>& options);
    ~RefusingMount();
    RefusingMount(const RefusingMount&) = delete;
    RefusingMount& operator=(const RefusingMount&) = delete;

    // Mounts `real` at `mountPoint` with `options` as a disk that comes back may: under a device
    // number other than `before`. Plain mounts beside `mountPoint` that take the number when it
    // comes again are kept in `taken`, and go with it.
    static std::unique_ptr<RefusingMount> renumbered(const std::filesystem::path& real,
                                                     const std::filesystem::path& mountPoint,
                                                     const std::string& options, dev_t before,
                                                     std::list<std::unique_ptr<RefusingMount>>& taken);

    // "" when mounted; otherwise why not (no /dev/fuse, no bindfs or fusermount, bindfs failed).
    const std::string& whyNot() const noexcept { return m_whyNot; }
    const std::filesystem::path& path() const noexcept { return m_mountPoint; }
    bool refusesModes() const noexcept { return m_options.find("--chmod-deny") != std::string::npos; }

    // A short name for test names and traces.
    static std::string name(Refuses what);

private:
    std::filesystem::path m_mountPoint;
    std::string m_options;
    pid_t m_daemon = -1;  // bindfs, in the foreground of a process of its own
    bool m_mounted = false;
    std::string m_whyNot;
};

} // namespace lv::test
