#include "platform/LeftoverRecords.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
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
// The words of LeftoverState, of one length, so that each is written over another in place.
constexpr std::string_view Stays = "stays";
constexpr std::string_view Moves = "moves";
constexpr std::string_view Given = "given";
// The change time recorded with "moves" or once the mark went, of one width ("-" until then) so
// that it too is written in place: seconds, a point, nanoseconds, and "s" where that is a whole
// second the clock was past before the job went on.
constexpr std::size_t ChangedWidth = 30;
// A file handle, for the most any file system makes (MAX_HANDLE_SZ).
constexpr unsigned MaxHandleBytes = 128;
constexpr long FuseMagic = 0x65735546;

bool isHiddenName(const std::string& name) { return name.size() > 1 && name[0] == '.' && name != ".."; }

// A name of one of the job's own prefixes: no record names anything else.
bool isJobsName(const std::string& name)
{
    return name.starts_with(LeftoverRecords::ExtractionPrefix) || name.starts_with(LeftoverRecords::MovePrefix);
}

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
    LeftoverState state = LeftoverState::Stays;
    std::optional<std::string> birth;  // "-" where the file system told none
    std::string mark;                  // hexadecimal; "" for none
    std::optional<struct statx_timestamp> changed;  // recorded with "moves", or once unmarked
    bool laterSecond = false;  // a whole second, and the clock was past it before anything else
    std::string handle;        // "" for none
    fs::path path;
    // Recorded before the folder was made (recordToMake): it knows no numbers of it.
    bool toMake() const { return !token.empty() && inode == 0; }
};

std::string_view stateWord(LeftoverState state)
{
    switch (state) {
    case LeftoverState::Stays:
        return Stays;
    case LeftoverState::Moves:
        return Moves;
    case LeftoverState::Given:
        return Given;
    }
    return Stays;
}

std::optional<LeftoverState> stateOf(std::string_view word)
{
    for (const LeftoverState state : {LeftoverState::Stays, LeftoverState::Moves, LeftoverState::Given})
        if (word == stateWord(state))
            return state;
    return std::nullopt;
}

// "s" after it: the clock was past that second before anything else could change the item.
std::string changedText(const struct statx_timestamp& t, bool laterSecond)
{
    char text[ChangedWidth + 1];
    std::snprintf(text, sizeof text, laterSecond ? "%19lld.%09us" : "%20lld.%09u", static_cast<long long>(t.tv_sec),
                  unsigned(t.tv_nsec));
    return text;
}

std::optional<struct statx_timestamp> parseChanged(std::string text, bool& laterSecond)
{
    laterSecond = !text.empty() && text.back() == 's';
    if (laterSecond)
        text.pop_back();
    const auto point = text.find('.');
    struct statx_timestamp t {};
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    if (point == std::string::npos || text.size() - point - 1 != 9)
        return std::nullopt;
    const char* end = text.data() + text.size();
    const auto s = std::from_chars(text.data(), text.data() + point, seconds);
    const auto n = std::from_chars(text.data() + point + 1, end, nanoseconds);
    if (s.ec != std::errc() || s.ptr != text.data() + point || n.ec != std::errc() || n.ptr != end ||
        nanoseconds >= 1000000000u)
        return std::nullopt;
    t.tv_sec = seconds;
    t.tv_nsec = nanoseconds;
    return t;
}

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
        r.isFolder = r.path.filename().native().starts_with(LeftoverRecords::ExtractionPrefix);
    else if (kind == FolderKind || kind == FileKind)
        r.isFolder = kind == FolderKind;
    else
        return std::nullopt;
    if (line >> state) {
        const auto known = stateOf(state);
        if (!known)
            return std::nullopt;
        r.state = *known;
    }
    std::string birth, mark, changed, handle;
    if (line >> birth) {
        if (!(line >> mark))
            return std::nullopt;
        r.birth = birth;
        r.mark = mark == "-" ? std::string() : mark;
    }
    // Records of the version before have no change time: theirs is "-" too.
    if (line >> changed && changed != "-" && !(r.changed = parseChanged(changed, r.laterSecond)))
        return std::nullopt;
    if (line >> handle && handle != "-")
        r.handle = handle;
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
                   STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_BTIME | STATX_CTIME, &sx) == 0;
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

