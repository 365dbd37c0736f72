#pragma once
// Whole-buffer reads and writes on file descriptors, retrying short transfers and EINTR, and
// folder walks through descriptors.
// Each returns 0 or the errno of the failure.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace lv::posix {

// Writes all of `data` at the descriptor's current offset.
int writeAll(int fd, std::string_view data);
// Reads exactly `length` bytes at `offset` into `out`; EIO when the file ends first.
int readAt(int fd, std::uint64_t offset, std::size_t length, std::string& out);
// Copies the rest of `from` (from its current offset) to `to`.
int copyData(int from, int to);
// The names in the folder open for reading as `dirFd`, from its beginning whatever was read
// through it before, without "." and "..", unsorted (the descriptor stays open and usable).
int folderEntries(int dirFd, std::vector<std::string>& names);
// The same from the descriptor's position, for one just opened: no call to go back to the start.
int listFolder(int dirFd, std::vector<std::string>& names);
// The names in `folder`, sorted by bytes; the folder itself is not reached through a link.
int folderEntries(const std::string& folder, std::vector<std::string>& names);
// Whether `folder` can be walked: opened, its listing read, and the first item in it looked at
// (a folder that may be listed but not entered gives its names and nothing more).
int folderWalkable(const std::string& folder);
// Empties the folder open as `dirFd` without following any link, going on past what it cannot
// remove (as rm -r does); 0 or the first errno. With `openToOwner`, a folder inside that its
// owner may not list or change is opened to the owner (u+rwx) first. A tree of any depth is
// emptied with a folder or two open at a time. It stays on the folder's own file system, as
// rm --one-file-system does: a folder mounted inside (another file system, or a bind mount) is
// left with everything in it, and the result is EXDEV.
int removeFolderContents(int dirFd, bool openToOwner = false);
// Makes what was made, renamed or removed in the folder open as `folder` (any descriptor, O_PATH
// too) durable on its disk, before anything says it happened. Where the folder may not be read,
// the whole file system is synced through `item` (any descriptor of an item on it). 0 also where
// the file system has nothing to sync; else the errno (the disk failed, or is gone).
int syncFolder(int folder, int item);
// Everything written to the file system of the item open as `item` (any descriptor, O_PATH too)
// reaches its disk: one call for all the files of a job, however many. 0 or the errno, as above;
// a failure to store what was written since `item` was opened (not O_PATH) is told too.
int syncFileSystem(int item);

// True for the answers of a file system that will not keep a mode, a date or an extended
// attribute (network shares and FUSE file systems often refuse them): EPERM, EACCES, ENOTSUP,
// ENOSYS. Metadata refused so is left out; any other failure is a real one.
bool refusesMetadata(int err);
// `err`, or 0 when it only says that the metadata is refused.
inline int unlessRefused(int err) { return refusesMetadata(err) ? 0 : err; }

// The times for utimensat or futimens that set the modification date `unixTime`. The access
// time becomes now: some FUSE file systems (bindfs among them) drop a modification date that
// comes with the access time left alone (UTIME_OMIT), and still report success.
inline std::array<struct timespec, 2> modificationTimes(std::int64_t unixTime)
{
    return {{{0, UTIME_NOW}, {std::time_t(unixTime), 0}}};
}

} // namespace lv::posix
