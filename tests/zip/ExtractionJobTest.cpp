// An extraction job at any depth: what the archive recorded comes back however deep the tree,
// a few folders are held open whatever the depth, and a job never ends in success when
// something it extracted was taken away or changed meanwhile, up to the rename that publishes it.
// It works only in what it made, and its record never names what someone else put in its place.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <list>
#include <thread>

#include "ReaderTestSupport.h"
#include "platform/FileDescriptor.h"
#include "platform/FinderInfo.h"
#include "platform/FolderHandle.h"
#include "platform/LeftoverRecords.h"
#include "platform/MacMetadataStore.h"
#include "platform/ReachablePath.h"
#include "support/ChildProcess.h"
#include "support/RefusingMount.h"
#include "support/TempDir.h"
#include "support/TestMount.h"
#include "support/Trespasser.h"
#include "zip/ExtractionJob.h"
#include "zip/ParallelExtraction.h"
#include "zip/ZipArchive.h"
#include "zip/ZipConfig.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t Directory = 0040000;

// The date layoutZip gives every entry: 2017-01-01 12:00:00, local time.
std::int64_t entryDate()
{
    std::tm t{};
    t.tm_year = 117;
    t.tm_mday = 1;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return std::int64_t(std::mktime(&t));
}

// The start of an entry name `levels` folders deep, each name `width` bytes long.
std::string chain(int levels, std::size_t width)
{
    std::string name;
    for (int i = 0; i < levels; ++i)
        name.append(width, 'd').push_back('/');
    return name;
}

struct stat statOf(const fs::path& item)
{
    const ReachablePath reach(item);
    struct stat st {};
    EXPECT_EQ(::lstat(reach.c_str(), &st), 0) << item.filename();
    return st;
}