// The file handle of the item open as `fd` ("type:digits"): it names that very item for as long
// as its file system lasts, a freed inode number coming back under another. "-" where there is
// none that outlasts a mount (FUSE's name the items a mount looked up, in order).
std::string handleText(int fd)
{
    struct statfs fsInfo {};
    if (::fstatfs(fd, &fsInfo) != 0 || fsInfo.f_type == FuseMagic)
        return "-";
    alignas(struct file_handle) unsigned char buffer[sizeof(struct file_handle) + MaxHandleBytes] {};
    auto* handle = reinterpret_cast<struct file_handle*>(buffer);
    handle->handle_bytes = MaxHandleBytes;
    int mountId = 0;
    if (::name_to_handle_at(fd, "", handle, &mountId, AT_EMPTY_PATH) != 0 || handle->handle_bytes == 0)
        return "-";
    return std::to_string(handle->handle_type) + ":" +
        hex({reinterpret_cast<const char*>(handle->f_handle), handle->handle_bytes});
}

// The item, looked at as `sx`, has the change time recorded: told to the nanosecond, or on a
// disk of whole seconds, with the clock past that second before the job went on (a later
// change can't look like it).
bool changedAsRecorded(const struct statx& sx, const Recorded& r)
{
    return r.changed && (r.changed->tv_nsec != 0 || r.laterSecond) && (sx.stx_mask & STATX_CTIME) &&
        sx.stx_ctime.tv_sec == r.changed->tv_sec && sx.stx_ctime.tv_nsec == r.changed->tv_nsec;
}

// The folder held as `held` holds nothing.
bool isEmptyFolder(const FileDescriptor& held)
{
    FileDescriptor folder = reopen(held, O_RDONLY | O_DIRECTORY);
    std::vector<std::string> names;
    return folder && posix::folderEntries(folder.get(), names) == 0 && names.empty();
}

// The file open as `fd` begins with the bytes `expected` tells (hexadecimal).
bool beginsWith(int fd, const std::string& expected)
{
    std::string bytes;
    return !expected.empty() && posix::readAt(fd, 0, expected.size() / 2, bytes) == 0 && hex(bytes) == expected;
}

// Only the user and root may rename the user's items in the folder open as `parent`: it is the
// user's or root's, and no one else may write to it (with an ACL, the group bits are its mask),
// or it is sticky.
bool closedToOthers(const FileDescriptor& parent)
{
    struct stat st {};
    return ::fstat(parent.get(), &st) == 0 && (st.st_uid == ::geteuid() || st.st_uid == 0) &&
        ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX));
}

