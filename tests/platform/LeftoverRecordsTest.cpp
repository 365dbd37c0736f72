// Records of a job's hidden items: kept private, held while the job lives, and the next removal
// takes exactly the items of jobs that are over, nothing else.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <list>
#include <memory>

#include "platform/LeftoverRecords.h"
#include "platform/MacMetadataStore.h"
#include "support/ChildProcess.h"
#include "support/RefusingMount.h"
#include "support/TempDir.h"
#include "support/TestMount.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using test::listTree;
using test::readFile;
using test::RefusingMount;
using test::TempDir;
using test::TestMount;
using test::writeFile;

class LeftoverRecordsTest : public ::testing::Test {
protected:
    LeftoverRecordsTest() : folder(dir / "state" / "lockvane" / "leftovers"), records(folder) {}

    LeftoverRecord record(const fs::path& item)
    {
        int err = 0;
        LeftoverRecord r = records.record(item, err);
        EXPECT_TRUE(r) << item << ": " << std::strerror(err);
        return r;
    }
    std::size_t recordCount() const
    {
        std::size_t n = 0;
        std::error_code ec;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder, ec)) ++n;
        return n;
    }
    // A name such as a job gives the items it records.
    static std::string hiddenName() { return LeftoverRecords::hiddenName(LeftoverRecords::ExtractionPrefix); }
    static mode_t modeOf(const fs::path& p)
    {
        struct stat st;
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
    }

    TempDir dir;
    fs::path folder;
    LeftoverRecords records;
};

