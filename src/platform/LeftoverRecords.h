#pragma once
// Records of the hidden items a job makes beside the user's files (the private folder a
// decryption extracts into until it is published, the copy of a file under construction on
// another file system), kept where they outlive a logout, a reboot or a crash, so that no such
// item stays for good where only the user may rename it: whoever next removes the leftovers (the
// program's start) removes it.
//
// A recorded item's hidden name is one of the job's own prefixes (ExtractionPrefix, MovePrefix)
// followed by a token of 128 random bits (hiddenName), so that no other item carries it by chance;
// a record of any other name is no job's, and a start takes nothing by it. A record is a file of its own (0600) in a private folder (0700): on
// its first line the item's device and inode, the token, the item's owner, the inode and birth
// time of the folder it lies in ("-" where the file system tells none), its kind ("file" or
// "folder"), its state (LeftoverState), the item's own birth time, its mark, its change time when
// it was about to be handed over (or once its mark went), and its file handle; on its second line
// the item's absolute path. A folder recorded before it is made (recordToMake) has inode 0. The job that
// made it holds it (an advisory lock that the system drops when the process ends, however it
// ends) until the item is gone or has become the user's, and only then drops it; a job that
// could not remove its item leaves the record for the next time. Several jobs, and several
// crashes, each have their own.
//
// Only the user and root may rename the user's items in a folder that the user or root owns and
// no one else may write to, or that is sticky (its owner may rename anything in it). In any other
// folder whoever may write to it may rename, exchange or move the leftover back under its name
// at any moment, so a start removes nothing there: the leftover stays, private to the user, and
// its record goes. Even in a closed folder an item is never known by its name, kind or owner
// alone: removal takes only an item that proves to be the recorded one. Where the folder it lies
// in proves to be the recorded folder (the disk kept its numbers), that is the same inode and
// birth time, or, on a disk that tells no birth times, the same inode and one of: the mark, the
// item's file handle (a freed inode number comes back under another handle; not on FUSE, whose
// handles last only while it is mounted), or the change time the record holds once the mark is
// gone (told to the nanosecond, or on a disk of whole seconds with the clock past it since).
// Only where the folder at the path is not the recorded one by its numbers (FAT at every mount, a
// copy of the disk) is the mark alone the proof: for a folder, a file in it (markName) holding a
// secret of the record's, which no one else can read or put there, the folder being closed to
// others; for a file, the bytes it begins with (those of an encrypted file are random). A
// folder's mark goes (unmark) before the folder holds only what it is to show. Neither kind nor
// owner can make an item pass: they only make one fail. Whatever does not prove to be the item
// stays, and its record goes: when in doubt, the data is kept, and the person is told where
// (removeUnheld's `kept`).
// The removal stays on the item's own file system: a file system or bind mount mounted inside
// it, or over its name, is left alone with all it holds (and the record stays for a later start).
// A record stays while its item is away: the folder it lay in is missing, or the folder at that
// path is another one (another inode or birth time: the mount point of a disk that is not
// mounted, another disk) and has nothing of that name. A folder renamed meanwhile is not
// followed: what is in it stays, and its record waits for its path to come back. A record goes
// as soon as its item is gone or emptied, even when an emptied folder's name holds something
// else by then: its inode may come back as one of the user's. Records of earlier versions
// (without birth time and mark) prove their item by device and inode alone, and name only items
// of the job's own prefixes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/FolderHandle.h"

namespace lv {

// What a record says its item is doing; each word has five letters, so that one is written over
// another in place. What a start does in each is the table in LeftoverRecords.cpp (startAct).
enum class LeftoverState {
    Stays,  // "stays": under its hidden name, never handed over
    Moves,  // "moves": the rename that hands it over is about to happen (with its change time)
    Given,  // "given": the rename happened; the item is the user's, and no start removes it
};

class LeftoverRecord {
public:
    LeftoverRecord() = default;
    LeftoverRecord(LeftoverRecord&&) noexcept = default;
    LeftoverRecord& operator=(LeftoverRecord&&) noexcept = default;
    // Lets go of the record; unless dropped, it stays for the next removal of the leftovers.
    ~LeftoverRecord() = default;

    explicit operator bool() const noexcept { return m_file.valid(); }
    // The item is gone, or is the user's now: the record goes. A folder's mark stays until unmark.
    void drop() noexcept;
    // The rename that hands the item over is about to happen: "moves", with the item's change
    // time as it is now (the item open as `item`, by any descriptor, after the last change the
    // job makes to it), for a start to tell whether that rename happened (a rename changes it).
    // On a disk that keeps whole seconds it returns once the clock is past that second, so that
    // the rename can't look like no change.
    // Each of these is synced to the disk before it returns; a record that cannot be changed
    // keeps saying what it said.
    void setMoving(int item) noexcept;
    // The rename happened: "given". Written right after it, before anything else the job does.
    void setGiven() noexcept;
    // The item is back under its hidden name (or never left it): "stays".
    void setStaying() noexcept;
    // A folder's mark goes, through the folder held: it must hold only what it is to show. 0 or
    // the errno (nothing to do for a file, or once done). The record then holds the folder's
    // change time instead, which tells it on a disk that keeps no birth times.
    int unmark() noexcept;
    // The name of a folder's mark in it while it is there; else "".
    const std::string& markName() const noexcept { return m_marked ? m_markName : m_noMark; }

private:
    friend class LeftoverRecords;
    LeftoverRecord(FileDescriptor folder, FileDescriptor file, std::string name, std::string line,
                   std::size_t stateAt, std::size_t changedAt)
        : m_folder(std::move(folder)), m_file(std::move(file)), m_name(std::move(name)), m_line(std::move(line)),
          m_stateAt(stateAt), m_changedAt(changedAt)
    {
    }
    // Writes `state` and `changed` over what the first line says from the state on.
    void write(LeftoverState state, const std::string& changed) noexcept;
    // `state`, with the change time of the item open as `item` (the clock past it once this
    // returns, so that no later change looks like it).
    void writeChanged(LeftoverState state, int item) noexcept;

