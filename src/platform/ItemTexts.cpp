#include "platform/ItemTexts.h"

#include <cctype>
#include <cerrno>
#include <system_error>

namespace lv {

std::string inQuotes(std::string_view text)
{
    std::string out = "\"";
    out.append(text).push_back('"');
    return out;
}

std::string quoted(const FolderItem& item) { return inQuotes(item.displayName()); }

std::string quotedPath(const std::filesystem::path& path) { return inQuotes(FolderItem(path).displayPath()); }

// An err of 0 would give the system's success message, so it reads as EIO instead.
std::string reasonOf(int err) { return std::generic_category().message(err ? err : EIO); }

std::string ItemFailure::text() const
{
    std::string out = happened;
    // A space goes in only when out already holds text, so an empty happened adds no leading
    // space.
    for (const std::string* part : {&where, &toDo})
        if (!part->empty())
            out.append(out.empty() ? "" : " ").append(*part);
    return out;
}

std::string ItemFailure::nowAt(std::string_view item, const std::filesystem::path& now)
{
    std::string sentence = isNowAt(item, now);
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    if (!sentence.empty())
        sentence[0] = char(std::toupper(static_cast<unsigned char>(sentence[0])));
    return sentence + ".";
}

std::string isNowAt(std::string_view item, const std::filesystem::path& now)
{
    // Gone without a name, or out of this process's sight: the person may have deleted it as
    // well as anyone else.
    return std::string(item) +
        (now.empty() ? " can no longer be found (it was deleted, or moved where Lockvane cannot see it)"
                     : " is now " + quotedPath(now));
}

std::string freeSpaceText(std::string_view again, bool destination)
{
    return (destination ? "Free some space on that disk, or choose another \"Save Files To:\" folder in Preferences, and "
                        : "Free some space on that disk, then ") +
        std::string(again) + ".";
}

bool isDiskFull(int err) noexcept { return err == ENOSPC || err == EDQUOT; }

std::string notWrittenText(const std::string& what, const FolderItem& file, int err)
{
    // The where part stays empty because the sentence already names the folder.
    return ItemFailure{what + " " + quoted(file) + " could not be written in the folder " + quotedPath(file.parent()) +
                           ": " + reasonOf(err) + ".",
                       {}, isDiskFull(err) ? freeSpaceText("try again", false) : ""}
        .text();
}

} // namespace lv
