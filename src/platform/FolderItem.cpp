/*
 * A path wrapper that answers queries with lstat, so a symbolic link is reported as itself and
 * never followed. Every failure goes through fail or failBecause, which write the errno and an
 * optional detail into mutable fields, so even const queries leave their last error for
 * lastErrorText. Opening files goes through openRegular, which refuses links, FIFOs and devices
 * before any data is touched. Resource forks, Finder information and AppleDouble companions are
 * left to MacMetadataStore, and strings for display pass through validUtf8.
 */
#include "platform/FolderItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/Exceptions.h"
#include "platform/FileDescriptor.h"
#include "platform/MacMetadataStore.h"
#include "platform/PosixIo.h"

namespace lv {

namespace fs = std::filesystem;

namespace {

// A null item has an empty path, so lstat is never called and errno is not set; callers substitute
// ENOENT for that case.
bool lstatOf(const fs::path& p, struct stat& st)
{
    return !p.empty() && ::lstat(p.c_str(), &st) == 0;
}

// Replaces every byte sequence that is not UTF-8 by U+FFFD.
std::string validUtf8(const std::string& in)
{
    static constexpr char Replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    const auto byte = [&](std::size_t i) { return std::uint8_t(in[i]); };
    for (std::size_t i = 0; i < in.size();) {
        const std::uint8_t b = byte(i);
        // The lead byte fixes the sequence length. 0x80–0xC1 and 0xF5–0xFF give 0: they are
        // continuation bytes, or lead bytes that can only start overlong or out-of-range forms.
        std::size_t len = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        bool ok = len != 0 && i + len <= in.size();
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (byte(i + k) & 0xC0) == 0x80;
        // For example, ED A0 80 would encode the surrogate U+D800, and E0 80 80 is an overlong
        // form; both are rejected here.
        if (ok && len >= 3) {
            const std::uint8_t b1 = byte(i + 1);
            // No overlong forms, no surrogates, nothing above U+10FFFF.
            ok = !(b == 0xE0 && b1 < 0xA0) && !(b == 0xED && b1 >= 0xA0) && !(b == 0xF0 && b1 < 0x90) && !(b == 0xF4 && b1 >= 0x90);
        }
        if (ok) {
            out.append(in, i, len);
            i += len;
        } else {
            // Only one byte is consumed on failure. For example, "\xE2\x82A" fails at 'A', then
            // 0x82 alone fails, giving two U+FFFD followed by "A".
            out += Replacement;
            ++i;
        }
    }
    return out;
}

// Opens a regular file without following a link and without blocking on a FIFO or device;
// anything that is no regular file is refused with `notRegular`.
FileDescriptor openRegular(const fs::path& p, int flags, mode_t mode, int notRegular, int& err)
{
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer. O_NOFOLLOW makes a link as
    // the last component fail instead of being opened.
    FileDescriptor fd(::open(p.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode));
    struct stat st;
    if (!fd) {
        err = errno;
    } else if (::fstat(fd.get(), &st) != 0) {
        err = errno;
        fd.reset();
    } else if (!S_ISREG(st.st_mode)) {
        // The caller picks the errno for a non-regular item: EEXIST from createBinaryFile, EINVAL
        // from openAsBinaryFile.
        err = notRegular;
        fd.reset();
    } else if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        err = errno;
        fd.reset();
    }
    return fd;
}

} // namespace

FolderItem::FolderItem(fs::path path) : m_path(std::move(path))
{
    const std::string& s = m_path.native();
    std::size_t kept = s.size();
    // kept stops at 1, so "/" stays "/" while "a/b//" becomes "a/b".
    while (kept > 1 && s[kept - 1] == '/')
        --kept;
    if (kept != s.size())
        m_path = s.substr(0, kept);
}

std::string FolderItem::name() const
{
    return m_path.filename().native();
}

std::string FolderItem::displayPath() const { return validUtf8(m_path.native()); }

std::string FolderItem::displayName() const
{
    return validUtf8(name());
}

FolderItem FolderItem::parent() const
{
    // A single relative name such as "a" has an empty parent path, which gives a null item.
    return FolderItem(m_path.parent_path());
}

FolderItem FolderItem::child(const std::string& name) const
{
    if (isNull())
        throw NilObjectException("child of a null item");
    // The string_view has an explicit length of 2 so that NUL is part of the search set; a plain
    // literal would end at the NUL.
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        throw RuntimeException("not a single file name: " + name);
    // Joined as one string: a walk makes one child per item it meets.
    std::string joined;
    joined.reserve(m_path.native().size() + 1 + name.size());
    joined += m_path.native();
    // back() is safe because a non-null path is never empty. For the root "/", no second slash is
    // added.
    if (joined.back() != '/')
        joined += '/';
    joined += name;
    return FolderItem(fs::path(std::move(joined)));
}