TEST_F(LeftoverRecordsTest, RemovalTakesOnlyTheRecordedItemsOfJobsThatAreOver)
{
    const fs::path here = dir / "dest";
    struct Case {
        const char* what;
        fs::path item;
        bool folder;
        // After the item is recorded: what happens to it and its record before its job ends
        // (crashes), unless the job still runs.
        std::function<void(LeftoverRecord&)> meanwhile;
        bool running = false;
        bool left = true;  // something is at the item's path after the removal
    };
    const fs::path crashed = here / hiddenName(), copy = here / LeftoverRecords::hiddenName(LeftoverRecords::MovePrefix),
                   running = here / hiddenName(), published = here / hiddenName(), replaced = here / hiddenName(),
                   linked = here / hiddenName(), gone = here / hiddenName(), away = here / "away" / hiddenName(),
                   renumbered = here / hiddenName(), companionLeft = here / hiddenName();
    const Case cases[] = {
        {"a crashed job's staging folder", crashed, true, [](LeftoverRecord&) {}, false, false},
        {"a crashed job's copy", copy, false, [](LeftoverRecord&) {}, false, false},
        {"a running job's folder", running, true, [](LeftoverRecord&) {}, true},
        {"a published folder", published, true, [](LeftoverRecord& r) { r.drop(); }},
        // Only the job that drew the token names an item of its owner so: one of another owner
        // is someone else's, whatever its name.
        {"another owner's folder at the recorded place", replaced, true,
         [&](LeftoverRecord&) {
             fs::rename(replaced, here / "moved away");
             writeFile(replaced / "mine.txt", "mine");
             // Root makes it another user's; anyone else checks with their own item instead that
             // an item that is not the job's is left alone (a link, below).
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(replaced.c_str(), 4242, 4242), 0) << std::strerror(errno);
             } else {
                 fs::remove_all(replaced);
                 fs::create_directory_symlink(here / "moved away", replaced);
             }
         }},
        // Copied back under the job's name in a folder that kept its numbers: a copy is the
        // user's, whatever it holds (a disk that numbers its items anew is below).
        {"a copy of the job's folder under its name", renumbered, true,
         [&](LeftoverRecord&) {
             fs::rename(renumbered, here / "old number");
             // As cp does it: into its closed folder too, which only root could enter as it is.
             ASSERT_EQ(test::runCommand("cp -R --preserve=mode " + test::shellQuote((here / "old number").native()) + " " +
                                        test::shellQuote(renumbered.native())),
                       0);
             test::removeTree(here / "old number");
         }},
        {"a link at the recorded place", linked, true,
         [&](LeftoverRecord&) {
             fs::rename(linked, here / "real");
             fs::create_directory_symlink(here / "real", linked);
         }},
        {"an item already gone", gone, true, [&](LeftoverRecord&) { test::removeTree(gone); }, false, false},
        // Its hidden companion stayed where the item moved on (a share that refuses removals).
        {"an item gone but for its companion", companionLeft, false,
         [&](LeftoverRecord&) {
             MacMetadataStore::setExtendedAttributesDisabledForTesting(true);
             const bool written = MacMetadataStore::writeResourceFork(companionLeft, "fork");
             MacMetadataStore::setExtendedAttributesDisabledForTesting(false);
             ASSERT_TRUE(written);
             fs::remove(companionLeft);
         },
         false, false},
        {"an item out of reach for now (a drive not mounted)", away, true,
         [&](LeftoverRecord&) { fs::rename(here / "away", dir / "unmounted"); }, false, false},
    };
    std::vector<LeftoverRecord> held;
    for (const Case& c : cases) {
        if (c.folder) {
            writeFile(c.item / "plain.txt", "plaintext");
            // Folder modes an archive gave must not keep anything in.
            writeFile(c.item / "closed" / "inner.txt", "plaintext");
            fs::permissions(c.item / "closed", fs::perms::owner_read | fs::perms::owner_exec);
        } else {
            writeFile(c.item, "ciphertext");
        }
        LeftoverRecord r = record(c.item);
        c.meanwhile(r);
        if (c.running) held.push_back(std::move(r));
    }
    EXPECT_EQ(recordCount(), 9u);
    ASSERT_TRUE(fs::exists(MacMetadataStore::companionPath(companionLeft)));
    EXPECT_EQ(modeOf(folder), mode_t(S_IFDIR | 0700));
    for (const auto& e : fs::directory_iterator(folder)) EXPECT_EQ(modeOf(e.path()), mode_t(S_IFREG | 0600));

    records.removeUnheld();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fs::exists(fs::symlink_status(c.item)), c.left);
    }
    if (::geteuid() == 0) {
        EXPECT_EQ(test::readFile(replaced / "mine.txt"), "mine");
    }
    EXPECT_FALSE(fs::exists(MacMetadataStore::companionPath(companionLeft)));
    EXPECT_TRUE(fs::exists(here / "moved away" / "plain.txt")) << "a record follows no rename";
    EXPECT_TRUE(fs::exists(here / "real" / "plain.txt")) << "a link was followed";
    EXPECT_EQ(recordCount(), 2u) << "the running job's and the unreachable one's";

    // Back in reach, once its job is over, the last one goes too; a held record outlives any
    // number of removals.
    fs::rename(dir / "unmounted", here / "away");
    records.removeUnheld();
    EXPECT_FALSE(fs::exists(away));
    EXPECT_TRUE(fs::exists(running / "plain.txt"));
    EXPECT_EQ(recordCount(), 1u);
    held.clear();
    records.removeUnheld();
    EXPECT_FALSE(fs::exists(running));
    EXPECT_EQ(recordCount(), 0u);
}