// The item held as `held` carries the mark `r` records: a file begins with its bytes, a folder
// holds its secret.
bool carriesMark(const FileDescriptor& held, bool folder, const Recorded& r)
{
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

// The item held as `held`, looked at as `sx`, is the one `r` records: of its kind and owner, and
// where its folder is the recorded one (`inRecordedFolder`: the disk kept its numbers), of its
// inode and birth time, or without birth times, of its inode and with its mark, its handle or
// its recorded change time; only in another folder at that path (a disk that numbers its items
// anew) by its mark alone. A folder recorded before it was made, only while it is empty.
bool provesRecorded(const FileDescriptor& held, const struct statx& sx, const Recorded& r, bool inRecordedFolder)
{
    const bool folder = S_ISDIR(sx.stx_mode);
    if (!r.token.empty() && (folder != r.isFolder || (!folder && !S_ISREG(sx.stx_mode)) || sx.stx_uid != r.owner))
        return false;
    // An earlier version's record knows nothing else.
    if (!r.birth)
        return deviceOf(sx) == r.device && sx.stx_ino == r.inode;
    // Nothing but the job makes an item under its token: one that holds nothing loses nothing.
    if (r.toMake())
        return folder && inRecordedFolder && isEmptyFolder(held);
    if (!inRecordedFolder)
        return carriesMark(held, folder, r);
    if (sx.stx_ino != r.inode)
        return false;
    // A new inode can't have the old one's birth time; without one, a freed number may have come
    // back as another item, and only what the record holds of this one tells (the device number
    // may be another one since: a disk plugged in again).
    if (*r.birth != "-")
        return birthText(sx) == *r.birth;
    return (!r.handle.empty() && handleText(held.get()) == r.handle) || changedAsRecorded(sx, r) ||
        carriesMark(held, folder, r);
}

// What a start finds of a record's item at its path.
enum class Found {
    OutOfReach,  // the folder at its path is missing, something is mounted over its name, or it
                 // can't be looked at: a disk not mounted, for now
    Away,        // the folder at its path is another one, with nothing under its name
    Nothing,     // nothing under its name in the folder it lay in
    Other,       // something under its name that does not prove to be the item
    Item,        // the item itself
};

enum class Act {
    Wait,    // the record stays for a later start
    Drop,    // the record goes; whatever is there stays
    Remove,  // the item goes, then the record
};

// What a start does, by the record's state and what it finds: the whole rule of the removal.
// `closed`: only the user and root may rename the user's items in the folder it lies in
// (closedToOthers); `unrenamed`: the item's change time is the one recorded with "moves".
//
//   state   out of reach   away   nothing there   something else   the item
//   stays   wait           wait   drop            drop             remove if closed, else drop
//   moves   wait           wait   drop            drop             remove if closed and unrenamed, else drop
//   given   drop           drop   drop            drop             drop
//
// A disk away for a start leads its path to another folder (the empty mount point): whatever the
// record says, it waits for the disk. One that was given over is the user's wherever it is.
constexpr Act startAct(LeftoverState state, Found found, bool closed, bool unrenamed)
{
    switch (state) {
    case LeftoverState::Stays:
        if (found == Found::OutOfReach || found == Found::Away)
            return Act::Wait;
        return found == Found::Item && closed ? Act::Remove : Act::Drop;
    case LeftoverState::Moves:
        if (found == Found::OutOfReach || found == Found::Away)
            return Act::Wait;
        return found == Found::Item && closed && unrenamed ? Act::Remove : Act::Drop;
    case LeftoverState::Given:
        return Act::Drop;
    }
    return Act::Drop;
}

// Empties the proven folder held as `held`, named `name` in `parent`, and removes it while its
// name still holds it. True once it is emptied: its record must not outlive it, whatever its name
// holds by then (its inode may come back as one of the user's).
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
    std::vector<std::string> left;
    if (posix::folderEntries(folder.get(), left) != 0 || !left.empty())
        return false;  // what could not go (a file system mounted in it) waits for a later start
    folder.reset();
    // By its name only while that is still the folder emptied: rmdir takes no descriptor.
    if (nameHolds(parent.get(), name, held.get()) == NameHolds::Yes)
        ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
    return true;
}

// What a start did with a record's item.
struct Outcome {
    bool recordGoes = true;
    std::optional<KeptLeftover> kept;  // left under its hidden name, its record going
};

