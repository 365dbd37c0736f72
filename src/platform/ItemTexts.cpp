#include "platform/ItemTexts.h"

#include <cctype>
#include <cerrno>
#include <system_error>

namespace lv {

std::string quoted(const FolderItem& item)
{
    std::string out = "\"";
    out.append(item.displayName()).push_back('"');
    return out;
}

std::string quotedPath(const std::filesystem::path& path)
{
    return "\"" + FolderItem(path).displayPath() + "\"";
}

std::string ItemFailure::text() const
{
    std::string out = happened;
    for (const std::string* part : {&where, &toDo})
        if (!part->empty())
            out.append(out.empty() ? "" : " ").append(*part);
    return out;
}

std::string ItemFailure::nowAt(std::string_view item, const std::filesystem::path& now)
{
    std::string sentence(item);
    if (!sentence.empty())
        sentence[0] = char(std::toupper(static_cast<unsigned char>(sentence[0])));
    return now.empty() ? sentence + " has no name any more: someone else removed it."
                       : sentence + " is now " + quotedPath(now) + ".";
}

std::string notWrittenText(const std::string& what, const FolderItem& file, int err)
{
    return what + " " + quoted(file) + " could not be written in the folder \"" + file.parent().displayPath() +
        "\": " + std::generic_category().message(err ? err : EIO);
}

} // namespace lv
