#pragma once
// A file system mounted for a test and unmounted when the object goes, also when the test fails: a RAM disk (tmpfs), a folder bound elsewhere, or a
// small ext4 on a loop device (a file system that hands a freed inode number to the next file).
// Mounting needs root; a mount that could not be made is false (then the test skips). The mounts
// are the test process's own (PrivateMounts.h), and loop devices are attached to go by themselves
// once nothing holds them: a killed test leaves neither behind.

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/FileDescriptor.h"

namespace lv::test {

class TestMount {
public:
    static TestMount tmpfs(const std::filesystem::path& at, std::size_t bytes = std::size_t(1) << 20);
    static TestMount bind(const std::filesystem::path& from, const std::filesystem::path& at);
    // A new ext4 of `bytes` in the file `image`, mounted at `at`; `mkfsOptions` go to mkfs.ext4
    // ("-I 128": inodes too small for birth times and nanoseconds, as older disks have).
    static TestMount ext4(const std::filesystem::path& image, const std::filesystem::path& at,
                          std::size_t bytes = std::size_t(8) << 20, const std::string& mkfsOptions = {});
    // The file system in `image` (made by ext4, and unmounted since) mounted at `at` through a
    // loop device attached for it alone, which stays attached until the object goes:
    // the image attached again meanwhile comes back on another loop device, under another device
    // number, as a disk plugged in again may.
    static TestMount attachImage(const std::filesystem::path& image, const std::filesystem::path& at);

    TestMount(TestMount&& other) noexcept
        : m_at(std::move(other.m_at)), m_loop(std::move(other.m_loop)), m_loopHeld(std::move(other.m_loopHeld))
    {
        other.m_at.clear();
        other.m_loop.clear();
    }
    TestMount& operator=(TestMount&&) = delete;
    ~TestMount() { unmount(); }

    explicit operator bool() const noexcept { return !m_at.empty(); }
    // With `keepDevice`, the loop device of attachImage stays attached until the object goes.
    void unmount(bool keepDevice = false);

private:
    explicit TestMount(std::filesystem::path at, std::string loop = {}, FileDescriptor loopHeld = {})
        : m_at(std::move(at)), m_loop(std::move(loop)), m_loopHeld(std::move(loopHeld))
    {
    }

    std::filesystem::path m_at;  // empty: nothing mounted
    std::string m_loop;          // the loop device of attachImage, until detached
    FileDescriptor m_loopHeld;   // holds it attached: it clears itself once closed and unmounted
};

} // namespace lv::test
