#include "TestMount.h"

#include <sys/mount.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "TempDir.h"

namespace lv::test {

namespace fs = std::filesystem;

TestMount TestMount::tmpfs(const fs::path& at, std::size_t bytes)
{
    const std::string options = "size=" + std::to_string(bytes);
    return TestMount(::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0 ? at : fs::path());
}

TestMount TestMount::bind(const fs::path& from, const fs::path& at)
{
    return TestMount(::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0 ? at : fs::path());
}

TestMount TestMount::ext4(const fs::path& image, const fs::path& at, std::size_t bytes, const std::string& mkfsOptions)
{
    std::ofstream(image, std::ios::binary | std::ios::trunc).close();
    std::error_code ec;
    fs::resize_file(image, bytes, ec);
    if (ec)
        return TestMount({});
    // mount(8) sets the loop device up and lets it go with the mount.
    const std::string make = "mkfs.ext4 -q -F " + mkfsOptions + " " + shellQuote(image.native()) + " >/dev/null 2>&1 && mount -o loop " +
        shellQuote(image.native()) + " " + shellQuote(at.native()) + " >/dev/null 2>&1";
    return TestMount(std::system(make.c_str()) == 0 ? at : fs::path());
}

TestMount TestMount::attachImage(const fs::path& image, const fs::path& at)
{
    std::string loop;
    if (runCommand("losetup -f --show " + shellQuote(image.native()) + " 2>/dev/null", &loop) != 0)
        return TestMount({});
    while (!loop.empty() && loop.back() == '\n')
        loop.pop_back();
    if (::mount(loop.c_str(), at.c_str(), "ext4", 0, nullptr) != 0) {
        runCommand("losetup -d " + shellQuote(loop) + " 2>/dev/null");
        return TestMount({});
    }
    return TestMount(at, loop);
}

void TestMount::unmount(bool keepDevice)
{
    // A loop device is let go only once nothing is mounted from it: lazily only when busy.
    if (!m_at.empty() && (m_loop.empty() || ::umount2(m_at.c_str(), 0) != 0))
        ::umount2(m_at.c_str(), MNT_DETACH);
    m_at.clear();
    if (keepDevice || m_loop.empty())
        return;
    runCommand("losetup -d " + shellQuote(m_loop) + " 2>/dev/null");
    m_loop.clear();
}

} // namespace lv::test
