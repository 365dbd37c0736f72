#pragma once
// Another user (65534, nobody) who makes a folder inside one of ours while it is open to everyone,
// and keeps it open: whatever a job then writes into that folder, the other user can read through
// it, however the folders above it are closed later. Runs in a child process of its own, which
// stays until the object goes.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace lv::test {

class Trespasser {
public:
    Trespasser() = default;
    ~Trespasser();
    Trespasser(const Trespasser&) = delete;
    Trespasser& operator=(const Trespasser&) = delete;

    // Makes `folder` (open to everyone) as the other user and opens it; "" or why it could not.
    std::string enter(const std::filesystem::path& folder);
    bool entered() const noexcept { return m_child > 0; }
    // What the other user reads of the file `name` in that folder, through the descriptor kept;
    // nullopt when nothing can be read. Ends the child.
    std::optional<std::string> read(const std::string& name);

private:
    void end();

    pid_t m_child = -1;
    int m_ask = -1;     // names to read, to the child
    int m_answer = -1;  // what it read, from the child
};

} // namespace lv::test
