/*
 * Runs a child process that, when the tests run as root, becomes user 65534, makes the folder with
 * mode 0777 and keeps a descriptor to it open. The object talks to the child over two pipes: the
 * ask pipe carries one file name ending in a newline, and the answer pipe carries replies that
 * begin with "+" or "-". enter waits for the child's first reply. read sends one name, reads the
 * reply to its end and ends the child, so each enter allows one read.
 */
#include "Trespasser.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ChildProcess.h"

namespace lv::test {

namespace {

constexpr uid_t Nobody = 65534;

// Retries when a write is interrupted, and gives false on an error or a write of zero bytes.
bool writeAll(int fd, const std::string& bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += std::size_t(n);
    }
    return true;
}

// Reads until end of file or an error, so an error part way through gives a shortened string
// rather than a failure.
std::string readAll(int fd)
{
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return bytes;
        bytes.append(buffer, std::size_t(n));
    }
}

// The child: "+" once in, else "-" and why; then the bytes of the file named by the first line
// it is sent, after "+", or "-".
int trespass(const std::filesystem::path& folder, int asked, int answer)
{
    // The group list and group are set before the user, because after setresuid drops root the
    // process can no longer change them. A child not started as root stays the user that runs the
    // tests.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(Nobody, Nobody, Nobody) != 0 ||
         ::setresuid(Nobody, Nobody, Nobody) != 0)) {
        writeAll(answer, "-cannot become user 65534");
        return 1;
    }
    ::umask(0);
    // A zero umask keeps the 0777 mode. The folder is opened only when mkdir made it, so a folder
    // that already exists fails with EEXIST.
    const int fd = ::mkdir(folder.c_str(), 0777) == 0 ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd < 0) {
        writeAll(answer, std::string("-") + std::strerror(errno) + "\n");
        return 1;
    }
    writeAll(answer, "+");
    std::string name;
    char c;
    while (::read(asked, &c, 1) == 1 && c != '\n') name += c;
    // The file is opened relative to the kept descriptor, whatever happens later to the folders
    // above. O_NOFOLLOW refuses a symbolic link as the name.
    const int file = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) {
        writeAll(answer, "-");
        return 0;
    }
    writeAll(answer, "+" + readAll(file));
    return 0;
}

} // namespace

Trespasser::~Trespasser() { end(); }

std::string Trespasser::enter(const std::filesystem::path& folder)
{
    int ask[2], answer[2];
    if (::pipe2(ask, O_CLOEXEC) != 0) return std::strerror(errno);
    if (::pipe2(answer, O_CLOEXEC) != 0) {
        ::close(ask[0]);
        ::close(ask[1]);
        return std::strerror(errno);
    }
    // The child closes the parent's ends, so the parent sees end of file once the child exits.
    m_child = startChild([&] {
        ::close(ask[1]);
        ::close(answer[0]);
        return trespass(folder, ask[0], answer[1]);
    });
    ::close(ask[0]);
    ::close(answer[1]);
    m_ask = ask[1];
    m_answer = answer[0];
    char first = 0;
    if (::read(m_answer, &first, 1) == 1 && first == '+') return {};
    // No first byte means the child ended before it said anything.
    const std::string why = first == '-' ? readAll(m_answer) : "the child ended";
    end();
    return "user 65534 could not make " + folder.string() + ": " + why;
}

std::optional<std::string> Trespasser::read(const std::string& name)
{
    if (!entered() || !writeAll(m_ask, name + "\n")) return std::nullopt;
    ::close(m_ask);
    m_ask = -1;
    // End of file comes only when the child exits, since the parent closed its copy of the write
    // end in enter.
    const std::string answer = readAll(m_answer);
    end();
    // An empty file still gives "+", which becomes an empty string rather than nullopt.
    if (answer.empty() || answer[0] != '+') return std::nullopt;
    return answer.substr(1);
}

void Trespasser::end()
{
    for (int* fd : {&m_ask, &m_answer})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    if (m_child > 0) waitForChild(m_child);
    m_child = -1;
}

} // namespace lv::test