// The names in a folder of any depth, sorted.
std::vector<std::string> namesIn(const fs::path& folder)
{
    const ReachablePath reach(folder);
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(reach.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string zpit(std::string_view type, std::string_view creator)
{
    ZipArchive archive;
    return archive.MakeZipExtraField(type, creator, "")->AsData();
}

// Every entry of `zip` extracted through `job` by a pool of threads, as the program does; "" or
// the message of the first failure.
std::string extractWith(ExtractionJob& job, const fs::path& zip)
{
    ZipConfig::UsePlugin = true;
    ZipArchive archive;
    if (!archive.Open(FolderItem(zip), false))
        return archive.ErrorMessage();
    ParallelExtraction pool(archive, job);
    const auto failure = pool.run();
    return failure ? failure->message : "";
}

// A job that extracted "sub/a.txt" into its hidden folder in `dir`/in and finished, to be
// published as "out"; nullptr (with the reason among the test's failures) when it could not.
std::unique_ptr<ExtractionJob> stagedAndFinished(const TempDir& dir)
{
    writeFile(dir / "t.zip", layoutZip({RawEntry("sub/"), RawEntry("sub/a.txt", "plaintext")}).bytes());
    fs::create_directories(dir / "in");
    std::string error;
    auto job = ExtractionJob::claimStagingFolder(FolderItem(dir / "in"), "out", error);
    if (job && (error = extractWith(*job, dir / "t.zip")).empty() && job->finish(error))
        return job;
    ADD_FAILURE() << error;
    return nullptr;
}

// The two folders an extraction meets: one of its own (files written under their names) and one
// of the user's (files written aside and renamed into place); and the two stores of Mac metadata.
struct DeepCase {
    const char* name;
    bool staged;
    bool attributes;
};

TEST(ExtractionJob, ATreeDeeperThanTheLongestPathKeepsWhatTheArchiveRecorded)
{
    const std::string deep = chain(24, 200);
    // Small enough for an attribute wherever there are user attributes.
    const std::string fork = randomBytes(2000, 3);
    // What a Mac's companion carries, and what makes it one.
    const std::string ux = unixType1Extra(1483272000, 1483272000);
    for (const DeepCase& c : {DeepCase{"staged, attributes", true, true}, DeepCase{"named, attributes", false, true},
                              DeepCase{"staged, companions", true, false}, DeepCase{"named, companions", false, false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "t.zip",
                  layoutZip({RawEntry(deep).withAttributes(3, (Directory | 0750) << 16),
                             RawEntry(deep + "doc", "the text").withExtra(zpit("TEXT", "ttxt")),
                             RawEntry(deep + "forked", "data fork"),
                             RawEntry(deep + "._forked", appleDouble("APPL", "ttxt", 0x0400, fork)).withExtra(ux)})
                      .bytes());
        ASSERT_GT((dir / deep).native().size(), std::size_t(PATH_MAX));
        const bool takesAttributes = ::setxattr(dir.path().c_str(), "user.lockvane.probe", "1", 1, 0) == 0;
        MacMetadataStore::setExtendedAttributesDisabledForTesting(!c.attributes);
        std::string error;
        std::unique_ptr<ExtractionJob> job = c.staged ? ExtractionJob::claimStagingFolder(FolderItem(dir.path()), "out", error)
                                                      : std::make_unique<ExtractionJob>(FolderItem(dir / "out"));
        ASSERT_TRUE(job) << error;
        error = extractWith(*job, dir / "t.zip");
        if (error.empty())
            job->finish(error);
        if (error.empty() && c.staged)
            job->publish(error);
        MacMetadataStore::setExtendedAttributesDisabledForTesting(false);
        ASSERT_EQ(error, "");

        const fs::path at = dir / "out" / deep;
        EXPECT_EQ(readFile(ReachablePath(at / "doc").path()), "the text");
        EXPECT_EQ(readFile(ReachablePath(at / "forked").path()), "data fork");
        EXPECT_EQ(MacMetadataStore::readResourceFork(at / "forked"), fork);
        const auto docInfo = MacMetadataStore::readFinderInfo(at / "doc");
        const auto forkedInfo = MacMetadataStore::readFinderInfo(at / "forked");
        ASSERT_TRUE(docInfo && forkedInfo);
        EXPECT_EQ(docInfo->type() + docInfo->creator(), "TEXTttxt");
        EXPECT_EQ(forkedInfo->type() + forkedInfo->creator(), "APPLttxt");
        EXPECT_EQ(forkedInfo->finderFlags(), 0x0400);
        EXPECT_EQ(statOf(at).st_mode & 07777, 0750u);
        EXPECT_EQ(statOf(at).st_mtim.tv_sec, entryDate());
        // Nothing else: no work file, and each companion beside its file.
        const std::vector<std::string> names = c.attributes && takesAttributes
                                                   ? std::vector<std::string>{"doc", "forked"}
                                                   : std::vector<std::string>{"._doc", "._forked", "doc", "forked"};
        EXPECT_EQ(namesIn(at), names);
    }
}

TEST(ExtractionJob, MetadataThatCannotBeStoredFailsTheEntryWithItsName)
{
    TempDir dir;
    // Without attributes, the Finder information can only go to the companion's place, where a
    // file of the user's is.
    writeFile(dir / "out" / "._doc", "the user's own file");
    writeFile(dir / "t.zip", layoutZip({RawEntry("doc", "the text").withExtra(zpit("TEXT", "ttxt"))}).bytes());
    MacMetadataStore::setExtendedAttributesDisabledForTesting(true);
    ExtractionJob job{FolderItem(dir / "out")};
    const std::string error = extractWith(job, dir / "t.zip");
    MacMetadataStore::setExtendedAttributesDisabledForTesting(false);
    EXPECT_EQ(error, "Extraction of \"doc\" failed: Restoring the Finder information failed: it goes into \"._doc\" on "
                     "this file system, and another file has that name. Won't replace that.");
    EXPECT_EQ(readFile(dir / "out" / "._doc"), "the user's own file");
    EXPECT_EQ(listTree(dir / "out"), std::vector<std::string>{"._doc"}) << "the file without its metadata stays";
    EXPECT_TRUE(job.removeCreated());
}

struct Robbery {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& aside)> act;
    const char* message;
    std::vector<std::string> left;  // what stays in the folder the root was claimed in
    std::size_t aside;              // items the robbery took away, which stay where they went
};

TEST(ExtractionJob, AnItemTakenAwayBeforeTheEndFailsTheJobAndNothingElseStays)
{
    const std::vector<Robbery> robberies = {
        {"a file deleted", [](const fs::path& root, const fs::path&) { fs::remove(root / "a" / "one.txt"); },
         "The extracted file \"a/one.txt\" was changed, moved or deleted before the extraction ended.", {}, 0},
        {"a folder replaced by another of its name",
         [](const fs::path& root, const fs::path& aside) {
             fs::rename(root / "a" / "sub", aside / "sub");
             fs::create_directory(root / "a" / "sub");
         },
         "The extracted folder \"a/sub\" was moved or deleted before the extraction ended.",
         {"x/", "x/a/", "x/a/sub/"}, 2},
        {"a file replaced by another of its name",
         [](const fs::path& root, const fs::path&) {
             writeFile(root / "new.txt", "someone else's");
             fs::rename(root / "new.txt", root / "three.txt");
         },
         "The extracted file \"three.txt\" was changed, moved or deleted before the extraction ended.", {"x/", "x/three.txt"},
         0},
        // The same inode: only its size and date tell.
        {"a file written over where it is", [](const fs::path& root, const fs::path&) { writeFile(root / "three.txt", "33"); },
         "The extracted file \"three.txt\" was changed, moved or deleted before the extraction ended.", {"x/", "x/three.txt"},
         0},
        // The same inode, size and dates: only the change time tells.
        {"a file written over where it is, its size and dates kept as touch -r does",
         [](const fs::path& root, const fs::path&) {
             const struct stat before = statOf(root / "three.txt");
             writeFile(root / "three.txt", "X");
             forgeSizeAndDates(root / "three.txt", before);
         },
         "The extracted file \"three.txt\" was changed, moved or deleted before the extraction ended.",
         {"x/", "x/three.txt"}, 0},
        {"a file put into a folder the job made",
         [](const fs::path& root, const fs::path&) { writeFile(root / "a" / "planted.txt", "planted"); },
         "The item \"a/planted.txt\" was added to the extracted files before the extraction ended.",
         {"x/", "x/a/", "x/a/planted.txt"}, 0},
        {"a link to /etc put into the job's own folder",
         [](const fs::path& root, const fs::path&) { fs::create_directory_symlink("/etc", root / "etc"); },
         "The item \"etc\" was added to the extracted files before the extraction ended.", {"x/", "x/etc"}, 0},
        {"a companion put beside an extracted file",
         [](const fs::path& root, const fs::path&) { writeFile(root / "._three.txt", "planted"); },
         "The item \"._three.txt\" was added to the extracted files before the extraction ended.",
         {"x/", "x/._three.txt"}, 0},
        {"a file replaced by a link",
         [](const fs::path& root, const fs::path& aside) {
             fs::remove(root / "three.txt");
             fs::create_symlink(aside / "theirs.txt", root / "three.txt");
         },
         "The extracted file \"three.txt\" was changed, moved or deleted before the extraction ended.", {"x/", "x/three.txt"},
         0},
    };
    for (const Robbery& r : robberies) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        writeFile(dir / "t.zip", layoutZip({RawEntry("a/"), RawEntry("a/one.txt", "1"), RawEntry("a/sub/"),
                                            RawEntry("a/sub/two.txt", "2"), RawEntry("three.txt", "3")})
                                     .bytes());
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "aside");
        std::string error;
        const auto job = ExtractionJob::claimFolder(FolderItem(dir / "in"), "x", error);
        ASSERT_TRUE(job) << error;
        ASSERT_EQ(extractWith(*job, dir / "t.zip"), "");
        r.act(dir / "in" / "x", dir / "aside");
        EXPECT_FALSE(job->finish(error));
        EXPECT_EQ(error, r.message);
        // What the job made goes; what took an item's place, or where an item went, is not its own.
        EXPECT_EQ(job->removeCreated(), r.left.empty());
        EXPECT_EQ(listTree(dir / "in"), r.left);
        EXPECT_EQ(listTree(dir / "aside").size(), r.aside);
    }
}