// A crashed decryption of a deep tree leaves a staging folder deeper than the files a process may
// hold open: it goes all the same, read-only folders in it too.
TEST_F(LeftoverRecordsTest, ARecordedFolderDeeperThanTheOpenFileLimitIsRemoved)
{
    const fs::path staged = dir / "dest" / hiddenName();
    fs::path deepest = staged;
    for (int level = 0; level < 400; ++level)
        deepest /= "d";
    fs::create_directories(deepest);
    writeFile(deepest / "plaintext", "secret");
    fs::permissions(deepest, fs::perms::owner_read | fs::perms::owner_exec);
    {
        LeftoverRecord crashed = record(staged);
        ASSERT_TRUE(crashed);
    }
    const int status = test::runInChild([&] {
        const struct rlimit few = {64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0)
            return 2;
        records.removeUnheld();
        return 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(recordCount(), 0u);
}

// A file system mounted inside a leftover (a user's folder bound there, a RAM disk) is someone
// else's: the removal stays on the leftover's own, and the record stays for a later start.
TEST_F(LeftoverRecordsTest, AFileSystemMountedInsideALeftoverIsLeftAlone)
{
    const fs::path staged = dir / "dest" / hiddenName();
    writeFile(staged / "plain.txt", "plaintext");
    writeFile(dir / "home" / "letter.txt", "the user's");
    fs::create_directories(staged / "deep" / "bound");
    fs::create_directories(staged / "ram");
    TestMount bound = TestMount::bind(dir / "home", staged / "deep" / "bound");
    TestMount ram = TestMount::tmpfs(staged / "ram");
    ASSERT_TRUE(bound && ram) << "no file system can be mounted here (it takes root)";
    writeFile(staged / "ram" / "sub" / "on the RAM disk.txt", "theirs");
    record(staged);

    records.removeUnheld();
    EXPECT_EQ(readFile(dir / "home" / "letter.txt"), "the user's");
    EXPECT_EQ(readFile(staged / "ram" / "sub" / "on the RAM disk.txt"), "theirs");
    EXPECT_FALSE(fs::exists(staged / "plain.txt")) << "what is the leftover's own goes all the same";
    EXPECT_EQ(recordCount(), 1u);

    // Unmounted, the rest goes at the next start.
    bound.unmount();
    ram.unmount();
    records.removeUnheld();
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(recordCount(), 0u);
    EXPECT_EQ(readFile(dir / "home" / "letter.txt"), "the user's");
}

// A disk that is away when the program starts (not mounted) keeps its leftovers' records. Back
// under another device number (a FUSE mount mounted again; an ext4 on another loop device, as a
// USB disk plugged in again may come back), or with its items numbered anew (as FAT does at every
// mount), its leftovers go, and so do the records of those that went meanwhile.
TEST_F(LeftoverRecordsTest, ALeftoverOnADiskThatIsAwayOrComesBackUnderAnotherNumberGoesOnceItIsBack)
{
    struct Disk {
        const char* what;
        fs::path at;
        // Mounts the disk at its place, under a device number other than `before`; "" or why not.
        std::function<std::string(dev_t before)> plugIn;
        // Unmounts it.
        std::function<void()> unplug;
        // Its folders come back under new inode numbers too: an item deleted by hand meanwhile
        // leaves a record that can't tell its folder from another, and stays.
        bool numbersAnew = false;
    };
    std::unique_ptr<RefusingMount> fuse;
    std::list<std::unique_ptr<RefusingMount>> taken;
    std::list<TestMount> loops;  // each attached while the next is, so each on a device of its own
    const Disk disks[] = {
        {"a FUSE mount (bindfs)", dir / "fuse",
         [&](dev_t before) {
             fuse = RefusingMount::renumbered(dir / "fuse-real", dir / "fuse", "", before, taken);
             return fuse->whyNot();
         },
         [&] { fuse.reset(); }},
        {"an ext4 on a loop device", dir / "loop",
         [&](dev_t) {
             fs::create_directories(dir / "loop");
             if (!fs::exists(dir / "image") && !TestMount::ext4(dir / "image", dir / "loop"))
                 return std::string("no ext4 can be mounted here (it takes root and a loop device)");
             loops.push_back(TestMount::attachImage(dir / "image", dir / "loop"));
             return std::string(loops.back() ? "" : "no loop device can be attached here (it takes root and losetup)");
         },
         [&] { loops.back().unmount(true); }},
        {"a FUSE mount whose items come back under new inode numbers", dir / "anew",
         [&](dev_t before) {
             fs::path real = dir / "anew-real";
             if (before != 0) {
                 // The same items, each under a new number.
                 real += "2";
                 if (test::runCommand("cp -a " + test::shellQuote((dir / "anew-real").string()) + " " +
                                     test::shellQuote(real.string())) != 0)
                     return std::string("cp -a failed");
             }
             fuse = RefusingMount::renumbered(real, dir / "anew", "", before, taken);
             return fuse->whyNot();
         },
         [&] { fuse.reset(); }, true},
    };
    const auto deviceOf = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_dev;
    };
    // Each disk on its own: one that fails or can't be had does not hide the others.
    const auto check = [&](const Disk& disk) {
        const fs::path& at = disk.at;
        if (const std::string whyNot = disk.plugIn(0); !whyNot.empty()) FAIL() << whyNot;
        const dev_t before = deviceOf(at);
        // At the disk's root (whose mount point stays, empty, while it is away), in a folder on
        // it, and one that the user deletes by hand once the disk is back.
        const fs::path atRoot = at / hiddenName(), inFolder = at / "dest" / hiddenName(),
                       copy = at / "dest" / LeftoverRecords::hiddenName(LeftoverRecords::MovePrefix), deleted = at / "dest" / hiddenName();
        for (const fs::path& folder : {atRoot, inFolder, deleted}) writeFile(folder / "plain.txt", "plaintext");
        writeFile(copy, "ciphertext");
        for (const fs::path& item : {atRoot, inFolder, copy, deleted}) record(item);
        disk.unplug();

        records.removeUnheld();
        EXPECT_EQ(recordCount(), 4u) << "a record of a disk that is away went";

        ASSERT_EQ(disk.plugIn(before), "");
        ASSERT_NE(deviceOf(at), before) << "the disk came back under its old number";
        fs::remove_all(deleted);
        records.removeUnheld();
        for (const fs::path& item : {atRoot, inFolder, copy}) EXPECT_FALSE(fs::exists(item)) << item.filename();
        EXPECT_TRUE(fs::is_directory(at / "dest") && fs::is_empty(at / "dest"));
        EXPECT_EQ(recordCount(), disk.numbersAnew ? 1u : 0u);
        fs::remove_all(folder);
    };
    for (const Disk& disk : disks) {
        SCOPED_TRACE(disk.what);
        check(disk);
    }
}

// The user may give any item a leftover's hidden name. The removal takes only the recorded item:
// where the disk kept its numbers, the same inode and birth time (a copy with the same bytes, or
// with the folder's secret in it, is the user's); anything else under the name stays and its
// record goes. (The mark alone tells an item only on a disk that numbers its items anew, above.)
TEST_F(LeftoverRecordsTest, ALeftoverIsKnownByItsNumbersOrItsMarkNeverByItsName)
{
    const fs::path here = dir / "dest";
    // The item under the recorded name, copied (new numbers, same bytes) or replaced.
    const auto copiedOver = [&](const fs::path& item) {
        fs::rename(item, here / "old");
        fs::copy(here / "old", item, fs::copy_options::recursive);
        fs::remove_all(here / "old");
    };
    const struct Case {
        const char* what;
        bool folder;
        bool unmark;  // the folder's mark went, as it does right before its folder is published
        std::function<void(const fs::path& item)> meanwhile;
        bool removed;
    } cases[] = {
        {"a file as it was left", false, false, [](const fs::path&) {}, true},
        {"a copy of a file under its name", false, false, copiedOver, false},
        {"another file under its name", false, false,
         [&](const fs::path& item) {
             fs::remove(item);
             writeFile(item, std::string(3000, 'u'));
         },
         false},
        {"a folder as it was left", true, false, [](const fs::path&) {}, true},
        {"a copy of a folder with its mark under its name", true, false, copiedOver, false},
        {"a folder without its mark, as it was left", true, true, [](const fs::path&) {}, true},
        {"a copy of a folder without its mark under its name", true, true, copiedOver, false},
        {"another folder under its name", true, false,
         [&](const fs::path& item) {
             fs::rename(item, here / ("aside" + item.filename().native()));
             writeFile(item / "users.txt", "the user's");
         },
         false},
        {"another folder with a forged mark", true, false,
         [&](const fs::path& item) {
             const fs::path mark = item / LeftoverRecords::markName(item.filename());
             fs::rename(item, here / ("aside" + item.filename().native()));
             writeFile(mark, std::string(32, '0'));
         },
         false},
    };
    std::vector<fs::path> items;
    for (const Case& c : cases) {
        const fs::path item = here / hiddenName();
        if (c.folder)
            writeFile(item / "plain.txt", "plaintext");
        else
            writeFile(item, test::randomBytes(4000, unsigned(items.size()) + 7));
        LeftoverRecord r = record(item);
        if (c.unmark) {
            ASSERT_EQ(r.unmark(), 0);
            EXPECT_FALSE(fs::exists(item / LeftoverRecords::markName(item.filename())));
        }
        c.meanwhile(item);
        items.push_back(item);
    }
    records.removeUnheld();
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(fs::exists(items[i]), !cases[i].removed);
    }
    EXPECT_EQ(recordCount(), 0u) << "a record whose place holds something else goes";
}

