#pragma once
// A program run as another user (that user's uid and group, and the shared group of TestUsers),
// with a pipe to its standard input and one from its standard output and error: a test talks to
// it a line at a time. Killed and waited for when the object goes, and killed as the test
// program ends, however it ends; when the test has failed by then, what it wrote and how it ended
// are printed with the failure.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "TestUsers.h"

namespace lv::test {

class UserProcess {
public:
    struct Options {
        std::vector<std::string> environment;  // NAME=value, added to a small clean environment
        int cpu = -1;                          // pinned to that core, when not -1
    };
    UserProcess(const TestUser& user, gid_t sharedGroup, const std::vector<std::string>& argv, const Options& options);
    UserProcess(const TestUser& user, gid_t sharedGroup, const std::vector<std::string>& argv)
        : UserProcess(user, sharedGroup, argv, Options{})
    {
    }
    ~UserProcess();
    UserProcess(const UserProcess&) = delete;
    UserProcess& operator=(const UserProcess&) = delete;

    // "" when it started.
    const std::string& whyNot() const noexcept { return m_whyNot; }
    bool send(const std::string& line);
    // The next line it writes (without its newline), waiting until it comes; nullopt once it has
    // ended, or when nothing comes for two minutes (a hung program, which is killed).
    std::optional<std::string> readLine();
    // Closes its input, reads the rest of its output and waits for it; its exit status, or -1
    // when a signal ended it.
    int finish();
    void kill();
    // Everything it wrote so far.
    const std::string& output() const noexcept { return m_output; }
    // Who ran what, how it ended (or that it runs on), and everything it wrote.
    std::string story() const;

private:
    std::string m_command;  // the user and the command line, for story
    bool m_killed = false;  // by kill()
    int m_signal = 0;       // the signal that ended it
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;  // read, not yet returned by readLine
    std::string m_output;
    std::string m_whyNot;
    int m_status = -2;  // not waited for yet
};

} // namespace lv::test
