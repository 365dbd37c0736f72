#include "platform/ItemTexts.h"

#include <cerrno>
#include <system_error>

namespace lv {

std::string quoted(const FolderItem& item)
{
    std::string out = "\"";
    out.append(item.displayName()).push_back('"');
    return out;
}

std::string notWrittenText(const std::string& what, const FolderItem& file, int err)
{
    return what + " " + quoted(file) + " could not be written in the folder \"" + file.parent().displayPath() +
        "\": " + std::generic_category().message(err ? err : EIO);
}

} // namespace lv