// ext4 gives a freed inode number to the next item made: a leftover deleted by hand, and an item
// of the user's made afterwards under that number and given the leftover's name, is the user's,
// also where the disk tells no birth times (ext4 made with "-I 128").
TEST_F(LeftoverRecordsTest, AnItemUnderTheFreedNumberOfALeftoverIsNotTheLeftover)
{
    const auto inodeOf = [](const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const auto check = [&](const char* mkfsOptions, bool folder, int n) {
        const fs::path at = dir / ("ext4-" + std::to_string(n));
        fs::create_directories(at);
        TestMount ext4 = TestMount::ext4(dir / ("image-" + std::to_string(n)), at, std::size_t(8) << 20, mkfsOptions);
        ASSERT_TRUE(ext4) << "a loop ext4 is needed (root)";
        const fs::path leftover = at / hiddenName(), users = at / "users";
        if (folder)
            writeFile(leftover / "plain.txt", "plaintext");
        else
            writeFile(leftover, test::randomBytes(4000, 11));
        LeftoverRecord r = record(leftover);
        const ino_t number = inodeOf(leftover);
        r = LeftoverRecord();
        fs::remove_all(leftover);
        if (folder)
            writeFile(users / "users.txt", "the user's");
        else
            writeFile(users, std::string(15554, 'u'));
        ASSERT_EQ(inodeOf(users), number) << "this ext4 did not give the freed inode number to the next item made";
        fs::rename(users, leftover);
        records.removeUnheld();
        EXPECT_EQ(test::contentOf(folder ? leftover / "users.txt" : leftover),
                  folder ? "the user's" : std::string(15554, 'u'));
        EXPECT_EQ(recordCount(), 0u);
    };
    int n = 0;
    for (const char* options : {"", "-I 128"})
        for (const bool folder : {false, true}) {
            SCOPED_TRACE(std::string(folder ? "a folder" : "a file") + " on ext4 " + options);
            check(options, folder, ++n);
        }
}

// Records that name nothing a job makes (written by hand, by another program, or cut short) go,
// and what they name stays whatever it is: a name a job never gives is no job's, even with the
// numbers of the item, as an earlier version's record (device and inode, no token) has them.
TEST_F(LeftoverRecordsTest, ARecordOfNothingAJobMakesGoesAndItsItemStays)
{
    const fs::path here = dir / "dest";
    const fs::path tokened = here / hiddenName();
    writeFile(tokened / "kept.txt", "kept");
    writeFile(here / ".stage" / "kept.txt", "kept");
    writeFile(here / "visible" / "kept.txt", "kept");
    writeFile(here / ".hiddenkeep" / "kept.txt", "kept");
    fs::create_directory_symlink(here / ".stage", here / ".link");
    ASSERT_EQ(::mkfifo((here / ".fifo").c_str(), 0600), 0);
    // What a record of the item as it is now says.
    const auto recordOf = [](const fs::path& item) {
        struct stat st {};
        EXPECT_EQ(::lstat(item.c_str(), &st), 0) << item;
        return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n" + item.native();
    };
    const std::string stage = recordOf(here / ".stage");
    // What this version records of it, written aside.
    std::string tokenedRecord;
    {
        const LeftoverRecords aside(dir / "aside");
        int err = 0;
        LeftoverRecord r = aside.record(tokened, err);
        ASSERT_TRUE(r) << std::strerror(err);
        for (const auto& e : fs::directory_iterator(aside.folder())) tokenedRecord = readFile(e.path());
        r.drop();
    }
    const std::string token = tokened.filename().native().substr(tokened.filename().native().size() - 32);
    const auto firstLine = tokenedRecord.substr(0, tokenedRecord.find('\n'));
    std::string otherToken = tokenedRecord;
    otherToken.replace(otherToken.find(token), token.size(), std::string(32, '0'));
    // The same record, of an item of the same token under a name of no job's prefix.
    const fs::path otherPrefix = here / (".keep-" + token);
    writeFile(otherPrefix / "kept.txt", "kept");
    std::string otherPrefixRecord = tokenedRecord;
    otherPrefixRecord.replace(otherPrefixRecord.find(tokened.native()), tokened.native().size(), otherPrefix.native());
    std::string otherKind = tokenedRecord;
    otherKind.replace(otherKind.find(" folder "), 8, " link ");
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no path", stage.substr(0, stage.find('\n'))},
        {"no numbers", "device inode\n" + (here / ".stage").native()},
        {"a relative path", stage.substr(0, stage.find('\n') + 1) + fs::relative(here / ".stage").native()},
        {"a name that is not hidden", recordOf(here / "visible")},
        {"a FIFO", recordOf(here / ".fifo")},
        {"a link", recordOf(here / ".link")},
        {"a token that is not the name's", otherToken},
        {"a kind that is no kind", otherKind},
        {"a record cut short after its token", firstLine.substr(0, firstLine.find(token) + 32) + "\n" + tokened.native()},
        {"an earlier version's record of a hidden folder of the user's", recordOf(here / ".hiddenkeep")},
        {"a token under a prefix no job gives", otherPrefixRecord},
    };
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    for (const auto& c : cases) writeFile(folder / c.what, c.text);
    ASSERT_EQ(recordCount(), std::size(cases));

    records.removeUnheld();
    EXPECT_EQ(recordCount(), 0u);
    EXPECT_EQ(readFile(here / ".stage" / "kept.txt"), "kept");
    EXPECT_EQ(readFile(tokened / "kept.txt"), "kept");
    EXPECT_EQ(readFile(here / "visible" / "kept.txt"), "kept");
    EXPECT_EQ(readFile(here / ".hiddenkeep" / "kept.txt"), "kept");
    EXPECT_EQ(readFile(otherPrefix / "kept.txt"), "kept");
    EXPECT_TRUE(fs::is_symlink(here / ".link"));
    EXPECT_TRUE(fs::is_fifo(here / ".fifo"));
}

