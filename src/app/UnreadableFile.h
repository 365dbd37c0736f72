#pragma once
// Files and folders handed to the program (dropped, added, or opened from the file manager) that
// can't be read: rather than being listed to encrypt, which could only fail after the key, they
// are left out, and one box names them and says why.

#include <optional>
#include <string>
#include <vector>

#include "platform/FolderItem.h"

class QWidget;

namespace lv::UnreadableFile {

// Why `item` can't be read: the system's reason for a plain file that can't be opened for reading,
// or a folder that can't be opened, listed or entered (a link stands for what it leads to);
// nullopt when it can be read, and for anything else. A folder's own items are looked at when
// it is archived.
std::optional<std::string> whyUnreadable(const FolderItem& item);

// The box's text for items the program may not read, named up to a handful, then counted: "The
// file(s) …", "The folder(s) …", or "The items …" when there are both.
std::string messageFor(const std::vector<FolderItem>& files);
std::string messageFor(const FolderItem& file);

// The items that can be read, in their order; when some can't, one box names them first.
std::vector<FolderItem> readableOf(const std::vector<FolderItem>& items, QWidget* parent);

// True, after the box, when `item` can't be read.
bool refuse(const FolderItem& item, QWidget* parent);

} // namespace lv::UnreadableFile
