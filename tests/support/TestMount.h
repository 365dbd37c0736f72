#pragma once
// A file system mounted for a test and unmounted when the object goes, also when the test fails: a RAM disk (tmpfs), a folder bound elsewhere, or a
// small ext4 on a loop device (a file system that hands a freed inode number to the next file).
// Mounting needs root; a mount that could not be made is false (then the test skips).

#include <cstddef>
#include <filesystem>

namespace lv::test {

class TestMount {
public:
    static TestMount tmpfs(const std::filesystem::path& at, std::size_t bytes = std::size_t(1) << 20);
    static TestMount bind(const std::filesystem::path& from, const std::filesystem::path& at);
    // A new ext4 of `bytes` in the file `image`, mounted at `at`.
    static TestMount ext4(const std::filesystem::path& image, const std::filesystem::path& at,
                          std::size_t bytes = std::size_t(8) << 20);

    TestMount(TestMount&& other) noexcept : m_at(std::move(other.m_at)) { other.m_at.clear(); }
    TestMount& operator=(TestMount&&) = delete;
    ~TestMount() { unmount(); }

    explicit operator bool() const noexcept { return !m_at.empty(); }
    void unmount();

private:
    explicit TestMount(std::filesystem::path at) : m_at(std::move(at)) {}

    std::filesystem::path m_at;  // empty: nothing mounted
};

} // namespace lv::test
