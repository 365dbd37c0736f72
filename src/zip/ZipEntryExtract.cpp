// Extracting one entry to a file or folder on disk, and finding that destination below the
// folder the archive is extracted into.
//
// The archive may come from someone else, so nothing an entry says may reach outside the
// destination folder: a name that starts with "/" extracts below it like any other, names that
// climb above it, names with a NUL byte and file names that stand for a folder ("", ".", "a/..")
// get no destination; a symbolic link on the way or at the destination is never followed or
// written through; a FIFO, socket or device is never opened. A file's data are written to a new work
// file beside the destination and put in place only once they are complete, so a failed
// extraction never destroys a file that was there before: it removes only what it created.
//
// The item is made through a descriptor of its folder (mkdirat, openat, renameat2), and a file
// whose entry brings no Mac metadata gets its date and mode through its own descriptor before it
// is put in place: a few system calls per file. Its resource fork, Finder information, date and
// mode are given through the folder's descriptor too, so that they come back at any depth. A
// date, mode or Finder information that the file system refuses (network shares, FUSE mounts) is
// left out; any other failure to give one fails the extraction, as a write failure does. A file
// is made private (0600) the moment it is created, whatever mode the file system gives new files,
// and keeps that until its own mode is set: no one else can read its data while they are
// written, and where its mode is refused it stays private. A job's folder is made private the
// same way, and the job gives it its mode at its end; elsewhere a folder is made no more open
// than its entry's mode, so that a mode refused later never leaves it open to more people than
// the archive says.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/Exceptions.h"
#include "platform/FolderHandle.h"
#include "platform/ItemTexts.h"
#include "platform/MacMetadataStore.h"
#include "platform/PosixIo.h"
#include "platform/ProcessUmask.h"
#include "platform/Thread.h"
#include "platform/WorkFileNames.h"
#include "zip/DestinationTexts.h"
#include "zip/MacBinary.h"
#include "zip/MacMetadataRestore.h"
#include "zip/SeqStreams.h"
#include "zip/ZipEntry.h"
#include "zip/ZipRecords.h"

namespace lv {

namespace {

constexpr std::uint32_t MadeExecutable = 0511;
constexpr std::uint32_t PrivateFile = 0600;
constexpr int WorkFileAttempts = 16;
constexpr const char* FileCreationFailed = "Creating destination file failed";
constexpr const char* WriteFailed = "File write error (disk full?)";

bool isSelfOrEmpty(const std::string& component) { return component.empty() || component == "."; }

// The work file names of extractions outside a job.
WorkFileNames& sharedWorkNames()
{
    static WorkFileNames names(".lvextract-");
    return names;
}

} // namespace

bool ZipEntry::Extract(const FolderItem& dest) { return Extract(dest, true); }

bool ZipEntry::Extract(const FolderItem& dest, bool decodeMacBinary) { return Extract(dest, decodeMacBinary, true); }

bool ZipEntry::Extract(const FolderItem& dest, bool decodeMacBinary, bool makeExecutable)
{
    FolderItem extracted;
    return Extract(dest, decodeMacBinary, makeExecutable, extracted);
}

bool ZipEntry::Extract(const FolderItem& dest, bool decodeMacBinary, bool makeExecutable, FolderItem& extracted)
{
    extracted = FolderItem();
    if (dest.isNull()) {
        errmsg = "No destination given";
        return false;
    }
    // The caller's folder, reached as the caller names it.
    const FolderItem parent = dest.parent();
    int err = 0;
    const FolderHandle folder = FolderHandle::open(parent.isNull() ? std::filesystem::path(".") : parent.path(), err, true);
    if (!folder.isOpen()) {
        errmsg = std::string(isFolder ? "Folder creation failed" : FileCreationFailed) + ": " + reasonOf(err);
        return false;
    }
    const std::string name = dest.name();
    bool created = false;
    std::string finalName;
    if (!z_extractAt({folder, name, decodeMacBinary, makeExecutable, nullptr, sharedWorkNames(), nullptr}, finalName,
                     created))
        return false;
    extracted = finalName == name ? dest : dest.parent().child(finalName);
    return true;
}

// One extraction of an entry to the item `name` in an open folder: the folder made or checked,
// or the file's data written (to a work file put in place once complete), then what the archive
// knows about the item.
class ZipEntry::Extraction {
public:
    Extraction(ZipEntry& entry, const ExtractRequest& request)
        : e(entry), r(request), folder(request.folder), name(request.name)
    {
    }

