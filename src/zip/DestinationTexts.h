#pragma once
// Why an entry could not be given a place below the folder an archive is extracted into, in the
// words shown to the user after "Extraction of "name" failed: ". Used by ZipEntry's extraction
// and by ExtractionJob; implementation: DestinationTexts.cpp.

#include <span>
#include <string>
#include <vector>

#include "platform/FolderHandle.h"

namespace lv::destinationtext {

// Names the archive may hold but no file can have here.
std::string climbsOut();
std::string nulByte();
std::string slashInName();
// A file entry whose name ends in "", "." or ".." stands for the folder `folder` (its
// components below the extraction folder; none for the extraction folder itself).
std::string standsForFolder(const std::vector<std::string>& folder);

// `what` ("Creating destination file failed", "Folder creation failed") failed for the item
// `name` in `folder` with `err`; a name too long for the file system is said so, with its length.
std::string creationFailed(const char* what, int err, const FolderHandle& folder, const std::string& name);

// A file entry whose name is that of the AppleDouble companion (`name`) of another item there.
std::string companionOfAnother(const std::string& name);

// An item at `path` (below the extraction folder, or a name in the folder at hand) that the
// extraction did not make, found in a folder it made where it makes an item of its own: someone
// else put it there.
std::string notTheExtractions(const std::string& path);

// Why the folders `way` (components below `root`, the extraction folder) could not all be
// reached or made: what stands where a folder is needed, or why the first missing one could not
// be made. Looks, and makes no folder that stays.
std::string whyNoFolder(const FolderHandle& root, std::span<const std::string> way);

} // namespace lv::destinationtext
