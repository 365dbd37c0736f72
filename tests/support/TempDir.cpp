/*
 * Makes a per-test folder named lvtest-PID-XXXXXX under a given base, $TMPDIR or /tmp, and removes
 * it with removeTree on destruction. The first TempDir for each root in a process also sweeps
 * folders left by ended test processes, reading each pid back from the name. The other functions
 * are file helpers shared by the tests: writing, reading, listing, setting size and dates, and
 * running shell commands through popen, with arguments quoted by shellQuote.
 */
#include "TempDir.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/FileDescriptor.h"
#include "platform/PosixIo.h"
#include "PrivateMounts.h"

namespace lv::test {

namespace {

constexpr std::string_view Prefix = "lvtest-";

// Removes the folders under `root` whose test process has ended (each TempDir's name holds the id
// of the process that made it); a process that still runs, or may, keeps its folders. Once for
// each root in a process.
void removeFoldersOfEndedTests(const std::filesystem::path& root)
{
    // Shared by every TempDir of the process under the mutex, so each root is swept at most once
    // even when TempDirs are made on several threads.
    static std::mutex mutex;
    static std::set<std::filesystem::path> swept;
    const std::lock_guard<std::mutex> guard(mutex);
    if (!swept.insert(root).second)
        return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        const std::string name = entry.path().filename().native();
        const auto dash = name.find('-', Prefix.size());
        // Accepts only Prefix, then one to nine digits, then a dash: lvtest-4242-a1B2c3 yields pid
        // 4242, while a name without digits or without the second dash is left alone.
        if (!name.starts_with(Prefix) || dash == std::string::npos || dash == Prefix.size() || dash > Prefix.size() + 9 ||
            !std::all_of(name.begin() + std::ptrdiff_t(Prefix.size()), name.begin() + std::ptrdiff_t(dash),
                         [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const pid_t pid = pid_t(std::stol(name.substr(Prefix.size(), dash - Prefix.size())));
        // kill with signal 0 only probes: success means the process runs, and any error but ESRCH,
        // such as EPERM for another user's process, means it may, so only a sure absence lets a
        // folder go; this process's own folders, plain files and symlinks are always skipped.
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH || !entry.is_directory(ec) || entry.is_symlink(ec))
            continue;
        removeTree(entry.path());
    }
}

} // namespace

TempDir::TempDir(const std::filesystem::path& base)
{
    std::filesystem::path root = base;
    if (root.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        root = tmp && *tmp ? tmp : "/tmp";
    }
    // Whatever a test mounts in it is this process's alone (and goes with it).
    (void)privateMountsWhyNot();
    removeFoldersOfEndedTests(root);
    std::string templ = (root / (std::string(Prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place, which is why the template is a writable string passed
    // through data().
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed under " + root.string());
    m_path = templ;
}

TempDir::~TempDir()
{
    removeTree(m_path);
}

void removeTree(const std::filesystem::path& folder)
{
    ::chmod(folder.c_str(), 0700);
    // With O_NOFOLLOW a symlink fails to open, so the fallback unlink removes the link or plain
    // file itself, never what it leads to.
    const FileDescriptor top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top) {
        ::unlink(folder.c_str());
        return;
    }
    posix::removeFolderContents(top.get(), true);
    // Done when the folder went or was already gone; without root the immutable flag cannot be
    // cleared, so nothing more is tried.
    if (::rmdir(folder.c_str()) == 0 || errno == ENOENT || ::geteuid() != 0)
        return;
    // A folder a killed test left closed to changes (LockedFolder) is opened first.
    runCommand("chattr -R -i " + shellQuote(folder.native()) + " >/dev/null 2>&1");
    // A second pass through the still open descriptor, now that the immutable flags are cleared.
    posix::removeFolderContents(top.get(), true);
    ::rmdir(folder.c_str());
}

void writeFile(const std::filesystem::path& file, std::string_view bytes)
{
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path());
    // trunc makes a shorter write replace the file rather than leave old bytes after the new ones.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Checked after the write, so a failed open and a failed write both throw.
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string contentOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return "(nothing readable at " + file.string() + ")";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = char(gen() & 0xFF);
    return out;
}

std::vector<std::string> listTree(const std::filesystem::path& root)
{
    std::vector<std::string> out;
    // Built without an error_code, so a folder it cannot read throws rather than being skipped.
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        // Lexically: a link inside is listed by its own name, never by where it leads.
        std::string rel = it->path().lexically_relative(root).string();
        // is_directory follows links, so without the symlink check a link to a folder would get a
        // trailing slash; the iterator does not descend into such a link either.
        if (it->is_directory() && !it->is_symlink())
            rel += "/";
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void forgeSizeAndDates(const std::filesystem::path& file, const struct stat& before)
{
    // Size first: resizing may change the modification time, so the dates are set after it.
    std::filesystem::resize_file(file, std::uintmax_t(before.st_size));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set the dates of " + file.string());
}

int runCommand(const std::string& command, std::string* output)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 4096> buf{};
    std::size_t n;
    // The pipe is read to its end even when no output is wanted, so the command never blocks
    // writing to it and pclose can collect its status.
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
        if (output)
            output->append(buf.data(), n);
    int status = pclose(pipe);
    // A command ended by a signal reports -1, as a failed popen does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shellQuote(const std::string& text)
{
    // Each single quote closes the quoting, adds an escaped quote and reopens it: a'b becomes
    // 'a'\''b'.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace lv::test
