// Moving items without ever replacing one, within and across file systems.

#include "platform/FolderItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/FolderHandle.h"
#include "platform/ItemTexts.h"
#include "platform/LeftoverRecords.h"
#include "platform/MacMetadataStore.h"
#include "platform/PosixIo.h"

namespace lv {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// rename() that fails with EEXIST instead of replacing `to`. 0 or errno.
// A file system without RENAME_NOREPLACE gets a file as a hard link at `to`, and then its old
// name is removed. Where that removal is refused (bindfs --delete-deny), the file is at both
// names: with `fromStays` that is said there and the result is 0; without, the new name is
// withdrawn again as far as the file system lets it, and the result is the refusal.
int renameNoReplace(const fs::path& from, const fs::path& to, bool* fromStays = nullptr)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // A file system without RENAME_NOREPLACE: a hard link cannot replace anything either.
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            if (::unlink(from.c_str()) == 0)
                return 0;
            const int err = errno;
            if (fromStays) {
                *fromStays = true;
                return 0;
            }
            ::unlink(to.c_str());
            return err;
        }
        if (errno == EEXIST || (errno != EPERM && errno != ENOTSUP))
            return errno;
    }
    // Neither is possible (folders, file systems without hard links): check, then rename.
    // rename() never replaces a folder that holds anything, nor a file by a folder.
    if (present(to))
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The extended attributes other than the Mac metadata (which the store carries, with its
// companion fallback). A file system that refuses them loses them, as with cp -a.
void copyOtherAttributes(int from, int to)
{
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0)
        return;
    std::string names(std::size_t(size), '\0');
    const ssize_t got = ::flistxattr(from, names.data(), names.size());
    if (got <= 0)
        return;
    names.resize(std::size_t(got));
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        if (name.rfind("user.", 0) != 0 || name == "user.com.apple.ResourceFork" || name == "user.com.apple.FinderInfo")
            continue;
        const ssize_t len = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (len < 0)
            continue;
        std::string value(std::size_t(len), '\0');
        const ssize_t read = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        if (read >= 0)
            ::fsetxattr(to, name.c_str(), value.data(), std::size_t(read), 0);
    }
}

int setTimes(const fs::path& p, const struct stat& st)
{
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// Told once the file or folder a copy makes exists, before anything goes into it; 0 or the errno
// that stops the copy. (A link or special node holds nothing and is made in one step.)
using Made = std::function<int()>;

std::function<void(const fs::path&)> g_copyHook;
std::function<void(const fs::path&)> g_placedHook;
std::function<void(const char*)> g_stepHook;

void step(const char* point)
{
    if (g_stepHook)
        g_stepHook(point);
}

int madeNow(bool& created, const Made& made)
{
    created = true;
    return made ? made() : 0;
}

int copyNode(const fs::path& from, const fs::path& to, bool& created, const Made& made = {});

// The copy of a file open as `out` gets the mode and dates `st` tells of its original, and is
// synced and closed; 0 or the errno. A destination that refuses the mode or the dates (a
// network share, a FUSE mount) gets the data without them.
int finishCopy(FileDescriptor& out, const struct stat& st)
{
    if (::fchmod(out.get(), st.st_mode & 07777) != 0 && !posix::refusesMetadata(errno))
        return errno;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0 && !posix::refusesMetadata(errno))
        return errno;
    if (::fsync(out.get()) != 0)
        return errno;
    return out.close();
}

int copyFile(const fs::path& from, const fs::path& to, bool& created, const Made& made)
{
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat now;
    if (!in)
        return errno;
    if (::fstat(in.get(), &now) != 0)
        return errno;
    if (!S_ISREG(now.st_mode))
        return EAGAIN;  // replaced while we looked
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        return errno;
    if (int err = madeNow(created, made))
        return err;
    if (int err = posix::copyData(in.get(), out.get()))
        return err;
    copyOtherAttributes(in.get(), out.get());
    // Metadata before the permission bits: a read-only file takes no attributes. A destination
    // that refuses the mode or the dates (a network share, a FUSE mount) gets the data without
    // them; the copy then keeps the private mode it was made with.
    if (!MacMetadataStore::copyAll(from, to))
        return errno;
    return finishCopy(out, now);
}