// Does what startAct says for the item `text` records. The record may go also when it names
// nothing a job makes (cut short by a crash while it was written, or written by hand).
Outcome removeRecordedItem(const std::string& text)
{
    const std::optional<Recorded> r = parseRecord(text);
    if (!r)
        return {};
    const std::string name = r->path.filename().native();
    if (!r->path.is_absolute() || !isHiddenName(name) || !isJobsName(name) ||
        (!r->token.empty() && tokenOf(name) != r->token))
        return {};
    // The folder it lies in, reached as the user would: only the item itself is never a link.
    FileDescriptor parent(::open(r->path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const bool inRecordedFolder = parent && (r->token.empty() || isRecordedFolder(parent, *r));
    const bool closed = parent && closedToOthers(parent);
    // Held from here on: whatever its name comes to hold, what is proven is what goes.
    FileDescriptor held;
    struct statx sx {};
    struct stat st {};
    Found found = Found::OutOfReach;
    if (parent) {
        held = FileDescriptor(::openat(parent.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!held || !look(held.get(), "", sx))
            found = errno != ENOENT ? Found::OutOfReach : inRecordedFolder ? Found::Nothing : Found::Away;
        else if (::fstat(held.get(), &st) != 0 || !onFolderMount(parent, name, st))
            found = Found::OutOfReach;
        else if ((S_ISDIR(sx.stx_mode) || S_ISREG(sx.stx_mode)) && provesRecorded(held, sx, *r, inRecordedFolder))
            found = Found::Item;
        else
            found = Found::Other;
    }
    switch (startAct(r->state, found, closed, changedAsRecorded(sx, *r))) {
    case Act::Wait:
        return {false, {}};
    case Act::Drop:
        // Its companion's hidden name may stay where the item moved on (a share that refuses
        // removals kept it as a second link of the companion in place): it goes with the record.
        if (found == Found::Nothing && closed)
            MacMetadataStore::removeAll({parent.get(), name});
        // Whatever stays under the name may be the job's: the person is told where. (An empty
        // folder recorded before it was made holds nothing to tell of.)
        if ((found == Found::Item || found == Found::Other) && !(r->toMake() && found == Found::Item))
            return {true, KeptLeftover{r->path, r->isFolder}};
        return {};
    case Act::Remove:
        break;
    }
    if (r->toMake()) {
        // Only while it is still empty: rmdir takes nothing that was put in it meanwhile.
        if (nameHolds(parent.get(), name, held.get()) == NameHolds::Yes)
            ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
    } else if (S_ISDIR(sx.stx_mode)) {
        if (!removeFolder(parent, name, held, sx))
            return {false, {}};
    } else if (nameHolds(parent.get(), name, held.get()) == NameHolds::Yes &&
               ::unlinkat(parent.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        return {false, {}};
    }
    MacMetadataStore::removeAll({parent.get(), name});
    return {};
}

} // namespace

void LeftoverRecord::write(LeftoverState state, const std::string& changed) noexcept
{
    if (!m_file || m_line.size() < m_changedAt + ChangedWidth || m_changedAt < m_stateAt)
        return;
    const std::string_view word = stateWord(state);
    m_line.replace(m_stateAt, word.size(), word);
    std::string field = changed;
    field.resize(ChangedWidth, ' ');
    m_line.replace(m_changedAt, ChangedWidth, field);
    // One write from the state on: a crash leaves one or the other.
    const std::size_t size = m_line.size() - m_stateAt;
    if (::pwrite(m_file.get(), m_line.data() + m_stateAt, size, off_t(m_stateAt)) == ssize_t(size))
        ::fdatasync(m_file.get());
}

void LeftoverRecord::writeChanged(LeftoverState state, int item) noexcept
{
    if (!m_file)
        return;
    struct statx sx {};
    const bool told = ::statx(item, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_CTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_CTIME);
    // The next change (the rename) stamps the time of the system's clock tick: it must come in a
    // later tick than the change recorded, or the two would look alike. A tick is a few
    // milliseconds; on a disk of whole seconds, the rest of the second. A clock behind the file
    // system's, as a network share's may be, is not waited for long.
    const bool wholeSeconds = told && sx.stx_ctime.tv_nsec == 0;
    bool past = false;
    for (int tick = 0; told && tick < (wholeSeconds ? 1100 : 50); ++tick) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        past = now.tv_sec > sx.stx_ctime.tv_sec ||
            (!wholeSeconds && now.tv_sec == sx.stx_ctime.tv_sec && now.tv_nsec > long(sx.stx_ctime.tv_nsec));
        if (past)
            break;
        const struct timespec pause = {0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    // Without it, a start can't tell whether the rename happened, and keeps the item.
    write(state, told ? changedText(sx.stx_ctime, wholeSeconds && past) : std::string("-"));
}

void LeftoverRecord::setMoving(int item) noexcept { writeChanged(LeftoverState::Moves, item); }

void LeftoverRecord::setGiven() noexcept { write(LeftoverState::Given, "-"); }

void LeftoverRecord::setStaying() noexcept { write(LeftoverState::Stays, "-"); }

int LeftoverRecord::unmark() noexcept
{
    if (!m_marked)
        return 0;
    const int err = ::unlinkat(m_marked.get(), m_markName.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
    if (!err) {
        // What tells the folder now on a disk without birth times or lasting handles.
        writeChanged(LeftoverState::Stays, m_marked.get());
        m_marked.reset();
    }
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

LeftoverRecord LeftoverRecords::write(std::uint64_t device, std::uint64_t inode, const fs::path& path,
                                      std::uint64_t owner, const std::string& folder, bool isFolder,
                                      const std::string& birth, const std::string& mark, const std::string& handle,
                                      int& err) const
{
    FileDescriptor records = openRecordsFolder(m_folder, true, err);
    if (!records)
        return {};
    std::string text = std::to_string(device) + " " + std::to_string(inode) + " " + tokenOf(path.filename().native()) +
        " " + std::to_string(owner) + " " + folder + " " + (isFolder ? FolderKind : FileKind) + " ";
    const std::size_t stateAt = text.size();
    text += std::string(Stays) + " " + birth + " " + (mark.empty() ? "-" : mark) + " ";
    const std::size_t changedAt = text.size();
    text += "-" + std::string(ChangedWidth - 1, ' ') + " " + handle;
    const std::string line = text;
    text += "\n" + path.native();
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
        record = LeftoverRecord(std::move(records), std::move(fd), recordName, line, stateAt, changedAt);
    }
    if (!record) {
        err = EEXIST;
        return {};
    }
    return record;
}

LeftoverRecord LeftoverRecords::recordToMake(const FolderHandle& folder, const std::string& name, int& err) const
{
    err = 0;
    std::error_code ec;
    const fs::path path = folder.path().empty() ? fs::path() : fs::absolute(folder.path() / name, ec);
    std::uint64_t folderInode = 0;
    std::string folderBirth;
    if (ec || path.empty() || tokenOf(name).empty() || !name.starts_with(ExtractionPrefix) || path.filename() != name) {
        err = EINVAL;
        return {};
    }
    if (!folderIdentity(folder.descriptor(), "", folderInode, folderBirth)) {
        err = errno;
        return {};
    }
    // No numbers yet: inode 0, which no item has.
    return write(0, 0, path, ::geteuid(), std::to_string(folderInode) + " " + folderBirth, true, "-", {}, "-", err);
}

LeftoverRecord LeftoverRecords::record(const FolderHandle& folder, const std::string& name, int item,
                                       std::string_view begins, int& err, bool markFolder, bool* markFailed) const
{
    err = 0;
    if (markFailed)
        *markFailed = false;
    std::error_code ec;
    const fs::path path = folder.path().empty() ? fs::path() : fs::absolute(folder.path() / name, ec);
    const std::string token = tokenOf(name);
    if (ec || path.empty() || token.empty() || !isJobsName(name) || path.filename() != name) {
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
    LeftoverRecord record = write(deviceOf(sx), sx.stx_ino, path, sx.stx_uid, std::to_string(folderInode) + " " + folderBirth,
                                  isFolder, birthText(sx), mark, handleText(item), err);
    if (!record || mark.empty() || !isFolder)
        return record;
    // Recorded first: a crash before the mark is in leaves a folder its numbers still tell.
    const std::string markFile = markName(name);
    FileDescriptor markFd(::openat(item, markFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!markFd || (err = posix::writeAll(markFd.get(), mark)) != 0 || ::fsync(markFd.get()) != 0) {
        if (!err)
            err = errno;
        if (markFd)
            ::unlinkat(item, markFile.c_str(), 0);
        if (markFailed)
            *markFailed = true;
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

void LeftoverRecords::removeUnheld(std::vector<KeptLeftover>* kept) const
{
    int err = 0;
    const FileDescriptor folder = openRecordsFolder(m_folder, false, err);
    if (!folder)
        return;
    std::vector<std::string> names;
    posix::folderEntries(folder.get(), names);
    for (const std::string& name : names)
        removeRecorded(folder.get(), name, kept);
}

void LeftoverRecords::removeRecorded(int folder, const std::string& name, std::vector<KeptLeftover>* kept)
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
    Outcome outcome = removeRecordedItem(text);
    // What stays is told of before its record goes, by the one who can tell.
    if (!outcome.recordGoes || (outcome.kept && !kept))
        return;
    if (outcome.kept)
        kept->push_back(std::move(*outcome.kept));
    ::unlinkat(folder, name.c_str(), 0);
}

} // namespace lv
