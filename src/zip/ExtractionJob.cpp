#include "zip/ExtractionJob.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/DiskSpace.h"
#include "platform/ItemTexts.h"
#include "platform/LeftoverRecords.h"
#include "platform/MacMetadataStore.h"
#include "platform/PosixIo.h"
#include "platform/ProcessUmask.h"
#include "platform/WorkerPool.h"
#include "zip/DestinationTexts.h"
#include "zip/MacMetadataRestore.h"
#include "zip/ZipArchive.h"
#include "zip/ZipEntry.h"

namespace lv {

namespace {

std::function<void(const std::string&)> g_claimedHook;

// The user's item, as a failure names it, and what became of it once the job removed all of it.
constexpr const char* ExtractedFolderText = "the folder the files were extracted into";
constexpr const char* RemovedText = "The extracted files were removed again.";
constexpr int MaxNumberedFolders = 10000;
constexpr std::uint64_t Block = 4096;
// Folders held open at once: those on the way of the entries at hand. A deep or wide tree has
// the others opened again when it needs them, and never holds a descriptor per level.
constexpr std::size_t MaxOpenFolders = 64;
// The look at what the job made takes a thread for every so many folders, up to as many as the
// extraction takes.
constexpr std::size_t FoldersPerThread = 8;
constexpr std::size_t MaxLookThreads = 16;

// The message for an entry that failed, by its path in the archive.
std::string entryFailed(const std::string& path, const std::string& reason)
{
    return "Extraction of " + inQuotes(path) + " failed: " + reason;
}

std::uint64_t inBlocks(std::uint64_t bytes) { return (bytes + Block - 1) / Block * Block; }

// No folder could be given `folder`'s name or a numbered one.
ItemFailure noFreeName(const FolderItem& folder)
{
    return {"There is no free name for the folder " + quotedPath(folder) + ".", {}, ChooseAnotherDestinationText};
}

// The n-th of `name`, `name2`, `name3`, ...
std::string numberedName(const std::string& name, int n) { return n == 1 ? name : name + std::to_string(n); }

// A file's change time in nanoseconds: the system sets it at every change, and nothing else can.
std::int64_t changeTime(const struct stat& st)
{
    return std::int64_t(st.st_ctim.tv_sec) * 1000000000 + std::int64_t(st.st_ctim.tv_nsec);
}

// Records that the job made the item at `place`, as `st` shows it after the job's last change to
// it; nullptr when that could not be told (then no item matches it).
void noteMade(ExtractedPlaces::Place& place, bool isFolder, const struct stat* st)
{
    place.created = true;
    place.isFolder = isFolder;
    place.device = st ? std::uint64_t(st->st_dev) : 0;
    place.inode = st ? std::uint64_t(st->st_ino) : 0;
    if (st && !isFolder) {
        place.size = std::uint64_t(st->st_size);
        place.modified = std::int64_t(st->st_mtim.tv_sec);
        place.modifiedNanoseconds = std::uint32_t(st->st_mtim.tv_nsec);
        place.changed = changeTime(*st);
    }
}

// The item of kind `kind` described by `st` is the one the job made at `place`, as it left it. A
// folder's dates change with what goes into it; a file's size, dates and change time are the
// job's last word, and tell it from the same file written over and from another file that got
// the freed inode number.
bool isMade(const ExtractedPlaces::Place& place, FolderItem::Kind kind, const struct stat& st)
{
    if (kind != (place.isFolder ? FolderItem::Kind::Folder : FolderItem::Kind::File) ||
        std::uint64_t(st.st_dev) != place.device || std::uint64_t(st.st_ino) != place.inode)
        return false;
    return place.isFolder ||
        (std::uint64_t(st.st_size) == place.size && std::int64_t(st.st_mtim.tv_sec) == place.modified &&
         std::uint32_t(st.st_mtim.tv_nsec) == place.modifiedNanoseconds && changeTime(st) == place.changed);
}

} // namespace

ExtractionJob::ExtractionJob(FolderItem root, bool decodeMacBinary)
    : m_root(std::move(root)), m_decodeMacBinary(decodeMacBinary), m_usualFolderMode(0777 & ~processUmask()),
      m_usualFileMode(m_usualFolderMode & 0666), m_open(MaxOpenFolders)
{
}

std::unique_ptr<ExtractionJob> ExtractionJob::claimFolder(const FolderItem& parent, const std::string& name,
                                                          std::string& error)
{
    for (int n = 1; n <= MaxNumberedFolders; ++n) {
        FolderItem candidate = parent.child(numberedName(name, n));
        // Made by this call or not ours: mkdir decides atomically, also against another job.
        if (candidate.createAsFolder()) {
            auto job = std::make_unique<ExtractionJob>(candidate);
            job->m_ownsRoot = true;
            return job;
        }
        if (candidate.lastErrorCode() != EEXIST) {
            error = ItemFailure{"The folder " + quotedPath(candidate) + " could not be made: " + candidate.lastErrorText() + ".",
                                {}, ChooseAnotherDestinationText}
                        .text();
            return nullptr;
        }
    }
    error = noFreeName(parent.child(name)).text();
    return nullptr;
}

std::unique_ptr<ExtractionJob> ExtractionJob::claimStagingFolder(const FolderItem& parent, const std::string& name,
                                                                 std::string& error, const LeftoverRecords* records)
{
    int err = 0;
    auto folder = std::make_shared<const FolderHandle>(FolderHandle::open(parent.path(), err, true));
    if (!folder->isOpen()) {
        error = ItemFailure{"The folder " + quotedPath(parent) + " could not be opened: " + reasonOf(err) + ".", {},
                            ChooseAnotherDestinationText}
                    .text();
        return nullptr;
    }
    // Whether the file system refuses removals (as a share may: bindfs --delete-deny), told by
    // the removal of the first folder claimed. Where it does, no mark goes into the folder: it
    // could never leave it again, and would be published with the extracted files.
    std::optional<bool> refusesRemovals;
    const auto unrecordedText = [&](int err) {
        return ItemFailure{"Nothing could be extracted into " + quotedPath(parent) +
                               ": Lockvane could not record its hidden folder there for removal after a crash "
                               "(the record in " + quotedPath(records->folder()) + ": " + reasonOf(err) + ").",
                           {},
                           isDiskFull(err) ? freeSpaceText("decrypt the file again", false) : ""}
            .text();
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A name no other item has: the record of the folder knows it by that.
        const std::string stagingName = LeftoverRecords::hiddenName(WorkPrefix);
        // Recorded before it exists, so that a kill right after it is made leaves no folder for
        // good; that record stands in only until the folder's own is written, whatever comes.
        LeftoverRecord toMake;
        if (records && !(toMake = records->recordToMake(*folder, stagingName, err))) {
            error = unrecordedText(err);
            return nullptr;
        }
        const std::unique_ptr<LeftoverRecord, void (*)(LeftoverRecord*)> dropToMake(&toMake,
                                                                                  [](LeftoverRecord* r) { r->drop(); });
        // Private until published: nothing in it can be opened by anyone else meanwhile. A file
        // system that can't hold modes shows the published result as open as the folder now.
        struct stat made {};
        FolderHandle::Claim claim = FolderHandle::Claim::Failed;
        FolderHandle staged = folder->claimPrivateFolder(stagingName, claim, err, made);
        switch (claim) {
        case FolderHandle::Claim::Made:
            break;
        case FolderHandle::Claim::NameTaken:
            continue;
        case FolderHandle::Claim::NotOurs:
            error = ItemFailure{"Nothing was extracted: another user's item was found in " + quotedPath(parent) +
                                    " where Lockvane had just made the hidden folder for the extracted files.",
                                "That item, " + quotedPath(parent.child(stagingName)) + ", was left as it is.",
                                ChooseAnotherDestinationText}
                        .text();
            return nullptr;
        case FolderHandle::Claim::ItemPutIn:
            error = ItemFailure{"Someone else put an item into the hidden folder made in " + quotedPath(parent) +
                                    " for the extracted files before it could be closed to others. Nothing was extracted "
                                    "into it.",
                                {}, ChooseAnotherDestinationText}
                        .text();
            return nullptr;
        case FolderHandle::Claim::NotPrivate:
            error = ItemFailure{"Nothing was extracted: the folder " + quotedPath(parent) +
                                    " does not let you make a private folder in it (one made there shows another owner "
                                    "and can't be opened).",
                                {}, ChooseAnotherDestinationText}
                        .text();
            return nullptr;
        case FolderHandle::Claim::Failed:
            error = ItemFailure{"No folder for the extracted files could be made in " + quotedPath(parent) + ": " +
                                    reasonOf(err) + ".",
                                {}, ChooseAnotherDestinationText}
                        .text();
            return nullptr;
        }
        // A folder taken from its name, or out of sight, is what failed, not the destination.
        const auto takenText = [&](NameHolds holds) {
            return holds == NameHolds::No
                ? ItemFailure{"Nothing was extracted: the hidden folder Lockvane had just made in " + quotedPath(parent) +
                                  " for the extracted files was removed or replaced.",
                              {}, ChooseAnotherDestinationText}
                      .text()
                : ItemFailure{"Nothing was extracted: the folder " + quotedPath(parent) +
                                  " could no longer be looked into after Lockvane made its hidden folder there.",
                              ItemFailure::nowAt("that empty folder", pathOfHeld(staged.descriptor())),
                              ChooseAnotherDestinationText}
                      .text();
        };
        if (records && !refusesRemovals) {
            // Still empty and ours, held: by its name only while that holds it.
            const NameHolds holds = nameHolds(folder->descriptor(), stagingName, made);
            if (holds != NameHolds::Yes) {
                error = takenText(holds);
                return nullptr;
            }
            const int removed = folder->remove(stagingName, true);
            if (removed == 0) {
                refusesRemovals = false;
                continue;
            }
            if (removed != EPERM && removed != EACCES) {
                error = ItemFailure{"Nothing was extracted: the empty hidden folder Lockvane had just made in " +
                                        quotedPath(parent) + " could not be removed again: " + reasonOf(removed) + ".",
                                    ItemFailure::nowAt("that empty folder", pathOfHeld(staged.descriptor())),
                                    ChooseAnotherDestinationText}
                            .text();
                return nullptr;
            }
            refusesRemovals = true;
        }
        if (g_claimedHook)
            g_claimedHook(stagingName);
        LeftoverRecord record;
        bool markFailed = false;
        if (records && !(record = records->record(*folder, stagingName, staged.descriptor(), {}, err, !*refusesRemovals,
                                                  &markFailed))) {
            const NameHolds holds = nameHolds(folder->descriptor(), stagingName, made);
            if (holds == NameHolds::Yes)
                folder->remove(stagingName, true);
            if (holds != NameHolds::Yes)
                error = takenText(holds);
            else if (markFailed)
                // The mark is written on the destination's disk, not the records'.
                error = ItemFailure{"Nothing was extracted: Lockvane could not write its work file into the hidden "
                                    "folder it made in " + quotedPath(parent) + ": " + reasonOf(err) + ".",
                                    {},
                                    isDiskFull(err) ? freeSpaceText("decrypt the file again", true)
                                                    : ChooseAnotherDestinationText}
                            .text();
            else
                error = unrecordedText(err);
            return nullptr;
        }
        auto job = std::make_unique<ExtractionJob>(parent.child(stagingName));
        job->m_record = std::move(record);
        job->m_ownsRoot = true;
        job->m_publishName = name;
        job->m_stagingParent = folder;
        job->m_stagingWrites = FileDescriptor(::openat(staged.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        job->m_stagingRoot = std::make_shared<const FolderHandle>(std::move(staged));
        return job;
    }
    error = ItemFailure{"There is no free name for a folder in " + quotedPath(parent) + ".", {},
                        ChooseAnotherDestinationText}
                .text();
    return nullptr;
}

void ExtractionJob::setClaimedHookForTesting(std::function<void(const std::string&)> hook)
{
    g_claimedHook = std::move(hook);
}

bool ExtractionJob::publish(std::string& error)
{
    closeFolders();
    if (!m_stagingParent || !m_stagingRoot) {
        error = NoStagingFolderText;
        return false;
    }
    ItemFailure failure;
    if (publishRoot(failure))
        return true;
    // Not published: what was extracted goes now, so that the message says what became of it. A
    // folder the user was given (another item took its name right after) stays.
    if (m_stagingRoot)
        failure.where = removeCreatedSaying();
    error = failure.text();
    return false;
}

std::string ExtractionJob::removeCreatedSaying()
{
    if (const FolderPtr root = m_stagingRoot) {
        const bool named = !pathOfHeld(root->descriptor()).empty();
        removeCreated();
        return whatBecameOf(*root, named);
    }
    const FolderItem root = m_root;
    if (removeCreated())
        return RemovedText;
    return "Not everything extracted into " + quotedPath(root) + " could be removed: look into it, then delete what is left.";
}

bool ExtractionJob::publishRoot(ItemFailure& failure)
{
    const FolderItem parent = m_root.parent();
    // Only the folder the job extracted into gets the user's name, never what took its place;
    // nor does the record name that place any more.
    if (destinationDeleted()) {
        failure.happened = deletedText();
        return false;
    }
    int err = 0;
    if (const NameHolds holds = rootUnder(m_root.name(), &err); holds != NameHolds::Yes) {
        if (holds == NameHolds::No)
            m_record.drop();
        sayGone(failure, holds, err);
        return false;
    }
    // The record's mark leaves the folder, which is to hold only what was extracted.
    if (m_stepHook)
        m_stepHook("unmark");
    if (const int unmarked = m_record.unmark()) {
        failure.happened = "The files were extracted, but the hidden folder in " + quotedPath(parent) +
            " that they were extracted into refused the removal of Lockvane's own work file from it: " +
            reasonOf(unmarked) + ".";
        failure.toDo = ChooseAnotherDestinationText;
        return false;
    }
    // Nothing changed since finish looked (right before the rename), nor in between, nor with the
    // rename: the look right after it sees all of that, and what keeps the user's name is what
    // was extracted. Until that look is done, the folder keeps itself and the folders in it
    // private.
    if (m_stepHook)
        m_stepHook("unmarked");
    std::string name;
    if (!renameToFreeName(name, failure))
        return false;
    if (m_afterRename)
        m_afterRename();
    if (!(failure.happened = lookAgain()).empty() || !(failure.happened = giveModes(name)).empty()) {
        takeBack(name);
        return false;
    }
    // The last look: the name holds the very folder extracted into. Whoever owns the
    // destination may exchange it for another right after the rename: then the job has not
    // put its files there, and says where they are.
    const NameHolds holds = rootUnder(name, &err);
    const bool inPlace = holds == NameHolds::Yes;
    const std::filesystem::path now =
        inPlace ? m_stagingParent->currentPath() : pathOfHeld(m_stagingRoot->descriptor());
    if (!inPlace) {
        failure.happened = holds == NameHolds::No
            ? "Another item took the name " + quotedPath(parent.child(name)) +
                " right after the extracted files were given it."
            : "The extracted files were given the name " + quotedPath(parent.child(name)) +
                ", but Lockvane could no longer look into " + quotedPath(parent) + " right after: " + reasonOf(err) + ".";
        failure.where = ItemFailure::nowAt(ExtractedFolderText, now);
    }
    // From here on the folder is the user's, wherever it is.
    std::lock_guard lock(m_mutex);
    m_root = inPlace ? (now.empty() ? parent : FolderItem(now)).child(name) : FolderItem(now);
    m_ownsRoot = false;
    m_stagingParent.reset();
    m_stagingRoot.reset();
    m_stagingWrites.reset();
    m_record.drop();
    forget();
    return inPlace;
}

bool ExtractionJob::destinationDeleted() const
{
    struct stat st;
    return ::fstat(m_stagingParent->descriptor(), &st) != 0 || st.st_nlink == 0;
}

std::string ExtractionJob::deletedText() const
{
    return "The folder " + quotedPath(m_root.parent()) + " was deleted while the files were extracted into it.";
}

void ExtractionJob::sayGone(ItemFailure& failure, NameHolds holds, int err) const
{
    if (holds == NameHolds::CannotTell) {
        failure.happened = "Lockvane could no longer look into the folder " + quotedPath(m_root.parent()) +
            " before the extraction ended: " + reasonOf(err) + ".";
        failure.toDo = ChooseAnotherDestinationText;
        return;
    }
    failure.happened = "The hidden folder in " + quotedPath(m_root.parent()) +
        " that the files were extracted into was moved or replaced before the extraction ended.";
}

std::string ExtractionJob::whatBecameOf(const FolderHandle& root, bool named)
{
    const std::filesystem::path now = pathOfHeld(root.descriptor());
    if (now.empty())
        return named ? RemovedText : "Nothing of what was extracted is left.";
    FileDescriptor listing(::openat(root.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> names;
    if (listing && posix::listFolder(listing.get(), names) == 0 && names.empty())
        return "The extracted files were removed again, but not their empty folder " + quotedPath(now) +
            ": delete it once its folder lets you.";
    return ItemFailure::nowAt(ExtractedFolderText, now) +
        " Not everything in it could be removed: look into it, then delete it.";
}

std::string ExtractionJob::lookAgain()
{
    std::lock_guard lock(m_mutex);
    std::string changed = whatChanged();
    letFoldersGo();
    return changed;
}

bool ExtractionJob::renameToFreeName(std::string& name, ItemFailure& failure)
{
    const FolderItem parent = m_root.parent();
    // What was extracted is on the disk before it gets the user's name: a power cut must not
    // leave a published folder of empty files. One call for the whole job.
    if (const int err = posix::syncFileSystem(m_stagingWrites ? m_stagingWrites.get() : m_stagingRoot->descriptor())) {
        failure.happened = "The files were extracted, but the disk of " + quotedPath(parent) +
            " failed to store them: " + reasonOf(err) + ".";
        failure.toDo = ChooseAnotherDestinationText;
        return false;
    }
    // From here on nothing changes the folder itself until the rename: its change time, recorded
    // now, tells a start whether the rename happened.
    m_record.setMoving(m_stagingRoot->descriptor());
    for (int n = 1; n <= MaxNumberedFolders; ++n) {
        name = numberedName(m_publishName, n);
        if (m_beforeRename)
            m_beforeRename();
        const int err = m_stagingParent->moveNoReplace(m_root.name(), name);
        if (err == EEXIST)
            continue;
        // Gone from its hidden name, with its folder or on its own: the record names nothing.
        if (err == ENOENT) {
            m_record.drop();
            if (destinationDeleted())
                failure.happened = deletedText();
            else
                sayGone(failure, NameHolds::No, 0);
            return false;
        }
        // Refused for what took the folder's place meanwhile, which is not the job's to rename,
        // or by a destination that can no longer be looked into.
        if (err != 0 && m_stepHook)
            m_stepHook("refused");
        int lookErr = 0;
        if (const NameHolds holds = err != 0 ? rootUnder(m_root.name(), &lookErr) : NameHolds::Yes;
            holds != NameHolds::Yes) {
            if (holds == NameHolds::No)
                m_record.drop();
            else
                m_record.setStaying();
            sayGone(failure, holds, lookErr);
            return false;
        }
        // The folder is there, with every file in it: only its name is missing.
        if (err != 0) {
            m_record.setStaying();
            failure.toDo = ChooseAnotherDestinationText;
            if (const std::string other = anotherInTheWay(err, name); !other.empty()) {
                failure.happened = "The files were extracted, but " + other + ", and the rename was refused for it: " +
                    reasonOf(err) + ". That item was left as it is.";
                return false;
            }
            const std::string rename = "the rename that gives their folder its name " + quotedPath(parent.child(name));
            std::string what = refusal(err);
            if (!what.empty())
                what += " " + rename;
            else if (posix::refusesMetadata(err) || err == EROFS)
                what = "the file system of " + quotedPath(parent) + " refused " + rename;
            else
                what = rename + " failed";
            failure.happened = "The files were extracted, but " + what + ": " + reasonOf(err) + ".";
            return false;
        }
        if (m_stepHook)
            m_stepHook("renamed");
        // The rename is on the destination's disk before the record says it happened: after a
        // power cut, a record that says "given" while the disk still shows the hidden name would
        // leave the plaintext there for good.
        if (const int syncErr = posix::syncFolder(m_stagingParent->descriptor(), m_stagingRoot->descriptor())) {
            failure.happened = "The files were extracted, but the disk of " + quotedPath(parent) +
                " failed to store their folder's name " + quotedPath(parent.child(name)) + ": " + reasonOf(syncErr) + ".";
            failure.toDo = ChooseAnotherDestinationText;
            takeBack(name);
            return false;
        }
        // Handed over, if only for an instant: no start may remove it now, whatever name it
        // comes back under.
        m_record.setGiven();
        // Another item exchanged with the folder between the look and the rename, or right
        // after it, has the name now. (A destination that can no longer be looked into is told
        // by the last look.)
        if (rootUnder(name) == NameHolds::No) {
            failure.happened = "The hidden folder in " + quotedPath(parent) +
                " that the files were extracted into was exchanged for another item as it was given the name " +
                quotedPath(parent.child(name)) + ". That item keeps the name and was left as it is.";
            takeOwnBack();
            return false;
        }
        return true;
    }
    m_record.setStaying();
    failure = noFreeName(parent.child(m_publishName));
    return false;
}

std::string ExtractionJob::giveModes(const std::string& name)
{
    {
        std::lock_guard lock(m_mutex);
        std::string failure = settleFolders(false, true);
        letFoldersGo();
        if (!failure.empty())
            return failure;
    }
    if (m_stepHook)
        m_stepHook("modes");
    // Where the file system refuses the final mode, the folder keeps its private one.
    FileDescriptor root(::openat(m_stagingRoot->descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int modeErr = root ? setFolderMode(root.get(), m_usualFolderMode) : errno;
    if (modeErr && (!root || !posix::refusesMetadata(modeErr)))
        return "The permissions of the folder " + quotedPath(m_root.parent().child(name)) + " could not be set: " +
            reasonOf(modeErr);
    return {};
}

void ExtractionJob::takeBack(const std::string& name)
{
    // Only the folder extracted into: what took its new name meanwhile is someone else's.
    if (rootUnder(name) != NameHolds::Yes) {
        takeOwnBack();
        return;
    }
    // Back under its hidden name, it stays given: what is in it may be the user's by now (the
    // look found something changed), and only the job removes what it made itself.
    const int err = m_stagingParent->moveNoReplace(name, m_root.name());
    if (err == 0)
        return;
    // It stays where the rename put it, which its record does not name: it is removed there.
    m_record.drop();
    const FolderItem kept = m_root.parent().child(name);
    std::lock_guard lock(m_mutex);
    m_root = kept;
}

void ExtractionJob::takeOwnBack()
{
    // Wherever an exchange put the folder in the destination, proven by its descriptor, it goes
    // back under its hidden name, which its record gives; anything else is left as it is.
    const std::filesystem::path now = pathOfHeld(m_stagingRoot->descriptor());
    const std::string at = now.filename().native();
    if (!now.empty() && rootUnder(at) == NameHolds::Yes && m_stagingParent->moveNoReplace(at, m_root.name()) == 0) {
        // Given over for an instant, the record stays "given".
        if (rootUnder(m_root.name()) == NameHolds::Yes)
            return;
        // What took the folder's place under `at` in between was renamed with it: it goes back.
        m_stagingParent->moveNoReplace(m_root.name(), at);
    }
    // Elsewhere: the record names nothing of it, and it is removed where it is.
    m_record.drop();
}

std::string ExtractionJob::refusal(int err) const
{
    // A sticky folder refuses only what is not the user's, and the folder renamed is the job's.
    if ((err == EPERM || err == EACCES) &&
        ::faccessat(m_stagingParent->descriptor(), ".", W_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES)
        return "the folder " + quotedPath(m_root.parent()) + ", in which you may not make or rename items, refused";
    return {};
}

std::string ExtractionJob::anotherInTheWay(int err, const std::string& name) const
{
    const FolderItem parent = m_root.parent();
    // A sticky folder the user may write to refuses the rename only of what is not the user's:
    // another item was under the hidden name for that instant, though the folder is back now.
    struct stat folder {};
    if ((err == EPERM || err == EACCES) && ::fstat(m_stagingParent->descriptor(), &folder) == 0 &&
        (folder.st_mode & S_ISVTX) && ::faccessat(m_stagingParent->descriptor(), ".", W_OK | X_OK, AT_EACCESS) == 0)
        return "another item was put in their folder's place in " + quotedPath(parent) + " as it was given the name " +
            quotedPath(parent.child(name));
    // A rename that cannot replace was refused for what has the new name by now.
    struct stat st {};
    int lookErr = 0;
    if (err != ENOSPC && err != EDQUOT && err != EROFS &&
        m_stagingParent->kindOf(name, st, lookErr) != FolderItem::Kind::Missing)
        return "another item took the name " + quotedPath(parent.child(name)) + " as their folder was given it";
    return {};
}

NameHolds ExtractionJob::rootUnder(const std::string& name, int* err) const
{
    return nameHolds(m_stagingParent->descriptor(), name, m_stagingRoot->descriptor(), err);
}

int ExtractionJob::removeStagingRoot()
{
    // Only the folder the job made, under its hidden name or wherever it was moved: what took
    // its name is someone else's. rmdir takes no descriptor: by a name only while that holds it.
    const int held = m_stagingRoot->descriptor();
    int err = 0;
    switch (rootUnder(m_root.name(), &err)) {
    case NameHolds::Yes:
        return m_stagingParent->remove(m_root.name(), true);
    case NameHolds::CannotTell:
        return err;
    case NameHolds::No:
        break;
    }
    const std::filesystem::path now = pathOfHeld(held);
    if (now.empty())
        return ENOENT;  // removed with the folder it was in
    switch (nameHolds(AT_FDCWD, now, held, &err)) {
    case NameHolds::Yes:
        return ::rmdir(now.c_str()) == 0 ? 0 : errno;
    case NameHolds::CannotTell:
        return err;
    case NameHolds::No:
        break;
    }
    return EAGAIN;  // moved again while the job looked
}

std::uint64_t ExtractionJob::bytesNeeded(const ZipArchive& archive)
{
    std::uint64_t total = 0;
    for (std::int32_t i = 1; i <= archive.EntryCount(); ++i) {
        const auto entry = archive.Entry(i);
        std::uint64_t bytes = std::uint32_t(entry->Size());
        if (const auto companion = entry->appleDoubleCompanion())
            bytes += std::uint32_t(companion->Size());
        total += inBlocks(bytes);
    }
    return total;
}

std::string ExtractionJob::checkRoom(const ZipArchive& archive) const
{
    // The folder the user chose: the root's parent when the job made the root or will make it.
    const FolderItem where = !m_ownsRoot && m_root.exists() ? m_root : m_root.parent();
    const auto free = DiskSpace::available(where.path());
    const std::uint64_t need = bytesNeeded(archive);
    if (!free || need <= *free)
        return {};
    return ItemFailure{"There is not enough free space for the extracted files: they need " + DiskSpace::describe(need) +
                           ", but " + quotedPath(where) + " has only " + DiskSpace::describe(*free) + " free.",
                       {}, freeSpaceText("decrypt the file again", true)}
        .text();
}

bool ExtractionJob::extract(ZipEntry& entry, std::string& error)
{
    // A closed archive leaves the entry to say so.
    if (!entry.d->zipStream)
        return extractEntry(entry, nullptr, error);
    const ZipEntry::ArchiveReader reader{*entry.d->zipStream, entry.d->zipStream->length(), ChunkSize};
    return extractEntry(entry, &reader, error);
}

bool ExtractionJob::extract(ZipEntry& entry, const ZipEntry::ArchiveReader& reader, std::string& error)
{
    return extractEntry(entry, &reader, error);
}

bool ExtractionJob::extractEntry(ZipEntry& entry, const ZipEntry::ArchiveReader* reader, std::string& error)
{
    const auto fail = [&](const std::string& reason) {
        error = entryFailed(entry.RawPath(), reason);
        return false;
    };
    const auto whyNoRoot = [&] {
        int err = 0;
        FolderHandle::open(m_root.path(), err);
        return "The folder " + quotedPath(m_root) + " could not be opened or made: " + reasonOf(err ? err : ENOENT);
    };
    const auto components = entry.DestinationComponents();
    if (!components)
        return fail(entry.DestinationRefusal());
    // A folder entry of the root itself ("/", "./"): the root is made when missing, but never
    // changed, whatever the entry says of it.
    if (components->empty()) {
        std::lock_guard lock(m_mutex);
        return openRoot() != nullptr || fail(whyNoRoot());
    }
    FolderPtr folder;
    std::string name;
    std::string refusal;
    Place parent = ExtractedPlaces::Root;
    // A file there came from an earlier entry of the same name (duplicates, or names that differ
    // only in case on a file system that ignores it) or, in a root of the job's own, from
    // someone else: the entry must not overwrite it in silence.
    bool refuse = m_ownsRoot;
    bool inJobsFolder = false;  // a folder the job made, which must hold nothing else
    bool madeHere = false;      // the item there is the one the job made
    bool placeIsNew = false;    // the job made nothing there yet
    bool privateParent = false;
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i + 1 < components->size(); ++i)
            parent = m_places.placeOf(parent, (*components)[i]);
        folder = folderOf(parent, true, &refusal);
        name = components->back();
        if (!folder) {
            if (!refusal.empty())
                return fail(refusal);
            const FolderPtr root = openRoot();
            return fail(root ? destinationtext::whyNoFolder(*root, std::span(*components).first(components->size() - 1))
                             : whyNoRoot());
        }
        const auto existing = m_places.find(parent, name);
        const bool madeBefore = existing && m_places[*existing].created;
        if (madeBefore) {
            refuse = true;
            // A folder is extracted into again: only while it is the one the job made.
            madeHere = !m_places[*existing].isFolder || folderOfMade(*existing) != nullptr;
        }
        inJobsFolder = isJobsFolder(parent);
        privateParent = isPrivate(parent);
        placeIsNew = privateFolder() && inJobsFolder && !madeBefore;
    }
    // Only Mac metadata makes a companion; one there before the entry is extracted is not the
    // one the entry brings.
    const bool mayHaveCompanion = inJobsFolder && entry.z_mayBringMacMetadata(m_decodeMacBinary);
    struct stat companion {};
    int err = 0;
    const bool companionBefore = mayHaveCompanion &&
        folder->kindOf(MacMetadataStore::companionName(name), companion, err) != FolderItem::Kind::Missing;

    std::string extractedName;
    bool created = false;
    ZipEntry::ExtractRequest::MadeFolder madeFolder;
    madeFolder.dateLater = true;
    ZipEntry::ExtractRequest::MadeFile madeFile;
    const ZipEntry::ExtractRequest request{.folder = *folder,
                                           .name = name,
                                           .decodeMacBinary = m_decodeMacBinary,
                                           .makeExecutable = true,
                                           .reader = reader,
                                           .workNames = m_workNames,
                                           .refuseExisting = refuse ? FileExtractedAlreadyText : nullptr,
                                           .privateFolder = privateFolder(),
                                           .privateFolders = true,
                                           .usualFileMode = m_usualFileMode,
                                           .callersFolder = inJobsFolder,
                                           .madeHere = madeHere,
                                           .privateParent = privateParent,
                                           .placeIsNew = placeIsNew,
                                           .newFileModes = privateFolder() ? &m_newFileModes : nullptr,
                                           .madeFolder = &madeFolder,
                                           .madeFile = &madeFile};
    if (!entry.z_extractAt(request, extractedName, created))
        return fail(entry.ErrorMessage());

    // What was made, as it is now, told by the descriptor it was made through, never by what has
    // its name: the check at the end and the clean-up know it by that. A folder made without Mac
    // metadata is as it was made, and gets its date at the end.
    struct stat st {};
    const bool madeFolderHeld = created && entry.IsDirectory() && madeFolder.handle.isOpen();
    const bool madeAsItIs = madeFolderHeld && madeFolder.dateLeft;
    if (madeAsItIs)
        st = madeFolder.made;
    else if (madeFolderHeld && ::fstat(madeFolder.handle.descriptor(), &st) != 0)
        st.st_ino = 0;
    else if (created && !entry.IsDirectory() && madeFile.asLeft)
        st = madeFile.made;
    FolderItem::Kind kind = madeFolderHeld || (created && madeFile.asLeft)
        ? (st.st_ino == 0 ? FolderItem::Kind::Missing : madeFolderHeld ? FolderItem::Kind::Folder : FolderItem::Kind::File)
        : created || entry.IsDirectory() ? folder->kindOf(extractedName, st, err)
                                         : FolderItem::Kind::Missing;
    // A file given more by its name: what has the name must be the one written.
    if (created && !entry.IsDirectory() && !madeFile.asLeft &&
        (!sameItem(st, madeFile.made) || madeFile.made.st_ino == 0))
        kind = FolderItem::Kind::Missing;
    const bool companionMade = mayHaveCompanion && !(companionBefore && extractedName == name) &&
        folder->kindOf(MacMetadataStore::companionName(extractedName), companion, err) == FolderItem::Kind::File;
    std::lock_guard lock(m_mutex);
    const Place at = m_places.placeOf(parent, name);
    if (extractedName != name)
        m_places.rename(at, extractedName);
    ExtractedPlaces::Place& place = m_places[at];
    if (created)
        noteMade(place, entry.IsDirectory(), kind == FolderItem::Kind::Missing ? nullptr : &st);
    if (companionMade && place.created)
        m_companions[at] = {std::uint64_t(companion.st_dev), std::uint64_t(companion.st_ino), changeTime(companion)};
    // The folder made is entered through the descriptor it was made with, not opened again.
    if (created && madeFolder.handle.isOpen() && kind == FolderItem::Kind::Folder &&
        sameItem(madeFolder.made, st) && !m_open.find(at))
        m_open.keep(at, std::make_shared<const FolderHandle>(std::move(madeFolder.handle)));
    if (entry.IsDirectory() && kind == FolderItem::Kind::Folder) {
        // The date the extraction gave the folder (its entry's, or its Mac header's), or leaves
        // to the end.
        if (const auto date = entry.Time())
            place.date = madeAsItIs ? *date : std::int64_t(st.st_mtim.tv_sec);
        // Made private like those made on the way, a folder gets its entry's mode at the end,
        // or without one the usual mode.
        if (const auto mode = entry.FolderMode(); mode && place.created)
            place.mode = mode;
        else if (created)
            place.mode = m_usualFolderMode;
    }
    return true;
}

ExtractionJob::FolderPtr ExtractionJob::openRoot()
{
    if (m_stagingRoot)
        return m_stagingRoot;
    if (m_rootFolder)
        return m_rootFolder;
    int err = 0;
    FolderHandle root = FolderHandle::open(m_root.path(), err);
    if (!root.isOpen() && err == ENOENT) {
        const FolderHandle parent = FolderHandle::open(m_root.parent().path(), err, true);
        if (!parent.isOpen())
            return nullptr;
        if (const int made = parent.makeFolder(m_root.name(), 0777); made == 0)
            m_rootCreated = true;
        else if (made != EEXIST)
            return nullptr;
        root = FolderHandle::open(m_root.path(), err);
    }
    if (root.isOpen())
        m_rootFolder = std::make_shared<const FolderHandle>(std::move(root));
    return m_rootFolder;
}

ExtractionJob::FolderPtr ExtractionJob::folderOf(Place place, bool make, std::string* refusal)
{
    // The places from this one up to the nearest folder open already.
    std::vector<Place> way;
    FolderPtr folder;
    for (Place p = place;; p = m_places[p].folder) {
        if (p == ExtractedPlaces::Root) {
            folder = openRoot();
            break;
        }
        if ((folder = m_open.find(p)))
            break;
        way.push_back(p);
    }
    for (auto p = way.rbegin(); folder && p != way.rend(); ++p) {
        int err = 0;
        FolderHandle child = enter(*folder, *p, make, err);
        if (!child.isOpen()) {
            if (refusal && (err == EEXIST || err == ENOTEMPTY))
                *refusal = destinationtext::notTheExtractions(m_places.pathOf(*p));
            return nullptr;
        }
        folder = std::make_shared<const FolderHandle>(std::move(child));
        m_open.keep(*p, folder);
    }
    return folder;
}

FolderHandle ExtractionJob::enter(const FolderHandle& folder, Place place, bool make, int& err, bool forReading)
{
    // Only a real folder is entered: a link on the way is never followed, and a file or special
    // file there ends the walk. Where the job made a folder, or in one it made, only the folder it
    // made is entered.
    ExtractedPlaces::Place& at = m_places[place];
    const bool jobsFolder = isJobsFolder(at.folder);
    FolderHandle child = folder.openFolder(at.name, err, false, forReading);
    if (child.isOpen()) {
        struct stat st {};
        const bool made = at.created && ::fstat(child.descriptor(), &st) == 0 &&
            isMade(at, FolderItem::Kind::Folder, st);
        if (at.created ? made : !jobsFolder)
            return child;
        err = EEXIST;
        return {};
    }
    if (err != ENOENT || !make)
        return {};
    // Private until the end of the job gives it its entry's mode or the usual one: an entry's
    // stricter mode may be refused by the file system.
    struct stat st {};
    child = isPrivate(at.folder) ? folder.makeFolderInPrivate(at.name, err, st, false)
                                 : folder.makePrivateFolder(at.name, err, st, false);
    if (child.isOpen()) {
        noteMade(at, true, &st);
        at.mode = m_usualFolderMode;
    } else if (err == EEXIST && !jobsFolder) {
        child = folder.openFolder(at.name, err, false);
    }
    return child;
}

ExtractionJob::FolderPtr ExtractionJob::folderOfMade(Place place)
{
    const ExtractedPlaces::Place& p = m_places[place];
    FolderPtr folder = folderOf(p.folder, false);
    struct stat st {};
    int err = 0;
    if (folder && isMade(p, folder->kindOf(p.name, st, err), st))
        return folder;
    return nullptr;
}

bool ExtractionJob::isPrivate(Place place) const
{
    return place == ExtractedPlaces::Root ? m_stagingRoot != nullptr
                                          : m_places[place].created && m_places[place].isFolder;
}

bool ExtractionJob::isJobsFolder(Place place) const
{
    return place == ExtractedPlaces::Root ? m_ownsRoot || m_rootCreated
                                          : m_places[place].created && m_places[place].isFolder;
}

bool ExtractionJob::isJobsItem(Place place, const FolderHandle& folder, const std::string& name) const
{
    // The record's mark, until publish takes it away.
    if (place == ExtractedPlaces::Root && !name.empty() && name == m_record.markName())
        return true;
    // Each item the job made was found in place before.
    if (const auto at = m_places.find(place, name))
        return m_places[*at].created;
    const std::string companionPrefix = MacMetadataStore::companionName("");
    if (!name.starts_with(companionPrefix))
        return false;
    const auto partner = m_places.find(place, name.substr(companionPrefix.size()));
    const auto made = partner ? m_companions.find(*partner) : m_companions.end();
    struct stat st {};
    int err = 0;
    return made != m_companions.end() && folder.kindOf(name, st, err) == FolderItem::Kind::File &&
        std::uint64_t(st.st_dev) == made->second.device && std::uint64_t(st.st_ino) == made->second.inode &&
        changeTime(st) == made->second.changed;
}

void ExtractionJob::letFoldersGo()
{
    m_open.clear();
    m_rootFolder.reset();
}

void ExtractionJob::forget()
{
    m_places.clear();
    m_companions.clear();
    letFoldersGo();
}

void ExtractionJob::closeFolders()
{
    std::lock_guard lock(m_mutex);
    letFoldersGo();
}

bool ExtractionJob::finish(std::string& error)
{
    std::lock_guard lock(m_mutex);
    // A staged root keeps its folders private until publish has looked again: their modes come then.
    error = whatChanged();
    if (error.empty())
        error = settleFolders(true, m_publishName.empty());
    letFoldersGo();
    return error.empty();
}

std::string ExtractionJob::whatChanged()
{
    // Each folder entered afresh through the folder above it: one held open may have left its
    // place meanwhile.
    letFoldersGo();
    // The items the job made, by the folder they lie in; the folders to look into: the job's own
    // (nothing may be added to them) and those that hold an item it made.
    std::vector<std::vector<Place>> madeIn(m_places.size());
    for (Place p = 1; p < m_places.size(); ++p)
        if (m_places[p].created)
            madeIn[m_places[p].folder].push_back(p);
    std::vector<Place> folders;
    for (Place p = 0; p < m_places.size(); ++p)
        if (isJobsFolder(p) || !madeIn[p].empty())
            folders.push_back(p);

    // A folder at a time, spread over as many threads as extracted.
    std::vector<Finding> findings(folders.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < folders.size();) {
            try {
                findings[i] = lookInto(folders[i], madeIn[folders[i]]);
            } catch (const std::exception& e) {
                findings[i] = {Finding::Unreadable, folders[i], e.what()};
            }
        }
    };
    const std::size_t threads =
        std::min<std::size_t>({WorkerPool::hardwareThreads(), MaxLookThreads, folders.size() / FoldersPerThread});
    {
        std::vector<std::jthread> pool;
        try {
            for (std::size_t t = 1; t < threads; ++t)
                pool.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads do the same work.
        }
        work();
    }
    // The change the job would have met first: an item gone or changed, the earliest made first,
    // else something added (or a folder that cannot be read), in the earliest folder.
    const auto rank = [](const Finding& f) { return std::pair(f.kind != Finding::Changed, f.place); };
    const Finding* first = nullptr;
    for (const Finding& f : findings)
        if (f.kind != Finding::None && (!first || rank(f) < rank(*first)))
            first = &f;
    return first ? first->message : std::string();
}

ExtractionJob::Finding ExtractionJob::lookInto(Place at, const std::vector<Place>& made)
{
    const auto changed = [&](Place p) {
        const ExtractedPlaces::Place& place = m_places[p];
        return Finding{Finding::Changed, p,
                       std::string("The extracted ") + (place.isFolder ? "folder " : "file ") +
                           inQuotes(m_places.pathOf(p)) +
                           (place.isFolder ? " was moved or deleted" : " was changed, moved or deleted") +
                           " before the extraction ended."};
    };
    const std::string what = at == ExtractedPlaces::Root ? "folder the files were extracted into"
                                                          : "extracted folder " + inQuotes(m_places.pathOf(at));
    // Reached through the folder above it: only the very folder the job made there is entered,
    // once, and kept for the folders in it. A folder of the job's own is opened to be listed too.
    FolderPtr folder;
    bool readable = false;  // opened so that it can be listed
    if (at == ExtractedPlaces::Root) {
        std::lock_guard walk(m_walkMutex);
        folder = openRoot();
    } else {
        FolderPtr above;
        {
            std::lock_guard walk(m_walkMutex);
            above = folderOf(m_places[at].folder, false);
        }
        int err = 0;
        FolderHandle opened = above ? enter(*above, at, false, err, isJobsFolder(at)) : FolderHandle();
        // One that may not be read is still found, and said so below.
        if (above && !opened.isOpen() && err == EACCES)
            opened = enter(*above, at, false, err);
        else
            readable = opened.isOpen() && isJobsFolder(at);
        if (opened.isOpen()) {
            folder = std::make_shared<const FolderHandle>(std::move(opened));
            std::lock_guard walk(m_walkMutex);
            if (!m_open.find(at))
                m_open.keep(at, folder);
        }
    }
    if (!folder) {
        if (at != ExtractedPlaces::Root && m_places[at].created)
            return changed(at);
        if (isJobsFolder(at))
            return {Finding::Unreadable, at, "The " + what + " could not be read: " + reasonOf(ENOENT)};
        return made.empty() ? Finding{} : changed(made.front());
    }
    // Each file the job made there is the one it made, as it left it.
    for (const Place p : made) {
        struct stat st {};
        int err = 0;
        if (!m_places[p].isFolder && !isMade(m_places[p], folder->kindOf(m_places[p].name, st, err), st))
            return changed(p);
    }
    if (!isJobsFolder(at))
        return {};
    // In a folder of the job's own, all it made is there, and nothing else: only what the job
    // extracted is published. A folder it made in it is looked into on its own.
    FileDescriptor listing(readable ? -1 : ::openat(folder->descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> names;
    if (const int err = !readable && !listing ? errno : posix::listFolder(readable ? folder->descriptor() : listing.get(), names))
        return {Finding::Unreadable, at, "The " + what + " could not be read: " + reasonOf(err)};
    std::size_t madeThere = 0;
    for (const std::string& name : names) {
        if (!isJobsItem(at, *folder, name))
            return {Finding::Added, at,
                    "The item " + inQuotes(at == ExtractedPlaces::Root ? name : m_places.pathOf(at) + "/" + name) +
                        " was added to the extracted files before the extraction ended."};
        if (const auto p = m_places.find(at, name); p && m_places[*p].created)
            ++madeThere;
    }
    // A folder it made, gone from its place.
    if (madeThere != made.size()) {
        std::unordered_set<std::string_view> listed(names.begin(), names.end());
        for (const Place p : made)
            if (!listed.contains(m_places[p].name))
                return changed(p);
    }
    return {};
}

std::string ExtractionJob::settleFolders(bool dates, bool modes)
{
    // Deepest first (a place comes after the folder it is in): a folder closed to its owner
    // would keep the dates and modes below it from being set. Setting a folder's date changes
    // nothing in the folder above it.
    for (Place p = m_places.size(); p-- > 1;) {
        ExtractedPlaces::Place& place = m_places[p];
        const bool date = dates && place.date, mode = modes && place.mode;
        if (!date && !mode)
            continue;
        const FolderPtr folder = folderOf(place.folder, false);
        std::string failure;
        if (!folder)
            failure = macrestore::failedDate(ENOENT);
        else if (const int err = date ? posix::unlessRefused(folder->setModificationDate(place.name, *place.date)) : 0)
            failure = macrestore::failedDate(err);
        else if (const int modeErr = mode ? posix::unlessRefused(folder->setFolderPermissions(place.name, *place.mode)) : 0)
            failure = macrestore::failedPermissions(modeErr);
        if (!failure.empty())
            return entryFailed(m_places.pathOf(p) + "/", failure);
        if (date)
            place.date.reset();
        if (mode)
            place.mode.reset();
    }
    return {};
}

bool ExtractionJob::removeCreated()
{
    std::lock_guard lock(m_mutex);
    // Only the item the job made: one that took its place meanwhile is someone else's.
    // A folder mode already applied must not keep its contents in: the job's folders are opened
    // to their owner first, parents before children.
    for (Place p = 1; p < m_places.size(); ++p)
        if (m_places[p].created && m_places[p].isFolder)
            if (const FolderPtr folder = folderOfMade(p))
                folder->setPermissions(m_places[p].name, 0700);
    bool all = true;
    for (Place p = m_places.size(); p-- > 1;) {
        const ExtractedPlaces::Place& place = m_places[p];
        const FolderPtr folder = place.created ? folderOfMade(p) : nullptr;
        if (!folder)
            continue;
        // An item goes with its AppleDouble companion, when that is one.
        if (folder->remove(place.name, place.isFolder) == 0)
            MacMetadataStore::removeAll({folder->descriptor(), place.name});
        else
            all = false;
    }
    letFoldersGo();
    if (m_stagingRoot) {
        // Only the folder the job made: what took its name is someone else's. Its mark goes
        // last, once nothing else of the job's is in it.
        if (all)
            m_record.unmark();
        const int rootGone = removeStagingRoot();
        if (rootGone != 0 && rootGone != ENOENT)
            all = false;
        // Nothing of it is left to remove by its name; a later call says what this one left.
        m_ownsRoot = false;
        m_stagedLeft = !all;
        m_stagingParent.reset();
        m_stagingRoot.reset();
        m_stagingWrites.reset();
        // What is left of it is removed at the next start.
        if (all)
            m_record.drop();
        else
            m_record = LeftoverRecord();
    } else if (m_ownsRoot || m_rootCreated) {
        FolderItem root = m_root;
        if (root.exists() && !root.remove())
            all = false;
    }
    m_rootCreated = false;
    forget();
    return all && !m_stagedLeft;
}

} // namespace lv