int copyFolder(const fs::path& from, const fs::path& to, const struct stat& st, bool& created, const Made& made)
{
    if (::mkdir(to.c_str(), 0700) != 0)
        return errno;
    std::vector<std::string> names;
    int err = madeNow(created, made);
    if (!err)
        err = posix::folderEntries(from.native(), names);
    if (err)
        return err;
    for (const auto& n : names) {
        // A companion travels with its partner, as metadata.
        if (MacMetadataStore::isCompanionWithPartner(from, n))
            continue;
        bool childCreated = false;
        if ((err = copyNode(from / n, to / n, childCreated)))
            return err;
    }
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    FileDescriptor out(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!in || !out)
        return errno;
    copyOtherAttributes(in.get(), out.get());
    if (!MacMetadataStore::copyAll(from, to))
        return errno;
    if (::fsync(out.get()) != 0)
        return errno;
    if (::fchmod(out.get(), st.st_mode & 07777) != 0 && !posix::refusesMetadata(errno))
        return errno;
    return posix::unlessRefused(setTimes(to, st));
}

// Recreates `from` (any kind) at `to`, which must not exist, with its contents, Mac metadata,
// permission bits and dates. `created` tells whether `to` was made (and must be cleaned up);
// `made` is told as soon as a file or folder is.
int copyNode(const fs::path& from, const fs::path& to, bool& created, const Made& made)
{
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        return errno;
    if (S_ISREG(st.st_mode))
        return copyFile(from, to, created, made);
    if (S_ISDIR(st.st_mode))
        return copyFolder(from, to, st, created, made);
    if (S_ISLNK(st.st_mode)) {
        std::string target(std::size_t(st.st_size) + 1, '\0');
        const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0)
            return errno;
        if (std::size_t(n) >= target.size())
            return EAGAIN;  // changed while we looked
        target.resize(std::size_t(n));
        if (::symlink(target.c_str(), to.c_str()) != 0)
            return errno;
        created = true;
        return posix::unlessRefused(setTimes(to, st));
    }
    // FIFO, socket or device node: the node itself, as mv does.
    if (::mknod(to.c_str(), st.st_mode & (S_IFMT | 07777), st.st_rdev) != 0)
        return errno;
    created = true;
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0 && !posix::refusesMetadata(errno))
        return errno;
    return posix::unlessRefused(setTimes(to, st));
}

// A name in `folder` that nothing carries yet, for a copy under construction; its token lets
// the record of the copy tell it from any other item.
fs::path temporaryName(const fs::path& folder)
{
    for (;;) {
        fs::path p = folder / LeftoverRecords::hiddenName(LeftoverRecords::MovePrefix);
        if (!present(p) && !present(MacMetadataStore::companionPath(p)))
            return p;
    }
}

bool discard(const fs::path& p)
{
    return FolderItem(p).removeRecursively();
}

// An item known by its device and inode, as it showed them once made.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
};

// `name` in `dest` is the item `item`.
bool isAt(const FolderHandle& dest, const std::string& name, const Identity& item)
{
    struct stat st {};
    st.st_dev = item.device;
    st.st_ino = item.inode;
    return nameHolds(dest.descriptor(), name, st) == NameHolds::Yes;
}

// What became of the file being moved, or its copy (`what`), held as `held`, once another item
// took its place: where it is now, or that it is gone.
std::string whereNow(const std::string& what, int held)
{
    return isNowAt(what, pathOfHeld(held));
}

// The copy of a file being moved, made in the destination folder under a hidden name: whoever
// owns that folder may rename or exchange anything in it, so the copy is known by the descriptor
// it was made with and the identity that showed, never by its name.
class FileCopy {
public:
    FileCopy(const FolderHandle& dest, std::string name) : m_dest(dest), m_name(std::move(name)) {}