// The hidden folder a job extracts into, moved away and something else put under its name, before
// publishing or between publishing's check and its rename: nothing gets the user's name from the
// job, what took the folder's place stays as it is (with the name the rename gave it, which only
// its owner could have seen coming), and what was extracted goes with its folder, wherever that
// went: no empty folder is left, and the message says so.
TEST(ExtractionJob, OnlyTheFolderExtractedIntoIsPublished)
{
    // <in>: the destination's whole path.
    const std::string moved = "The hidden folder in \"<in>\" that the files were extracted into was moved or replaced "
                              "before the extraction ended.";
    const std::string exchanged = "The hidden folder in \"<in>\" that the files were extracted into was exchanged for "
                                  "another item as it was given the name \"<in>/out\". That item keeps the name and "
                                  "was left as it is.";
    const std::string removedAgain = " The extracted files were removed again.";
    const struct Swap {
        const char* what;
        bool inTheWindow;  // after publish checked the folder, before it renames
        std::function<void(const fs::path& hidden)> putInItsPlace;
        std::string message;
        const char* left;  // what took the folder's place: under its hidden name (""), or the user's
    } swaps[] = {
        {"a link, before", false, [](const fs::path& hidden) { fs::create_directory_symlink("aside", hidden); },
         moved + removedAgain, ""},
        {"a link, in the window", true,
         [](const fs::path& hidden) { fs::create_directory_symlink("aside", hidden); }, exchanged + removedAgain, "out"},
        {"another folder, in the window", true,
         [](const fs::path& hidden) { writeFile(hidden / "theirs.txt", "theirs"); }, exchanged + removedAgain, "out"},
        {"nothing, in the window", true, [](const fs::path&) {}, moved + removedAgain, nullptr},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.what);
        TempDir dir;
        const auto job = stagedAndFinished(dir);
        ASSERT_TRUE(job);
        std::string error;
        const fs::path hidden = job->root().path();
        const fs::path aside = dir / "in" / "aside";
        const auto act = [&] {
            fs::rename(hidden, aside);
            swap.putInItsPlace(hidden);
        };
        bool acted = false;
        if (swap.inTheWindow)
            job->setBeforeRenameForTesting([&] {
                if (!acted) act();
                acted = true;
            });
        else
            act();

        EXPECT_FALSE(job->publish(error));
        EXPECT_TRUE(!swap.inTheWindow || acted);
        std::string message = swap.message;
        for (std::size_t at; (at = message.find("<in>")) != std::string::npos;)
            message.replace(at, 4, (dir / "in").native());
        EXPECT_EQ(error, message);
        EXPECT_TRUE(job->removeCreated()) << "nothing is left to remove";
        const fs::path theirs = !swap.left ? fs::path() : *swap.left ? dir / "in" / swap.left : hidden;
        EXPECT_EQ(namesIn(dir / "in"),
                  theirs.empty() ? std::vector<std::string>{} : std::vector<std::string>{theirs.filename().native()})
            << "what took the folder's place stays as it is, and nothing else";
        if (!theirs.empty() && fs::is_directory(fs::symlink_status(theirs))) {
            EXPECT_EQ(readFile(theirs / "theirs.txt"), "theirs");
        }
    }
}