    bool run(std::string& extractedName, bool& created)
    {
        int err = 0;
        if (!r.placeIsNew)
            kind = folder.kindOf(name, st, err);
        bool finished = false;
        if (!(e.isFolder ? folderEntry(finished) : fileEntry(finished)))
            return false;
        if (!finished && !restore())
            return false;
        // A new file's descriptor stays open to here: what it was written through is what was
        // made, whatever has its name by now.
        if (data) {
            if (r.madeFile && made) {
                if (::fstat(data.get(), &r.madeFile->made) != 0)
                    r.madeFile->made.st_ino = 0;
                r.madeFile->asLeft = direct && item == name;
            }
            if (data.close() != 0)
                return failed(WriteFailed);
        }
        if (made)
            made->keep();
        created = made.has_value();
        extractedName = item;
        return true;
    }

private:
    // Removes the work file (and the folder made for a folder entry, or the file put in place)
    // unless the extraction got to its end. It goes through the folder's descriptor: the folder
    // may have been renamed, or its path taken by a link, since the job opened it.
    class CreatedItem {
    public:
        CreatedItem(const FolderHandle& folder, std::string name, bool isFolder)
            : m_folder(&folder), m_name(std::move(name)), m_isFolder(isFolder) {}
        ~CreatedItem()
        {
            if (m_folder && m_folder->remove(m_name, m_isFolder) == 0)
                MacMetadataStore::removeAll({m_folder->descriptor(), m_name});
        }
        CreatedItem(const CreatedItem&) = delete;
        CreatedItem& operator=(const CreatedItem&) = delete;
        void keep() { m_folder = nullptr; }
        void renamed(std::string name) { m_name = std::move(name); }

    private:
        const FolderHandle* m_folder;
        std::string m_name;
        bool m_isFolder;
    };

    bool failed(std::string reason)
    {
        e.errmsg = std::move(reason);
        return false;
    }

    // Something found at the item's place, in a folder of the caller's own, that the caller did
    // not make there (`err`, when the folder was being made: EEXIST or ENOTEMPTY).
    bool isSomeoneElses(int err = EEXIST) const
    {
        return r.callersFolder && (err == EEXIST || err == ENOTEMPTY) && !(r.madeHere && kind != FolderItem::Kind::Missing);
    }

    bool unzip(SeqDataOutputStream* dataOut, SeqDataOutputStream* rsrcOut, bool folderRead)
    {
        return r.reader ? e.z_unzip(*r.reader, dataOut, rsrcOut, r.decodeMacBinary, folderRead, mbHdr)
                        : e.z_unzip(dataOut, rsrcOut, r.decodeMacBinary, folderRead, mbHdr);
    }

