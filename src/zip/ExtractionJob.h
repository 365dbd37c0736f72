#pragma once
// One extraction of an archive's entries below a folder, the root.
//
// The job records every file and folder it creates, so that a failed job removes exactly what
// it made and never what was there before or what another job made; before it ends it checks
// that everything it made is still where and as it made it, and that nothing else was put into
// the folders it made: what it ends with is exactly what it extracted. The folders it creates are
// private (0700) until everything is extracted, and get the modes their entries carry only then
// (so a read-only folder mode cannot stop the entries that go into it); it never changes the
// root itself. Folder dates are set again at
// that point too, since the entries that went into a folder changed its date.
//
// It works only in what it made: an item it finds where it makes one, in a folder it made, is
// someone else's and fails the entry before anything is written there, and a folder it made is
// entered again only while it is the very folder it made. A folder the file system made open to
// others for an instant (as shares do that make new items open) must still be empty once closed.
//
// Items are made, given their metadata, checked and removed through descriptors of their
// folders, so a tree of any depth comes back whole. The job keeps a bounded number of folders
// open (until `closeFolders`, `finish` or `removeCreated`) and records places by their names
// (ExtractedPlaces), so that its memory grows with the names of the tree, not with their paths,
// whatever the depth. Work file names come from one random source per job.
//
// Several threads may extract entries of one job at once, each reading the archive through a
// stream of its own; the record and the open folders are kept under a lock. Entries that share
// a place (see ExtractionSchedule) must not be extracted at the same time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/FolderHandle.h"
#include "platform/FolderItem.h"
#include "platform/ItemTexts.h"
#include "platform/LeftoverRecords.h"
#include "platform/OpenFolders.h"
#include "platform/SpinningMutex.h"
#include "platform/WorkFileNames.h"
#include "zip/ExtractedPlaces.h"
#include "zip/ZipEntry.h"

namespace lv {

class ZipArchive;

class ExtractionJob {
public:
    static constexpr const char* FileExtractedAlreadyText =
        "A file of that name was extracted already. Won't replace that.";
    // publish on a job without a staging folder (never made by claimStagingFolder, or published).
    static constexpr const char* NoStagingFolderText = "Internal error (no staging folder to publish)";
    // The step in which an entry's data are copied.
    static constexpr std::int64_t ChunkSize = std::int64_t(1) << 20;

    // Extracts below `root`, made when missing. A file there that this job did not make is
    // replaced by an entry of its name.
    explicit ExtractionJob(FolderItem root, bool decodeMacBinary = true);

    // Makes the first free one of `name`, `name2`, `name3`, ... in `parent` (an existing name is
    // never reused, so two jobs never share a root) and returns a job extracting into it. The
    // root is the job's own: nothing in it is ever replaced, and removeCreated removes it.
    // nullptr with the reason in `error` when no folder could be made.
    static std::unique_ptr<ExtractionJob> claimFolder(const FolderItem& parent, const std::string& name,
                                                      std::string& error);

