#include "platform/PosixIo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/FileDescriptor.h"

namespace lv::posix {

int writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;  // no progress and no reason: never loop on it
        data.remove_prefix(std::size_t(n));
    }
    return 0;
}

int readAt(int fd, std::uint64_t offset, std::size_t length, std::string& out)
{
    out.assign(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out.data() + done, length - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        done += std::size_t(n);
    }
    return 0;
}

namespace {

// The mount the item `name` in the folder open as `dirFd` is on ("" for the folder itself), so
// that a bind mount counts as another file system even where it shows the same device; 0 where
// the kernel does not tell.
std::uint64_t mountOf(int dirFd, const char* name)
{
    struct statx sx {};
    const int flags = AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH);
    if (::statx(dirFd, name, flags, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID))
        return 0;
    return sx.stx_mnt_id;
}

// Bytes copied in the kernel per call; after each, the written range is handed to the disk, so
// the final fsync waits for the last piece only.
constexpr std::size_t CopyPiece = std::size_t(16) << 20;

int copyThroughBuffer(int from, int to)
{
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        if (int err = writeAll(to, std::string_view(buffer.data(), std::size_t(n))))
            return err;
    }
}

}  // namespace

int copyData(int from, int to)
{
    // copy_file_range within one file system, sendfile across them (no copy through user space);
    // a pair of files that takes neither (a pipe, an old kernel) goes through a buffer.
    off_t written = 0;
    bool sendFile = false;
    for (;;) {
        const ssize_t n = sendFile ? ::sendfile(to, from, nullptr, CopyPiece)
                                   : ::copy_file_range(from, nullptr, to, nullptr, CopyPiece, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (written == 0 && !sendFile && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                                               errno == EOPNOTSUPP || errno == EBADF)) {
                sendFile = true;
                continue;
            }
            if (written == 0 && sendFile && (errno == EINVAL || errno == ENOSYS))
                return copyThroughBuffer(from, to);
            return errno;
        }
        if (n == 0)
            return 0;
        ::sync_file_range(to, written, n, SYNC_FILE_RANGE_WRITE);
        written += n;
    }
}

namespace {

// Calls `visit` with each name in the folder open as `dirFd` but "." and "..", from the start of
// its listing, until `visit` returns false; 0 or the errno of the listing.
template <class Visit>
int eachEntry(int dirFd, Visit visit)
{
    FileDescriptor copy(::dup(dirFd));
    if (!copy)
        return errno;
    DIR* dir = ::fdopendir(copy.get());
    if (!dir)
        return errno;
    copy.release();  // the stream owns it now
    // The copy shares the original's position: start from the beginning whatever was read before.
    ::rewinddir(dir);
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            err = errno;
            break;
        }
        const std::string_view n = e->d_name;
        if (n != "." && n != ".." && !visit(n))
            break;
    }
    ::closedir(dir);
    return err;
}

} // namespace

int folderEntries(int dirFd, std::vector<std::string>& names)
{
    // From the beginning, whatever was read through the descriptor before.
    if (::lseek(dirFd, 0, SEEK_SET) < 0) {
        names.clear();
        return errno;
    }
    return listFolder(dirFd, names);
}

int listFolder(int dirFd, std::vector<std::string>& names)
{
    names.clear();
    alignas(struct dirent64) char buffer[32768];
    for (;;) {
        const ssize_t n = ::getdents64(dirFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
            const std::string_view name = e->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
            at += e->d_reclen;
        }
    }
}

int folderEntries(const std::string& folder, std::vector<std::string>& names)
{
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return errno;
    const int err = folderEntries(fd.get(), names);
    std::sort(names.begin(), names.end());
    return err;
}

