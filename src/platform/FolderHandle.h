#pragma once
// An open folder: the items in it are reached through its descriptor (openat, mkdirat,
// renameat2, fstatat), never by walking a path again, so that many items go into one folder for
// one system call each, and a folder that is renamed or replaced by a link meanwhile is never
// left or followed. No call here follows a symbolic link in the folder.
//
// The descriptor is an O_PATH one (it needs no read permission on the folder), or a read one
// for a folder just made private (makeFolderInPrivate). Every call that can fail returns 0 or
// the errno of the failure.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/FileDescriptor.h"
#include "platform/FolderItem.h"

namespace lv {

// Whether a name still holds an item held open: the same device and inode (a link to the item
// is not the item), another item or none, or it cannot be told because the folder may not be
// looked into (its permissions were taken away): the item may still be there.
enum class NameHolds { Yes, No, CannotTell };
// The name `name` in the folder open as `folder` (AT_FDCWD: `name` is a path; `followLink`: a
// link there counts as what it leads to) and the item `item` shows; `err`, when given, gets the
// errno of a look that failed.
NameHolds nameHolds(int folder, const std::filesystem::path& name, const struct stat& item, int* err = nullptr,
                    bool followLink = false);
// Whether two looks show the same item (device and inode), as nameHolds tells it.
inline bool sameItem(const struct stat& a, const struct stat& b) noexcept
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
// The same for the item open as `held` (any descriptor of it, O_PATH too).
NameHolds nameHolds(int folder, const std::filesystem::path& name, int held, int* err = nullptr);

// Where the item open as `held` is now, by the system's own name for it; empty when it has none
// any more (removed) or it cannot be told.
std::filesystem::path pathOfHeld(int held);

// Gives the folder open as `folder` (a descriptor fchmod takes) the permission bits `bits`,
// keeping its setgid bit: a folder made in a folder that gives its items its group gets that bit
// from it, and it is the destination's rule for new items, like its default ACL. 0 or the errno.
int setFolderMode(int folder, std::uint32_t bits);

class FolderHandle {
public:
    FolderHandle() = default;

    // Opens the folder at `path`; its last component is never a link (ENOTDIR, as for anything
    // else that is no folder) unless `followLink`, for a folder the user chose.
    static FolderHandle open(const std::filesystem::path& path, int& err, bool followLink = false);

    bool isOpen() const noexcept { return m_fd.valid(); }
    int descriptor() const noexcept { return m_fd.get(); }
    // The path it was opened at, for records and messages; empty for a folder opened without
    // one (see openFolder).
    const std::filesystem::path& path() const noexcept { return m_path; }
    // Where the folder is now, which may differ from path() once it was renamed or moved: path()
    // while that still leads to it, else the path the system knows for it; empty when it has
    // none (deleted, or out of this process's reach).
    std::filesystem::path currentPath() const;
    // The item `name` in it by path; null for a folder without a path.
    FolderItem item(const std::string& name) const { return m_path.empty() ? FolderItem() : FolderItem(m_path / name); }

    // The folder `name` in this one; ENOTDIR when it is a link or no folder. Its path is this
    // one's and `name`, unless `withPath` is false (a walk of any depth, where paths would cost
    // memory by the depth).
    // `forReading`: a descriptor that can also list the folder (it needs read permission).
    FolderHandle openFolder(const std::string& name, int& err, bool withPath = true, bool forReading = false) const;
    // What is at `name` (lstat-style); Missing also when it cannot be told, with `err` set.
    FolderItem::Kind kindOf(const std::string& name, struct stat& st, int& err) const;
    int makeFolder(const std::string& name, mode_t mode) const;
    // claimPrivateFolder, told as an errno: EEXIST when anything has the name, or what has it
    // once made is not the folder made; ENOTEMPTY when it was not empty once closed (it stays,
    // with what is in it); else 0 or the errno of the failure.
    FolderHandle makePrivateFolder(const std::string& name, int& err, struct stat& made, bool withPath = true) const;
    // Makes the folder `name` in this one, which is private to the caller (a folder it made with
    // makePrivateFolder or with this), open to its owner alone (0700), and opens it (`withPath`
    // as for openFolder), `made` telling what it is. No one else can enter this folder to put
    // anything into the new one or take its name, so it is not checked for them; where the file
    // system can't hold modes, anything can be put anywhere at any time anyway, and whoever
    // must know looks at the end. A folder the file system made more open is closed through its
    // own descriptor. EEXIST when anything has the name, or took it before it was opened; else 0
    // or the errno of the failure.
    FolderHandle makeFolderInPrivate(const std::string& name, int& err, struct stat& made, bool withPath = true) const;
    // The owner that an item this process makes here shows: the user on a local disk, the one
    // owner a share shows for every item on such a share. Told by an unnamed file made in this
    // folder (O_TMPFILE), which no one else can reach, rename or replace; nullopt, with `err`
    // set, where the file system makes none.
    std::optional<uid_t> ownerOfNewItems(int& err) const;