// What the job made, changed after its last check at the end of the extraction and before the
// rename that publishes it, or right after that rename: the job fails naming the item, nothing
// keeps the user's name, and only what the job made is removed.
TEST(ExtractionJob, AChangeRightBeforeOrAfterTheRenameIsNeverPublished)
{
    const struct Change {
        const char* what;
        bool afterRename;
        const char* file;  // written into the folder: one the job did not make, or one it did
        const char* message;
    } changes[] = {
        {"a file put in, before", false, "sub/planted.txt",
         "The item \"sub/planted.txt\" was added to the extracted files before the extraction ended."},
        {"a file written over, before", false, "sub/a.txt",
         "The extracted file \"sub/a.txt\" was changed, moved or deleted before the extraction ended."},
        {"a file put in, after", true, "sub/planted.txt",
         "The item \"sub/planted.txt\" was added to the extracted files before the extraction ended."},
        {"a file written over, after", true, "sub/a.txt",
         "The extracted file \"sub/a.txt\" was changed, moved or deleted before the extraction ended."},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        TempDir dir;
        const auto job = stagedAndFinished(dir);
        ASSERT_TRUE(job);
        std::string error;
        const fs::path hidden = job->root().path();
        bool acted = false;
        const auto act = [&](const fs::path& root) {
            writeFile(root / change.file, "someone else's");
            acted = true;
        };
        if (change.afterRename)
            job->setAfterRenameForTesting([&] { act(dir / "in" / "out"); });
        else
            job->setBeforeRenameForTesting([&] { act(hidden); });

        EXPECT_FALSE(job->publish(error));
        EXPECT_TRUE(acted);
        EXPECT_EQ(error, change.message + std::string(" The folder the files were extracted into is now \"") +
                      hidden.native() + "\". Not everything in it could be removed: look into it, then delete it.");
        EXPECT_EQ(namesIn(dir / "in"), std::vector<std::string>{hidden.filename()}) << "something was published";
        EXPECT_FALSE(job->removeCreated());
        EXPECT_EQ(listTree(hidden), (std::vector<std::string>{"sub/", change.file})) << "only what the job made goes";
    }
}

// Someone's folder takes the hidden folder's name between publishing's last look and its rename,
// and is renamed with it: it keeps the name it got, as it is, the job's own folder goes, and no
// crash leaves the next start to remove someone's folder (the job is killed at each moment
// before its end, or ends).
TEST(ExtractionJob, WhatTookTheHiddenFoldersPlaceIsNeverLeftUnderItsRecord)
{
    enum class Kill { AfterPublish, AfterRemoval, Never };
    for (const Kill kill : {Kill::AfterPublish, Kill::AfterRemoval, Kill::Never}) {
        SCOPED_TRACE(int(kill));
        TempDir dir;
        writeFile(dir / "t.zip", layoutZip({RawEntry("sub/"), RawEntry("sub/a.txt", "plaintext")}).bytes());
        fs::create_directories(dir / "in");
        const LeftoverRecords records(dir / "records");
        const fs::path said = dir / "hidden name";
        const pid_t child = startChild([&] {
            std::string error;
            const auto job = ExtractionJob::claimStagingFolder(FolderItem(dir / "in"), "out", error, &records);
            if (!job) return 2;
            writeFile(said, job->root().name());
            // One entry after the other: a child of a threaded process starts no threads.
            ZipArchive archive;
            if (!archive.Open(FolderItem(dir / "t.zip"), false)) return 3;
            for (std::int32_t i = 1; i <= archive.EntryCount(); ++i)
                if (!job->extract(*archive.Entry(i), error)) return 4;
            if (!job->finish(error)) return 5;
            const fs::path hidden = job->root().path();
            job->setBeforeRenameForTesting([&] {
                fs::rename(hidden, dir / "in" / "aside");
                writeFile(hidden / "theirs.bin", randomBytes(100000, 4));
            });
            if (job->publish(error)) return 6;
            if (kill == Kill::AfterPublish) ::raise(SIGKILL);
            job->removeCreated();
            if (kill == Kill::AfterRemoval) ::raise(SIGKILL);
            return 0;
        });
        EXPECT_EQ(waitForChild(child), kill == Kill::Never ? 0 : -1);
        const fs::path theirs = dir / "in" / "out";

        records.removeUnheld();  // the next start
        EXPECT_TRUE(fs::exists(theirs / "theirs.bin") && readFile(theirs / "theirs.bin") == randomBytes(100000, 4))
            << "someone's folder was removed";
        EXPECT_EQ(namesIn(dir / "in"), std::vector<std::string>{"out"}) << "the job's folder is left";
        EXPECT_FALSE(fs::exists(dir / "in" / readFile(said)));
        EXPECT_TRUE(fs::is_empty(dir / "records"));
    }
}

