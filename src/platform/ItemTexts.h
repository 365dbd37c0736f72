#pragma once
// The pieces of the messages that name files and folders for the person: one spelling of a name
// in quotes and of a write that failed, wherever a job reports one.

#include <string>

#include "platform/FolderItem.h"

namespace lv {

// The item's name as shown, in double quotes.
std::string quoted(const FolderItem& item);

// `<what> "<name>" could not be written in the folder "<folder>": <reason of err>`. The folder is
// named whole, so that a full one can be told apart. An `err` of 0 reads as an input/output error.
std::string notWrittenText(const std::string& what, const FolderItem& file, int err);

} // namespace lv