FolderItem::Kind FolderItem::kind() const
{
    struct stat st;
    if (!lstatOf(m_path, st)) {
        // lstatOf leaves errno untouched for a null item, hence the explicit ENOENT.
        fail(isNull() ? ENOENT : errno);
        return Kind::Missing;
    }
    if (S_ISREG(st.st_mode))
        return Kind::File;
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    if (S_ISLNK(st.st_mode))
        return Kind::Alias;
    return Kind::Other;
}

std::optional<FolderItem> FolderItem::resolveAlias() const
{
    if (kind() != Kind::Alias)
        return std::nullopt;
    std::error_code ec;
    // canonical resolves every link in the chain and returns an absolute path; a broken link fails
    // here and its error is kept.
    fs::path target = fs::canonical(m_path, ec);
    if (ec) {
        fail(ec.value());
        return std::nullopt;
    }
    return FolderItem(std::move(target));
}

std::vector<FolderItem> FolderItem::children() const
{
    std::vector<FolderItem> items;
    std::vector<std::string> names;
    // The folder itself is opened without following a link, so an alias lists nothing.
    if (const int err = isNull() ? ENOENT : posix::folderEntries(m_path.native(), names)) {
        fail(err);
        return items;
    }
    for (const auto& n : names)
        if (!MacMetadataStore::isCompanionWithPartner(m_path, n))
            items.emplace_back(m_path / n);
    return items;
}

bool FolderItem::isWalkableFolder() const
{
    if (!isFolder())
        return fail(ENOTDIR);
    const int err = posix::folderWalkable(m_path.native());
    // fail always returns false, so this yields true only when err is 0, and otherwise records
    // err.
    return err == 0 || fail(err);
}

std::uint64_t FolderItem::length() const
{
    struct stat st;
    // lstat is used, so a link or a folder gives 0 even if a link points to a file.
    return lstatOf(m_path, st) && S_ISREG(st.st_mode) ? std::uint64_t(st.st_size) : 0;
}

std::uint64_t FolderItem::resourceForkLength() const
{
    return isNull() ? 0 : MacMetadataStore::resourceForkLength(m_path);
}

std::optional<std::int64_t> FolderItem::modificationDate() const
{
    struct stat st;
    if (!lstatOf(m_path, st)) {
        fail(errno);
        return std::nullopt;
    }
    // Only whole seconds are returned; the nanosecond part is dropped.
    return std::int64_t(st.st_mtim.tv_sec);
}

std::optional<std::int64_t> FolderItem::creationDate() const
{
    struct statx stx;
    if (isNull() || ::statx(AT_FDCWD, m_path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) != 0) {
        fail(isNull() ? ENOENT : errno);
        return std::nullopt;
    }
    // A file system without birth times clears the bit. That gives nullopt without recording an
    // error.
    if (!(stx.stx_mask & STATX_BTIME))
        return std::nullopt;
    return std::int64_t(stx.stx_btime.tv_sec);
}

bool FolderItem::setModificationDate(std::int64_t unixTime)
{
    if (isNull())
        return fail(ENOENT);
    const auto times = posix::modificationTimes(unixTime);
    // AT_SYMLINK_NOFOLLOW sets a link's own times, not those of its target.
    return ::utimensat(AT_FDCWD, m_path.c_str(), times.data(), AT_SYMLINK_NOFOLLOW) == 0 || fail(errno);
}

std::uint32_t FolderItem::mode() const
{
    struct stat st;
    return lstatOf(m_path, st) ? std::uint32_t(st.st_mode & 0xFFFF) : 0;
}

bool FolderItem::setPermissions(std::uint32_t permissionBits)
{
    if (isNull())
        return fail(ENOENT);
    // A link has no permissions of its own on Linux; this fails for one rather than
    // changing its target.
    return ::fchmodat(AT_FDCWD, m_path.c_str(), mode_t(permissionBits & 07777), AT_SYMLINK_NOFOLLOW) == 0 || fail(errno);
}

