#include "TestMount.h"

#include <sys/mount.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace lv::test {

namespace fs = std::filesystem;

namespace {

std::string shellQuoted(const fs::path& p)
{
    std::string out = "'";
    for (const char c : p.native())
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

TestMount TestMount::tmpfs(const fs::path& at, std::size_t bytes)
{
    const std::string options = "size=" + std::to_string(bytes);
    return TestMount(::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0 ? at : fs::path());
}

TestMount TestMount::bind(const fs::path& from, const fs::path& at)
{
    return TestMount(::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0 ? at : fs::path());
}

TestMount TestMount::ext4(const fs::path& image, const fs::path& at, std::size_t bytes)
{
    std::ofstream(image, std::ios::binary | std::ios::trunc).close();
    std::error_code ec;
    fs::resize_file(image, bytes, ec);
    if (ec)
        return TestMount({});
    // mount(8) sets the loop device up and lets it go with the mount.
    const std::string make = "mkfs.ext4 -q -F " + shellQuoted(image) + " >/dev/null 2>&1 && mount -o loop " +
        shellQuoted(image) + " " + shellQuoted(at) + " >/dev/null 2>&1";
    return TestMount(std::system(make.c_str()) == 0 ? at : fs::path());
}

void TestMount::unmount()
{
    if (m_at.empty())
        return;
    ::umount2(m_at.c_str(), MNT_DETACH);
    m_at.clear();
}

} // namespace lv::test