// A file of the user's put into the folder right after it got its name fails the job, which
// takes the folder back under its hidden name and removes only what it made: the folder, with the
// user's file, was handed over, and no later start removes it.
TEST(ExtractionJob, AFolderTakenBackAfterItWasPublishedIsNeverRemovedByAStart)
{
    TempDir dir;
    writeFile(dir / "t.zip", layoutZip({RawEntry("sub/"), RawEntry("sub/a.txt", "plaintext")}).bytes());
    fs::create_directories(dir / "in");
    const LeftoverRecords records(dir / "records");
    std::string error;
    auto job = ExtractionJob::claimStagingFolder(FolderItem(dir / "in"), "out", error, &records);
    ASSERT_TRUE(job) << error;
    ASSERT_EQ(extractWith(*job, dir / "t.zip"), "");
    ASSERT_TRUE(job->finish(error)) << error;
    const fs::path hidden = job->root().path();
    job->setAfterRenameForTesting([&] { writeFile(dir / "in" / "out" / "mine.txt", "the user's own"); });
    EXPECT_FALSE(job->publish(error));
    job.reset();
    ASSERT_EQ(readFile(hidden / "mine.txt"), "the user's own") << error;

    records.removeUnheld();  // the next start
    EXPECT_EQ(readFile(hidden / "mine.txt"), "the user's own") << "the start removed the user's file";
    EXPECT_TRUE(fs::is_empty(dir / "records")) << "the record stays for good";
}

// A job killed right after the rename that publishes its folder, before its record went; the disk
// comes back as a copy of itself (its folders under new numbers): the record goes at the next
// start, and the published folder stays.
TEST(ExtractionJob, TheRecordOfAFolderPublishedGoesAlsoWhenItsDiskComesBackAsACopy)
{
    TempDir dir;
    auto disk = std::make_unique<RefusingMount>(dir / "real", dir / "disk", "");
    if (!disk->whyNot().empty()) GTEST_SKIP() << disk->whyNot();
    struct stat before {};
    ASSERT_EQ(::stat((dir / "disk").c_str(), &before), 0);
    writeFile(dir / "t.zip", layoutZip({RawEntry("sub/"), RawEntry("sub/a.txt", "plaintext")}).bytes());
    const LeftoverRecords records(dir / "records");
    const int status = waitForChild(startChild([&] {
        std::string error;
        const auto job = ExtractionJob::claimStagingFolder(FolderItem(dir / "disk"), "out", error, &records);
        ZipArchive archive;
        if (!job || !archive.Open(FolderItem(dir / "t.zip"), false)) return 2;
        // One entry after the other: a child of a threaded process starts no threads.
        for (std::int32_t i = 1; i <= archive.EntryCount(); ++i)
            if (!job->extract(*archive.Entry(i), error)) return 3;
        if (!job->finish(error)) return 4;
        job->setAfterRenameForTesting([] { ::raise(SIGKILL); });
        job->publish(error);
        return 5;
    }));
    ASSERT_EQ(status, -1) << "not killed";
    ASSERT_EQ(listTree(dir / "disk"), (std::vector<std::string>{"out/", "out/sub/", "out/sub/a.txt"}));

    disk.reset();
    ASSERT_EQ(runCommand("cp -a " + shellQuote((dir / "real").string()) + " " + shellQuote((dir / "real2").string())), 0);
    std::list<std::unique_ptr<RefusingMount>> taken;
    disk = RefusingMount::renumbered(dir / "real2", dir / "disk", "", before.st_dev, taken);
    ASSERT_EQ(disk->whyNot(), "");
    records.removeUnheld();
    EXPECT_TRUE(fs::is_empty(dir / "records")) << "the record waits for good";
    EXPECT_EQ(readFile(dir / "disk" / "out" / "sub" / "a.txt"), "plaintext");
}