    // Like claimFolder, but the job extracts into a hidden, private (0700) folder of its own in
    // `parent`, and `publish` gives that folder its final mode (after the umask; where the file
    // system refuses it, the folder stays private) and the first free one of those names at the
    // end: a job that fails or is cut short never shows a partial result under them, and no one
    // else can open what it extracts while it runs. Where the file system makes the folder more
    // open and refuses to close it (one that can't hold modes), the job extracts into it as the
    // file system shows it: it shows every item there so, the published result too.
    // The folder's hidden name carries a token of its own (LeftoverRecords::hiddenName). The
    // owner of `parent` may exchange anything in it: the folder is the job's only as
    // FolderHandle::claimPrivateFolder finds it, and no job is made, before anything is written,
    // when another user's item took its place, or someone put an item into it while the file
    // system had it open (that stays as it is).
    // With `records`, the folder is recorded there as a leftover before anything goes into it,
    // with its mark in it until publish (none where the file system refuses removals: the first
    // empty folder claimed is removed to learn that), and the job holds the record: it drops it
    // once the folder is published or removed
    // (removeCreated), or as soon as the folder is no longer under the name the record gives,
    // and leaves it for the next start when it cannot remove the folder. No job is made when the
    // record cannot be written: a crash would leave what was extracted for good.
    static std::unique_ptr<ExtractionJob> claimStagingFolder(const FolderItem& parent, const std::string& name,
                                                             std::string& error,
                                                             const LeftoverRecords* records = nullptr);
    // After `finish`, for a job of claimStagingFolder: the root renamed to the first free one of
    // its names, never replacing anything, and then the folders in it and the root given their
    // final modes. From then on the root is the user's, at the path where it is now (its folder
    // may have been renamed meanwhile): removeCreated leaves it. Right before and right after the
    // rename, the job checks again all that finish checks: a change seen then fails the job,
    // naming the item, and the root goes back under its hidden name. False with the reason in
    // `error`, and nothing published, when the root's hidden name no longer holds the folder the
    // job extracted into (moved, or replaced by a link or another folder), or its folder can no
    // longer be looked into: what took its place never gets the user's name from the job. An
    // item exchanged with the folder as it was renamed keeps the name it got, and the job says
    // so: it renames nothing but its own folder, proven by its descriptor, which goes back under
    // its hidden name. The last look, once the modes are given, is that the name still holds the
    // folder: when another item took it right after the rename, the result is false, saying
    // where the folder is now, and the folder is the user's there (removeCreated leaves it).
    // Otherwise a publish that fails removes what was extracted, its folder too wherever that
    // is now (as removeCreated), and the message ends saying what became of it.
    bool publish(std::string& error);
    // Test seams: called in publish just before each rename, after the root was found in place
    // and looked at, and right after the rename that gave it a name.
    void setBeforeRenameForTesting(std::function<void()> hook) { m_beforeRename = std::move(hook); }
    void setAfterRenameForTesting(std::function<void()> hook) { m_afterRename = std::move(hook); }
    // Test seam: called in publish with "unmark" before the record's mark goes, "unmarked" after,
    // "refused" right after a rename that failed, "renamed" right after the rename and before its
    // record says so, and "modes" between the modes of the folders inside and the root's own.
    void setStepHookForTesting(std::function<void(const char* step)> hook) { m_stepHook = std::move(hook); }

    // Test seam: called in claimStagingFolder with the hidden folder's name once it is claimed,
    // before its record is written.
    static void setClaimedHookForTesting(std::function<void(const std::string& name)> hook);

    const FolderItem& root() const noexcept { return m_root; }

    // Bytes the entries of `archive` take once extracted: each entry with its AppleDouble
    // companion, rounded up to whole 4 KiB blocks.
    static std::uint64_t bytesNeeded(const ZipArchive& archive);
    // "" when the file system of the root has room for the entries of `archive`, or cannot tell;
    // otherwise the message for the user, which names the folder the user chose (the root's
    // parent when the job claimed the root or the root does not exist yet).
    std::string checkRoom(const ZipArchive& archive) const;

    // Extracts one entry to its place below the root, through the archive's own stream. False
    // with the message for the user ("Extraction of "name" failed: reason") in `error`.
    bool extract(ZipEntry& entry, std::string& error);
    // The same, reading the archive through `reader` (a stream of the calling thread's own), so
    // that several threads can extract entries at once.
    bool extract(ZipEntry& entry, const ZipEntry::ArchiveReader& reader, std::string& error);
    // After the last entry: checks that every item this job made is still where it made it, as it
    // made it (the same file or folder, not only the same name; a file not changed since), and
    // that the folders it made (its root too, when the job claimed or made it) hold nothing but
    // what it made there (the items and their AppleDouble companions); then gives the folders
    // extracted their entries' dates back and those this job created their entries' modes
    // (folders whose entries carry none, or made on the way without an entry of their own, the
    // usual mode), deepest first; the folders it holds open are let go. A staged root's folders
    // stay private until publish has checked them again: they get their modes there. False with
    // the message for the user in `error` (naming the item) when an item is gone or changed,
    // something was added, or a date or mode cannot be set (one that the file system refuses is
    // left out).
    bool finish(std::string& error);
    // Removes everything this job created, the newest first, and the root when the job claimed
    // it (a staged root wherever it was moved, known by its descriptor); what others put there
    // stays. True when all of it is gone. A staged root's record is dropped when all of it is
    // gone, else left for the next start.
    bool removeCreated();
    // removeCreated, and what became of the files for the user: "The extracted files were
    // removed again.", or where what could not be removed is (a staged root wherever it was moved).
    std::string removeCreatedSaying();
    // Lets go of the folders the job holds open; a later extract opens them again.
    void closeFolders();

private:
    using FolderPtr = std::shared_ptr<const FolderHandle>;
    using Place = ExtractedPlaces::Index;

