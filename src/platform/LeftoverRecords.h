#pragma once
// Records of the hidden items a job makes beside the user's files (the private folder a
// decryption extracts into until it is published, the copy of a file under construction on
// another file system), kept where they outlive a logout, a reboot or a crash, so that no such
// item stays for good: whoever next removes the leftovers (the program's start) removes it.
//
// A recorded item's hidden name ends in a token of 128 random bits (hiddenName), so that no other
// item carries it by chance. A record is a file of its own (0600) in a private folder (0700): on
// its first line the item's device and inode, the token, the item's owner, the inode and birth
// time of the folder it lies in ("-" where the file system tells none), its kind ("file" or
// "folder"), whether it stays under its hidden name ("stays") or is leaving it for its final one
// ("moves"), the item's own birth time, and its mark; on its second line the item's absolute
// path. The job that made it holds it (an advisory lock that the system drops when the process
// ends, however it ends) until the item is gone or has become the user's, and only then drops
// it; a job that could not remove its item leaves the record for the next time. Several jobs,
// and several crashes, each have their own.
//
// Whoever owns the folder an item lies in may rename, exchange or remove anything in it, so an
// item is never known by its name, kind or owner alone: removal takes only an item that proves
// to be the recorded one. On a disk that kept its numbers, that is the same inode (and birth
// time, where the file system tells one; else the same device too). Where the disk numbers its
// items anew (FAT at every mount, a copy of the disk), it is the mark only the job could have
// left: for a folder, a file in it (markName) holding a secret of the record's, which no one else
// can read or put there, the folder being closed to others; for a file, the bytes it begins with
// (those of an encrypted file are random). A folder's mark goes (unmark) before the folder holds
// only what it is to show; from then on its numbers alone tell it. Neither kind nor owner can
// make an item pass: they only make one fail. A record whose item is gone, or whose place holds
// anything that does not prove to be its item, is dropped and nothing is removed.
// The removal stays on the item's own file system: a file system or bind mount mounted inside
// it, or over its name, is left alone with all it holds (and the record stays for a later start).
// A record stays while its item is away: the folder it lay in is missing, or the folder at that
// path is another one (another inode or birth time: the mount point of a disk that is not
// mounted, another disk) and has nothing of that name. An item that was leaving its hidden name
// is gone once nothing has that name in the folder at its path, whichever folder that is: the
// job was cut short between the rename and dropping the record, and a disk that comes back as a
// copy of itself (its folders under new numbers) must not keep the record for good. A folder
// renamed meanwhile is not followed: what is in it stays, and its record waits for its path to
// come back. Records of earlier versions (without birth time and mark) prove their item by
// device and inode alone.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/FileDescriptor.h"
#include "platform/FolderHandle.h"

namespace lv {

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
    // The item is about to leave its hidden name for its final one (true), or stays under it
    // after all (false): see above. Synced to the disk before a rename that follows; a record
    // that cannot be changed keeps saying what it said.
    void setLeaving(bool leaving) noexcept;
    // A folder's mark goes, through the folder held: it must hold only what it is to show. 0 or
    // the errno (nothing to do for a file, or once done).
    int unmark() noexcept;
    // The name of a folder's mark in it while it is there; else "".
    const std::string& markName() const noexcept { return m_marked ? m_markName : m_noMark; }

private:
    friend class LeftoverRecords;
    LeftoverRecord(FileDescriptor folder, FileDescriptor file, std::string name, std::size_t stateAt)
        : m_folder(std::move(folder)), m_file(std::move(file)), m_name(std::move(name)), m_stateAt(stateAt)
    {
    }

    FileDescriptor m_folder;  // the records folder
    FileDescriptor m_file;    // the record, held
    std::string m_name;
    std::size_t m_stateAt = 0;  // where "stays" or "moves" is in it
    FileDescriptor m_marked;  // a recorded folder that holds its mark, until unmarked
    std::string m_markName;
    inline static const std::string m_noMark;
};

class LeftoverRecords {
public:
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
    // refused (EINVAL for a name without a token, or an item that is neither file nor folder).
    LeftoverRecord record(const FolderHandle& folder, const std::string& name, int item, std::string_view begins,
                          int& err, bool markFolder = true) const;
    static constexpr std::size_t MarkBytes = 256;
    // The same for the item at the path `item`, opened for it (a file's mark: what it begins
    // with now).
    LeftoverRecord record(const std::filesystem::path& item, int& err, bool markFolder = true) const;

    // Removes the items of the records no one holds, as described above.
    void removeUnheld() const;

    // The same for the one record `name` in the folder open as `folder` (a record an earlier
    // version kept in its work folder has the same form).
    static void removeRecorded(int folder, const std::string& name);

private:
    std::filesystem::path m_folder;
};

} // namespace lv
