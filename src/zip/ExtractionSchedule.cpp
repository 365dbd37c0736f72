/*
 * Works out, for each entry of an archive, a place string that extraction is compared by: each
 * name component folded to lower case and ended with "/", with "._" taken off the last component.
 * Because every component ends with "/", a plain prefix test on two places tells whether one lies
 * inside the other. Entries without components, or whose components throw, get no place and meet
 * nothing.
 */
#include "zip/ExtractionSchedule.h"

#include "zip/ZipArchive.h"
#include "zip/ZipArchiveData.h"
#include "zip/ZipEntry.h"

namespace lv {

namespace {

std::string folded(const std::string& component)
{
    std::string name = ZipArchiveData::extractedName(component);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return name;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

ExtractionSchedule::ExtractionSchedule(const ZipArchive& archive)
{
    const std::int32_t count = archive.EntryCount();
    m_places.reserve(std::size_t(count));
    // Entries are numbered from 1, so entry a is kept at index a - 1.
    for (std::int32_t i = 1; i <= count; ++i) {
        try {
            m_places.push_back(placeOf(archive.Entry(i)->DestinationComponents()));
        } catch (const std::exception&) {
            m_places.push_back(std::nullopt);  // its extraction fails the same way, before making anything
        }
    }
}

std::optional<std::string> ExtractionSchedule::placeOf(const std::optional<std::vector<std::string>>& components)
{
    if (!components)
        return std::nullopt;
    std::string place;
    for (std::size_t i = 0; i < components->size(); ++i) {
        std::string name = folded((*components)[i]);
        // Only names longer than "._" lose the prefix, so "._Foo" becomes "foo/", while "._" alone
        // stays as it is.
        if (i + 1 == components->size() && name.size() > 2 && startsWith(name, "._"))
            name.erase(0, 2);
        place.append(name).push_back('/');
    }
    return place;
}

bool ExtractionSchedule::meet(std::int32_t a, std::int32_t b) const
{
    const auto& pa = m_places.at(std::size_t(a - 1));
    const auto& pb = m_places.at(std::size_t(b - 1));
    // The trailing "/" keeps "a/" from matching "ab/".
    return pa && pb && (startsWith(*pa, *pb) || startsWith(*pb, *pa));
}

std::string_view ExtractionSchedule::place(std::int32_t a) const
{
    const auto& place = m_places.at(std::size_t(a - 1));
    return place ? std::string_view(*place) : std::string_view();
}

std::optional<std::string_view> ExtractionSchedule::folderOf(std::int32_t a) const
{
    const auto& place = m_places.at(std::size_t(a - 1));
    if (!place || place->empty())
        return std::nullopt;
    // The search starts before the trailing "/", so "a/b/" gives "a/" and "b/" gives "".
    const auto slash = place->rfind('/', place->size() - 2);
    return std::string_view(*place).substr(0, slash == std::string::npos ? 0 : slash + 1);
}

bool ExtractionSchedule::nearFolder(std::int32_t a, std::string_view folder) const
{
    const auto& place = m_places.at(std::size_t(a - 1));
    // An empty folder string matches every entry that has a place.
    return place && (place->starts_with(folder) || folder.starts_with(*place));
}

} // namespace lv