// A record written before records named their item's kind takes the kind its hidden name stands
// for: a decryption's folder, or the copy of an encrypted file; an item of the other kind under
// that name is left alone.
TEST_F(LeftoverRecordsTest, ARecordWithoutAKindTakesOnlyTheKindItsNameStandsFor)
{
    const fs::path here = dir / "dest";
    const struct {
        const char* prefix;
        bool folder;  // the item under the recorded name
        bool taken;
    } cases[] = {
        {".lvextract-", true, true},
        {".lvextract-", false, false},
        {".lvmove-", false, true},
        {".lvmove-", true, false},
    };
    std::vector<fs::path> items;
    for (const auto& c : cases) {
        const fs::path item = here / LeftoverRecords::hiddenName(c.prefix);
        writeFile(c.folder ? item / "inner.txt" : item, "data");
        record(item);
        items.push_back(item);
    }
    // As the version before wrote them: six fields on the first line, without the kind and what
    // follows it.
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string text = readFile(e.path());
        std::size_t kindStart = 0;
        for (int field = 0; field < 6; ++field) kindStart = text.find(' ', kindStart + 1);
        ASSERT_NE(kindStart, std::string::npos) << text;
        text.erase(kindStart, text.find('\n') - kindStart);
        writeFile(e.path(), text);
    }

    records.removeUnheld();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(items[i].filename());
        EXPECT_EQ(fs::exists(items[i]), !cases[i].taken);
    }
    EXPECT_EQ(recordCount(), 0u);
}

