// lvrace: drives one job, or one move of another user's, so that a test can run the job as one
// user and race it as another who owns the destination folder. Not part of the program.
//
//   lvrace extract ARCHIVE DEST [--hold POINT]...  extracts ARCHIVE into DEST as a decryption does
//       (a hidden folder, recorded, published as "DecryptedFiles"); POINT: made (right after the
//       hidden folder is made), claimed (once it is the job's, before its record is written),
//       entry2 (before the second entry), unmark (before the record's
//       mark leaves the folder), unmarked (after), before-rename, renamed (right after the
//       rename, before the record says so), after-rename, modes (while the modes are given)
//   lvrace move FROM TO [--hold copied|placing|renamed|placed]
//                                                  moves a file as an encryption moves its result
//   lvrace cleanup                                 removes the leftovers of jobs that are over;
//       "told folder PATH" or "told file PATH" for each one left where it is, its record gone
//       Each prints "ok PATH" or "failed MESSAGE" as its last line (exit 0 or 1). At a hold it
//       prints "held POINT" and goes on once a line comes on its standard input.
//   lvrace exchange                                for each line "A<tab>B" on its standard input,
//       exchanges A and B (renameat2 RENAME_EXCHANGE); "rename<tab>A<tab>B", "chmod<tab>OCTAL<tab>A",
//       "mkdir<tab>A" and "rmdir<tab>A" too; answers "ok" or "error TEXT"
//   lvrace watch DIR PREFIX DECOY                  exchanges the first item made in DIR whose
//       name begins with PREFIX (a file once written and closed) with DECOY, at once; prints
//       "exchanged NAME" or "failed NAME TEXT", then waits for its input to close. An item gone
//       before it could be exchanged (a decryption's first folder, removed at once to learn
//       whether the folder lets it remove) prints "missed NAME", and the watch goes on
//   lvrace read DIR MARKER                         walks DIR as the user it runs as and prints
//       "read PATH" for each file it can read that holds MARKER, then "done"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/FolderHandle.h"
#include "platform/FolderItem.h"
#include "platform/LeftoverRecords.h"
#include "zip/ExtractionJob.h"
#include "zip/ParallelExtraction.h"
#include "zip/ZipArchive.h"
#include "zip/ZipConfig.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> g_holds;

void holdAt(const std::string& point)
{
    if (!g_holds.count(point)) return;
    std::cout << "held " << point << std::endl;
    std::string line;
    std::getline(std::cin, line);
}

int done(bool ok, const std::string& text)
{
    std::cout << (ok ? "ok " : "failed ") << text << std::endl;
    return ok ? 0 : 1;
}

std::vector<std::string> withHolds(int argc, char** argv)
{
    std::vector<std::string> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) g_holds.insert(argv[++i]);
        else rest.push_back(argv[i]);
    }
    return rest;
}

int extract(const std::vector<std::string>& args)
{
    if (args.size() != 2) return 2;
    const lv::FolderItem dest(fs::absolute(args[1]));
    lv::ZipConfig::UsePlugin = true;
    lv::ZipArchive archive;
    if (!archive.Open(lv::FolderItem(fs::absolute(args[0])), false)) return done(false, archive.ErrorMessage());
    lv::FolderHandle::setMadeHookForTesting([](const std::string&) { holdAt("made"); });
    lv::ExtractionJob::setClaimedHookForTesting([](const std::string&) { holdAt("claimed"); });
    const lv::LeftoverRecords records = lv::LeftoverRecords::user();
    std::string error;
    auto job = lv::ExtractionJob::claimStagingFolder(dest, "DecryptedFiles", error, &records);
    lv::FolderHandle::setMadeHookForTesting(nullptr);
    if (!job) return done(false, error);
    std::optional<lv::ParallelExtraction::Failure> failure;
    {
        lv::ParallelExtraction pool(archive, *job, 1);
        failure = pool.run([](std::int32_t index) {
            if (index == 2) holdAt("entry2");
        });
    }
    if (failure) {
        job->removeCreated();
        return done(false, failure->message);
    }
    bool renamed = false;
    job->setBeforeRenameForTesting([&] {
        if (!renamed) holdAt("before-rename");
    });
    job->setStepHookForTesting([](const char* step) { holdAt(step); });
    job->setAfterRenameForTesting([&] {
        if (!renamed) holdAt("after-rename");
        renamed = true;
    });
    if (!job->finish(error) || !job->publish(error)) {
        job->removeCreated();
        return done(false, error);
    }
    return done(true, job->root().shellPath());
}

