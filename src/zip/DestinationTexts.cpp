/*
 * Builds the user-facing reasons why an entry could not be placed under the extraction folder.
 * Most texts are fixed strings or names joined with "/". The ones that depend on the disk ask it:
 * an ENAMETOOLONG reason asks the file system for its name limit, and whyNoFolder walks the wanted
 * folders from the root to find the first step that fails, making a missing folder only to learn
 * its error and removing it again.
 */
#include "zip/DestinationTexts.h"

#include <unistd.h>

#include <cerrno>

#include "platform/ItemTexts.h"

namespace lv::destinationtext {

namespace {

// "the name is too long for the file system (300 bytes; it takes 255 at most)"
std::string tooLong(const FolderHandle& folder, const std::string& name)
{
    std::string text = "the name is too long for the file system (" + std::to_string(name.size()) + " bytes";
    // Where fpathconf can't give a limit (-1), the text states only the length.
    if (const long most = ::fpathconf(folder.descriptor(), _PC_NAME_MAX); most > 0)
        text += "; it takes " + std::to_string(most) + " at most";
    return text + ")";
}

std::string reasonFor(int err, const FolderHandle& folder, const std::string& name)
{
    // Only ENAMETOOLONG gets the length text; every other errno is worded by reasonOf.
    return err == ENAMETOOLONG ? tooLong(folder, name) : reasonOf(err);
}

// Why the missing folder `name` in `folder` could not be made: a second attempt tells, and a
// folder it makes after all goes again.
std::string whyNotMade(const FolderHandle& folder, const std::string& name, const std::string& path)
{
    // Mode 0700 keeps the folder, for the instant it exists, open to its owner only.
    const int err = folder.makeFolder(name, 0700);
    if (err == 0) {
        folder.remove(name, true);
        // The first attempt failed but this one worked, so no reason is known, and the folder is
        // already gone again.
        return "The folder " + inQuotes(path) + " could not be made.";
    }
    return "The folder " + inQuotes(path) + " could not be made: " + reasonFor(err, folder, name) + ".";
}

} // namespace

std::string climbsOut() { return "The name climbs out of the folder the files are extracted into. Won't extract that."; }

std::string nulByte() { return "The name holds a NUL byte, which no file name can hold."; }

std::string slashInName() { return "The name holds a \"/\" within one of its parts, which no file name can hold."; }

std::string standsForFolder(const std::vector<std::string>& folder)
{
    // No components means the entry names the extraction folder itself.
    if (folder.empty())
        return "The name stands for the folder the files are extracted into, not for a file. Won't extract that.";
    std::string path;
    // Joins the components with "/": {"a", "b"} gives "a/b".
    for (const std::string& part : folder)
        path += (path.empty() ? "" : "/") + part;
    return "The name stands for the folder " + inQuotes(path) + ", not for a file. Won't extract that.";
}

std::string creationFailed(const char* what, int err, const FolderHandle& folder, const std::string& name)
{
    return std::string(what) + ": " + reasonFor(err, folder, name);
}

std::string companionOfAnother(const std::string& name)
{
    // substr(2) drops the two-character companion prefix: "._notes" stands for the metadata of
    // "notes".
    return inQuotes(name) + " holds the Mac metadata of " + inQuotes(name.substr(2)) +
        " on this file system. Won't replace that.";
}

std::string notTheExtractions(const std::string& path)
{
    return "Something else was put at " + inQuotes(path) +
        " while the files were extracted, where the extraction makes an item of its own. Won't extract into it or "
        "replace it.";
}

std::string whyNoFolder(const FolderHandle& root, std::span<const std::string> way)
{
    // `at` starts at the caller's root and then points into `held`, which owns the folder opened
    // last. Moving the next handle into `held` closes the one before, so one opened folder is held
    // however deep `way` is.
    const FolderHandle* at = &root;
    FolderHandle held;
    std::string path;
    for (const std::string& name : way) {
        // The path grows before the look, so each message names the component that stopped the
        // walk.
        path += (path.empty() ? "" : "/") + name;
        struct stat st {};
        int err = 0;
        switch (at->kindOf(name, st, err)) {
        case FolderItem::Kind::File:
            return "There is a file at " + inQuotes(path) + ", where a folder is needed. Won't replace that.";
        case FolderItem::Kind::Alias:
            return "There is a symbolic link at " + inQuotes(path) + ", where a folder is needed. Links are never followed.";
        case FolderItem::Kind::Other:
            return "There is a special file at " + inQuotes(path) + ", where a folder is needed. Won't replace that.";
        case FolderItem::Kind::Missing:
            // A lookup that failed for a reason other than absence is reported as it is, with no
            // attempt to make the folder.
            if (err != ENOENT)
                return "The folder " + inQuotes(path) + " could not be made: " + reasonFor(err, *at, name) + ".";
            return whyNotMade(*at, name, path);
        case FolderItem::Kind::Folder:
            break;
        }
        // A folder found by the look may still fail to open; its errno goes through reasonOf,
        // never the length text.
        FolderHandle next = at->openFolder(name, err, false);
        if (!next.isOpen())
            return "The folder " + inQuotes(path) + " could not be opened: " + reasonOf(err) + ".";
        held = std::move(next);
        at = &held;
    }
    // Reached only when every component was a folder that opened, so the walk finds no cause now.
    return "The folder " + inQuotes(path) + " could not be reached.";
}

} // namespace lv::destinationtext
