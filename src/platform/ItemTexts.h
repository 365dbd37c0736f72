#pragma once
// The pieces of the messages that name files and folders for the person: one spelling of a name
// in quotes and of a write that failed, and one way of telling a failure, wherever a job reports one.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/FolderItem.h"

namespace lv {

// `text` in double quotes: the one quoting of every name and path a message shows.
std::string inQuotes(std::string_view text);

// The item's name as shown, in double quotes: for an item inside what the person chose (an entry,
// a file of theirs), where the rest of the message says where it lies.
std::string quoted(const FolderItem& item);

// The whole path of an item, in double quotes: where the person finds it. Every folder the person
// chose, and every item they must find, is named so.
std::string quotedPath(const std::filesystem::path& path);
inline std::string quotedPath(const FolderItem& item) { return quotedPath(item.path()); }

// The system's words for `err` (0 reads as an input/output error).
std::string reasonOf(int err);

// A job's failure as the person reads it: what happened, then where the person's item (the
// extracted folder, the encrypted file) is now or what became of it, then what to do. Every
// road that fails with a person's item at stake says it through this, in these words.
struct ItemFailure {
    std::string happened;  // one or more sentences
    std::string where;     // a sentence, or empty where `happened` says it
    std::string toDo;      // a sentence, or empty
    // The three, one after another.
    std::string text() const;

    // "<Item> is now "<path>".", or that it can no longer be found, for `item` ("the folder the
    // files were extracted into") at `now` (empty: it has no name any more, or it cannot be told).
    static std::string nowAt(std::string_view item, const std::filesystem::path& now);
};

// The same as a clause within a sentence: "<item> is now "<path>"", or that it can no longer be
// found.
std::string isNowAt(std::string_view item, const std::filesystem::path& now);

// What to do where the destination did not let a job make or publish what it extracted there.
inline constexpr const char* ChooseAnotherDestinationText =
    "Choose another \"Save Files To:\" folder in Preferences, one in which you may make and rename items, and "
    "decrypt the file again.";

// What to do where the "Save Files To:" folder did not take an encrypted file.
inline constexpr const char* ChooseAnotherFolderToEncryptText =
    "Choose another \"Save Files To:\" folder in Preferences, one in which you may make and rename items, and "
    "encrypt the items again.";

// What to do where a disk filled up under a job, `again` ("encrypt the items again"): make room,
// or, on the disk of the "Save Files To:" folder (`destination`), choose another one.
std::string freeSpaceText(std::string_view again, bool destination);

// Whether `err` says a disk (or the person's share of it) is full.
bool isDiskFull(int err) noexcept;

// `<what> "<name>" could not be written in the folder "<folder>": <reason of err>.`, and on a
// full disk what to do. The folder is named whole, so that a full one can be told apart.
std::string notWrittenText(const std::string& what, const FolderItem& file, int err);

} // namespace lv
