#pragma once
// The pieces of the messages that name files and folders for the person: one spelling of a name
// in quotes and of a write that failed, wherever a job reports one.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/FolderItem.h"

namespace lv {

// The item's name as shown, in double quotes.
std::string quoted(const FolderItem& item);

// The whole path of an item, in double quotes: where the person finds it.
std::string quotedPath(const std::filesystem::path& path);

// A job's failure as the person reads it: what happened, then where the person's item (the
// extracted folder, the encrypted file) is now or what became of it, then what to do. Every
// road that fails with a person's item at stake says it through this, in these words.
struct ItemFailure {
    std::string happened;  // one or more sentences
    std::string where;     // a sentence, or empty where `happened` says it
    std::string toDo;      // a sentence, or empty
    // The three, one after another.
    std::string text() const;

    // "<Item> is now "<path>".", or that it has no name any more, for `item` ("the folder the
    // files were extracted into") at `now` (empty: it has none).
    static std::string nowAt(std::string_view item, const std::filesystem::path& now);
};

// What to do where the destination did not let a job make or publish what it extracted there.
inline constexpr const char* ChooseAnotherDestinationText =
    "Choose another \"Save Files To:\" folder in Preferences, one in which you may make and rename items, and "
    "decrypt the file again.";

// `<what> "<name>" could not be written in the folder "<folder>": <reason of err>`. The folder is
// named whole, so that a full one can be told apart. An `err` of 0 reads as an input/output error.
std::string notWrittenText(const std::string& what, const FolderItem& file, int err);

} // namespace lv
