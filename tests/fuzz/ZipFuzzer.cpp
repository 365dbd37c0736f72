// libFuzzer target: an arbitrary file is opened as an archive and extracted on both roads, then
// a copy is opened for writing and compacted.
//
// - As decryption extracts: a hidden, private folder is claimed in the chosen folder, a pool of
//   threads extracts every entry into it, the job is finished and published as
//   "DecryptedFiles"; when anything fails, everything the job made is removed.
// - Entry by entry with ZipEntry::Extract, as the library offers it.
//
// Besides the sanitizers' findings, a finding is: anything made beside the chosen folder or the
// library's destination, anything left in the chosen folder other than the published folder
// (nothing at all after a failure), and a clean-up that could not remove what the job made.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/FileDescriptor.h"
#include "platform/FolderItem.h"
#include "platform/PosixIo.h"
#include "zip/ExtractionJob.h"
#include "zip/ParallelExtraction.h"
#include "zip/ZipArchive.h"
#include "zip/ZipConfig.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* PublishedName = "DecryptedFiles";
// More than one, so that entries run side by side and the first failure must be picked.
constexpr unsigned PoolThreads = 3;

[[noreturn]] void finding(const std::string& what)
{
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

const fs::path& workFolder()
{
    static const fs::path folder = [] {
        std::string templ = (fs::temp_directory_path() / "lvzipfuzz-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            std::abort();
        return fs::path(templ);
    }();
    return folder;
}

void writeInput(const fs::path& file, const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.insert(item.path().filename().string());
    return names;
}

// Everything below `folder` goes, at any depth and whatever modes the archive gave it.
void empty(const fs::path& folder)
{
    lv::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || lv::posix::removeFolderContents(fd.get(), true) != 0)
        finding("the fuzzer could not empty " + folder.string());
}

// The decryption's road; true when the job published its folder.
bool extractAsDecryption(const fs::path& archivePath, const fs::path& chosen)
{
    lv::ZipArchive archive;
    if (!archive.Open(lv::FolderItem(archivePath), false))
        return false;
    std::string error;
    const std::shared_ptr<lv::ExtractionJob> job =
        lv::ExtractionJob::claimStagingFolder(lv::FolderItem(chosen), PublishedName, error);
    if (!job)
        finding("no staging folder: " + error);
    bool done = false;
    try {
        if (job->checkRoom(archive).empty()) {
            std::optional<lv::ParallelExtraction::Failure> failure;
            {
                lv::ParallelExtraction pool(archive, *job, PoolThreads);
                failure = pool.run();
            }
            done = !failure && archive.Close() && job->finish(error) && job->publish(error);
        }
    } catch (const std::exception&) {
        done = false;
    }
    if (!done && !job->removeCreated())
        finding("the failed job could not remove what it made");
    return done;
}

void extractEntryByEntry(const fs::path& archivePath, const fs::path& dest)
{
    lv::ZipArchive archive;
    if (!archive.Open(lv::FolderItem(archivePath), false))
        return;
    for (std::int32_t i = 1; i <= archive.EntryCount(); ++i) {
        const lv::ZipEntryPtr entry = archive.Entry(i);
        entry->Verify();
        entry->Extract(entry->MakeDestination(lv::FolderItem(dest), false), true);
    }
    archive.Close();
}

void compact(const fs::path& archivePath)
{
    lv::ZipArchive archive;
    if (!archive.Open(lv::FolderItem(archivePath), true))
        return;
    archive.Compact();
    archive.Close();
    lv::ZipArchive again;
    if (again.Open(lv::FolderItem(archivePath), false))
        for (std::int32_t i = 1; i <= again.EntryCount(); ++i)
            again.Entry(i)->Verify();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    lv::ZipConfig::UsePlugin = true;
    const fs::path& work = workFolder();
    const fs::path input = work / "in.zip";
    const fs::path chosen = work / "chosen";
    const fs::path dest = work / "dest";
    writeInput(input, data, size);
    fs::create_directory(chosen);

    const bool published = extractAsDecryption(input, chosen);
    const std::set<std::string> expected =
        published ? std::set<std::string>{PublishedName} : std::set<std::string>{};
    if (namesIn(chosen) != expected)
        finding(published ? "something beside the published folder" : "a failed job left something behind");
    if (published && !fs::is_directory(fs::symlink_status(chosen / PublishedName)))
        finding("the published name is not a folder");

    extractEntryByEntry(input, dest);
    compact(input);

    // Beside the chosen folder (and in it, from the library's destination next to it).
    const std::set<std::string> allowed{input.filename(), chosen.filename(), dest.filename()};
    for (const std::string& name : namesIn(work))
        if (!allowed.contains(name))
            finding("an extraction reached outside its destination: " + name);
    if (namesIn(chosen) != expected)
        finding("the library's extraction reached into the chosen folder");
    empty(chosen);
    // An entry with an empty name is extracted to the library's destination itself, as a file.
    if (fs::is_directory(fs::symlink_status(dest)))
        empty(dest);
    std::error_code ec;
    fs::remove(dest, ec);
    return 0;
}