    // The folder made (or found), its Mac metadata read; `finished` when there is nothing more
    // to give it.
    bool folderEntry(bool& finished)
    {
        int err = 0;
        if (kind == FolderItem::Kind::Missing) {
            const int madeErr = makeFolder();
            if (madeErr == 0)
                made.emplace(folder, name, true);
            else if (isSomeoneElses(madeErr))
                return failed(destinationtext::notTheExtractions(name));
            // Made meanwhile as the folder of another entry is as good.
            else if (madeErr != EEXIST || folder.kindOf(name, st, err) != FolderItem::Kind::Folder)
                return failed(destinationtext::creationFailed("Folder creation failed", madeErr, folder, name));
        } else if (isSomeoneElses()) {
            return failed(destinationtext::notTheExtractions(name));
        } else if (kind != FolderItem::Kind::Folder) {
            return failed("Archive entry is a folder but a file exists at the destination already. Won't replace that.");
        } else if (!folder.isWritable(name, st)) {
            return failed("Destination file is write protected");
        }
        RsrcForkWriter rsrcOut(MacMetadataStore::InFolder{folder.descriptor(), name});
        if (!unzip(nullptr, r.decodeMacBinary ? &rsrcOut : nullptr, true))
            return forkFailed(rsrcOut);
        if (mbHdr || e.z_bringsMacMetadata())
            return true;
        finished = true;
        // A folder made here gets its date from the caller, once everything is in it.
        if (made && r.madeFolder && r.madeFolder->handle.isOpen() && r.madeFolder->dateLater) {
            r.madeFolder->dateLeft = true;
            return true;
        }
        if (const auto date = e.Time())
            if (const int dateErr = posix::unlessRefused(folder.setModificationDate(name, *date)))
                return failed(macrestore::failedDate(dateErr));
        return true;
    }

    // The folder of a folder entry, made private (a job gives it its mode at its end) or no more
    // open than its entry's mode; 0 or the errno.
    int makeFolder()
    {
        if (!r.privateFolders)
            return folder.makeFolder(name, e.z_folderCreationMode());
        int err = 0;
        struct stat made {};
        FolderHandle handle = r.privateParent ? folder.makeFolderInPrivate(name, err, made, false)
                                              : folder.makePrivateFolder(name, err, made, false);
        if (handle.isOpen() && r.madeFolder) {
            r.madeFolder->handle = std::move(handle);
            r.madeFolder->made = made;
        }
        return err;
    }

    // What stands at the destination allows a file there.
    bool fileFits()
    {
        // The companion that holds another item's Mac metadata here is no file of its own.
        if (kind == FolderItem::Kind::File && name.size() > 2 && name.starts_with("._") &&
            MacMetadataStore::hasCompanion({folder.descriptor(), name.substr(2)}))
            return failed(destinationtext::companionOfAnother(name));
        if (kind != FolderItem::Kind::Missing && isSomeoneElses())
            return failed(destinationtext::notTheExtractions(name));
        if (r.refuseExisting && kind != FolderItem::Kind::Missing && kind != FolderItem::Kind::Folder)
            return failed(r.refuseExisting);
        if (kind == FolderItem::Kind::Folder)
            return failed("Archive entry is a file but a folder exists at the destination already. Won't replace that.");
        if (kind == FolderItem::Kind::Other)
            return failed("Archive entry is a file but a special file exists at the destination already. Won't replace "
                          "that.");
        if (kind == FolderItem::Kind::File && !folder.isWritable(name, st))
            return failed("Destination file is write protected");
        return true;
    }

    // A new file for the data: the item itself in a private folder where nothing is there yet,
    // else a work file beside it.
    bool createData()
    {
        int err = 0;
        direct = r.privateFolder && kind == FolderItem::Kind::Missing;
        if (direct) {
            work = name;
            data = folder.createFile(work, PrivateFile, err);
        }
        for (int attempt = 0; !direct && attempt < WorkFileAttempts && !data; ++attempt) {
            work = r.workNames.next();
            data = folder.createFile(work, PrivateFile, err);
            if (!data && err != EEXIST)
                break;
        }
        // Taken where the caller made nothing: what is there says why.
        if (!data && direct && err == EEXIST && r.placeIsNew && !looked) {
            looked = true;
            int lookErr = 0;
            kind = folder.kindOf(name, st, lookErr);
            if (kind != FolderItem::Kind::Missing)
                return fileFits() && createData();
        }
        if (!data && direct && isSomeoneElses(err))
            return failed(destinationtext::notTheExtractions(name));
        return data ? true : failed(destinationtext::creationFailed(FileCreationFailed, err, folder, name));
    }