// ext4 gives a freed inode number to the next file made: a file deleted and made again under its
// name, with the same bytes and the dates of the one extracted, is the same device, inode, size
// and dates, but not the job's.
TEST(ExtractionJob, AFileMadeAgainWithTheFreedInodeNumberIsNotTakenForTheOneExtracted)
{
    TempDir dir;
    const fs::path in = dir / "ext4";
    fs::create_directories(in);
    TestMount ext4 = TestMount::ext4(dir / "image", in);
    if (!ext4) GTEST_SKIP() << "no ext4 can be mounted here (it takes root and a loop device)";
    writeFile(dir / "t.zip", layoutZip({RawEntry("one.txt", "1"), RawEntry("two.txt", "2")}).bytes());
    std::string error;
    const auto job = ExtractionJob::claimFolder(FolderItem(in), "x", error);
    ASSERT_TRUE(job) << error;
    ASSERT_EQ(extractWith(*job, dir / "t.zip"), "");
    const fs::path two = in / "x" / "two.txt";
    const struct stat extracted = statOf(two);
    fs::remove(two);
    writeFile(two, "2");
    forgeSizeAndDates(two, extracted);
    if (statOf(two).st_ino != extracted.st_ino)
        GTEST_SKIP() << "this ext4 did not give the freed inode number to the next file made, which the test needs";

    EXPECT_FALSE(job->finish(error));
    EXPECT_EQ(error, "The extracted file \"two.txt\" was changed, moved or deleted before the extraction ended.");
    EXPECT_FALSE(job->removeCreated());
    EXPECT_EQ(listTree(in / "x"), std::vector<std::string>{"two.txt"}) << "the other file stays";
}

// A file system that makes new items open to everyone (bindfs --create-with-perms=og+rwX, where
// chmod works): the staging folder, and the folders made in it, by their own entries or on the
// way for later ones, stay private while the job runs, and get their entries' modes, or the
// usual one, at the end.
TEST(ExtractionJob, OnAFileSystemThatMakesNewItemsOpenWhatTheJobMakesStaysPrivate)
{
    TempDir dir;
    RefusingMount open(dir / "real", dir / "open", "--create-with-perms=og+rwX");
    if (!open.whyNot().empty()) GTEST_SKIP() << open.whyNot();
    const auto modeOf = [](const fs::path& p) { return statOf(p).st_mode & 07777; };
    fs::create_directories(dir / "open" / "probe");
    ASSERT_EQ(modeOf(dir / "open" / "probe"), 0777u) << "the mount does not make new folders open";
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const mode_t usual = 0777 & ~mask;
    writeFile(dir / "t.zip", layoutZip({RawEntry("a/b/one.txt", "1"), RawEntry("c/two.txt", "2"),
                                        RawEntry("d/").withAttributes(3, (Directory | 0750) << 16), RawEntry("e/"),
                                        RawEntry("c/").withAttributes(3, (Directory | 0750) << 16)})
                                 .bytes());
    std::string error;
    const auto job = ExtractionJob::claimStagingFolder(FolderItem(dir / "open"), "out", error);
    ASSERT_TRUE(job) << error;
    const fs::path staged = job->root().path();
    EXPECT_EQ(modeOf(staged), 0700u);
    ZipConfig::UsePlugin = true;
    ZipArchive archive;
    ASSERT_TRUE(archive.Open(FolderItem(dir / "t.zip"), false));
    for (std::int32_t i = 1; i <= 4; ++i) ASSERT_TRUE(job->extract(*archive.Entry(i), error)) << error;
    for (const char* folder : {"a", "a/b", "c", "d", "e"}) EXPECT_EQ(modeOf(staged / folder), 0700u) << folder;
    ASSERT_TRUE(job->extract(*archive.Entry(5), error)) << error;
    ASSERT_TRUE(job->finish(error)) << error;
    ASSERT_TRUE(job->publish(error)) << error;
    const fs::path out = dir / "open" / "out";
    EXPECT_EQ(modeOf(out), usual);
    EXPECT_EQ(modeOf(out / "a"), usual);
    EXPECT_EQ(modeOf(out / "a" / "b"), usual);
    EXPECT_EQ(modeOf(out / "c"), 0750u);
    EXPECT_EQ(modeOf(out / "d"), 0750u);
    EXPECT_EQ(modeOf(out / "e"), usual);

    // Where modes can't be set, the file system shows every item of the destination as open, the
    // published result as much as the folder while the job runs: the data still come out whole.
    RefusingMount stuck(dir / "real2", dir / "stuck", "--create-with-perms=og+rwX --chmod-deny");
    ASSERT_EQ(stuck.whyNot(), "");
    const auto shown = ExtractionJob::claimStagingFolder(FolderItem(dir / "stuck"), "out", error);
    ASSERT_TRUE(shown) << error;
    EXPECT_EQ(extractWith(*shown, dir / "t.zip"), "");
    ASSERT_TRUE(shown->finish(error)) << error;
    ASSERT_TRUE(shown->publish(error)) << error;
    EXPECT_EQ(readFile(dir / "stuck" / "out" / "a" / "b" / "one.txt"), "1");
    EXPECT_EQ(readFile(dir / "stuck" / "out" / "c" / "two.txt"), "2");
}

