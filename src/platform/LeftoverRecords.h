#pragma once
// Records of the hidden items a job makes beside the user's files (the private folder a
// decryption extracts into until it is published, the copy of a file under construction on
// another file system), kept where they outlive a logout, a reboot or a crash, so that no such
// item stays for good: whoever next removes the leftovers (the program's start) removes it.
//
// A recorded item's hidden name ends in a token of 128 random bits (hiddenName), so that no other
// item carries it. A record is a file of its own (0600) in a private folder (0700): on its first
// line the item's device and inode, the token, the item's owner, the inode and birth time of the
// folder it lies in ("-" where the file system tells none), its kind ("file" or "folder") and
// whether it stays under its hidden name ("stays") or is leaving it for its final one ("moves");
// on its second line the item's absolute path. The job that made it holds it (an advisory lock that
// the system drops when the process ends, however it ends) until the item is gone or has become
// the user's, and only then drops it; a job that could not remove its item leaves the record for
// the next time. Several jobs, and several crashes, each have their own.
//
// Removal takes only the records no one holds, and removes only the item a record names: its
// hidden name with the token, of its kind (a file, or a folder with everything in it) and owner,
// never reached through a link: an item of another kind under that name is someone else's.
// Neither device nor inode numbers are compared: a disk that comes back under another device
// number (a FUSE mount mounted again, a USB disk under another name, a loop device), or whose
// file system numbers its items anew at every mount (FAT, some FUSE mounts), still has its
// leftover removed. The removal stays on the item's own file system: a file system or bind mount
// mounted inside it, or over its name, is left alone with all it holds (and the record stays for
// a later start).
// A record stays while its item is away: the folder it lay in is missing, or the folder at that
// path is another one (another inode or birth time: the mount point of a disk that is not
// mounted, another disk). It is dropped once its item is removed or gone: nothing of its name is
// in the folder it lay in (an AppleDouble companion left under its name goes then), or another
// item has that name there. An item that was leaving its hidden name is gone once nothing has
// that name in the folder at its path, whichever folder that is: the job was cut short between
// the rename and dropping the record, and a disk that comes back as a copy of itself (its
// folders under new numbers) must not keep the record for good. A folder renamed meanwhile is
// not followed: what is in it stays, and its record waits for its path to come back.
// A record of an earlier version (device and inode only) is matched by the device number as
// before: its item goes when the device and inode match, and the record goes when nothing or
// another item is at the path. One with a token but no kind (written before kinds were) names a
// folder when its hidden name is that of a decryption's folder (".lvextract-"), and a file
// otherwise (the copy of an encrypted file, ".lvmove-"): the only items recorded then.

#include <filesystem>
#include <string>

#include "platform/FileDescriptor.h"

namespace lv {

class LeftoverRecord {
public:
    LeftoverRecord() = default;
    LeftoverRecord(LeftoverRecord&&) noexcept = default;
    LeftoverRecord& operator=(LeftoverRecord&&) noexcept = default;
    // Lets go of the record; unless dropped, it stays for the next removal of the leftovers.
    ~LeftoverRecord() = default;

    explicit operator bool() const noexcept { return m_file.valid(); }
    // The item is gone, or is the user's now: the record goes.
    void drop() noexcept;
    // The item is about to leave its hidden name for its final one (true), or stays under it
    // after all (false): see above. Synced to the disk before a rename that follows; a record
    // that cannot be changed keeps saying what it said.
    void setLeaving(bool leaving) noexcept;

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

    // Records the file or folder at `item`, whose name is one of hiddenName, as it is now; the
    // records folder is made (private) when missing. An empty record, with the errno in `err`,
    // when it could not be written or the folder was refused (EINVAL for a name without a token).
    LeftoverRecord record(const std::filesystem::path& item, int& err) const;

    // Removes the items of the records no one holds, as described above.
    void removeUnheld() const;

    // The same for the one record `name` in the folder open as `folder` (a record an earlier
    // version kept in its work folder has the same form).
    static void removeRecorded(int folder, const std::string& name);

private:
    std::filesystem::path m_folder;
};

} // namespace lv