    // The new file private, whatever mode the file system gave it (a mount may make new files
    // open to everyone), until its own mode is set.
    bool keepPrivate()
    {
        using Kept = ExtractRequest::NewFileModes;
        if (auto* modes = r.newFileModes) {
            if (modes->kept == Kept::Yes)
                return true;
            struct stat made {};
            if (modes->kept == Kept::Unknown && ::fstat(data.get(), &made) == 0) {
                Kept::Kept expected = Kept::Unknown;
                modes->kept.compare_exchange_strong(expected, (made.st_mode & 077) == 0 ? Kept::Yes : Kept::No);
                if ((made.st_mode & 077) == 0)
                    return true;
            }
        }
        if (::fchmod(data.get(), PrivateFile) == 0)
            return true;
        const int err = posix::unlessRefused(errno);
        return err == 0 || failed(destinationtext::creationFailed(FileCreationFailed, err, folder, name));
    }

    // The unpacking failed; where the resource fork could not be stored, the reason is the store's.
    bool forkFailed(const RsrcForkWriter& rsrcOut)
    {
        if (const auto& failure = rsrcOut.storeFailure())
            return failed(macrestore::failedMetadata(macrestore::ResourceFork, *failure, name));
        return false;
    }

    // The file's data written and put in place; `finished` when it needs no Mac metadata (its
    // date and mode went on through its descriptor).
    bool fileEntry(bool& finished)
    {
        if (!fileFits() || !createData())
            return false;
        CreatedItem workFile(folder, work, false);
        if (!keepPrivate())
            return false;
        {
            DescriptorWriter dataOut(data.get());
            RsrcForkWriter rsrcOut(MacMetadataStore::InFolder{folder.descriptor(), work, data.get()});
            if (!unzip(&dataOut, r.decodeMacBinary ? &rsrcOut : nullptr, false))
                return forkFailed(rsrcOut);
        }
        const bool quick = !mbHdr && !e.z_bringsMacMetadata();
        // Without Mac metadata to add, date and mode go on now, through the descriptor.
        if (quick)
            if (const int modeErr = e.z_setDateAndMode(data.get(), r.makeExecutable, r.usualFileMode))
                return failed(macrestore::failedPermissions(modeErr));
        // A file there is replaced only by data known to be complete.
        if (kind != FolderItem::Kind::Missing && data.close() != 0)
            return failed(WriteFailed);
        if (!putInPlace())
            return false;
        workFile.keep();
        // A file that was there is replaced already; a new one goes again if what follows fails.
        if (kind == FolderItem::Kind::Missing)
            made.emplace(folder, name, false);
        finished = quick;
        return true;
    }

    // The work file renamed to the item's name. A link at the destination is replaced itself,
    // never what it points to. Only a header brings a resource fork, which may live in a
    // companion that moves along.
    bool putInPlace()
    {
        int err = 0;
        if (kind == FolderItem::Kind::Missing && !direct)
            err = mbHdr ? folder.moveWithCompanion(work, name) : folder.moveNoReplace(work, name);
        else if (kind != FolderItem::Kind::Missing)
            err = folder.replaceWithCompanion(work, name);
        if (err == 0)
            return true;
        if (kind == FolderItem::Kind::Alias)
            return failed("Destination exists as an alias file that can't be deleted");
        // The companion's name may be another file's, from the same archive or from before.
        struct stat companion {};
        int ignored = 0;
        if (err == EEXIST && mbHdr &&
            folder.kindOf(MacMetadataStore::companionName(name), companion, ignored) != FolderItem::Kind::Missing &&
            (kind != FolderItem::Kind::Missing || folder.kindOf(name, companion, ignored) == FolderItem::Kind::Missing))
            return failed(macrestore::failedMetadata(macrestore::ResourceFork, {EEXIST, true}, name));
        if (kind == FolderItem::Kind::Missing && isSomeoneElses(err))
            return failed(destinationtext::notTheExtractions(name));
        return failed(destinationtext::creationFailed(FileCreationFailed, err, folder, name));
    }