// Records of the version before have no change time: one that says "stays" is read as before; one
// that says "moves" can't tell whether the rename happened, and its item is kept.
TEST_F(LeftoverRecordsTest, ARecordOfTheVersionBeforeIsReadAndKeepsAnItemThatWasMoving)
{
    const fs::path here = dir / "dest";
    const struct {
        const char* state;
        bool taken;
    } cases[] = {{"stays", true}, {"moves", false}};
    std::vector<fs::path> items;
    for (const auto& c : cases) {
        const fs::path item = here / hiddenName();
        writeFile(item / "plain.txt", "plaintext");
        record(item);
        items.push_back(item);
        // Its record, as the version before wrote it: the state, birth time and mark, no more.
        for (const auto& e : fs::directory_iterator(folder)) {
            std::string text = readFile(e.path());
            if (text.find(item.native()) == std::string::npos) continue;
            // Its first ten fields: what follows the mark (the change time on) goes.
            std::size_t end = 0;
            for (int field = 0; field < 10; ++field) end = text.find_first_not_of(' ', text.find(' ', end));
            ASSERT_NE(end, std::string::npos) << text;
            text.erase(end - 1, text.find('\n') - end + 1);
            text.replace(text.find(" stays "), 7, std::string(" ") + c.state + " ");
            writeFile(e.path(), text);
        }
    }
    records.removeUnheld();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].state);
        EXPECT_EQ(fs::exists(items[i]), !cases[i].taken);
    }
    EXPECT_EQ(recordCount(), 0u);
}

