/*
 * Starts a program as another user, with its standard input on one pipe and its standard output
 * and error together on another. The parent keeps the write end in m_in and the read end in m_out.
 * readLine serves lines out of m_buffer and also keeps every byte in m_output for story. finish
 * closes the input, drains the output and reaps the child. m_status stays -2 until the child is
 * reaped, and kill and finish test it so the child is never signalled or waited for twice.
 */
#include "UserProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace lv::test {

namespace {

// The limit applies to each poll, so every chunk that arrives restarts the two minutes.
constexpr int LineTimeoutMs = 120 * 1000;

// In the child this writes to its own output pipe, so the reason shows up in output() and story.
// It runs after dup2, and errno still holds the value from the call that failed.
[[noreturn]] void fail(int fd, const char* what)
{
    const std::string text = std::string("cannot start: ") + what + ": " + std::strerror(errno) + "\n";
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
    ::_exit(127);
}

} // namespace

UserProcess::UserProcess(const TestUser& user, gid_t sharedGroup, const std::vector<std::string>& argv,
                         const Options& options)
{
    // Built first, so that story names the command even when the start fails.
    m_command = user.name + ":";
    for (const auto& a : argv) m_command += " " + a;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        m_whyNot = std::strerror(errno);
        return;
    }
    std::vector<std::string> environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8", "HOME=/nonexistent"};
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> args, env;
    // The pointers are made before fork, so the child allocates nothing between fork and execve.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    // Taken before fork for the check after prctl.
    const pid_t test = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        const gid_t groups[] = {user.gid, sharedGroup};
        if (options.cpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(options.cpu, &set);
            // CPU affinity is set before the user changes.
            if (::sched_setaffinity(0, sizeof set, &set) != 0) fail(1, "sched_setaffinity");
        }
        if (::setgroups(2, groups) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
            ::setresuid(user.uid, user.uid, user.uid) != 0)
            fail(1, "becoming the user");
        // It ends with the test, however the test ends, so that nothing of it holds the test's
        // mounts; set as the user, since a change of user clears it.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(1, "prctl");
        // If the test died before prctl took effect, no signal would ever come. Comparing the
        // parent to the saved pid catches that case.
        if (::getppid() != test) ::_exit(1);
        ::umask(022);
        ::execve(args[0], args.data(), env.data());
        fail(1, args[0]);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
    if (pid < 0) {
        m_whyNot = std::strerror(errno);
        return;
    }
    m_pid = pid;
}

UserProcess::~UserProcess()
{
    // The child is killed first, so the destructor never waits on a program that is still running.
    // finish then drains its output and reaps it.
    kill();
    finish();
    if (::testing::Test::HasFailure())
        std::cerr << "[ as user  ] " << story() << std::endl;
}

std::string UserProcess::story() const
{
    // A start failure comes first, then not yet reaped, then a signal sent by kill, then any other
    // signal, and otherwise the exit status.
    std::string ended = !m_whyNot.empty() ? "could not start: " + m_whyNot
        : m_status == -2                  ? "runs on"
        : m_signal && m_killed            ? "killed by the test"
        : m_signal                        ? "ended by signal " + std::to_string(m_signal) + " (" + ::strsignal(m_signal) + ")"
                                          : "exited " + std::to_string(m_status);
    return m_command + "\n  " + ended + "; it wrote:" + (m_output.empty() ? std::string(" nothing") : "\n" + m_output);
}

bool UserProcess::send(const std::string& line)
{
    const std::string text = line + "\n";
    // A partial write counts as failure. Once finish has closed the input, this always gives
    // false.
    return m_in >= 0 && ::write(m_in, text.data(), text.size()) == ssize_t(text.size());
}

std::optional<std::string> UserProcess::readLine()
{
    for (;;) {
        // Lines already buffered are returned before anything else, so lines left after end of
        // file still come out.
        if (const auto newline = m_buffer.find('\n'); newline != std::string::npos) {
            std::string line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        if (m_out < 0)
            return std::nullopt;
        struct pollfd p = {m_out, POLLIN, 0};
        const int ready = ::poll(&p, 1, LineTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            m_output += "\n[nothing came for two minutes: killed]\n";
            kill();
            return std::nullopt;
        }
        char chunk[4096];
        const ssize_t n = ::read(m_out, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // On end of file the loop runs once more and returns nullopt. A last line with no newline
        // is never returned, but it stays in m_output.
        if (n <= 0) {
            ::close(m_out);
            m_out = -1;
            continue;
        }
        m_buffer.append(chunk, std::size_t(n));
        m_output.append(chunk, std::size_t(n));
    }
}

int UserProcess::finish()
{
    // Closing the input lets a program that reads its input to the end finish.
    if (m_in >= 0) {
        ::close(m_in);
        m_in = -1;
    }
    // Drained lines are dropped here but remain in m_output. A child that writes nothing for two
    // minutes is killed here.
    while (readLine()) {
    }
    if (m_pid > 0 && m_status == -2) {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child ended by a signal gets status -1, with the signal kept in m_signal.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return m_status;
}

void UserProcess::kill()
{
    // Signals only a child not yet reaped. m_killed is set only when the signal was sent.
    if (m_pid > 0 && m_status == -2 && ::kill(m_pid, SIGKILL) == 0)
        m_killed = true;
}

} // namespace lv::test
