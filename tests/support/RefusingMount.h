#pragma once
// A destination like a network share that refuses modes or extended attributes: a FUSE mount of
// a real folder made with bindfs, which answers chmod with EPERM (--chmod-deny), extended
// attributes with ENOTSUP (--xattr-none) or changes to them with EACCES (--xattr-ro); or any
// other mix of bindfs's options, such as removals refused (--delete-deny). Mounted
// for the life of the object and unmounted with fusermount -u when it goes, also when the test
// fails. Each test mounts at a point of its own, so that tests can run side by side.

#include <filesystem>
#include <string>
#include <vector>

namespace lv::test {

class RefusingMount {
public:
    enum class Refuses {
        ModesAndAttributes,        // --chmod-deny --xattr-none
        AttributeChanges,          // --xattr-ro
        ModesAndAttributeChanges,  // --chmod-deny --xattr-ro
    };

    // Mounts `real` (made when missing) at `mountPoint` (made when missing).
    RefusingMount(const std::filesystem::path& real, const std::filesystem::path& mountPoint, Refuses what);
    // The same with bindfs's own options, each as bindfs spells it ("--delete-deny").
    RefusingMount(const std::filesystem::path& real, const std::filesystem::path& mountPoint,
                  const std::vector<std::string>& options);
    ~RefusingMount();
    RefusingMount(const RefusingMount&) = delete;
    RefusingMount& operator=(const RefusingMount&) = delete;

    // "" when mounted; otherwise why not (no /dev/fuse, no bindfs or fusermount, bindfs failed).
    const std::string& whyNot() const noexcept { return m_whyNot; }
    const std::filesystem::path& path() const noexcept { return m_mountPoint; }
    bool refusesModes() const noexcept { return m_refusesModes; }

    // A short name for test names and traces.
    static std::string name(Refuses what);

private:
    void mount(const std::filesystem::path& real, const std::string& options);

    std::filesystem::path m_mountPoint;
    bool m_refusesModes = false;
    bool m_mounted = false;
    std::string m_whyNot;
};

} // namespace lv::test