TEST_F(LeftoverRecordsTest, WhatIsNeverRecorded)
{
    writeFile(dir / "visible", "x");
    writeFile(dir / ".hidden", "x");
    const fs::path tokened = dir / hiddenName(), link = dir / hiddenName();
    const fs::path otherPrefix = dir / LeftoverRecords::hiddenName(".keep-");
    writeFile(tokened, "x");
    writeFile(otherPrefix, "x");
    fs::create_directory_symlink(dir.path(), link);
    const struct {
        const char* what;
        fs::path item;
        int err;
    } cases[] = {
        {"a name that is not hidden", dir / "visible", EINVAL},
        {"a hidden name without a token", dir / ".hidden", EINVAL},
        {"a token under a prefix no job gives", otherPrefix, EINVAL},
        {"a link", link, EINVAL},
        {"a missing item", dir / hiddenName(), ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int err = 0;
        EXPECT_FALSE(records.record(c.item, err));
        EXPECT_EQ(err, c.err);
    }
    EXPECT_EQ(recordCount(), 0u);

    // A records folder that is a link is refused, and nothing is written where it leads.
    fs::create_directories(folder.parent_path());
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", folder);
    int err = 0;
    EXPECT_FALSE(records.record(tokened, err));
    EXPECT_NE(err, 0);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

} // namespace
} // namespace lv
