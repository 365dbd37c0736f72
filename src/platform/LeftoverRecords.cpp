#include "platform/LeftoverRecords.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/MacMetadataStore.h"
#include "platform/PosixIo.h"
#include "platform/SpecialFolders.h"
#include "platform/WorkFileNames.h"

namespace lv {

namespace fs = std::filesystem;

namespace {

// Far more than a record's two lines take.
constexpr std::size_t MaxRecordBytes = 64 * 1024;
constexpr int NameAttempts = 100;
// Hexadecimal digits of a token: 128 bits.
constexpr std::size_t TokenDigits = 32;
// The kinds of item a record names.
constexpr const char* FolderKind = "folder";
constexpr const char* FileKind = "file";
// Whether the item stays under its hidden name or leaves it; of one length, so that either is
// written over the other in place.
constexpr std::string_view Stays = "stays";
constexpr std::string_view Moves = "moves";
// Records written before they named their item's kind name the two kinds of item the program
// recorded then: a decryption's hidden folder, named so, and the copy of an encrypted file.
constexpr const char* EarlierFolderPrefix = ".lvextract-";

bool isHiddenName(const std::string& name) { return name.size() > 1 && name[0] == '.' && name != ".."; }

// The token at the end of a name of hiddenName; "" when there is none.
std::string tokenOf(const std::string& name)
{
    if (!isHiddenName(name) || name.size() < TokenDigits + 2 || name[name.size() - TokenDigits - 1] != '-')
        return {};
    const std::string token = name.substr(name.size() - TokenDigits);
    const bool hex = std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    return hex ? token : std::string();
}

// What a record says. An earlier version's has no token (nor owner, nor folder, nor kind).
struct Recorded {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string token;
    std::uint64_t owner = 0;
    std::uint64_t folderInode = 0;
    std::string folderBirth;
    bool isFolder = false;
    bool leaving = false;
    fs::path path;
};

// nullopt for a text that is no record (cut short by a crash while it was written, or no one's).
std::optional<Recorded> parseRecord(const std::string& text)
{
    const auto newline = text.find('\n');
    if (newline == std::string::npos)
        return std::nullopt;
    std::istringstream line(text.substr(0, newline));
    Recorded r;
    if (!(line >> r.device >> r.inode))
        return std::nullopt;
    if (line >> r.token && (r.token.size() != TokenDigits || !(line >> r.owner >> r.folderInode >> r.folderBirth)))
        return std::nullopt;
    r.path = text.substr(newline + 1);
    std::string kind, state;
    if (!(line >> kind))
        r.isFolder = r.path.filename().native().starts_with(EarlierFolderPrefix);
    else if (kind == FolderKind || kind == FileKind)
        r.isFolder = kind == FolderKind;
    else
        return std::nullopt;
    if (line >> state && state != Stays && state != Moves)
        return std::nullopt;
    r.leaving = state == Moves;
    return r;
}

// The inode and birth time ("-" where the file system tells none) of the folder at `dirFd`
// (`name` "" for the folder itself); false when it cannot be looked at.
bool folderIdentity(int dirFd, const char* name, std::uint64_t& inode, std::string& birth)
{
    struct statx sx {};
    if (::statx(dirFd, name, *name ? 0 : AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0)
        return false;
    inode = sx.stx_ino;
    birth = sx.stx_mask & STATX_BTIME
        ? std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec)
        : std::string("-");
    return true;
}

// The folder open as `parent` is the one the recorded item lay in (whatever device number its
// file system has now).
bool isRecordedFolder(const FileDescriptor& parent, const Recorded& r)
{
    std::uint64_t inode = 0;
    std::string birth;
    return folderIdentity(parent.get(), "", inode, birth) && inode == r.folderInode && birth == r.folderBirth;
}

// The item `name` in `parent`, looked at as `st`, lies on the folder's own mount: nothing is
// mounted over it.
bool onFolderMount(const FileDescriptor& parent, const std::string& name, const struct stat& st)
{
    struct statx a {}, b {};
    if (::statx(parent.get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &a) == 0 &&
        ::statx(parent.get(), name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &b) == 0 &&
        (a.stx_mask & b.stx_mask & STATX_MNT_ID))
        return a.stx_mnt_id == b.stx_mnt_id;
    // Where the kernel does not tell: a folder mounted over shows another device number (a file's
    // may differ from its folder's on an overlay file system).
    struct stat folder;
    return !S_ISDIR(st.st_mode) || (::fstat(parent.get(), &folder) == 0 && folder.st_dev == st.st_dev);
}

// The item looked at as `st`, under the recorded name with its token, is the one recorded: of
// the recorded kind (a file or a folder) and owner (an earlier version's record: of its device
// and inode). Its inode number is not compared: FAT disks and FUSE mounts without fixed numbers
// give their items new ones at every mount, and only the job that drew the token gave an item of
// its owner that name.
bool isRecordedItem(const struct stat& st, const Recorded& r)
{
    if (r.token.empty())
        return std::uint64_t(st.st_dev) == r.device && std::uint64_t(st.st_ino) == r.inode;
    return (r.isFolder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) && std::uint64_t(st.st_uid) == r.owner;
}

// The records folder, never through a link, only when it is this user's and closed to others;
// made when `create` and missing.
FileDescriptor openRecordsFolder(const fs::path& folder, bool create, int& err)
{
    if (create) {
        try {
            SpecialFolders::privateFolder(folder);
        } catch (const RuntimeException& e) {
            err = e.errorNumber() ? e.errorNumber() : EPERM;
            return {};
        }
    }
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd) {
        err = errno;
    } else if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        err = EPERM;
        fd.reset();
    }
    return fd;
}