int move(const std::vector<std::string>& args)
{
    if (args.size() != 2) return 2;
    lv::FolderItem::setCopyHookForTesting([](const fs::path&) { holdAt("copied"); });
    lv::FolderItem::setPlacedHookForTesting([](const fs::path&) { holdAt("placed"); });
    lv::FolderItem::setMoveStepHookForTesting([](const char* step) { holdAt(step); });
    const lv::LeftoverRecords records = lv::LeftoverRecords::user();
    lv::FolderItem item(fs::absolute(args[0]));
    const lv::FolderItem to(fs::absolute(args[1]));
    if (!item.moveTo(to, &records)) return done(false, item.lastErrorText());
    return done(true, item.shellPath());
}

int exchange()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto space = line.find('\t');
        const std::string verb = space == std::string::npos ? line : line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        const auto second = rest.find('\t');
        const std::string a = rest.substr(0, second), b = second == std::string::npos ? "" : rest.substr(second + 1);
        int result = -1;
        if (verb == "rename") result = ::rename(a.c_str(), b.c_str());
        else if (verb == "chmod") result = ::chmod(b.c_str(), mode_t(std::stoul(a, nullptr, 8)));
        else if (verb == "mkdir") result = ::mkdir(a.c_str(), 0777);
        else if (verb == "rmdir") result = ::rmdir(a.c_str());
        else result = ::renameat2(AT_FDCWD, verb.c_str(), AT_FDCWD, rest.c_str(), RENAME_EXCHANGE);
        if (result != 0 && errno == 0) errno = EINVAL;
        std::cout << (result == 0 ? std::string("ok") : "error " + std::string(std::strerror(errno))) << std::endl;
    }
    return 0;
}

int watch(const std::vector<std::string>& args)
{
    if (args.size() != 3) return 2;
    const fs::path dir = args[0];
    const std::string prefix = args[1];
    const fs::path decoy = args[2];
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0 || ::inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        std::cout << "failed - " << std::strerror(errno) << std::endl;
        return 1;
    }
    std::cout << "watching" << std::endl;
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return 1;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += ssize_t(sizeof(struct inotify_event) + event->len);
            const std::string name = event->len ? event->name : "";
            if (!name.starts_with(prefix)) continue;
            // A file is taken once written; a folder as soon as it is made.
            const bool folder = event->mask & IN_ISDIR;
            if (!folder && !(event->mask & IN_CLOSE_WRITE)) continue;
            const fs::path item = dir / name;
            if (::renameat2(AT_FDCWD, item.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE) == 0) {
                std::cout << "exchanged " << name << std::endl;
            } else if (errno == ENOENT) {
                std::cout << "missed " << name << std::endl;
                continue;
            } else {
                std::cout << "failed " << name << " " << std::strerror(errno) << std::endl;
            }
            std::string line;
            while (std::getline(std::cin, line)) {
            }
            return 0;
        }
    }
}

int read(const std::vector<std::string>& args)
{
    if (args.size() != 2) return 2;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(args[0], fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        std::ifstream file(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (bytes.find(args[1]) != std::string::npos) std::cout << "read " << it->path().native() << std::endl;
    }
    std::cout << "done" << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    const std::string command = argv[1];
    const std::vector<std::string> args = withHolds(argc - 2, argv + 2);
    try {
        if (command == "extract") return extract(args);
        if (command == "move") return move(args);
        if (command == "cleanup") {
            for (const lv::KeptLeftover& kept : lv::LeftoverRecords::user().removeUnheld())
                std::cout << "told " << (kept.folder ? "folder " : "file ") << kept.path.native() << std::endl;
            return done(true, "");
        }
        if (command == "exchange") return exchange();
        if (command == "watch") return watch(args);
        if (command == "read") return read(args);
    } catch (const std::exception& e) {
        return done(false, e.what());
    }
    std::cerr << "usage: see the top of tests/tools/lvrace/main.cpp\n";
    return 2;
}
