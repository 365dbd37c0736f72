#include "platform/LeftoverRecords.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// What a record says. An earlier version's has no token (nor owner, nor folder, nor kind), and
// none before this one a birth time or a mark.
struct Recorded {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string token;
    std::uint64_t owner = 0;
    std::uint64_t folderInode = 0;
    std::string folderBirth;
    bool isFolder = false;
    bool leaving = false;
    std::optional<std::string> birth;  // "-" where the file system told none
    std::string mark;                  // hexadecimal; "" for none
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
    std::string birth, mark;
    if (line >> birth) {
        if (!(line >> mark))
            return std::nullopt;
        r.birth = birth;
        r.mark = mark == "-" ? std::string() : mark;
    }
    return r;
}

std::string hex(std::string_view bytes)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        text += Digits[(static_cast<unsigned char>(c) >> 4) & 0xf];
        text += Digits[static_cast<unsigned char>(c) & 0xf];
    }
    return text;
}

std::string birthText(const struct statx& sx)
{
    return sx.stx_mask & STATX_BTIME
        ? std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec)
        : std::string("-");
}

// The item at `dirFd`/`name` ("" for `dirFd` itself), never through a link; false when it
// cannot be looked at (errno set).
bool look(int dirFd, const char* name, struct statx& sx)
{
    return ::statx(dirFd, name, (*name ? 0 : AT_EMPTY_PATH) | AT_SYMLINK_NOFOLLOW,
                   STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_BTIME, &sx) == 0;
}

std::uint64_t deviceOf(const struct statx& sx) { return std::uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor)); }