    // What the archive knows about the item, given through its folder. The data are in place,
    // but an item without what the archive recorded of it is no faithful copy.
    bool restore()
    {
        if (const auto date = e.Time())
            if (const int dateErr = posix::unlessRefused(folder.setModificationDate(item, *date)))
                return failed(macrestore::failedDate(dateErr));
        bool locked = false;
        if (std::string failure = macMetadata(locked); !failure.empty())
            return failed(std::move(failure));
        // A folder's mode waits for its contents (FolderMode): applied now, a read-only mode would
        // stop the entries that go into it.
        if (!e.isFolder && !fileMode())
            return false;
        if (locked && e.lockFiles)
            if (std::string failure = macrestore::lockFile(folder, item); !failure.empty())
                return failed(std::move(failure));
        return true;
    }

    // The Mac metadata from the first source that has some; "" or the failure. `item` follows a
    // Mac name given back.
    std::string macMetadata(bool& locked)
    {
        // What was made or replaced here has no Finder information yet.
        const FinderInfo none;
        const FinderInfo* before = made || !e.isFolder ? &none : nullptr;
        std::string type, creator, macName;
        std::string failure;
        if (mbHdr)
            failure = macrestore::applyMacBinaryHeader(folder, item, *mbHdr, e.Name(), locked, before);
        else if (e.extra && e.extra->GetTypeCreatorName(type, creator, macName))
            failure = macrestore::applyTypeCreatorName(folder, item, type, creator, macName, e.Name(), before);
        else if (e.z_icMapFilename(item, type, creator))
            failure = macrestore::applyTypeCreatorName(folder, item, type, creator, {}, e.Name(), before);
        if (made)
            made->renamed(item);
        return failure;
    }

    // The file's own mode, and its companion's (z_fileMode).
    bool fileMode()
    {
        const std::uint32_t bits = e.z_fileMode(r.makeExecutable, r.usualFileMode);
        int err = posix::unlessRefused(folder.setPermissions(item, bits));
        if (!err)
            err = posix::unlessRefused(MacMetadataStore::setCompanionPermissions({folder.descriptor(), item}, bits));
        return err == 0 || failed(macrestore::failedPermissions(err));
    }

