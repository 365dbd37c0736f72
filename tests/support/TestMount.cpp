/*
 * Mounts a tmpfs, a bind or a new ext4 image for a test, through mount(2) or the mount command,
 * and returns a TestMount whose path is empty, and so false, when mounting failed. attachImage
 * sets up its loop device itself so it can keep that device open; unmount, which the destructor
 * also runs, detaches the mount and closes that descriptor unless asked to keep it.
 */
#include "TestMount.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "PrivateMounts.h"
#include "TempDir.h"

namespace lv::test {

namespace fs = std::filesystem;

TestMount TestMount::tmpfs(const fs::path& at, std::size_t bytes)
{
    const std::string options = "size=" + std::to_string(bytes);
    // The size option caps how much RAM the disk may use; the default of 1 << 20 gives a 1 MiB
    // disk.
    return TestMount(::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0 ? at : fs::path());
}

TestMount TestMount::bind(const fs::path& from, const fs::path& at)
{
    return TestMount(::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0 ? at : fs::path());
}

TestMount TestMount::ext4(const fs::path& image, const fs::path& at, std::size_t bytes, const std::string& mkfsOptions)
{
    // The image is created or emptied, then given its size; a failed resize returns a false mount
    // before mkfs runs.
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
    (void)privateMountsWhyNot();
    const FileDescriptor control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    const FileDescriptor file(::open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (!control || !file)
        return TestMount({});
    // Another process may take the free device first: then the next one.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The kernel returns the number of a free loop device, adding one when none is free.
        const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0)
            return TestMount({});
        const std::string device = "/dev/loop" + std::to_string(number);
        // Without udev nobody makes the node of a device the kernel just added.
        if (::access(device.c_str(), F_OK) != 0)
            ::mknod(device.c_str(), S_IFBLK | 0660, ::makedev(7, unsigned(number)));
        FileDescriptor loop(::open(device.c_str(), O_RDWR | O_CLOEXEC));
        if (!loop)
            return TestMount({});
        struct loop_config config {};
        config.fd = std::uint32_t(file.get());
        // With autoclear the device detaches itself once it is closed and unmounted, which is what
        // m_loopHeld relies on.
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), image.c_str(), LO_NAME_SIZE - 1);
        if (::ioctl(loop.get(), LOOP_CONFIGURE, &config) != 0) {
            if (errno == EBUSY)
                continue;
            return TestMount({});
        }
        if (::mount(device.c_str(), at.c_str(), "ext4", 0, nullptr) != 0)
            return TestMount({});
        // The open loop descriptor moves into the object and keeps the device attached until it is
        // closed.
        return TestMount(at, device, std::move(loop));
    }
    return TestMount({});
}

void TestMount::unmount(bool keepDevice)
{
    // A loop device is let go only once nothing is mounted from it: lazily only when busy.
    if (!m_at.empty() && (m_loop.empty() || ::umount2(m_at.c_str(), 0) != 0))
        ::umount2(m_at.c_str(), MNT_DETACH);
    m_at.clear();
    // Keeping the device leaves m_loopHeld open, so the image stays attached and attaching it
    // again gets another device.
    if (keepDevice || m_loop.empty())
        return;
    m_loopHeld.reset();
    m_loop.clear();
}

} // namespace lv::test