// The inode and birth time ("-" where the file system tells none) of the folder at `dirFd`
// (`name` "" for the folder itself); false when it cannot be looked at.
bool folderIdentity(int dirFd, const char* name, std::uint64_t& inode, std::string& birth)
{
    struct statx sx {};
    if (!look(dirFd, name, sx))
        return false;
    inode = sx.stx_ino;
    birth = birthText(sx);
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

// The item held as `held` (an O_PATH descriptor) opened anew as `flags` allow: the same inode,
// whatever has its name meanwhile.
FileDescriptor reopen(const FileDescriptor& held, int flags)
{
    const std::string self = "/proc/self/fd/" + std::to_string(held.get());
    return FileDescriptor(::open(self.c_str(), flags | O_CLOEXEC));
}

// The file open as `fd` begins with the bytes `expected` tells (hexadecimal).
bool beginsWith(int fd, const std::string& expected)
{
    std::string bytes;
    return !expected.empty() && posix::readAt(fd, 0, expected.size() / 2, bytes) == 0 && hex(bytes) == expected;
}

// The item held as `held`, looked at as `sx`, is the one `r` records: of its kind and owner, and
// either of its numbers (on a disk that kept them) or carrying its mark (on one that numbers its
// items anew).
bool provesRecorded(const FileDescriptor& held, const struct statx& sx, const Recorded& r)
{
    const bool folder = S_ISDIR(sx.stx_mode);
    if (!r.token.empty() && (folder != r.isFolder || (!folder && !S_ISREG(sx.stx_mode)) || sx.stx_uid != r.owner))
        return false;
    // An earlier version's record knows nothing else.
    if (!r.birth)
        return deviceOf(sx) == r.device && sx.stx_ino == r.inode;
    // A new inode can't have the old one's birth time; without one, the device must be the same.
    if (sx.stx_ino == r.inode && (*r.birth != "-" ? birthText(sx) == *r.birth : deviceOf(sx) == r.device))
        return true;
    if (r.mark.empty())
        return false;
    if (!folder) {
        const FileDescriptor file = reopen(held, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        return file && beginsWith(file.get(), r.mark);
    }
    const std::string markName = LeftoverRecords::markName(r.path.filename().native());
    FileDescriptor mark(::openat(held.get(), markName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    std::string secret;
    return mark && ::fstat(mark.get(), &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) == r.mark.size() &&
        posix::readAt(mark.get(), 0, r.mark.size(), secret) == 0 && secret == r.mark;
}

// `name` in `parent` still is the item held as `held` (the same device and inode).
bool stillThere(const FileDescriptor& parent, const std::string& name, const FileDescriptor& held)
{
    struct statx at {}, item {};
    return look(parent.get(), name.c_str(), at) && look(held.get(), "", item) && deviceOf(at) == deviceOf(item) &&
        at.stx_ino == item.stx_ino;
}

// Removes the proven folder held as `held`, named `name` in `parent`, with everything in it.
bool removeFolder(const FileDescriptor& parent, const std::string& name, const FileDescriptor& held,
                  const struct statx& sx)
{
    // A folder its owner may not change must not keep its contents in.
    if ((sx.stx_mode & S_IRWXU) != S_IRWXU)
        ::chmod(("/proc/self/fd/" + std::to_string(held.get())).c_str(), (sx.stx_mode & 07777) | S_IRWXU);
    FileDescriptor folder(::openat(held.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return false;
    posix::removeFolderContents(folder.get(), true);
    folder.reset();
    // By its name only while that is still the folder emptied: rmdir takes no descriptor.
    if (!stillThere(parent, name, held))
        return false;
    return ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Removes the item `text` records, if it proves to be that item. True when the record may go:
// the item is removed or gone, or something else has its name; also for a record that names
// nothing a job makes (cut short by a crash while it was written).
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
    // Only in the folder the item lay in does a missing item mean it is gone; for one that was
    // leaving its name, in any folder at that path.
    const bool knownGone = r->token.empty() || r->leaving || isRecordedFolder(parent, *r);
    // Held from here on: whatever its name comes to hold, what is proven is what goes.
    FileDescriptor held(::openat(parent.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct statx sx {};
    if (!held || !look(held.get(), "", sx)) {
        const bool gone = errno == ENOENT && knownGone;
        // Its companion's hidden name may stay where the item moved on (a share that refuses
        // removals kept it as a second link of the companion in place): it goes with the record.
        if (gone)
            MacMetadataStore::removeAll({parent.get(), name});
        return gone;
    }
    struct stat st {};
    if (::fstat(held.get(), &st) != 0 || !onFolderMount(parent, name, st))
        return false;  // something mounted over it: a later start
    // Someone else's, or no kind a job records: it stays, and the record names nothing of the job's.
    if ((!S_ISDIR(sx.stx_mode) && !S_ISREG(sx.stx_mode)) || !provesRecorded(held, sx, *r))
        return true;
    bool gone = false;
    if (S_ISDIR(sx.stx_mode))
        gone = removeFolder(parent, name, held, sx);
    else
        gone = stillThere(parent, name, held) && (::unlinkat(parent.get(), name.c_str(), 0) == 0 || errno == ENOENT);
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

int LeftoverRecord::unmark() noexcept
{
    if (!m_marked)
        return 0;
    const int err = ::unlinkat(m_marked.get(), m_markName.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
    if (!err)
        m_marked.reset();
    return err;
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

std::string LeftoverRecords::markName(const std::string& hiddenName) { return ".lvmark-" + tokenOf(hiddenName); }

LeftoverRecord LeftoverRecords::record(const FolderHandle& folder, const std::string& name, int item,
                                       std::string_view begins, int& err, bool markFolder) const
{
    err = 0;
    std::error_code ec;
    const fs::path path = folder.path().empty() ? fs::path() : fs::absolute(folder.path() / name, ec);
    const std::string token = tokenOf(name);
    if (ec || path.empty() || token.empty() || path.filename() != name) {
        err = EINVAL;
        return {};
    }
    struct statx sx {};
    if (!look(item, "", sx)) {
        err = errno;
        return {};
    }
    const bool isFolder = S_ISDIR(sx.stx_mode);
    if (!isFolder && !S_ISREG(sx.stx_mode)) {
        err = EINVAL;
        return {};
    }
    std::uint64_t folderInode = 0;
    std::string folderBirth;
    if (!folderIdentity(folder.descriptor(), "", folderInode, folderBirth)) {
        err = errno;
        return {};
    }
    // A folder's mark is a secret of the record's, which only the job can put into the folder.
    const std::string mark = !isFolder ? hex(begins.substr(0, MarkBytes)) : markFolder ? hiddenName("") : std::string();
    FileDescriptor records = openRecordsFolder(m_folder, true, err);
    if (!records)
        return {};
    std::string text = std::to_string(deviceOf(sx)) + " " + std::to_string(std::uint64_t(sx.stx_ino)) + " " + token +
        " " + std::to_string(std::uint64_t(sx.stx_uid)) + " " + std::to_string(folderInode) + " " + folderBirth + " " +
        (isFolder ? FolderKind : FileKind) + " ";
    const std::size_t stateAt = text.size();
    text += std::string(Stays) + " " + birthText(sx) + " " + (mark.empty() ? "-" : mark) + "\n" + path.native();
    WorkFileNames names("record-");
    LeftoverRecord record;
    for (int attempt = 0; attempt < NameAttempts && !record; ++attempt) {
        const std::string recordName = names.next();
        FileDescriptor fd(::openat(records.get(), recordName.c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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
            ::unlinkat(records.get(), recordName.c_str(), 0);
            return {};
        }
        ::fsync(records.get());
        record = LeftoverRecord(std::move(records), std::move(fd), recordName, stateAt);
    }
    if (!record) {
        err = EEXIST;
        return {};
    }
    if (mark.empty() || !isFolder)
        return record;
    // Recorded first: a crash before the mark is in leaves a folder its numbers still tell.
    const std::string markFile = markName(name);
    FileDescriptor markFd(::openat(item, markFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!markFd || (err = posix::writeAll(markFd.get(), mark)) != 0 || ::fsync(markFd.get()) != 0) {
        if (!err)
            err = errno;
        if (markFd)
            ::unlinkat(item, markFile.c_str(), 0);
        record.drop();
        return {};
    }
    record.m_marked = FileDescriptor(::fcntl(item, F_DUPFD_CLOEXEC, 0));
    record.m_markName = markFile;
    return record;
}

LeftoverRecord LeftoverRecords::record(const fs::path& item, int& err, bool markFolder) const
{
    std::error_code ec;
    const fs::path path = fs::absolute(item, ec);
    const FolderHandle folder = FolderHandle::open(path.parent_path(), err, true);
    if (ec || !folder.isOpen()) {
        err = ec ? EINVAL : err;
        return {};
    }
    const std::string name = path.filename().native();
    FileDescriptor held(::openat(folder.descriptor(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!held) {
        err = errno;
        return {};
    }
    std::string begins;
    if (const FileDescriptor file = reopen(held, O_RDONLY | O_NONBLOCK | O_NOCTTY); file) {
        struct stat st;
        if (::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode))
            posix::readAt(file.get(), 0, std::min<std::size_t>(std::size_t(st.st_size), MarkBytes), begins);
    }
    return record(folder, name, held.get(), begins, err, markFolder);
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