    // What claimPrivateFolder found.
    enum class Claim {
        Made,       // the folder is the caller's own, private and empty
        NameTaken,  // something had the name already: nothing was made
        NotOurs,    // what has the name once made is not the folder made: another user's item,
                    // a link or a file (it stays as it is)
        ItemPutIn,  // it was not empty once closed: someone put an item into it while it was
                    // open, or put a folder of the user's in its place (it stays)
        NotPrivate, // the folder made shows another owner, the one the file system shows for
                    // this process's new items, and may not be opened: the file system gives the
                    // caller no folder of its own here (a share that maps the user to another
                    // and checks permissions as shown). The folder is removed.
        Failed,     // the errno says why
    };
    // Makes the folder `name` here as the caller's own, for a folder whose owner may rename or
    // exchange anything in it: whoever owns a folder may, sticky bit or not. The folder opened
    // after mkdir is the one made only when it shows the owner an item this process makes here
    // shows (ownerOfNewItems; where the file system makes no unnamed file, an empty file made in
    // the folder tells it), takes the private mode (0700; a file system that refuses modes keeps
    // what it shows) and is empty once closed: nothing else passes for it. Nothing is written
    // into a folder that is not the one made, but for that empty file where the file system
    // needs it. A share that shows every item under one owner shows someone else's folder as
    // this process's own: no owner check can tell them apart there. A folder made that shows
    // that owner, not the caller, and may not be opened is removed (NotPrivate; there an empty
    // file made beside it for an instant tells the owner). `made` is the folder as fstat shows it
    // once claimed; `withPath` as for openFolder.
    FolderHandle claimPrivateFolder(const std::string& name, Claim& claim, int& err, struct stat& made,
                                    bool withPath = true) const;
    // Test seam: called with the name of each folder claimPrivateFolder makes, at once.
    static void setMadeHookForTesting(std::function<void(const std::string& name)> hook);
    // A new, empty regular file opened for writing; EEXIST when anything is there already.
    FileDescriptor createFile(const std::string& name, mode_t mode, int& err) const;
    // Renames `from` to `to` in this folder, never replacing anything there (EEXIST), also on
    // file systems without RENAME_NOREPLACE.
    int moveNoReplace(const std::string& from, const std::string& to) const;
    // Renames `from` over `to`, replacing a file or link there.
    int moveReplacing(const std::string& from, const std::string& to) const;
    // moveNoReplace for an item and its Mac metadata companion, all or nothing: EEXIST when the
    // new name of either is taken.
    int moveWithCompanion(const std::string& from, const std::string& to) const;
    // moveReplacing for an item and its companion; the replaced item's metadata go with it.
    // EEXIST when the item has a companion and a file that is no companion has its new name.
    int replaceWithCompanion(const std::string& from, const std::string& to) const;
    // Deletes a file or link (`folder` false) or an empty folder.
    int remove(const std::string& name, bool folder) const;
    // The modification date of `name` itself (a link's own); its access time becomes now.
    int setModificationDate(const std::string& name, std::int64_t unixTime) const;
    // The permission bits (07777) of `name`; a link has none of its own (EOPNOTSUPP).
    int setPermissions(const std::string& name, std::uint32_t bits) const;
    // The same for a folder the caller may read, through a descriptor of its own (fewer calls),
    // keeping its setgid bit (setFolderMode); anything else at `name` as setPermissions.
    int setFolderPermissions(const std::string& name, std::uint32_t bits) const;
    // False when no one may write `name` (no write bit at all) or the caller may not.
    bool isWritable(const std::string& name, const struct stat& st) const;

private:
    FolderHandle(FileDescriptor fd, std::filesystem::path path) : m_fd(std::move(fd)), m_path(std::move(path)) {}

    // For claimPrivateFolder, once the folder `name` it made may not be opened (errno EACCES):
    // true, and the folder removed, when it shows the owner this process's new items show here
    // (and not the caller); else false with errno as it was.
    bool removeIfShownAsAnothers(const std::string& name) const;

    FileDescriptor m_fd;
    std::filesystem::path m_path;
};

} // namespace lv
