#include "app/UnreadableFile.h"

#include <algorithm>

#include "app/UserDialogs.h"
#include "platform/ItemTexts.h"

namespace lv::UnreadableFile {

namespace {

// Names beyond these are counted, so that the box for a large drop still fits on the screen.
constexpr std::size_t NamesShown = 5;

// A link stands for what it leads to.
FolderItem resolved(const FolderItem& item)
{
    if (item.isAlias())
        if (std::optional<FolderItem> target = item.resolveAlias()) return *target;
    return item;
}

void tell(const std::vector<FolderItem>& files, const std::vector<std::string>& reasons, QWidget* parent)
{
    UserDialogs::Request request;
    request.message = messageFor(files);
    // One reason when they share it (a folder the user may not read gives the same to all),
    // else each named file's own.
    bool shared = true;
    for (const std::string& reason : reasons) shared = shared && reason == reasons.front();
    if (shared) {
        request.explanation = reasons.front() + ".";
    } else {
        for (std::size_t i = 0; i < reasons.size() && i < NamesShown; ++i)
            request.explanation += (i ? "\n" : "") + quoted(files[i]) + ": " + reasons[i] + ".";
    }
    UserDialogs::shared().message(request, UserDialogs::Icon::Caution, parent);
}

} // namespace

std::optional<std::string> whyUnreadable(const FolderItem& item)
{
    const FolderItem target = resolved(item);
    switch (target.kind()) {
    case FolderItem::Kind::File:
        if (target.openAsBinaryFile(false)) return std::nullopt;
        return target.lastErrorText();
    case FolderItem::Kind::Folder:
        if (target.isWalkableFolder()) return std::nullopt;
        return target.lastErrorText();
    default:
        return std::nullopt;
    }
}

std::string messageFor(const std::vector<FolderItem>& items)
{
    const auto isFolder = [](const FolderItem& item) { return resolved(item).isFolder(); };
    const std::size_t folders = std::size_t(std::count_if(items.begin(), items.end(), isFolder));
    const char* kind = folders == 0 ? "file" : folders == items.size() ? "folder" : "item";
    if (items.size() == 1) return std::string("The ") + kind + " " + quoted(items.front()) + " cannot be read.";
    const std::size_t named = std::min(items.size(), NamesShown);
    std::string names;
    for (std::size_t i = 0; i < named; ++i) {
        if (i > 0) names += i + 1 == items.size() ? " and " : ", ";
        names += quoted(items[i]);
    }
    if (named < items.size()) names += " and " + std::to_string(items.size() - named) + " more";
    return std::string("The ") + kind + "s " + names + " cannot be read.";
}

std::string messageFor(const FolderItem& file) { return messageFor(std::vector<FolderItem>{file}); }

std::vector<FolderItem> readableOf(const std::vector<FolderItem>& items, QWidget* parent)
{
    std::vector<FolderItem> readable;
    std::vector<FolderItem> unreadable;
    std::vector<std::string> reasons;
    for (const FolderItem& item : items) {
        if (std::optional<std::string> reason = whyUnreadable(item)) {
            unreadable.push_back(item);
            reasons.push_back(std::move(*reason));
        } else {
            readable.push_back(item);
        }
    }
    if (!unreadable.empty()) tell(unreadable, reasons, parent);
    return readable;
}

bool refuse(const FolderItem& item, QWidget* parent) { return readableOf({item}, parent).empty(); }

} // namespace lv::UnreadableFile