    ZipEntry& e;
    const ExtractRequest& r;
    const FolderHandle& folder;
    const std::string& name;
    std::string item = name;          // its name once in place (a Mac name given back)
    struct stat st {};
    FolderItem::Kind kind = FolderItem::Kind::Missing;  // what was at the destination
    std::optional<MemoryBlock> mbHdr;
    FileDescriptor data;              // a new file's data, open until it is complete
    std::string work;                 // its work file's name
    bool direct = false;              // written under its own name, no work file
    bool looked = false;              // what took a new place was looked at
    std::optional<CreatedItem> made;  // the item this extraction made, until it is complete
};

bool ZipEntry::z_extractAt(const ExtractRequest& request, std::string& extractedName, bool& created)
{
    extractedName.clear();
    created = false;
    try {
        return Extraction(*this, request).run(extractedName, created);
    } catch (const std::exception&) {
        errmsg = "Internal error (exception)";
        return false;
    }
}

bool ZipEntry::z_bringsMacMetadata() const
{
    std::string type, creator, macName;
    if (extra && extra->GetTypeCreatorName(type, creator, macName)) {
        FinderInfo info;
        info.setType(type);
        info.setCreator(creator);
        return !macName.empty() || !info.isZero();
    }
    return z_icMapFilename(Name(), type, creator);
}

bool ZipEntry::z_mayBringMacMetadata(bool decodeMacBinary) const
{
    if (z_bringsMacMetadata())
        return true;
    if (!decodeMacBinary)
        return false;
    // As z_unzip tells a MacBinary stream: a file of this library's own (a short ZPIT field) never is one.
    return appleDoubleEntry != nullptr ||
        (!thisIsTheAppleDoubleEntry && std::uint32_t(Size()) >= macbinary::HeaderSize && !(extra && extra->HasZpitShortForm()));
}

int ZipEntry::z_setDateAndMode(int fd, bool makeExecutable, std::optional<std::uint32_t> usualMode) const
{
    if (const auto date = Time()) {
        const auto times = posix::modificationTimes(*date);
        if (::futimens(fd, times.data()) != 0 && !posix::refusesMetadata(errno))
            return errno;
    }
    if (::fchmod(fd, mode_t(z_fileMode(makeExecutable, usualMode))) != 0)
        return posix::unlessRefused(errno);
    return 0;
}

std::uint32_t ZipEntry::z_fileMode(bool makeExecutable, std::optional<std::uint32_t> usualMode) const
{
    const std::int32_t attrs = ExternalFileAttributes();
    const auto mode = std::uint32_t(ZipArchiveData::shiftRight16(attrs));
    const bool unixMode = attrs < 0 && carriesUnixMode();
    if (const auto bits = unixMode ? z_permissionBits(mode, false) : std::nullopt)
        return *bits;
    if (const auto bits = z_untypedPermissionBits())
        return *bits;
    // Where the archive says nothing of use, as a new file gets it here.
    const std::uint32_t usual = usualMode ? *usualMode : 0666 & ~std::uint32_t(processUmask());
    return !unixMode && makeExecutable && !IsTextFile() ? usual | MadeExecutable : usual;
}

std::uint32_t ZipEntry::z_folderCreationMode() const
{
    // The owner must be able to fill it; its final mode comes once it is full.
    const auto bits = FolderMode();
    return bits ? *bits | S_IRWXU : 0777;
}

std::optional<std::uint32_t> ZipEntry::z_permissionBits(std::uint32_t mode, bool forFolder)
{
    // A mode applies only to what it describes: a directory mode to a folder, a regular file's
    // (or one without a type) to a file. The permissions of a link, a device or a FIFO say
    // nothing about the file made for it; set-id bits from an archive are never applied. A
    // folder keeps its sticky bit: without it, anyone who may write to the folder may delete or
    // rename what others put there.
    const std::uint32_t type = mode & zip::UnixTypeMask;
    if (forFolder ? type != zip::UnixDirectory : (type != 0 && type != zip::UnixRegularFile))
        return std::nullopt;
    return mode & (forFolder ? 01777u : 0777u);
}

std::optional<std::uint32_t> ZipEntry::FolderMode() const
{
    if (!isFolder)
        return std::nullopt;
    if (const auto bits = carriesUnixMode()
            ? z_permissionBits(std::uint32_t(ZipArchiveData::shiftRight16(ExternalFileAttributes())), true)
            : std::nullopt)
        return bits;
    // Bits without a type are those of a file, as Python's zipfile writes them (0600 for any
    // entry): a folder is searchable wherever it is readable, or its owner could not open it.
    const auto bits = z_untypedPermissionBits();
    const auto sticky = std::uint32_t(ZipArchiveData::shiftRight16(ExternalFileAttributes())) & S_ISVTX;
    return bits ? std::optional(*bits | (*bits & 0444) >> 2 | sticky) : std::nullopt;
}

std::optional<std::uint32_t> ZipEntry::z_untypedPermissionBits() const
{
    // Permission bits without a file type, as Python's zipfile writes them, are as much the
    // item's mode as with one.
    const auto mode = std::uint32_t(ZipArchiveData::shiftRight16(ExternalFileAttributes()));
    if (OSMadeBy() == zip::HostUnix && (mode & zip::UnixTypeMask) == 0 && (mode & 0777) != 0)
        return mode & 0777;
    return std::nullopt;
}

bool ZipEntry::carriesUnixMode() const
{
    const std::int32_t host = OSMadeBy();
    return host == zip::HostMSDOS || host == zip::HostUnix || host == zip::HostMacintosh;
}

FolderItem ZipEntry::MakeDestination(const FolderItem& base, bool followAliases)
{
    return MakeDestination(base, followAliases, nullptr);
}

FolderItem ZipEntry::MakeDestination(const FolderItem& base, bool followAliases, std::vector<FolderItem>* created)
{
    // Names with a NUL byte have no destination. A leading "/" gives an empty first component,
    // which stays in the destination folder; the entry "/" stands for that folder itself.
    if (base.isNull() || zipEncName.find('\0') != std::string::npos)
        return {};
    // Each component as the step sees it, after the encoding round trip. A name whose ".."
    // would climb above the destination folder is refused before anything is created for it.
    const std::vector<std::string> path = pathComponents();
    std::vector<std::string> names;
    names.reserve(path.size());
    std::int64_t depth = 0;
    for (const std::string& component : path) {
        names.push_back(d->decodeFromZip(d->encodeForZip(component)));
        if (names.back() == "..") {
            if (--depth < 0)
                return {};
        } else if (!isSelfOrEmpty(names.back())) {
            ++depth;
        }
    }
    FolderItem f = base;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (names[i] == "..")
            f = f.parent();
        else if (!isSelfOrEmpty(names[i]))
            f = z_destinationChild(f, path[i], followAliases, created);
        if (f.isNull())
            return {};
        Thread::yieldPoint();
    }
    return f;
}