    bool extractEntry(ZipEntry& entry, const ZipEntry::ArchiveReader* reader, std::string& error);
    FolderPtr openRoot();

    // publish's steps, up to the folder given its name; false with what happened in `failure`.
    bool publishRoot(ItemFailure& failure);
    // Whether the item `name` in the staging root's folder is the staging root (never a link to
    // it); `err` as nameHolds says.
    NameHolds rootUnder(const std::string& name, int* err = nullptr) const;
    // The staging root's folder was deleted.
    bool destinationDeleted() const;
    std::string deletedText() const;
    // What happened, told in `failure`, when the staging root's hidden name no longer holds it
    // (`holds` No), or its folder can no longer be looked into (CannotTell, for `err`).
    void sayGone(ItemFailure& failure, NameHolds holds, int err) const;
    // Once what the job extracted into the staging root held as `root` was removed: what became
    // of it, for the user. `named`: the root had a name before, so the job removed it.
    static std::string whatBecameOf(const FolderHandle& root, bool named);
    // What refused a rename with `err` when it was the destination folder itself (no right to
    // change it), as the start of a sentence ("the folder "dest", ..., refused"); else "".
    std::string refusal(int err) const;
    // When the rename of the staging root to `name`, refused with `err` while its hidden name
    // still holds it, was refused for another item (one under its hidden name for an instant, or
    // one with the name `name` by now), what happened, as the middle of a sentence; else "".
    std::string anotherInTheWay(int err, const std::string& name) const;
    // "" when the job's items are as it left them (whatChanged); else the message.
    std::string lookAgain();
    // The staging root renamed to the first free one of its names, `name`; false with what
    // happened in `failure`.
    bool renameToFreeName(std::string& name, ItemFailure& failure);
    // The folders extracted, then the staging root (now `name`), given their final modes; "" or
    // the message.
    std::string giveModes(const std::string& name);
    // The staging root, now `name` but not to be published, back under its hidden name.
    void takeBack(const std::string& name);
    // The staging root, which another item was exchanged with, back under its hidden name from
    // wherever the exchange put it in its folder, proven by its descriptor; what took its place
    // is left as it is. The record is dropped when that cannot be done.
    void takeOwnBack();
    // Removes the staging root, empty by now, under its hidden name or wherever it was moved;
    // 0, ENOENT when it is gone already, or the errno.
    int removeStagingRoot();

