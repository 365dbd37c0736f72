/*
 * Implements FolderHandle and its helpers with Linux calls made relative to a held folder
 * descriptor, checking an item's identity by device and inode through nameHolds and sameItem.
 * claimPrivateFolder does the most: it makes a folder and reopens it by name. It then checks the
 * folder's owner against ownerOfNewItems or a probe file, narrows its mode, and only then checks
 * that it is empty. makePrivateFolder turns the outcome into an errno. The companion moves keep an
 * item and its Mac metadata file together.
 */
#include "platform/FolderHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/MacMetadataStore.h"
#include "platform/PosixIo.h"

namespace lv {

namespace {

// An O_PATH descriptor needs no read permission but cannot list the folder; ReadFolderFlags is
// used where the folder is listed or given a mode through its descriptor.
constexpr int FolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int ReadFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Turns a 0 or -1 result into 0 or the errno just left, e.g. mkdirat failing with EEXIST gives
// EEXIST; it must run before another call can change errno.
int errnoOr(int result) { return result == 0 ? 0 : errno; }

// One hook for every handle, set only through setMadeHookForTesting.
std::function<void(const std::string&)> g_madeHook;

} // namespace

NameHolds nameHolds(int folder, const std::filesystem::path& name, const struct stat& item, int* err, bool followLink)
{
    struct stat at {};
    // Without followLink, a link in the name's place is looked at as itself and so gives No.
    if (::fstatat(folder, name.c_str(), &at, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        if (err)
            *err = errno;
        // A missing name, or a component that is no folder, proves the item is gone from there;
        // any other failure, such as EACCES, leaves it undecided.
        return errno == ENOENT || errno == ENOTDIR ? NameHolds::No : NameHolds::CannotTell;
    }
    return sameItem(at, item) ? NameHolds::Yes : NameHolds::No;
}

NameHolds nameHolds(int folder, const std::filesystem::path& name, int held, int* err)
{
    struct stat item {};
    if (::fstat(held, &item) != 0) {
        if (err)
            *err = errno;
        return NameHolds::CannotTell;
    }
    return nameHolds(folder, name, item, err);
}

std::filesystem::path pathOfHeld(int held)
{
    struct stat st {};
    std::error_code ec;
    // A link count of 0 means the item was removed, so whatever name /proc still shows is not
    // returned; a relative answer, given for items outside the file tree, is refused too.
    if (::fstat(held, &st) != 0 || st.st_nlink == 0)
        return {};
    std::filesystem::path now = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(held), ec);
    return ec || !now.is_absolute() ? std::filesystem::path() : now;
}

int setFolderMode(int folder, std::uint32_t bits)
{
    struct stat st {};
    if (::fstat(folder, &st) != 0)
        return errno;
    // Of the current mode, only the setgid bit is kept, e.g. bits 0700 on a folder showing 02755
    // give 02700; bits above 07777 are dropped.
    return errnoOr(::fchmod(folder, mode_t(bits & 07777) | (st.st_mode & S_ISGID)));
}

FolderHandle FolderHandle::open(const std::filesystem::path& path, int& err, bool followLink)
{
    // followLink only clears O_NOFOLLOW; O_DIRECTORY still refuses anything that turns out not to
    // be a folder.
    FileDescriptor fd(::open(path.c_str(), followLink ? FolderFlags & ~O_NOFOLLOW : FolderFlags));
    err = fd ? 0 : errno;
    return fd ? FolderHandle(std::move(fd), path) : FolderHandle();
}

std::filesystem::path FolderHandle::currentPath() const
{
    struct stat held {};
    if (::fstat(m_fd.get(), &held) != 0)
        return {};
    // A candidate counts only if, links followed, it names the same device and inode as the held
    // folder.
    const auto leadsHere = [&](const std::filesystem::path& p) {
        return !p.empty() && p.is_absolute() && nameHolds(AT_FDCWD, p, held, nullptr, true) == NameHolds::Yes;
    };
    // The recorded path is used while it still leads here; the /proc answer is checked the same
    // way, as the folder can move again between the two looks.
    if (leadsHere(m_path))
        return m_path;
    const std::filesystem::path now = pathOfHeld(m_fd.get());
    return leadsHere(now) ? now : std::filesystem::path();
}

FolderHandle FolderHandle::openFolder(const std::string& name, int& err, bool withPath, bool forReading) const
{
    FileDescriptor fd(::openat(m_fd.get(), name.c_str(), forReading ? ReadFolderFlags : FolderFlags));
    err = fd ? 0 : errno;
    if (!fd)
        return {};
    // A parent without a path gives a child without one, so one pathless open keeps the whole walk
    // below it pathless.
    return FolderHandle(std::move(fd), withPath && !m_path.empty() ? m_path / name : std::filesystem::path());
}

FolderItem::Kind FolderHandle::kindOf(const std::string& name, struct stat& st, int& err) const
{
    err = 0;
    // The name is looked at as itself, so a link shows as Alias, never as what it leads to.
    if (::fstatat(m_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
        return FolderItem::Kind::Missing;
    }
    if (S_ISREG(st.st_mode))
        return FolderItem::Kind::File;
    if (S_ISDIR(st.st_mode))
        return FolderItem::Kind::Folder;
    if (S_ISLNK(st.st_mode))
        return FolderItem::Kind::Alias;
    return FolderItem::Kind::Other;
}

int FolderHandle::makeFolder(const std::string& name, mode_t mode) const
{
    return errnoOr(::mkdirat(m_fd.get(), name.c_str(), mode));
}

void FolderHandle::setMadeHookForTesting(std::function<void(const std::string& name)> hook)
{
    g_madeHook = std::move(hook);
}

FolderHandle FolderHandle::makePrivateFolder(const std::string& name, int& err, struct stat& made, bool withPath) const
{
    Claim claim = Claim::Failed;
    FolderHandle folder = claimPrivateFolder(name, claim, err, made, withPath);
    // NotPrivate and Failed keep the errno claimPrivateFolder set.
    if (claim == Claim::NameTaken || claim == Claim::NotOurs)
        err = EEXIST;
    else if (claim == Claim::ItemPutIn)
        err = ENOTEMPTY;
    return folder;
}

std::optional<uid_t> FolderHandle::ownerOfNewItems(int& err) const
{
    // O_TMPFILE makes an inode with no name: nothing shows in the folder, and it is freed once
    // unnamed closes.
    FileDescriptor unnamed(::openat(m_fd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR));
    struct stat st {};
    // Callers fall back to a named probe file when this fails.
    if (!unnamed || ::fstat(unnamed.get(), &st) != 0) {
        err = errno;
        return std::nullopt;
    }
    err = 0;
    return st.st_uid;
}

FolderHandle FolderHandle::claimPrivateFolder(const std::string& name, Claim& claim, int& err, struct stat& made,
                                              bool withPath) const
{
    const auto fail = [&](Claim why, int error) {
        claim = why;
        err = error;
        return FolderHandle();
    };
    // Made as 0700 from the start; on EEXIST nothing was made, so the existing item is left alone.
    if (::mkdirat(m_fd.get(), name.c_str(), S_IRWXU) != 0)
        return fail(errno == EEXIST ? Claim::NameTaken : Claim::Failed, errno);
    // Runs between mkdir and the reopen, so tests can put something else at the name there.
    if (g_madeHook)
        g_madeHook(name);
    // Whatever has the name now: the folder made, or what its owner put in its place.
    FileDescriptor folder(::openat(m_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // EACCES can mean the file system made the folder under an owner it then refuses us.
    // removeIfShownAsAnothers picks that case out, and otherwise restores errno for the next
    // check.
    if (!folder && errno == EACCES && removeIfShownAsAnothers(name))
        return fail(Claim::NotPrivate, EACCES);
    // ENOTDIR or ELOOP means a file or link took the name, ENOENT that the name was removed,
    // EACCES someone else's folder: all NotOurs.
    if (!folder)
        return fail(errno == ENOTDIR || errno == ELOOP || errno == ENOENT || errno == EACCES ? Claim::NotOurs
                                                                                               : Claim::Failed,
                    errno);
    if (::fstat(folder.get(), &made) != 0)
        return fail(Claim::Failed, errno);
    // An empty file that tells who our items show as owner, where no unnamed one can be made; it
    // goes once the folder is known to be ours, and stays in one that is not.
    std::string probe;
    // A folder showing our effective uid is ours; otherwise it may still be ours on a share that
    // maps every item to one owner, so the owner of new items is compared instead.
    if (made.st_uid != ::geteuid()) {
        int probeErr = 0;
        std::optional<uid_t> ours = ownerOfNewItems(probeErr);
        if (!ours) {
            // The pid keeps this probe apart from other processes' probes; O_EXCL refuses anything
            // already at the name.
            probe = ".lvowner-" + std::to_string(::getpid());
            FileDescriptor file(::openat(folder.get(), probe.c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
            struct stat st {};
            if (!file || ::fstat(file.get(), &st) != 0)
                return fail(Claim::NotOurs, errno);
            ours = st.st_uid;
        }
        // E.g. on a share showing uid 1000 for every item, made.st_uid 1000 against ours 1000
        // passes; a folder put in its place showing 1001 gives NotOurs.
        if (made.st_uid != *ours)
            return fail(Claim::NotOurs, EEXIST);
    }
    // Closed before it is listed: nothing can be put in after the listing. A file system that
    // refuses modes keeps the folder as it shows it; the setgid bit of a group folder stays.
    if ((made.st_mode & 07777 & ~S_ISGID) != S_IRWXU)
        if (const int modeErr = setFolderMode(folder.get(), S_IRWXU); modeErr && !posix::refusesMetadata(modeErr))
            return fail(Claim::Failed, modeErr);
    // Listed after the mode is narrowed, so nothing can be put in after the listing is taken.
    std::vector<std::string> names;
    if (const int listErr = posix::folderEntries(folder.get(), names))
        return fail(Claim::Failed, listErr);
    // Only an empty listing, or one holding just the probe, passes: with a probe, {probe} passes,
    // while {probe, x} and {x} give ItemPutIn.
    if (names.size() > (probe.empty() ? 0u : 1u) || (!probe.empty() && names.size() == 1 && names[0] != probe))
        return fail(Claim::ItemPutIn, ENOTEMPTY);
    // The probe goes only once the folder is known to be ours and empty.
    if (!probe.empty() && ::unlinkat(folder.get(), probe.c_str(), 0) != 0)
        return fail(Claim::Failed, errno);
    // Reopened through the checked descriptor, not by name, so the handle holds the very folder
    // checked; made is read again to show the narrowed mode.
    FileDescriptor held(::openat(folder.get(), ".", FolderFlags));
    if (!held || ::fstat(held.get(), &made) != 0)
        return fail(Claim::Failed, errno);
    claim = Claim::Made;
    err = 0;
    return FolderHandle(std::move(held), withPath && !m_path.empty() ? m_path / name : std::filesystem::path());
}

bool FolderHandle::removeIfShownAsAnothers(const std::string& name) const
{
    // errno is saved because the caller tests it after a false return; each false path restores
    // it.
    const int openErr = errno;
    FileDescriptor held(::openat(m_fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // A folder showing our own uid is not this case, and one that cannot be looked at is left
    // alone.
    if (!held || ::fstat(held.get(), &st) != 0 || st.st_uid == ::geteuid()) {
        errno = openErr;
        return false;
    }
    // The owner new items show, where no unnamed file tells it: an empty file of a name no one
    // else has, beside the folder for an instant.
    int err = 0;
    std::optional<uid_t> ours = ownerOfNewItems(err);
    if (!ours) {
        // Named after the folder, beside it in the parent; O_EXCL means a file already at that
        // name is neither used nor removed.
        const std::string probe = name + ".owner";
        FileDescriptor file(::openat(m_fd.get(), probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                     S_IRUSR | S_IWUSR));
        struct stat shown {};
        if (file && ::fstat(file.get(), &shown) == 0)
            ours = shown.st_uid;
        if (file)
            ::unlinkat(m_fd.get(), probe.c_str(), 0);
    }
    // An owner that cannot be told, or that differs, leaves the folder in place.
    if (!ours || *ours != st.st_uid) {
        errno = openErr;
        return false;
    }
    // The folder held, empty, by its name only while that holds it.
    if (nameHolds(m_fd.get(), name, st) == NameHolds::Yes)
        ::unlinkat(m_fd.get(), name.c_str(), AT_REMOVEDIR);
    // True once the owner matched, removed or not: the folder is removed only while its name still
    // holds the item looked at, and rmdir refuses one that is not empty.
    return true;
}

FolderHandle FolderHandle::makeFolderInPrivate(const std::string& name, int& err, struct stat& made, bool withPath) const
{
    // The parent is private to the caller, so unlike claimPrivateFolder no owner or emptiness
    // check follows.
    if (::mkdirat(m_fd.get(), name.c_str(), S_IRWXU) != 0) {
        err = errno;
        return {};
    }
    // Read access, which a folder of the user's own gives: its mode can be set through it.
    FileDescriptor fd(::openat(m_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // A link or file at the name means something took it after mkdirat; that is told as
        // EEXIST.
        err = errno == ENOTDIR || errno == ELOOP ? EEXIST : errno;
        return {};
    }
    // The mode is narrowed only when group or other bits are set, and made is changed only if that
    // worked, so on a file system that refuses modes it shows the wider mode.
    if (::fstat(fd.get(), &made) != 0) {
        err = errno;
        return {};
    }
    // Where the file system refuses the mode, it shows every item as open as this one.
    if ((made.st_mode & 077) != 0 && setFolderMode(fd.get(), S_IRWXU) == 0)
        made.st_mode &= ~mode_t(077);
    err = 0;
    return FolderHandle(std::move(fd), withPath && !m_path.empty() ? m_path / name : std::filesystem::path());
}

FileDescriptor FolderHandle::createFile(const std::string& name, mode_t mode, int& err) const
{
    // With O_CREAT and O_EXCL a link at the name is never followed: it gives EEXIST like any other
    // item.
    FileDescriptor fd(::openat(m_fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    err = fd ? 0 : errno;
    return fd;
}

int FolderHandle::moveNoReplace(const std::string& from, const std::string& to) const
{
    const int dir = m_fd.get();
    // RENAME_NOREPLACE makes the check and the rename one atomic step.
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only the errnos meaning the flag is unsupported fall back; EEXIST and every other failure
    // are returned as they are.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // A file system without RENAME_NOREPLACE: a hard link cannot replace anything either.
    struct stat st;
    if (::fstatat(dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    // A hard link to an existing name fails with EEXIST, so for files linking then unlinking from
    // never replaces anything.
    if (!S_ISDIR(st.st_mode)) {
        if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0)
            return errnoOr(::unlinkat(dir, from.c_str(), 0));
        // EPERM or ENOTSUP mean the file system makes no hard links, so the last way is taken; any
        // other failure ends here.
        if (errno == EEXIST || (errno != EPERM && errno != ENOTSUP))
            return errno;
    }
    // Neither is possible: check, then rename.
    if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    // Reached by folders, and by files where links are refused, after the existence check on `to`.
    return errnoOr(::renameat(dir, from.c_str(), dir, to.c_str()));
}

int FolderHandle::moveReplacing(const std::string& from, const std::string& to) const
{
    return errnoOr(::renameat(m_fd.get(), from.c_str(), m_fd.get(), to.c_str()));
}

int FolderHandle::moveWithCompanion(const std::string& from, const std::string& to) const
{
    // Whether a companion exists is read from the source before anything moves.
    const bool withCompanion = MacMetadataStore::hasCompanion({m_fd.get(), from});
    const std::string fromCompanion = MacMetadataStore::companionName(from);
    const std::string toCompanion = MacMetadataStore::companionName(to);
    struct stat st;
    // The companion's new name is checked first, so the usual refusal leaves the item where it was
    // and needs no moving back.
    if (withCompanion && ::fstatat(m_fd.get(), toCompanion.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (const int err = moveNoReplace(from, to))
        return err;
    if (!withCompanion)
        return 0;
    const int err = moveNoReplace(fromCompanion, toCompanion);
    // If the companion cannot follow, the item is moved back to from; that move's result is not
    // checked, and err tells the companion's failure.
    if (err)
        moveNoReplace(to, from);  // all or nothing
    return err;
}

int FolderHandle::replaceWithCompanion(const std::string& from, const std::string& to) const
{
    const bool withCompanion = MacMetadataStore::hasCompanion({m_fd.get(), from});
    const std::string toCompanion = MacMetadataStore::companionName(to);
    // Where the target has a companion of its own, the file at that name is it and may be
    // replaced; otherwise a file there is someone else's.
    struct stat st;
    // A file of the companion's name that is no companion is somebody else's.
    if (withCompanion && !MacMetadataStore::hasCompanion({m_fd.get(), to}) &&
        ::fstatat(m_fd.get(), toCompanion.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    // The target's metadata go before anything moves; the companion then moves before the item, so
    // when the companion's move fails the item and its companion stay at from.
    MacMetadataStore::removeAll({m_fd.get(), to});
    if (withCompanion)
        if (const int err = moveReplacing(MacMetadataStore::companionName(from), toCompanion))
            return err;
    return moveReplacing(from, to);
}

int FolderHandle::remove(const std::string& name, bool folder) const
{
    return errnoOr(::unlinkat(m_fd.get(), name.c_str(), folder ? AT_REMOVEDIR : 0));
}

int FolderHandle::setModificationDate(const std::string& name, std::int64_t unixTime) const
{
    const auto times = posix::modificationTimes(unixTime);
    return errnoOr(::utimensat(m_fd.get(), name.c_str(), times.data(), AT_SYMLINK_NOFOLLOW));
}

int FolderHandle::setPermissions(const std::string& name, std::uint32_t bits) const
{
    return errnoOr(::fchmodat(m_fd.get(), name.c_str(), mode_t(bits & 07777), AT_SYMLINK_NOFOLLOW));
}

int FolderHandle::setFolderPermissions(const std::string& name, std::uint32_t bits) const
{
    FileDescriptor fd(::openat(m_fd.get(), name.c_str(), ReadFolderFlags));
    // A folder the caller may not read cannot be opened this way, so its setgid bit is read by
    // name and added to bits, as setFolderMode would keep it.
    if (!fd) {
        struct stat st {};
        const bool setgid = ::fstatat(m_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            (st.st_mode & S_ISGID);
        return setPermissions(name, bits | (setgid ? S_ISGID : 0));
    }
    return setFolderMode(fd.get(), bits);
}

bool FolderHandle::isWritable(const std::string& name, const struct stat& st) const
{
    // The write bits are checked first because faccessat with AT_EACCESS grants write to root
    // anyway: a 0444 file is not writable, even for root.
    return (st.st_mode & 0222) != 0 &&
        ::faccessat(m_fd.get(), name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace lv