    FileDescriptor m_folder;  // the records folder
    FileDescriptor m_file;    // the record, held
    std::string m_name;
    std::string m_line;          // its first line, as written
    std::size_t m_stateAt = 0;   // where the state is in it
    std::size_t m_changedAt = 0; // where the change time is in it
    FileDescriptor m_marked;  // a recorded folder that holds its mark, until unmarked
    std::string m_markName;
    inline static const std::string m_noMark;
};

// A leftover a removal found under its hidden name and left there while its record went (others
// may change the folder it lies in, or it may no longer be the job's to remove): the person is
// to be told where it is and what it may hold.
struct KeptLeftover {
    std::filesystem::path path;
    bool folder = false;  // a decryption's folder; else the copy of an encrypted file
};

class LeftoverRecords {
public:
    // The prefixes of the hidden names jobs give what they record: a decryption's folder, the
    // copy of a file on its way onto another file system.
    static constexpr const char* ExtractionPrefix = ".lvextract-";
    static constexpr const char* MovePrefix = ".lvmove-";

    explicit LeftoverRecords(std::filesystem::path folder) : m_folder(std::move(folder)) {}
    // The user's (SpecialFolders::leftoverRecords). RuntimeException without a home folder.
    static LeftoverRecords user();

    const std::filesystem::path& folder() const noexcept { return m_folder; }

    // A hidden name for an item to record: `prefix` (which begins with "."), then the token: 32
    // hexadecimal digits of the system's random source.
    static std::string hiddenName(const std::string& prefix);

    // The name of a recorded folder's mark in it, for the token of `hiddenName`.
    static std::string markName(const std::string& hiddenName);

    // Records the item `name` in `folder`, which the caller made and holds open as `item` (a
    // folder, by any descriptor; a file, open for writing), as it is now; the records folder is
    // made (private) when missing. `name` is one of hiddenName. A folder gets its mark (which its
    // record holds until unmark) unless `markFolder` is false (then only its numbers tell it); a
    // file's mark is `begins`, the bytes it will begin with (up to MarkBytes of them count). An
    // empty record, with the errno in `err`, when it could not be written or the folder was
    // refused (EINVAL for a name without a token, or an item that is neither file nor folder);
    // `markFailed`, when given, tells whether it was the folder's mark, on the folder's own disk,
    // that could not be written.
    LeftoverRecord record(const FolderHandle& folder, const std::string& name, int item, std::string_view begins,
                          int& err, bool markFolder = true, bool* markFailed = nullptr) const;
    static constexpr std::size_t MarkBytes = 256;
    // The same for the item at the path `item`, opened for it (a file's mark: what it begins
    // with now).
    LeftoverRecord record(const std::filesystem::path& item, int& err, bool markFolder = true) const;

    // Records the folder `name` that the caller is about to make in `folder`, before it exists:
    // a kill before its own record is written leaves no folder for good. Until the caller drops
    // it, a start removes the folder only while it is empty and the user's, in a folder closed
    // to others. `name` is one of hiddenName (ExtractionPrefix).
    LeftoverRecord recordToMake(const FolderHandle& folder, const std::string& name, int& err) const;

    // Removes the items of the records no one holds, as described above. Each leftover found
    // under its hidden name and left there while its record goes is added to `kept`, for the
    // person to be told of it once; without `kept` (no one to tell now) the records of such
    // leftovers stay, for a removal that tells.
    void removeUnheld(std::vector<KeptLeftover>* kept) const;
    std::vector<KeptLeftover> removeUnheld() const
    {
        std::vector<KeptLeftover> kept;
        removeUnheld(&kept);
        return kept;
    }

    // The same for the one record `name` in the folder open as `folder` (a record an earlier
    // version kept in its work folder has the same form).
    static void removeRecorded(int folder, const std::string& name, std::vector<KeptLeftover>* kept);

private:
    // Writes and holds a record of these fields (`folder`: the inode and birth time of the
    // folder the item lies in).
    LeftoverRecord write(std::uint64_t device, std::uint64_t inode, const std::filesystem::path& path,
                         std::uint64_t owner, const std::string& folder, bool isFolder, const std::string& birth,
                         const std::string& mark, const std::string& handle, int& err) const;

    std::filesystem::path m_folder;
};

} // namespace lv