bool FolderItem::isWritable() const
{
    struct stat st;
    if (!lstatOf(m_path, st))
        return fail(errno);
    // This is checked before faccessat because for root the access check alone would pass on a
    // file that has no write bit.
    if ((st.st_mode & 0222) == 0)
        return fail(EACCES);
    // AT_EACCESS checks with the effective IDs rather than the real ones.
    return ::faccessat(AT_FDCWD, m_path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 || fail(errno);
}

FinderInfo FolderItem::finderInfo() const
{
    // A null item and a file without Finder information both give a default FinderInfo.
    return isNull() ? FinderInfo() : MacMetadataStore::readFinderInfo(m_path).value_or(FinderInfo());
}

bool FolderItem::setFinderInfo(const FinderInfo& info)
{
    if (isNull())
        return fail(ENOENT);
    return MacMetadataStore::writeFinderInfo(m_path, info) || fail(errno);
}

bool FolderItem::createAsFolder(std::uint32_t mode)
{
    if (isNull())
        return fail(ENOENT);
    // Only the 07777 bits are passed, and mkdir still applies the process umask.
    return ::mkdir(m_path.c_str(), mode_t(mode & 07777)) == 0 || fail(errno);
}

BinaryStreamPtr FolderItem::createBinaryFile(std::uint32_t mode)
{
    if (isNull()) {
        fail(ENOENT);
        return nullptr;
    }
    struct stat before;
    // Whether something already exists is noted before opening, so only a replaced item has its
    // old metadata removed.
    const bool replacing = lstatOf(m_path, before);
    // Truncated only once it is known to be a regular file: O_TRUNC on a device could act.
    int err = 0;
    // O_TRUNC is not used, and an existing item that opens but is no regular file, such as a FIFO,
    // is reported as EEXIST.
    FileDescriptor fd = openRegular(m_path, O_RDWR | O_CREAT, mode_t(mode & 07777), EEXIST, err);
    // Only a file with contents is truncated: on ext4 a truncation marks the file to be flushed
    // to the disk at its close, which a new work file of hundreds of MB must not wait for.
    struct stat opened;
    if (fd && (::fstat(fd.get(), &opened) != 0 || (opened.st_size != 0 && ::ftruncate(fd.get(), 0) != 0))) {
        // errno here comes from whichever of fstat or ftruncate failed.
        err = errno;
        fd.reset();
    }
    if (!fd) {
        fail(err);
        return nullptr;
    }
    // A replaced file's resource fork and Finder information were the old file's.
    if (replacing)
        MacMetadataStore::removeAll(m_path);
    // release hands the descriptor to the stream, and FileDescriptor no longer closes it.
    return std::make_unique<BinaryStream>(fd.release(), true);
}

BinaryStreamPtr FolderItem::openAsBinaryFile(bool writable) const
{
    if (isNull()) {
        fail(ENOENT);
        return nullptr;
    }
    int err = 0;
    FileDescriptor fd = openRegular(m_path, writable ? O_RDWR : O_RDONLY, 0, EINVAL, err);
    if (!fd) {
        fail(err);
        return nullptr;
    }
    return std::make_unique<BinaryStream>(fd.release(), writable);
}

bool FolderItem::remove()
{
    struct stat st;
    if (!lstatOf(m_path, st))
        return fail(isNull() ? ENOENT : errno);
    // A folder needs rmdir because unlink refuses it. A link to a folder is S_ISLNK here, so the
    // link is unlinked and its target is untouched.
    const int r = S_ISDIR(st.st_mode) ? ::rmdir(m_path.c_str()) : ::unlink(m_path.c_str());
    if (r != 0)
        return fail(errno);
    // Metadata is removed only after the item itself is gone, so a failed delete keeps both.
    MacMetadataStore::removeAll(m_path);
    return true;
}

bool FolderItem::removeRecursively()
{
    // kind() uses lstat, so an alias to a folder goes through remove() and only the link is
    // deleted.
    if (kind() != Kind::Folder)
        return remove();
    // If the folder was swapped for a link after kind(), O_NOFOLLOW makes this open fail instead
    // of emptying the link's target.
    FileDescriptor fd(::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return fail(errno);
    if (int err = posix::removeFolderContents(fd.get()))
        return fail(err);
    // The descriptor is closed before remove() calls rmdir on the now-empty folder.
    fd.reset();
    return remove();
}

std::string FolderItem::lastErrorText() const
{
    if (!m_lastErrorDetail.empty())
        return m_lastErrorDetail;
    return m_lastError ? std::system_category().message(m_lastError) : std::string();
}

bool FolderItem::fail(int err) const
{
    m_lastError = err;
    // The detail is cleared so that one from an earlier failBecause never describes a later errno.
    m_lastErrorDetail.clear();
    return false;
}

bool FolderItem::failBecause(int err, std::string detail) const
{
    m_lastError = err;
    m_lastErrorDetail = std::move(detail);
    return false;
}

} // namespace lv