    // Makes the copy of `from` (open as `in`, as `st` showed it), recorded from the moment it
    // exists when `records` are given; 0 or the errno.
    int make(int in, const fs::path& from, const struct stat& st, const LeftoverRecords* records)
    {
        int err = 0;
        FileDescriptor out = m_dest.createFile(m_name, S_IRUSR | S_IWUSR, err);
        struct stat made {};
        if (!out || ::fstat(out.get(), &made) != 0)
            return out ? errno : err;
        m_created = true;
        m_identity = {made.st_dev, made.st_ino};
        // Held by an O_PATH descriptor too, for after the one written through is closed: a FUSE
        // file system keeps a file that is open under another name (".fuse_hidden...") when it
        // is unlinked, instead of refusing as it may have to.
        m_held = FileDescriptor(::open(("/proc/self/fd/" + std::to_string(out.get())).c_str(), O_PATH | O_CLOEXEC));
        if (records) {
            // The bytes it will begin with tell it from any other item, on any disk.
            std::string begins;
            posix::readAt(in, 0, std::min<std::size_t>(std::size_t(st.st_size), LeftoverRecords::MarkBytes), begins);
            if (!(m_record = records->record(m_dest, m_name, out.get(), begins, err)))
                return err;
        }
        if ((err = posix::copyData(in, out.get())))
            return err;
        copyOtherAttributes(in, out.get());
        // Metadata before the permission bits: a read-only file takes no attributes. A
        // destination that refuses the mode or the dates (a network share, a FUSE mount) gets
        // the data without them; the copy then keeps the private mode it was made with.
        if (!isAt(m_dest, m_name, m_identity))
            return 0;  // moved meanwhile: place says so
        if (!MacMetadataStore::copyAll(from, m_dest.path() / m_name))
            return errno;
        return finishCopy(out, st);
    }

    // Puts the copy in place as `to`, never replacing anything there, its companion first
    // (until the item follows it, it is no one's and harms nothing); and checks right before
    // and right after that the names hold the copy itself. 0 or the errno; a copy that is not
    // where it was made, or another item at `to` afterwards, is EXDEV with `detail` saying so.
    // `stays`: the file system put the copy or its companion in place as a second link and
    // would not remove its hidden name (bindfs --delete-deny).
    int place(const std::string& to, bool& stays, std::string& detail)
    {
        if (leftItsName(detail))
            return EXDEV;
        const std::string companion = MacMetadataStore::companionName(m_name);
        const std::string toCompanion = MacMetadataStore::companionName(to);
        const bool withCompanion = MacMetadataStore::hasCompanion({m_dest.descriptor(), m_name});
        bool companionStays = false;
        int err = withCompanion ? moveNoReplace(companion, toCompanion, companionStays) : 0;
        if (err)
            return err;
        // Nothing changes the copy itself until the rename: its change time, recorded now, tells
        // a start whether the rename happened.
        m_record.setMoving(m_held.get());
        step("placing");
        bool copyStays = false;
        if ((err = moveNoReplace(m_name, to, copyStays, &m_identity))) {
            m_record.setStaying();
            if (withCompanion && companionStays)
                m_dest.remove(toCompanion, false);
            else if (withCompanion)
                m_dest.moveNoReplace(toCompanion, companion);
            return err;
        }
        step("renamed");
        // The rename is on the disk before the record says it happened (the copy's data was
        // synced as it was finished); where the disk fails that, the copy leaves the name again.
        if ((err = posix::syncFolder(m_dest.descriptor(), m_held.get()))) {
            m_placed = true;
            withdraw(to);
            // All that is left of it is a hidden name that stays as its second link: discard
            // takes that.
            m_placed = !copyStays;
            m_created = copyStays;
            return err;
        }
        // Put in place: no start may remove it now. A hidden name that stays as its second link
        // (see above) stays the copy's, and its record says so.
        if (copyStays)
            m_record.setStaying();
        else
            m_record.setGiven();
        if (g_placedHook)
            g_placedHook(m_dest.path() / to);
        if (!isAt(m_dest, to, m_identity)) {
            detail = "another item took the name right after the file was put in place; " +
                whereNow("the file", m_held.get());
            forget();
            return EXDEV;
        }
        m_placed = true;
        stays = copyStays || companionStays;
        return 0;
    }