// A share that makes new items open to everyone (bindfs --create-with-perms=a+rwx, as shares
// mounted with open modes do): another user who makes the archive's top folder in the job's
// hidden folder while it is open, and keeps it open, must never get a byte of what the job
// extracts. Where the share lets the job close the folder, it was open only for the instant after
// it was made: the job finds the other user's folder in it and extracts nothing. Where the share
// refuses modes, the folder stays open: the job meets that folder where it makes its own, and
// fails there before it writes anything.
TEST(ExtractionJob, AFolderSomeoneElseMadeWhereTheJobMakesOneIsNeverEntered)
{
    const struct Share {
        const char* what;
        const char* options;
        bool inTheInstant;  // the other user gets in as the hidden folder is made
        std::string message;
    } shares[] = {
        {"the job's folders closed once made", "--create-with-perms=a+rwx", true,
         "Someone else put an item into the hidden folder made in \"<open>\" for the extracted files before it could "
         "be closed to others. Nothing was extracted into it. " + std::string(ChooseAnotherDestinationText)},
        {"the job's folders open for good", "--create-with-perms=a+rwx --chmod-deny", false,
         "Extraction of \"top/\" failed: Something else was put at \"top\" while the files were extracted, where the "
         "extraction makes an item of its own. Won't extract into it or replace it."},
    };
    for (const Share& share : shares) {
        SCOPED_TRACE(share.what);
        TempDir dir;
        fs::permissions(dir.path(), fs::perms(0755));
        RefusingMount open(dir / "real", dir / "open", share.options);
        if (!open.whyNot().empty()) GTEST_SKIP() << open.whyNot();
        writeFile(dir / "t.zip", layoutZip({RawEntry("top/"), RawEntry("top/secret.txt", "plaintext")
                                                                 .withAttributes(3, 0100644u << 16)})
                                     .bytes());
        Trespasser other;
        fs::path theirs;
        std::string why;
        FolderHandle::setMadeHookForTesting([&](const std::string& name) {
            if (share.inTheInstant && theirs.empty() && name.starts_with(".lvextract-"))
                why = other.enter(theirs = dir / "open" / name / "top");
        });
        std::string error;
        const auto job = ExtractionJob::claimStagingFolder(FolderItem(dir / "open"), "out", error);
        FolderHandle::setMadeHookForTesting(nullptr);
        if (job && !share.inTheInstant)
            why = other.enter(theirs = job->root().path() / "top");
        ASSERT_EQ(why, "");
        if (job)
            error = extractWith(*job, dir / "t.zip");

        std::string message = share.message;
        if (const auto at = message.find("<open>"); at != std::string::npos)
            message.replace(at, 6, (dir / "open").native());
        EXPECT_EQ(error, message);
        EXPECT_EQ(other.read("secret.txt"), std::nullopt) << "the other user read what the job extracted";
        if (job)
            job->removeCreated();
        EXPECT_TRUE(fs::is_directory(theirs)) << "the other user's folder was removed";
        EXPECT_FALSE(fs::exists(dir / "open" / "out"));
    }
}