// Removes the folder `name` in `parent` with everything in it, if it is still the one `st` describes.
bool removeFolder(const FileDescriptor& parent, const std::string& name, const struct stat& st)
{
    // A folder its owner may not change must not keep its contents in.
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(parent.get(), name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0);
    FileDescriptor folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat now;
    if (!folder || ::fstat(folder.get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return false;
    posix::removeFolderContents(folder.get(), true);
    folder.reset();
    return ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Removes the item `text` records, if it is still that item. True when the record may go: the
// item is removed or gone, or another item has its name; also for a record that names nothing a
// job makes (cut short by a crash while it was written).
bool removeRecordedItem(const std::string& text)
{
    const std::optional<Recorded> r = parseRecord(text);
    if (!r)
        return true;
    const std::string name = r->path.filename().native();
    if (!r->path.is_absolute() || !isHiddenName(name) || (!r->token.empty() && tokenOf(name) != r->token))
        return true;
    // The folder it lies in, reached as the user would: only the item itself is never a link.
    FileDescriptor parent(::open(r->path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        return false;  // out of reach for now (a drive not mounted): the next time
    // Only in the folder the item lay in does a missing item, or another one, mean it is gone;
    // for one that was leaving its name, in any folder at that path.
    const bool knownGone = r->token.empty() || r->leaving || isRecordedFolder(parent, *r);
    struct stat st;
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const bool gone = errno == ENOENT && knownGone;
        // Its companion's hidden name may stay where the item moved on (a share that refuses
        // removals kept it as a second link of the companion in place): it goes with the record.
        if (gone)
            MacMetadataStore::removeAll({parent.get(), name});
        return gone;
    }
    if (!onFolderMount(parent, name, st))
        return false;  // something mounted over it: a later start
    if (!isRecordedItem(st, *r))
        return knownGone;
    bool gone = false;
    if (S_ISDIR(st.st_mode))
        gone = removeFolder(parent, name, st);
    else if (S_ISREG(st.st_mode))
        gone = ::unlinkat(parent.get(), name.c_str(), 0) == 0 || errno == ENOENT;
    else
        return true;  // no kind a job records
    if (gone)
        MacMetadataStore::removeAll({parent.get(), name});
    return gone;
}

} // namespace

void LeftoverRecord::setLeaving(bool leaving) noexcept
{
    if (!m_file)
        return;
    const std::string_view state = leaving ? Moves : Stays;
    if (::pwrite(m_file.get(), state.data(), state.size(), off_t(m_stateAt)) == ssize_t(state.size()))
        ::fdatasync(m_file.get());
}

void LeftoverRecord::drop() noexcept
{
    if (!m_file)
        return;
    // Unlinked while still held: a removal that opened it meanwhile finds it gone.
    ::unlinkat(m_folder.get(), m_name.c_str(), 0);
    m_file.reset();
    m_folder.reset();
}

LeftoverRecords LeftoverRecords::user() { return LeftoverRecords(SpecialFolders::leftoverRecords()); }

std::string LeftoverRecords::hiddenName(const std::string& prefix)
{
    std::random_device random;
    std::string name = prefix;
    for (std::size_t i = 0; i < TokenDigits / 8; ++i) {
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random()));
        name += digits;
    }
    return name;
}

LeftoverRecord LeftoverRecords::record(const fs::path& item, int& err) const
{
    err = 0;
    std::error_code ec;
    const fs::path path = fs::absolute(item, ec);
    const std::string token = tokenOf(path.filename().native());
    struct stat st;
    if (ec || token.empty()) {
        err = EINVAL;
        return {};
    }
    if (::lstat(path.c_str(), &st) != 0) {
        err = errno;
        return {};
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        err = EINVAL;
        return {};
    }
    std::uint64_t folderInode = 0;
    std::string folderBirth;
    if (!folderIdentity(AT_FDCWD, path.parent_path().c_str(), folderInode, folderBirth)) {
        err = errno;
        return {};
    }
    FileDescriptor folder = openRecordsFolder(m_folder, true, err);
    if (!folder)
        return {};
    std::string text = std::to_string(std::uint64_t(st.st_dev)) + " " + std::to_string(std::uint64_t(st.st_ino)) +
        " " + token + " " + std::to_string(std::uint64_t(st.st_uid)) + " " + std::to_string(folderInode) + " " +
        folderBirth + " " + (S_ISDIR(st.st_mode) ? FolderKind : FileKind) + " ";
    const std::size_t stateAt = text.size();
    text += std::string(Stays) + "\n" + path.native();
    WorkFileNames names("record-");
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const std::string name = names.next();
        FileDescriptor fd(::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno == EEXIST)
            continue;
        if (!fd) {
            err = errno;
            return {};
        }
        // A removal that came between the two calls took the empty record (or is taking it):
        // another name.
        struct stat own;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &own) != 0 || own.st_nlink == 0)
            continue;
        err = posix::writeAll(fd.get(), text);
        if (!err && ::fsync(fd.get()) != 0)
            err = errno;
        if (err) {
            ::unlinkat(folder.get(), name.c_str(), 0);
            return {};
        }
        ::fsync(folder.get());
        return LeftoverRecord(std::move(folder), std::move(fd), name, stateAt);
    }
    err = EEXIST;
    return {};
}

void LeftoverRecords::removeUnheld() const
{
    int err = 0;
    const FileDescriptor folder = openRecordsFolder(m_folder, false, err);
    if (!folder)
        return;
    std::vector<std::string> names;
    posix::folderEntries(folder.get(), names);
    for (const std::string& name : names)
        removeRecorded(folder.get(), name);
}

void LeftoverRecords::removeRecorded(int folder, const std::string& name)
{
    FileDescriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // Held: its job still runs. Unlinked: dropped meanwhile.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &st) != 0 || st.st_nlink == 0)
        return;
    std::string text;
    if (posix::readAt(fd.get(), 0, std::min<std::size_t>(std::size_t(st.st_size), MaxRecordBytes), text) != 0)
        return;
    if (removeRecordedItem(text))
        ::unlinkat(folder, name.c_str(), 0);
}

} // namespace lv