    // After place: the copy leaves the name `to` again, while that is still the copy's.
    void withdraw(const std::string& to)
    {
        if (!m_placed || !isAt(m_dest, to, m_identity))
            return;
        MacMetadataStore::removeAll({m_dest.descriptor(), to});
        m_dest.remove(to, false);
    }
    // After place: the hidden name stays (see above), and with it the record.
    void keepRecord() { m_record = LeftoverRecord(); }
    // The copy goes, unless it was placed or is no longer under its hidden name; the record
    // goes once nothing of it is left.
    void discard()
    {
        if (m_placed)
            m_record.drop();
        if (!m_created || m_placed)
            return;
        if (isAt(m_dest, m_name, m_identity) && m_dest.remove(m_name, false) == 0) {
            MacMetadataStore::removeAll({m_dest.descriptor(), m_name});
            m_record.drop();
        }
        m_created = false;
    }
    const std::string& name() const noexcept { return m_name; }
    // Made, but its hidden name no longer holds it (what failed, failed for that): `detail`
    // says so and where the copy is, and the record, which names nothing of it, goes.
    bool leftItsName(std::string& detail)
    {
        if (!m_created || isAt(m_dest, m_name, m_identity))
            return false;
        detail = "its copy under a hidden name in " + quotedPath(m_dest.path()) +
            " was moved or replaced by another item before it was put in place; " + whereNow("that copy", m_held.get());
        forget();
        return true;
    }

private:
    // It is somewhere else now, and the record names nothing of it.
    void forget()
    {
        m_record.drop();
        m_created = false;
    }

    // rename without replacing, as renameNoReplace does, within the destination folder; with
    // `item`, the hidden name is removed after a hard link only while it is still that item.
    int moveNoReplace(const std::string& from, const std::string& to, bool& stays, const Identity* item = nullptr)
    {
        const int dir = m_dest.descriptor();
        if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return errno;
        if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
            if ((!item || isAt(m_dest, from, *item)) && ::unlinkat(dir, from.c_str(), 0) == 0)
                return 0;
            stays = true;
            return 0;
        }
        if (errno == EEXIST || (errno != EPERM && errno != ENOTSUP))
            return errno;
        struct stat st;
        if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return EEXIST;
        return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
    }

    const FolderHandle& m_dest;
    std::string m_name;
    Identity m_identity;
    FileDescriptor m_held;  // O_PATH, from the moment it was made
    LeftoverRecord m_record;
    bool m_created = false;
    bool m_placed = false;
};

} // namespace

void FolderItem::setCopyHookForTesting(std::function<void(const fs::path& copy)> hook) { g_copyHook = std::move(hook); }

void FolderItem::setPlacedHookForTesting(std::function<void(const fs::path& to)> hook) { g_placedHook = std::move(hook); }

void FolderItem::setMoveStepHookForTesting(std::function<void(const char* step)> hook) { g_stepHook = std::move(hook); }