std::optional<std::vector<std::string>> ZipEntry::DestinationComponents() const
{
    std::string refusal;
    return z_destinationComponents(refusal);
}

std::string ZipEntry::DestinationRefusal() const
{
    std::string refusal;
    z_destinationComponents(refusal);
    return refusal;
}

std::optional<std::vector<std::string>> ZipEntry::z_destinationComponents(std::string& refusal) const
{
    if (zipEncName.find('\0') != std::string::npos) {
        refusal = destinationtext::nulByte();
        return std::nullopt;
    }
    std::vector<std::string> components;
    std::string last;
    for (const std::string& component : pathComponents()) {
        last = d->decodeFromZip(d->encodeForZip(component));
        if (last == "..") {
            if (components.empty()) {
                refusal = destinationtext::climbsOut();
                return std::nullopt;
            }
            components.pop_back();
        } else if (!isSelfOrEmpty(last)) {
            if (last.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
                refusal = last.find('\0') != std::string::npos ? destinationtext::nulByte() : destinationtext::slashInName();
                return std::nullopt;
            }
            components.push_back(last);
        }
    }
    // A file needs a name of its own: one that ends in "", "." or ".." stands for a folder.
    if (!isFolder && (isSelfOrEmpty(last) || last == "..")) {
        refusal = destinationtext::standsForFolder(components);
        return std::nullopt;
    }
    return components;
}

FolderItem ZipEntry::MakeDestinationChild(const FolderItem& parent, const std::string& name, bool followAliases)
{
    return z_destinationChild(parent, name, followAliases, nullptr);
}

FolderItem ZipEntry::z_destinationChild(
    const FolderItem& parent, const std::string& name, bool followAliases, std::vector<FolderItem>* created)
{
    try {
        const std::string n = d->decodeFromZip(d->encodeForZip(name));
        if (parent.isNull())
            return {};
        if (n == "..")
            return parent.parent();
        if (isSelfOrEmpty(n))
            return parent;
        if (n.find('\0') != std::string::npos)
            return {};
        // Only a real folder is entered: a link on the way is never followed, and a file or
        // special file there ends the walk.
        switch (parent.kind()) {
        case FolderItem::Kind::Missing: {
            FolderItem folder = parent;
            if (folder.createAsFolder()) {
                if (created)
                    created->push_back(parent);
            } else if (!parent.isFolder()) {
                return {};
            }
            break;
        }
        case FolderItem::Kind::Folder:
            break;
        default:
            return {};
        }
        FolderItem child = parent.child(n);
        if (followAliases && child.isAlias())
            if (auto target = child.resolveAlias())
                return *target;
        return child;
    } catch (const std::exception&) {
        return {};
    }
}

void ZipEntry::z_setAppleDoubleEntry(std::shared_ptr<ZipEntry> companion)
{
    appleDoubleEntry = std::move(companion);
    appleDoubleEntry->thisIsTheAppleDoubleEntry = true;
}

} // namespace lv