// A file of the hidden folder removed and made again with other bytes the moment it appears, while
// the job still writes it (any program of the user's may, and anyone where the file system can't
// hold modes): the job knows the file it wrote by the descriptor it wrote it through, never by
// what has its name, and fails; the other bytes never get the user's name. Rounds until the
// exchange lands while the job writes (a busy machine may let the job finish first).
TEST(ExtractionJob, AFileMadeAgainUnderItsNameWhileTheJobWritesItIsNeverPublished)
{
    TempDir dir;
    const std::string extracted(16 << 20, 'j');  // long to write: the exchange lands meanwhile
    writeFile(dir / "t.zip", layoutZip({RawEntry("big.bin", extracted)}).bytes());
    std::vector<std::string> seen;  // what the exchange met, round by round
    for (int round = 0; round < 10 && (seen.empty() || !seen.back().empty()); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path in = dir / ("in" + std::to_string(round));
        fs::create_directories(in);
        const FileDescriptor events(::inotify_init1(IN_CLOEXEC));
        ASSERT_TRUE(events) << std::strerror(errno);
        int stop[2];
        ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
        const FileDescriptor stopRead(stop[0]), stopWrite(stop[1]);
        fs::path hidden;
        // Watched from the moment the hidden folder is made, before anything goes into it.
        FolderHandle::setMadeHookForTesting([&](const std::string& name) {
            hidden = in / name;
            ::inotify_add_watch(events.get(), hidden.c_str(), IN_CREATE);
        });
        std::string error;
        const auto job = ExtractionJob::claimStagingFolder(FolderItem(in), "out", error);
        FolderHandle::setMadeHookForTesting({});
        ASSERT_TRUE(job) << error;

        // The exchange, at once: the file made by the job is held and removed, another made in
        // its place. It landed when the job's file was still being written once the other was
        // there.
        std::string exchange = "the job made no file";
        std::thread exchanger([&] {
            alignas(inotify_event) char buffer[4096];
            for (pollfd waits[2] = {{events.get(), POLLIN, 0}, {stopRead.get(), POLLIN, 0}};
                 ::poll(waits, 2, -1) > 0 && !waits[1].revents;) {
                const ssize_t got = ::read(events.get(), buffer, sizeof buffer);
                for (ssize_t at = 0; at < got;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += ssize_t(sizeof(inotify_event) + e->len);
                    if (e->len == 0 || std::string(e->name) != "big.bin")
                        continue;
                    const FileDescriptor jobs(::open((hidden / "big.bin").c_str(), O_RDONLY | O_CLOEXEC));
                    ::unlink((hidden / "big.bin").c_str());
                    writeFile(hidden / "big.bin", "someone else's bytes");
                    struct stat st {};
                    exchange = !jobs || ::fstat(jobs.get(), &st) != 0     ? "the job's file was gone at once"
                        : std::uint64_t(st.st_size) < extracted.size() ? ""
                                                                       : "the job had written its file whole first";
                    return;
                }
            }
        });
        error = extractWith(*job, dir / "t.zip");
        const bool published = error.empty() && job->finish(error) && job->publish(error);
        ASSERT_EQ(::write(stopWrite.get(), "x", 1), 1);
        exchanger.join();
        seen.push_back(exchange);
        // Whether or not the exchange landed in time, the other bytes never pass for the job's.
        EXPECT_FALSE(published && readFile(in / "out" / "big.bin") != extracted)
            << "published: " << readFile(in / "out" / "big.bin");
        if (exchange.empty()) {
            EXPECT_FALSE(published);
            EXPECT_EQ(error, "The extracted file \"big.bin\" was changed, moved or deleted before the extraction ended.");
            EXPECT_FALSE(fs::exists(in / "out"));
        }
        job->removeCreated();
    }
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), "") != seen.end())
        << "the exchange never landed while the job wrote: " << ::testing::PrintToString(seen);
}

// A share that shows every item under one owner other than the user (sshfs without idmap=user, a
// disk mounted for another user): the folders the job makes there show that owner too, and are
// still the job's own.
TEST(ExtractionJob, AShareThatShowsEveryItemUnderAnotherOwnerIsExtractedIntoAndPublished)
{
    TempDir dir;
    RefusingMount share(dir / "real", dir / "share", std::vector<std::string>{"--force-user=nobody", "--force-group=nogroup"});
    if (!share.whyNot().empty()) GTEST_SKIP() << share.whyNot();
    ASSERT_NE(statOf(dir / "share").st_uid, ::geteuid()) << "the share shows the user as the owner";
    writeFile(dir / "t.zip", layoutZip({RawEntry("top/"), RawEntry("top/a.txt", "a"), RawEntry("b/c.txt", "c")}).bytes());
    std::string error;
    const auto job = ExtractionJob::claimStagingFolder(FolderItem(dir / "share"), "out", error);
    ASSERT_TRUE(job) << error;
    ASSERT_EQ(extractWith(*job, dir / "t.zip"), "");
    ASSERT_TRUE(job->finish(error)) << error;
    ASSERT_TRUE(job->publish(error)) << error;
    EXPECT_EQ(listTree(dir / "share" / "out"), (std::vector<std::string>{"b/", "b/c.txt", "top/", "top/a.txt"}));
}

TEST(ExtractionJob, ANestingDeeperThanTheOpenFileLimitIsExtracted)
{
    TempDir dir;
    const int depth = 2000;
    std::vector<RawEntry> entries;
    for (int level = 1; level <= depth; ++level)
        entries.push_back(RawEntry(chain(level, 1)).withAttributes(3, (Directory | 0750) << 16));
    entries.push_back(RawEntry(chain(depth, 1) + "bottom.txt", "at the bottom"));
    writeFile(dir / "t.zip", layoutZip(entries).bytes());
    // The usual limit is 1024; a quarter of it keeps the test quick.
    const int status = runInChild([&] {
        const struct rlimit few = {256, 256};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0)
            return 2;
        ExtractionJob job{FolderItem(dir / "out")};
        std::string error = extractWith(job, dir / "t.zip");
        if (error.empty() && !job.finish(error) && error.empty())
            error = "finish failed without a message";
        if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.substr(error.size() > 300 ? error.size() - 300 : 0).c_str());
            return 3;
        }
        const fs::path bottom = dir / "out" / chain(depth, 1);
        if (readFile(ReachablePath(bottom / "bottom.txt").path()) != "at the bottom")
            return 4;
        return (statOf(bottom).st_mode & 07777) == 0750 && statOf(bottom).st_mtim.tv_sec == entryDate() ? 0 : 5;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace lv::test