int folderWalkable(const std::string& folder)
{
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return errno;
    // The first item is enough: a folder that may be listed but not entered fails there.
    int statErr = 0;
    const int err = eachEntry(fd.get(), [&](std::string_view n) {
        struct stat st;
        if (::fstatat(fd.get(), std::string(n).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            statErr = errno;
        return false;
    });
    return err ? err : statErr;
}

int removeFolderContents(int dirFd, bool openToOwner)
{
    // Walked without recursion and with one folder open at a time, so that a tree of any depth
    // is removed: each folder on the way keeps only its identity and the names still to go, and
    // the walk goes back up through "..", checked against that identity (a folder moved
    // meanwhile ends the walk rather than lead it elsewhere).
    struct Level {
        dev_t device;
        ino_t inode;
        std::string name;  // in the folder above
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    int firstErr = 0;
    const auto note = [&](int err) {
        if (err && !firstErr)
            firstErr = err;
    };
    FileDescriptor current(::dup(dirFd));
    struct stat st;
    if (!current || ::fstat(current.get(), &st) != 0)
        return errno;
    // Another file system mounted inside is someone else's: it stays with all that is in it.
    const dev_t ownDevice = st.st_dev;
    const std::uint64_t ownMount = mountOf(current.get(), "");
    std::vector<Level> way;
    way.push_back({st.st_dev, st.st_ino, {}, {}});
    note(folderEntries(current.get(), way.back().names));
    while (!way.empty()) {
        Level& level = way.back();
        if (level.next == level.names.size()) {
            if (way.size() == 1)
                break;
            const std::string name = std::move(level.name);
            way.pop_back();
            FileDescriptor up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!up || ::fstat(up.get(), &st) != 0 || st.st_dev != way.back().device || st.st_ino != way.back().inode) {
                note(up ? ESTALE : errno);
                break;
            }
            current = std::move(up);
            if (::unlinkat(current.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                note(errno);
            continue;
        }
        const std::string& n = level.names[level.next++];
        if (::fstatat(current.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                note(errno);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(current.get(), n.c_str(), 0) != 0 && errno != ENOENT)
                note(errno);
            continue;
        }
        if (st.st_dev != ownDevice || (ownMount != 0 && mountOf(current.get(), n.c_str()) != ownMount)) {
            note(EXDEV);
            continue;
        }
        if (openToOwner && (st.st_mode & S_IRWXU) != S_IRWXU)
            ::fchmodat(current.get(), n.c_str(), (st.st_mode & 07777) | S_IRWXU, 0);
        FileDescriptor sub(::openat(current.get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) {
            note(errno);
            if (::unlinkat(current.get(), n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                note(errno);
            continue;
        }
        Level inner{st.st_dev, st.st_ino, n, {}};
        note(folderEntries(sub.get(), inner.names));
        current = std::move(sub);
        way.push_back(std::move(inner));
    }
    return firstErr;
}

namespace {

// A file system that keeps nothing to sync, or can't be told to, has nothing left to lose.
int unlessNothingToSync(int err)
{
    return err == EINVAL || err == EROFS || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP ? 0 : err;
}

} // namespace

int syncFolder(int folder, int item)
{
    FileDescriptor fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return errno == EACCES ? syncFileSystem(item) : errno;
    return ::fsync(fd.get()) == 0 ? 0 : unlessNothingToSync(errno);
}

int syncFileSystem(int item)
{
    // A descriptor opened before the writes tells of their failure, even once the disk has
    // turned read-only for it.
    if (::syncfs(item) == 0)
        return 0;
    if (errno != EBADF)
        return unlessNothingToSync(errno);
    // syncfs takes no O_PATH descriptor; only a file or folder is opened again (a FIFO or a
    // device would block, or act).
    struct stat st {};
    const bool reopens = ::fstat(item, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    FileDescriptor fd(reopens ? ::open(("/proc/self/fd/" + std::to_string(item)).c_str(), O_RDONLY | O_CLOEXEC) : -1);
    if (!fd) {
        // Nothing on it may be read: every disk, then.
        ::sync();
        return 0;
    }
    return ::syncfs(fd.get()) == 0 ? 0 : unlessNothingToSync(errno);
}

bool refusesMetadata(int err)
{
    return err == EPERM || err == EACCES || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS;
}

} // namespace lv::posix