bool FolderItem::moveTo(const FolderItem& destination, const LeftoverRecords* records)
{
    if (isNull() || destination.isNull())
        return fail(ENOENT);
    const fs::path& from = m_path;
    const fs::path& to = destination.path();
    // Held from here on: the destination's owner may rename or exchange what lands there, so the
    // item is known by this descriptor, never by its name.
    FileDescriptor item(::open(from.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!item || ::fstat(item.get(), &st) != 0)
        return fail(errno);
    const fs::path fromCompanion = MacMetadataStore::companionPath(from);
    const fs::path toCompanion = MacMetadataStore::companionPath(to);
    const bool withCompanion = MacMetadataStore::hasCompanion(from);
    if (present(to) || (withCompanion && present(toCompanion)))
        return fail(EEXIST);

    // A file renamed into a folder that gives its items its group (setgid) takes that group, as
    // one made there does (a copy onto another disk is made there); where it may not, it keeps
    // its own.
    struct stat into {};
    if (S_ISREG(st.st_mode) && ::stat(to.has_parent_path() ? to.parent_path().c_str() : ".", &into) == 0 &&
        into.st_dev == st.st_dev && (into.st_mode & S_ISGID) && into.st_gid != st.st_gid)
        ::fchownat(item.get(), "", uid_t(-1), into.st_gid, AT_EMPTY_PATH);
    int err = renameNoReplace(from, to);
    if (err == 0) {
        if (withCompanion) {
            if ((err = renameNoReplace(fromCompanion, toCompanion))) {
                renameNoReplace(to, from);  // all or nothing
                return fail(err);
            }
        }
        if (g_placedHook)
            g_placedHook(to);
        if (nameHolds(AT_FDCWD, to, st) != NameHolds::Yes)
            return failBecause(EXDEV, "another item took the name right after it was put in place; " +
                                          whereNow("it", item.get()));
        m_path = to;
        return true;
    }
    if (err != EXDEV)
        return fail(err);

    const fs::path folder = to.has_parent_path() ? to.parent_path() : fs::path(".");
    if (S_ISREG(st.st_mode)) {
        // Another file system: a copy under a hidden name beside the destination, put in place
        // without replacing anything, and only then is the original removed.
        const FolderHandle dest = FolderHandle::open(fs::absolute(folder), err, true);
        if (!dest.isOpen())
            return fail(err);
        FileDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat now;
        if (!in || ::fstat(in.get(), &now) != 0)
            return fail(errno);
        if (now.st_dev != st.st_dev || now.st_ino != st.st_ino)
            return fail(EAGAIN);  // replaced while we looked
        FileCopy copy(dest, temporaryName(dest.path()).filename().native());
        std::string detail;
        bool stays = false;
        err = copy.make(in.get(), from, now, records);
        if (!err && g_copyHook)
            g_copyHook(dest.path() / copy.name());
        // A file system that will not remove the hidden name (bindfs --delete-deny) leaves it as
        // a second link of what is now in place, complete and synced: the move has happened, and
        // the hidden name keeps its record for whoever next removes the leftovers.
        if (!err)
            err = copy.place(to.filename().native(), stays, detail);
        // A step refused for what took the copy's name says so, not the refusal alone.
        if (err && detail.empty() && copy.leftItsName(detail))
            err = EXDEV;
        if (err) {
            copy.discard();
            return detail.empty() ? fail(err) : failBecause(err, detail);
        }
        if (stays)
            copy.keepRecord();
        FolderItem original(from);
        if (!original.removeRecursively()) {
            // A file that could not be removed leaves no half-done move.
            copy.withdraw(to.filename().native());
            return fail(original.lastErrorCode());
        }
        copy.discard();
        m_path = to;
        return true;
    }

    // Anything else on another file system (a folder with its tree, a link, a special file):
    // built under a temporary name beside the destination, put in place without replacing
    // anything, and only then is the original removed.
    const fs::path temp = temporaryName(folder);
    const fs::path tempCompanion = MacMetadataStore::companionPath(temp);
    bool created = false;
    // Recorded from the moment it exists, so that no crash leaves it for good; by its numbers
    // alone, as nothing but the copy may go into it.
    LeftoverRecord record;
    const Made recordIt = [&] {
        int recordErr = 0;
        record = records->record(temp, recordErr, false);
        return recordErr;
    };
    err = copyNode(from, temp, created, records ? recordIt : Made());
    if (!err && g_copyHook)
        g_copyHook(temp);
    // The companion goes first: until the item follows it, it is no one's and harms nothing.
    const bool tempHasCompanion = !err && present(tempCompanion);
    bool companionStays = false;
    bool copyStays = false;
    if (tempHasCompanion)
        err = renameNoReplace(tempCompanion, toCompanion, &companionStays);
    // The copy, held: whatever comes to have its names, it is known by this.
    FileDescriptor copy;
    if (!err) {
        // Its change time, recorded now, tells a start whether the rename happened.
        copy = FileDescriptor(::open(temp.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (copy)
            record.setMoving(copy.get());
        if ((err = renameNoReplace(temp, to, &copyStays))) {
            record.setStaying();
            if (tempHasCompanion && companionStays)
                ::unlink(toCompanion.c_str());
            else if (tempHasCompanion)
                renameNoReplace(toCompanion, tempCompanion);
        }
    }
    if (err) {
        if (!created || discard(temp))
            record.drop();
        return fail(err);
    }
    // The rename is on the disk before the record says it happened; where the disk fails that,
    // the copy leaves the name again.
    if (FileDescriptor dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        (err = dir ? posix::syncFolder(dir.get(), copy.get()) : errno)) {
        if (copy && nameHolds(AT_FDCWD, to, copy.get()) == NameHolds::Yes && discard(to) && !copyStays &&
            !companionStays)
            record.drop();
        return fail(err);
    }
    if (copyStays)
        record.setStaying();
    else
        record.setGiven();
    if (g_placedHook)
        g_placedHook(to);
    // A hidden name that stays, the copy's or its companion's, keeps the record.
    if (!copyStays && !companionStays)
        record.drop();

    FolderItem original(from);
    if (!original.removeRecursively()) {
        // One that could not be removed leaves no half-done move; a folder that was partly
        // removed keeps its copy, so nothing is lost.
        if (!S_ISDIR(st.st_mode) && copy && nameHolds(AT_FDCWD, to, copy.get()) == NameHolds::Yes)
            discard(to);
        return fail(original.lastErrorCode());
    }
    m_path = to;
    return true;
}

} // namespace lv
