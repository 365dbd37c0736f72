// Restoring Mac metadata and Unix permissions on extracted items.

#include "zip/MacMetadataRestore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/FinderInfo.h"
#include "platform/ItemTexts.h"
#include "platform/MacMetadataStore.h"
#include "platform/PosixIo.h"
#include "platform/TextEncoding.h"
#include "zip/MacBinary.h"
#include "zip/ZipArchiveData.h"
#include "zip/ZipEntry.h"
#include "zip/ZipRecords.h"

namespace lv {

namespace {

// The Finder flags hasBeenInited (0x0100) and nameLocked (0x1000) describe one volume's state
// and are never carried over.
constexpr std::uint8_t RestoredHighFlags = 0xEE;

// Case is folded for ASCII A–Z only, so every other byte, including each byte of a multibyte UTF-8
// character, must match exactly. The size test runs first, so std::equal never reads past b.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
        std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// A Mac name as UTF-8. Names this system wrote are UTF-8 already; a Mac wrote them in the
// encoding of the name's script: with bit 7 set the script code is in the low 7 bits, without it
// the name is Roman. nullopt when there is no conversion for that script here.
std::optional<std::string> macNameAsUtf8(std::string_view name, int script)
{
    // Valid UTF-8 is kept whatever the script byte says, so a Roman name whose bytes are plain
    // ASCII is never converted.
    if (isValidUtf8(name))
        return std::string(name);
    // Script 0x81 selects script code 1. Any value without bit 7, such as the 0 passed for ZPIT
    // names, selects MacRoman.
    const auto encoding = TextEncoding::forMacScript((script & 0x80) ? (script & 0x7F) : int(TextEncoding::MacRoman));
    if (!encoding)
        return std::nullopt;
    try {
        return convertText(name, *encoding, TextEncoding::utf8());
    } catch (const RuntimeException&) {
        return std::nullopt;  // the system has no converter for it
    }
}

// Writes `info` unless it equals what the item has: an all-zero value on an item without Finder
// information stays none. Where the file system refuses it, the item goes without.
std::string storeFinderInfo(const FolderHandle& folder, const std::string& name, const FinderInfo& before,
                            const FinderInfo& info)
{
    MacMetadataStore::Failure failure;
    // The tests run in this order: an equal value is never written, a successful write needs
    // nothing more, and only a failed write's errno is checked for refusal. `failure` is read only
    // after writeFinderInfo has filled it.
    if (info == before || MacMetadataStore::writeFinderInfo({folder.descriptor(), name}, info, &failure) ||
        posix::refusesMetadata(failure.err))
        return {};
    return macrestore::failedMetadata(macrestore::FinderInformation, failure, name);
}

FinderInfo finderInfoOf(const FolderHandle& folder, const std::string& name, const FinderInfo* known)
{
    if (known)
        return *known;
    int ignored = 0;
    // A read that fails or finds nothing yields a default FinderInfo and its error is dropped, so
    // storeFinderInfo compares against that default.
    return MacMetadataStore::readFinderInfo({folder.descriptor(), name}, ignored).value_or(FinderInfo());
}

std::string reason(const char* what, int err)
{
    // For example, reason(what, ENOENT) yields `what`, then ": ", then the generic category's
    // message for ENOENT.
    return std::string(what) + ": " + std::generic_category().message(err);
}

} // namespace

namespace macrestore {

std::string failedDate(int err) { return reason("Restoring the modification date failed", err); }
std::string failedPermissions(int err) { return reason("Restoring the permissions failed", err); }

std::string failedMetadata(const char* what, const MacMetadataStore::Failure& failure, const std::string& name)
{
    const std::string failed = std::string("Restoring the ") + what + " failed: ";
    const std::string companion = inQuotes(MacMetadataStore::companionName(name));
    // Three cases: a failed attribute gives the plain system message; EEXIST at the companion
    // means a different file holds its name, which is left alone; any other companion error names
    // the companion and the error.
    if (!failure.atCompanion)
        return failed + std::generic_category().message(failure.err);
    if (failure.err == EEXIST)
        return failed + "it goes into " + companion +
            " on this file system, and another file has that name. Won't replace that.";
    return failed + "its AppleDouble companion " + companion +
        " could not be written: " + std::generic_category().message(failure.err);
}

std::string applyMacBinaryHeader(const FolderHandle& folder, std::string& name, const MemoryBlock& header,
                                 const std::string& entryName, bool& locked, const FinderInfo* known)
{
    namespace o = macbinary::offset;
    // Reset first, so every early return, including a missing item or a short header, reports the
    // file as not locked.
    locked = false;
    struct stat st;
    int err = 0;
    const FolderItem::Kind kind = folder.kindOf(name, st, err);
    // A header shorter than HeaderSize is ignored and no failure is reported.
    if (kind == FolderItem::Kind::Missing || header.size() < macbinary::HeaderSize)
        return {};
    // The copy is read big-endian without changing the byte order of the caller's block.
    MemoryBlock hdr = header;
    hdr.setLittleEndian(false);
    const bool isFolder = kind == FolderItem::Kind::Folder;

    // The creation date cannot be set here; 0 means the header has no date.
    if (const auto modified = fromMacDate(hdr.uint32Value(o::Modified)))
        if (const int dateErr = posix::unlessRefused(folder.setModificationDate(name, *modified)))
            return failedDate(dateErr);

    const FinderInfo before = finderInfoOf(folder, name, known);
    FinderInfo info = before;
    // Folders keep the type and creator they had; only files take the header's.
    if (!isFolder) {
        info.setType(hdr.stringValue(o::Type, 4));
        info.setCreator(hdr.stringValue(o::Creator, 4));
    }
    // Masking with 0xEE clears bits 0x0100 and 0x1000 of the word. For example, high byte 0xFF and
    // low byte 0x20 give 0xEE20.
    info.setFinderFlags(std::uint16_t(
        ((hdr.byteValue(o::FinderFlagsHigh) & RestoredHighFlags) << 8) | hdr.byteValue(o::FinderFlagsLow)));
    info.setScript(hdr.byteValue(o::Script));
    info.setExtendedFlags(hdr.byteValue(o::ExtendedFlags));
    // A date or Finder information failure returns before the rename, so `name` is unchanged and
    // `locked` stays false.
    if (std::string failure = storeFinderInfo(folder, name, before, info); !failure.empty())
        return failure;

    // Metadata is stored under the old name first. The rename then updates `name`, so a later
    // lockFile reaches the renamed item.
    adjustMacFilename(folder, name, hdr.pstringValue(o::NameLength), hdr.byteValue(o::Script), entryName);
    // Any nonzero Protected byte locks a file; folders are never marked locked.
    locked = !isFolder && hdr.byteValue(o::Protected) != 0;
    return {};
}

std::string applyTypeCreatorName(const FolderHandle& folder, std::string& name, std::string_view type,
                                 std::string_view creator, std::string_view macName, const std::string& entryName,
                                 const FinderInfo* known)
{
    struct stat st;
    int err = 0;
    // A missing item gives "" with nothing stored. Unlike the MacBinary path, no date, flags or
    // script are set here.
    if (folder.kindOf(name, st, err) == FolderItem::Kind::Missing)
        return {};
    const FinderInfo before = finderInfoOf(folder, name, known);
    FinderInfo info = before;
    info.setType(type);
    info.setCreator(creator);
    if (std::string failure = storeFinderInfo(folder, name, before, info); !failure.empty())
        return failure;
    if (!macName.empty())
        adjustMacFilename(folder, name, macName, 0, entryName);
    return {};
}

void adjustMacFilename(const FolderHandle& folder, std::string& name, std::string_view macName, int script,
                       const std::string& entryName)
{
    const std::optional<std::string> decoded = macNameAsUtf8(macName, script);
    // A name that cannot be converted leaves the item as it is.
    if (!decoded)
        return;
    std::string utf8 = *decoded;
    // The cleaned form comes from the converted name before "/" becomes ":", so it is compared
    // with the on-disk name while the rename target uses ":".
    const std::string cleaned = ZipArchiveData::cleanName(utf8);
    std::replace(utf8.begin(), utf8.end(), '/', ':');
    // The rename is skipped when the target is empty, differs only in ASCII case, is "." or "..",
    // or holds a NUL. It is also skipped when the item no longer bears the entry's name or when
    // the cleaned Mac name is not that name.
    if (utf8.empty() || equalsIgnoringCase(name, utf8) || !equalsIgnoringCase(name, cleaned) ||
        !equalsIgnoringCase(name, entryName) || utf8 == "." || utf8 == ".." ||
        utf8.find('\0') != std::string::npos)
        return;
    // `name` changes only when the move returns 0; on failure the item keeps its name.
    if (folder.moveWithCompanion(name, utf8) == 0)
        name = utf8;
}

std::string lockFile(const FolderHandle& folder, const std::string& name)
{
    struct stat st;
    int err = 0;
    // For a missing item, the reason uses the errno that kindOf reported.
    if (folder.kindOf(name, st, err) == FolderItem::Kind::Missing)
        return failedPermissions(err);
    // 07555 clears every write bit and keeps read, execute and the setuid, setgid and sticky bits:
    // 0644 becomes 0444 and 0755 becomes 0555. A refused chmod counts as success.
    if (const int chmodErr = posix::unlessRefused(folder.setPermissions(name, st.st_mode & 07555)))
        return failedPermissions(chmodErr);
    return {};
}

} // namespace macrestore

void ZipEntry::ApplyMacBinaryInformation(const FolderItem& f, const MemoryBlock& header)
{
    int err = 0;
    // An item without a parent is looked up in the current folder. If the folder cannot be opened,
    // nothing happens and nothing is reported.
    const FolderHandle folder = FolderHandle::open(f.parent().isNull() ? std::filesystem::path(".") : f.parent().path(), err, true);
    if (!folder.isOpen())
        return;
    std::string name = f.name();
    bool locked = false;
    // Both functions' reasons are discarded. The file is locked only when the header applied
    // without failure, marks it locked and lockFiles is set.
    if (macrestore::applyMacBinaryHeader(folder, name, header, Name(), locked).empty() && locked && lockFiles)
        macrestore::lockFile(folder, name);
}

bool ZipEntry::ApplyUnixPermissions(const FolderItem& f)
{
    const std::int32_t attrs = ExternalFileAttributes();
    // Only a negative value, with the top bit of the upper 16 bits set, is applied; otherwise
    // false is returned and nothing is changed.
    return attrs < 0 && ApplyUnixPermissions(f, attrs);
}

bool ZipEntry::ApplyUnixPermissions(const FolderItem& f, std::int32_t attrs)
{
    const std::optional<FolderItem> ref = d->makeFSRef(f);
    if (!ref)
        return false;
    // The upper 16 bits hold the Unix mode. Success needs z_permissionBits to yield bits and
    // updateUnixPermissions to return 0.
    const auto bits = z_permissionBits(std::uint32_t(ZipArchiveData::shiftRight16(attrs)), ref->isFolder());
    return bits && d->updateUnixPermissions(*ref, 0, std::int32_t(*bits)) == 0;
}

} // namespace lv