    // The following are called with m_mutex held.
    // The open folder of a place, reached from the nearest open folder above it; with `make`,
    // folders missing on the way are made (and recorded), private until finish gives them their
    // entries' modes or the usual one. nullptr when something other than a folder is on the way,
    // a folder is missing (`make` false), or a folder in one the job made is not the one the job
    // made there (then, with `refusal`, the message says whose it is).
    FolderPtr folderOf(Place place, bool make, std::string* refusal = nullptr);
    // The folder at `place` in `folder`, opened (made with `make`, when missing) as folderOf says;
    // else the errno in `err`, EEXIST for a folder that is not the job's where it must be. Without
    // `make` it changes nothing of the record, and may run on several threads at once.
    // `forReading`: opened so that it can be listed.
    FolderHandle enter(const FolderHandle& folder, Place place, bool make, int& err, bool forReading = false);
    // The open folder the item the job made at `place` lies in, when that item is still there
    // (the same kind, device and inode, and for a file the size and date the job left it with);
    // else nullptr.
    FolderPtr folderOfMade(Place place);
    // The folder at `place` is one the job made (Root: the root, when the job claimed or made it).
    bool isJobsFolder(Place place) const;
    // The folder at `place` is private to the job: one it made, or its staged root.
    bool isPrivate(Place place) const;
    // The job extracts into a staged root, private to it.
    bool privateFolder() const noexcept { return !m_publishName.empty(); }
    // What one look found in a folder: nothing, an item the job made gone or changed (`place`
    // the item), or something added or the folder unreadable (`place` the folder).
    struct Finding {
        enum Kind { None, Changed, Unreadable, Added } kind = None;
        Place place = 0;
        std::string message;
    };
    // "" when every item the job made is in place, as it left it, and nothing was added to its
    // folders; else the message of the first change. One pass: each folder concerned opened once
    // through the folder above it, the job's own listed once, each file and companion looked at
    // once; the folders are spread over threads.
    std::string whatChanged();
    // The look into the folder at `at`, which holds the items `made` the job made there.
    Finding lookInto(Place at, const std::vector<Place>& made);
    // The folders' dates (`dates`) and modes (`modes`) given, deepest first; "" or the message.
    std::string settleFolders(bool dates, bool modes);
    // The item `name` in the folder the job made at `place`, open as `folder`, is the job's.
    bool isJobsItem(Place place, const FolderHandle& folder, const std::string& name) const;
    // No folder held open.
    void letFoldersGo();
    // Nothing recorded and no folder held open.
    void forget();

    FolderItem m_root;
    bool m_decodeMacBinary = true;
    std::uint32_t m_usualFolderMode;             // what mkdir makes of 0777: the umask applied
    std::uint32_t m_usualFileMode;               // and open of 0666, for entries without a mode
    bool m_ownsRoot = false;
    bool m_rootCreated = false;                  // the job made the root (it was missing)
    std::string m_publishName;                   // the names a staged root is published under
    bool m_stagedLeft = false;                   // removeCreated could not remove all of a staged root
    // A staged root and the folder it lies in, held open from the start: extraction, publishing
    // and clean-up reach them through these, so a destination renamed, moved or replaced by a
    // link meanwhile changes nothing for the job.
    FolderPtr m_stagingParent;
    FolderPtr m_stagingRoot;
    // Read from the claim on: a disk's failure to store what was written since tells through it.
    FileDescriptor m_stagingWrites;
    // Of the staged root, while it is the job's. Changed with or without m_mutex: the steps that
    // change it (claim, publish, removeCreated) run one after another, never beside an
    // extraction or each other, whichever thread runs them; the threads of whatChanged only read
    // its mark's name, while the step that started them waits for them.
    LeftoverRecord m_record;
    // The hidden names of the job's work files and of a staged root, which a crash may leave.
    static constexpr const char* WorkPrefix = LeftoverRecords::ExtractionPrefix;
    WorkFileNames m_workNames{WorkPrefix};
    std::function<void()> m_beforeRename;
    std::function<void()> m_afterRename;
    std::function<void(const char*)> m_stepHook;

    // Whether the staged root's file system keeps new files as private as they are made.
    ZipEntry::ExtractRequest::NewFileModes m_newFileModes;
    // Taken twice by every entry, by every worker: it spins before it sleeps.
    mutable SpinningMutex m_mutex;
    // Within whatChanged, which holds m_mutex: the open folders, shared by its threads.
    SpinningMutex m_walkMutex;
    ExtractedPlaces m_places;
    // The AppleDouble companions the job made beside the items it made, by the item's place: the
    // device, inode and change time each had once its item was extracted.
    struct MadeCompanion {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t changed = 0;
    };
    std::unordered_map<Place, MadeCompanion> m_companions;
    OpenFolders m_open;                          // by place
    FolderPtr m_rootFolder;
};

} // namespace lv
