// A destination folder that another user owns: a colleague's group folder, a share folder open to
// everyone, a sticky folder of someone else's. Its owner may rename, exchange or remove anything
// in it, and here does, at the worst moment, while the person's job runs: the colleague reads
// nothing of the person's, nothing of the person's is deleted, and no job says it succeeded with
// what is not its own. Both are real users of this machine (TestUsers), the jobs real processes
// (lvrace, lvbench), on real file systems (tmpfs, ext4).

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "platform/ItemTexts.h"
#include "support/RefusingMount.h"
#include "support/TempDir.h"
#include "support/TestMount.h"
#include "support/TestUsers.h"
#include "support/UserProcess.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TestMount;
using test::TestUser;
using test::UserProcess;
using test::writeFile;

// What the colleague must never read: it is in every file the person extracts or encrypts.
constexpr const char* Secret = "the secret of the person 5f1e";
constexpr const char* Key = "correct horse";

class AnotherUsersFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = test::testUsers(users); !why.empty())
            FAIL() << "these tests need two users besides root: " << why;
        fs::permissions(dir.path(), fs::perms(0755));
        // The person's own folders: the leftover records, the work files.
        for (const char* sub : {"home", "home/state", "home/runtime", "home/cache", "home/work"})
            own(dir / sub, users.person, 0700);
        archive = dir / "archive.zip";
        makeArchive(archive);
    }

    // `path` made (when missing) as `user`'s, with `mode`.
    static void own(const fs::path& path, const TestUser& user, mode_t mode, gid_t group = gid_t(-1))
    {
        fs::create_directories(path);
        ASSERT_EQ(::chown(path.c_str(), user.uid, group == gid_t(-1) ? user.gid : group), 0) << std::strerror(errno);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    void ownFile(const fs::path& path, const TestUser& user, const std::string& bytes, mode_t mode = 0644)
    {
        writeFile(path, bytes);
        ASSERT_EQ(::chown(path.c_str(), user.uid, user.gid), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    // An archive as a decryption has one: a private top folder with the secret in it; or the
    // entries `adds` add (Python: add(name, mode, data)).
    void makeArchive(const fs::path& at, const std::string& adds = {})
    {
        const std::string script = "import zipfile\n"
                                   "z = zipfile.ZipFile('" + at.native() + "', 'w')\n"
                                   "def add(name, mode, data=b''):\n"
                                   "    i = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))\n"
                                   "    i.create_system = 3\n"
                                   "    i.external_attr = mode << 16\n"
                                   "    z.writestr(i, data)\n" +
            (!adds.empty() ? adds
                           : "add('Top/', 0o40700)\n"
                             "add('Top/secret.txt', 0o100600, b'" + std::string(Secret) + "' * 1000)\n"
                             "add('Top/sub/', 0o40700)\n"
                             "add('Top/sub/more.txt', 0o100600, b'more " + Secret + "')\n") +
            "z.close()\n";
        writeFile(dir / "make.py", script);
        ASSERT_EQ(test::runCommand("python3 " + test::shellQuote((dir / "make.py").native())), 0);
        ASSERT_EQ(::chmod(at.c_str(), 0644), 0);
    }

    std::vector<std::string> personEnvironment() const
    {
        return {"XDG_STATE_HOME=" + (dir / "home/state").native(), "XDG_RUNTIME_DIR=" + (dir / "home/runtime").native(),
                "XDG_CACHE_HOME=" + (dir / "home/cache").native(), "TMPDIR=" + (dir / "home/work").native()};
    }
    std::unique_ptr<UserProcess> asPerson(std::vector<std::string> args, int cpu = -1)
    {
        return std::make_unique<UserProcess>(users.person, users.shared, args,
                                             UserProcess::Options{personEnvironment(), cpu});
    }
    std::unique_ptr<UserProcess> asColleague(std::vector<std::string> args, int cpu = -1)
    {
        return std::make_unique<UserProcess>(users.colleague, users.shared, args, UserProcess::Options{{}, cpu});
    }

    // What `command` answers, run by the colleague; "ok" when it was done.
    std::string colleagueDoes(const std::string& command)
    {
        if (!colleague) colleague = asColleague({LVRACE_PATH, "exchange"});
        colleague->send(command);
        return colleague->readLine().value_or("(the colleague's process ended)");
    }

    // `folder` as `user` sees it (ls -lan), for a failure message.
    std::string seenBy(const TestUser& user, const fs::path& folder)
    {
        UserProcess ls(user, users.shared, {"/bin/ls", "-lanR", folder.native()});
        ls.finish();
        return "\n" + folder.native() + " as " + user.name + " sees it:\n" + ls.output();
    }

    // The files under `folder` that the colleague can read and that hold the secret.
    std::vector<std::string> readByColleague(const fs::path& folder)
    {
        UserProcess reader(users.colleague, users.shared, {LVRACE_PATH, "read", folder.native(), Secret});
        std::vector<std::string> read;
        while (const auto line = reader.readLine())
            if (line->starts_with("read ")) read.push_back(line->substr(5));
        EXPECT_EQ(reader.finish(), 0) << reader.output();
        return read;
    }

    // The one item in `folder` whose name begins with `prefix`; empty when there is none.
    static fs::path hiddenIn(const fs::path& folder, const std::string& prefix)
    {
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().native().starts_with(prefix)) return e.path();
        return {};
    }

    // Runs `job` as the person; at each hold, `atHold` with its point, then on. Its last line.
    std::string run(UserProcess& job, const std::function<void(const std::string& point)>& atHold = {})
    {
        std::string last;
        while (const auto line = job.readLine()) {
            if (line->starts_with("held ")) {
                if (atHold) atHold(line->substr(5));
                job.send("go");
                continue;
            }
            last = *line;
        }
        job.finish();
        return last;
    }

    static uid_t ownerOf(const fs::path& p)
    {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
    }
    static mode_t modeOf(const fs::path& p)
    {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    std::size_t recordsLeft() const
    {
        const fs::path records = dir / "home/state/lockvane/leftovers";
        return fs::exists(records) ? std::size_t(std::distance(fs::directory_iterator(records), {})) : 0;
    }

    // The colleague's folders, as the colleague shares them with the person.
    struct Destination {
        const char* what;
        mode_t mode;
        bool sharedGroup;
    };
    static constexpr Destination Destinations[] = {
        {"a share folder open to everyone", 0777, false},
        {"a sticky folder", 01777, false},
        {"a group folder", 0770, true},
    };
    fs::path destination(const fs::path& disk, const Destination& d, const std::string& name)
    {
        const fs::path dest = disk / name;
        own(dest, users.colleague, d.mode, d.sharedGroup ? users.shared : users.colleague.gid);
        // A folder of the colleague's own, to put where the person's job has its items.
        own(dest / "decoy", users.colleague, 0777);
        // And the person's own things, which nothing may delete.
        own(dest / "Persons folder", users.person, 0755);
        ownFile(dest / "Persons folder" / "big.bin", users.person, std::string(150000, 'p'));
        ownFile(dest / "persons.txt", users.person, std::string(9999, 'q'));
        return dest;
    }
    void expectPersonsThingsKept(const fs::path& dest, const fs::path& folder = {}, const fs::path& file = {})
    {
        EXPECT_EQ(test::contentOf((folder.empty() ? dest / "Persons folder" : folder) / "big.bin"),
                  std::string(150000, 'p'));
        EXPECT_EQ(test::contentOf(file.empty() ? dest / "persons.txt" : file), std::string(9999, 'q'));
    }

    // The rounds of a race without a hold: in how many the colleague's exchange landed, and in
    // how many a decryption's landed before the job could claim its hidden folder. A race that
    // never landed showed nothing: its rounds go on until it has, up to a bound.
    struct RaceCount {
        int rounds = 0;
        int landed = 0;
        int beforeTheClaim = 0;

        static constexpr int MostRounds = 30;
        bool goesOn(int leastRounds) const
        {
            return rounds < leastRounds || (beforeTheClaim == 0 && rounds < MostRounds);
        }
        // For a race whose rounds run the program's whole roads, which take long on a loaded
        // machine: on until the exchange landed at all, in at most `mostRounds`.
        bool goesOnUntilItLanded(int leastRounds, int mostRounds) const
        {
            return rounds < leastRounds || (landed == 0 && rounds < mostRounds);
        }
        std::string said(bool claims = true) const
        {
            return "the exchange landed in " + std::to_string(landed) + " of " + std::to_string(rounds) + " rounds" +
                (claims ? ", before the claim in " + std::to_string(beforeTheClaim) : "");
        }
    };
    // Whether a watcher (lvrace watch) exchanged the item it waited for.
    static bool exchanged(const UserProcess& watcher)
    {
        return watcher.output().find("\nexchanged ") != std::string::npos;
    }
    static struct stat statOf(const fs::path& p)
    {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p << ": " << std::strerror(errno);
        return st;
    }
    // The item in `folder` that is `was` (by its numbers), whatever its name now; empty when none is.
    static fs::path sameItemIn(const fs::path& folder, const struct stat& was)
    {
        for (const auto& e : fs::directory_iterator(folder)) {
            struct stat st {};
            if (::lstat(e.path().c_str(), &st) == 0 && st.st_dev == was.st_dev && st.st_ino == was.st_ino)
                return e.path();
        }
        return {};
    }
    // A decryption into `dest` that `watcher` raced by exchanging its hidden folder with the
    // colleague's folder `decoy` the moment it was made. Where the exchange landed the job failed,
    // publishing nothing, and the colleague's folder, wherever it is now, holds nothing of the
    // job's; where it did not, the job published the person's own folder. `said` is the job's
    // failure; before the claim, it names the colleague's item.
    void expectRacedDecryption(const fs::path& dest, const struct stat& decoy, bool ok, const std::string& said,
                               const UserProcess& watcher, RaceCount& count)
    {
        SCOPED_TRACE("the colleague's watcher: " + watcher.output() + "the job: " + said);
        ++count.rounds;
        if (!exchanged(watcher)) {
            EXPECT_TRUE(ok) << "nothing was exchanged, yet the job failed";
            EXPECT_EQ(ownerOf(dest / "DecryptedFiles"), users.person.uid);
            return;
        }
        ++count.landed;
        if (said.find("another user's item was found") != std::string::npos) ++count.beforeTheClaim;
        EXPECT_FALSE(ok) << "the job said it succeeded after the colleague exchanged its folder";
        EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "DecryptedFiles")))
            << "the job published after the colleague exchanged its folder";
        const fs::path theirs = sameItemIn(dest, decoy);
        ASSERT_FALSE(theirs.empty()) << "the colleague's folder is gone from " << dest;
        EXPECT_EQ(ownerOf(theirs), users.colleague.uid);
        EXPECT_EQ(test::listTree(theirs), std::vector<std::string>{}) << "the job's items in the colleague's " << theirs;
    }

    TempDir dir;
    test::TestUsers users;
    fs::path archive;
    std::unique_ptr<UserProcess> colleague;
};

// The colleague exchanges what the person's decryption makes, at the moment that lets the
// exchange land: the fresh hidden folder, the top folder in it, the hidden folder right before
// the rename that publishes it, and the published folder right after.
TEST_F(AnotherUsersFolder, ADecryptionExposesNothingAndPublishesOnlyItsOwnFolder)
{
    struct Swap {
        const char* what;
        const char* hold;
        bool extracted;         // the job ends well (the colleague's exchange is refused)
        const char* failure;    // else: its message begins so
        bool decoyUntouched;    // nothing of the job's reached the colleague's folder
    };
    const Swap swaps[] = {
        {"the fresh hidden folder", "made", false, "Nothing was extracted: another user's item was found in", true},
        {"the top folder inside", "entry2", true, nullptr, true},
        {"the hidden folder before the rename", "before-rename", false,
         "The hidden folder in \"/", false},
        {"the published folder after the rename", "after-rename", false, "Another item took the name", false},
    };
    fs::create_directories(dir / "tmpfs");
    fs::create_directories(dir / "ext4");
    TestMount tmpfs = TestMount::tmpfs(dir / "tmpfs", std::size_t(16) << 20);
    TestMount ext4 = TestMount::ext4(dir / "image", dir / "ext4", std::size_t(32) << 20);
    ASSERT_TRUE(tmpfs && ext4) << "a tmpfs and a loop ext4 are needed (root)";
    int n = 0;
    for (const fs::path& disk : {dir / "tmpfs", dir / "ext4"})
        for (const Destination& d : Destinations)
            for (const Swap& swap : swaps) {
                SCOPED_TRACE(disk.filename().native() + ", " + d.what + ", " + swap.what);
                const fs::path dest = destination(disk, d, "dest" + std::to_string(++n));
                const fs::path decoy = dest / "decoy";
                std::string exchanged;
                auto job = asPerson({LVRACE_PATH, "extract", archive.native(), dest.native(), "--hold", swap.hold});
                const std::string result = run(*job, [&](const std::string&) {
                    const fs::path hidden = hiddenIn(dest, ".lvextract-");
                    const fs::path target = swap.hold == std::string("entry2") ? hidden / "Top"
                        : swap.hold == std::string("after-rename")              ? dest / "DecryptedFiles"
                                                                                 : hidden;
                    exchanged = colleagueDoes(target.native() + "\t" + decoy.native());
                });
                if (swap.extracted) {
                    EXPECT_EQ(result, "ok " + (dest / "DecryptedFiles").native()) << job->output();
                    EXPECT_EQ(exchanged, "error Permission denied") << "the colleague reached into the job's folder";
                    EXPECT_EQ(ownerOf(dest / "DecryptedFiles"), users.person.uid);
                    EXPECT_EQ(modeOf(dest / "DecryptedFiles" / "Top"), 0700u) << "the archive's mode";
                    EXPECT_EQ(test::readFile(dest / "DecryptedFiles" / "Top" / "sub" / "more.txt"),
                              std::string("more ") + Secret);
                } else {
                    EXPECT_EQ(exchanged, "ok");
                    EXPECT_TRUE(result.starts_with(std::string("failed ") + swap.failure)) << result;
                    // What was left as it is, is named.
                    if (swap.hold == std::string("made")) {
                        EXPECT_TRUE(result.ends_with(" That item, \"" + hiddenIn(dest, ".lvextract-").native() +
                                                     "\", was left as it is. " + ChooseAnotherDestinationText))
                            << result;
                    }
                    // Nothing of the person's has the user's name: what has it is the
                    // colleague's, which the job renames no further (the colleague may rename it
                    // at any time anyway).
                    if (fs::exists(fs::symlink_status(dest / "DecryptedFiles"))) {
                        EXPECT_EQ(ownerOf(dest / "DecryptedFiles"), users.colleague.uid);
                    }
                    // The job's own folder is gone, wherever the exchange put it; only an item
                    // of the colleague's keeps a hidden name.
                    const fs::path hidden = hiddenIn(dest, ".lvextract-");
                    if (!hidden.empty()) {
                        EXPECT_EQ(ownerOf(hidden), users.colleague.uid);
                    }
                }
                if (swap.decoyUntouched) {
                    // The colleague's folder, wherever it is now, holds nothing of the job's.
                    const fs::path theirs = swap.extracted ? decoy : hiddenIn(dest, ".lvextract-");
                    ASSERT_FALSE(theirs.empty());
                    EXPECT_EQ(ownerOf(theirs), users.colleague.uid);
                    EXPECT_TRUE(fs::is_empty(theirs)) << test::listTree(theirs).size() << " items in it";
                }
                EXPECT_EQ(readByColleague(dest), std::vector<std::string>{});
                expectPersonsThingsKept(dest);
                EXPECT_EQ(recordsLeft(), 0u);
            }
}

// The colleague removes the person's fresh hidden folder once the job has claimed it, before its
// record is written: the message says what happened in the destination (not that the person's
// records failed), and what to do; nothing is left, nor any record.
TEST_F(AnotherUsersFolder, AFreshHiddenFolderRemovedByTheFoldersOwnerIsSaidSo)
{
    int n = 0;
    for (const Destination& d : Destinations) {
        SCOPED_TRACE(d.what);
        const fs::path dest = destination(dir.path(), d, "dest" + std::to_string(++n));
        std::string removed;
        auto job = asPerson({LVRACE_PATH, "extract", archive.native(), dest.native(), "--hold", "claimed"});
        const std::string result = run(*job, [&](const std::string&) {
            removed = colleagueDoes("rmdir\t" + hiddenIn(dest, ".lvextract-").native());
        });
        ASSERT_EQ(removed, "ok") << "the race did not land";
        EXPECT_EQ(result, "failed Nothing was extracted: the hidden folder Lockvane had just made in \"" + dest.native() +
                              "\" for the extracted files was removed or replaced. Choose another "
                              "\"Save Files To:\" folder in Preferences, one in which you may make and rename items, "
                              "and decrypt the file again.");
        EXPECT_TRUE(hiddenIn(dest, ".lvextract-").empty());
        EXPECT_FALSE(fs::exists(dest / "DecryptedFiles"));
        expectPersonsThingsKept(dest);
        EXPECT_EQ(recordsLeft(), 0u);
    }
}

// The same without a hold: the colleague exchanges the hidden folder the moment it appears, as
// fast as the machine lets it, both on one core; the job runs as the program runs it. The race
// must land, before the claim too, or it showed nothing.
TEST_F(AnotherUsersFolder, ADecryptionRacedWithoutAHoldExposesNothing)
{
    for (const Destination& d : Destinations) {
        RaceCount count;
        for (int round = 0; count.goesOn(8); ++round) {
            SCOPED_TRACE(std::string(d.what) + ", round " + std::to_string(round));
            const fs::path dest = destination(dir.path(), d, "dest" + std::to_string(round) + std::to_string(d.mode));
            const struct stat decoy = statOf(dest / "decoy");
            auto watcher = asColleague({LVRACE_PATH, "watch", dest.native(), ".lvextract-", (dest / "decoy").native()}, 0);
            ASSERT_EQ(watcher->readLine().value_or(""), "watching") << watcher->output();
            auto job = asPerson({LVRACE_PATH, "extract", archive.native(), dest.native()}, 0);
            const std::string result = run(*job);
            watcher->kill();
            watcher->finish();
            EXPECT_TRUE(result.starts_with("ok ") || result.starts_with("failed ")) << job->output();
            expectRacedDecryption(dest, decoy, result.starts_with("ok "), result, *watcher, count);
            if (result.starts_with("ok ")) {
                EXPECT_EQ(modeOf(dest / "DecryptedFiles" / "Top"), 0700u);
            }
            EXPECT_EQ(readByColleague(dest), std::vector<std::string>{}) << watcher->output() << job->output();
            expectPersonsThingsKept(dest);
        }
        RecordProperty(std::to_string(d.mode), count.said());
        EXPECT_GT(count.beforeTheClaim, 0) << d.what << ": " << count.said();
    }
}

// The encrypted file is copied onto the destination's file system under a hidden name and then
// renamed into place: the colleague exchanges the copy once it is written, or right before the
// rename (which a sticky folder then refuses: the colleague's item is not the person's to rename),
// or the file right after it is in place. The move fails, and says where its file is; the work
// file, which the person still has, stays.
TEST_F(AnotherUsersFolder, AFileMovedIntoPlaceIsTheFileCopied)
{
    fs::create_directories(dir / "tmpfs");
    TestMount tmpfs = TestMount::tmpfs(dir / "tmpfs", std::size_t(16) << 20);
    ASSERT_TRUE(tmpfs);
    const std::string content = std::string("LV") + Secret + std::string(100000, 'c');
    // The work folder on the destination's disk too, where the file is renamed into place.
    own(dir / "tmpfs" / "work", users.person, 0700);
    const struct {
        const char* hold;
        const char* failure;
        bool sameDisk = false;
        const char* inStickyFolder = nullptr;  // when it differs there
    } swaps[] = {
        {"", nullptr},
        {"copied", "failed its copy under a hidden name in"},
        {"placing", "failed another item took the name right after the file was put in place", false,
         "failed its copy under a hidden name in"},
        {"placed", "failed another item took the name right after the file was put in place"},
        {"", nullptr, true},
        {"placed", "failed another item took the name right after it was put in place", true},
    };
    int n = 0;
    for (const Destination& d : Destinations)
        for (const auto& swap : swaps) {
            SCOPED_TRACE(std::string(d.what) + ", " + (*swap.hold ? swap.hold : "no exchange") +
                         (swap.sameDisk ? ", on one disk" : ""));
            const fs::path dest = destination(dir / "tmpfs", d, "dest" + std::to_string(++n));
            ownFile(dest / "theirs", users.colleague, "the colleague's 17");
            const fs::path work = (swap.sameDisk ? dir / "tmpfs/work" : dir / "home/work") / ("out" + std::to_string(n));
            ownFile(work, users.person, content, 0600);
            std::vector<std::string> args = {LVRACE_PATH, "move", work.native(), (dest / "out.cdx").native()};
            if (*swap.hold) args.insert(args.end(), {"--hold", swap.hold});
            auto job = asPerson(args);
            const std::string result = run(*job, [&](const std::string& point) {
                const fs::path target = point == "placed" ? dest / "out.cdx" : hiddenIn(dest, ".lvmove-");
                EXPECT_EQ(colleagueDoes(target.native() + "\t" + (dest / "theirs").native()), "ok");
            });
            if (!swap.failure) {
                EXPECT_EQ(result, "ok " + (dest / "out.cdx").native()) << job->output();
                EXPECT_EQ(test::readFile(dest / "out.cdx"), content);
                EXPECT_EQ(ownerOf(dest / "out.cdx"), users.person.uid);
                EXPECT_FALSE(fs::exists(work));
            } else {
                const bool sticky = (d.mode & S_ISVTX) != 0 && swap.inStickyFolder;
                EXPECT_TRUE(result.starts_with(sticky ? swap.inStickyFolder : swap.failure)) << result;
                EXPECT_NE(result.find("is now \"" + (dest / "theirs").native() + "\""), std::string::npos)
                    << "it says where the file went: " << result;
                EXPECT_EQ(test::readFile(dest / "theirs"), content) << "the job's file is where it says";
                if (!swap.sameDisk) {
                    EXPECT_EQ(test::readFile(work), content) << "the work file stays";
                }
            }
            EXPECT_EQ(readByColleague(dest), std::vector<std::string>{});
            expectPersonsThingsKept(dest);
            EXPECT_EQ(recordsLeft(), 0u);
        }
}

#ifdef LVBENCH_PATH
// Both roads as the program runs them (lvbench), the colleague exchanging the hidden folder, or
// the encrypted file's hidden copy, the moment it is made or written; both on one core. A job
// that says it succeeded left the person's own result under its name; the colleague reads
// nothing.
TEST_F(AnotherUsersFolder, BothRoadsRacedAsTheProgramRunsThemExposeNothing)
{
    fs::create_directories(dir / "tmpfs");
    TestMount tmpfs = TestMount::tmpfs(dir / "tmpfs", std::size_t(32) << 20);
    ASSERT_TRUE(tmpfs);
    own(dir / "home/items", users.person, 0700);
    ownFile(dir / "home/items/notes.txt", users.person, std::string(Secret) + " in a note", 0600);
    // A file encrypted in peace, to decrypt in each round.
    const fs::path encrypted = dir / "home/items/notes.cdx";
    auto first = asPerson({LVBENCH_PATH, "encrypt", "--cipher", "AES", "--key", Key, encrypted.native(),
                           (dir / "home/items/notes.txt").native()});
    ASSERT_EQ(first->finish(), 0) << first->output();
    int n = 0;
    for (const Destination& d : Destinations) {
        RaceCount encryptions, decryptions;
        for (int round = 0; decryptions.goesOnUntilItLanded(2, 6) || encryptions.goesOnUntilItLanded(2, 6); ++round) {
            SCOPED_TRACE(std::string(d.what) + ", round " + std::to_string(round));
            // The encrypted file goes onto the tmpfs from the work folder on another disk: a copy.
            const fs::path dest = destination(dir / "tmpfs", d, "dest" + std::to_string(++n));
            ownFile(dest / "theirs", users.colleague, "the colleague's 17");
            const struct stat theirs = statOf(dest / "theirs");
            auto copyWatcher = asColleague({LVRACE_PATH, "watch", dest.native(), ".lvmove-", (dest / "theirs").native()}, 0);
            ASSERT_EQ(copyWatcher->readLine().value_or(""), "watching") << copyWatcher->output();
            const fs::path out = dest / "out.cdx";
            auto encrypt = asPerson({LVBENCH_PATH, "encrypt", "--cipher", "AES", "--key", Key, out.native(),
                                     (dir / "home/items/notes.txt").native()},
                                    0);
            const int saved = encrypt->finish();
            copyWatcher->kill();
            copyWatcher->finish();
            {
                SCOPED_TRACE("the colleague's watcher: " + copyWatcher->output() + "the job: " + encrypt->output());
                EXPECT_TRUE(saved == 0 || saved == 1);
                ++encryptions.rounds;
                if (exchanged(*copyWatcher)) {
                    // The job's copy has the colleague's file's name now, and the colleague's file
                    // the copy's (or, renamed into place before the job could look, the name the
                    // person asked for): the job fails, and wrote nothing into the colleague's file.
                    ++encryptions.landed;
                    EXPECT_EQ(saved, 1) << "the job said it saved the file after the colleague exchanged its copy";
                    const fs::path colleagues = sameItemIn(dest, theirs);
                    ASSERT_FALSE(colleagues.empty()) << "the colleague's file is gone";
                    EXPECT_EQ(test::readFile(colleagues), "the colleague's 17");
                } else {
                    EXPECT_EQ(saved, 0) << "nothing was exchanged, yet the job failed";
                    EXPECT_EQ(ownerOf(out), users.person.uid);
                    EXPECT_NE(test::readFile(out), "the colleague's 17");
                }
            }
            EXPECT_EQ(readByColleague(dest), std::vector<std::string>{});

            const struct stat decoy = statOf(dest / "decoy");
            auto folderWatcher = asColleague({LVRACE_PATH, "watch", dest.native(), ".lvextract-", (dest / "decoy").native()}, 0);
            ASSERT_EQ(folderWatcher->readLine().value_or(""), "watching") << folderWatcher->output();
            auto decrypt = asPerson({LVBENCH_PATH, "decrypt", "--key", Key, encrypted.native(), dest.native()}, 0);
            const int decrypted = decrypt->finish();
            folderWatcher->kill();
            folderWatcher->finish();
            EXPECT_TRUE(decrypted == 0 || decrypted == 1) << decrypt->output();
            expectRacedDecryption(dest, decoy, decrypted == 0, decrypt->output(), *folderWatcher, decryptions);
            if (decrypted == 0) {
                EXPECT_EQ(test::readFile(dest / "DecryptedFiles" / "notes.txt"), std::string(Secret) + " in a note");
            }
            EXPECT_EQ(readByColleague(dest), std::vector<std::string>{}) << folderWatcher->output() << decrypt->output();
            expectPersonsThingsKept(dest);
        }
        RecordProperty(std::string("encryptions ") + std::to_string(d.mode), encryptions.said(false));
        RecordProperty(std::string("decryptions ") + std::to_string(d.mode), decryptions.said());
        EXPECT_GT(encryptions.landed, 0) << d.what << ", encryptions: " << encryptions.said(false);
        EXPECT_GT(decryptions.landed, 0) << d.what << ", decryptions: " << decryptions.said();
    }
}
#endif

// A job cut short at each point around the rename that hands its item over (a decryption's
// hidden folder published, an encrypted file's copy put in place on another disk), then one act
// of whoever may rename the person's items in the folder, then a start. Nothing handed over is
// ever removed, nothing of the person's is, and every leftover in a folder where only the person
// (and root) may rename the person's items is removed, but for the cases the table keeps in
// doubt; in a folder others may change, the start removes nothing and the leftover stays private.
// Whatever stays under a hidden name as its record goes, the person is told of. On every disk:
// one without birth times (ext4 -I 128, FUSE), and one away for a start.
TEST_F(AnotherUsersFolder, TheStartRemovesOnlyWhatAJobNeverHandedOver)
{
    // What is done between the crash and the start to the job's item T (under its hidden name H
    // until handed over, under its own name after).
    enum Act { Nothing, Away, Back, Own, Copy, Reused, Replaced, Acts };
    const char* const actNames[Acts] = {
        "nothing done",
        "T renamed away",
        "T renamed away and back to H",
        "T renamed away, the person's own item renamed to H",
        "T renamed away, a byte copy of it put under H",
        "the leftover deleted by the person, a new item of the person's made under H",
        "the folder renamed away and a new one made at its path",
    };
    // The start's table, as a person sees it, one letter for each act above: R the leftover is
    // removed; H removed, but on FUSE (whose file handles last no longer than its mount) kept, the
    // rename having changed all else that tells it; K kept (it is not under its hidden name, or
    // may have been renamed since); . no leftover left to look at; P handed over: kept wherever it
    // is. Only in a folder no one else may change; elsewhere every leftover is kept.
    struct Point {
        bool decryption;
        const char* hold;
        const char* outcome;  // one letter for each act
        bool recordWaitsForItsFolder;  // its record waits while its folder is away
    };
    const Point points[] = {
        {true, "claimed", "RKRKK.K", true},       // the empty folder made, before its own record
        {true, "entry2", "RKRKK.K", true},        // extracting: marked, stays
        {true, "unmark", "RKRKK.K", true},        // extracted, before the mark's removal
        {true, "unmarked", "RKHKK.K", true},      // after it: stays, known by its numbers alone
        {true, "before-rename", "RKKKK.K", true}, // moves, its change time recorded
        {true, "renamed", "PPPPPPP", true},       // at the rename: renamed, its record says moves
        {true, "after-rename", "PPPPPPP", false}, // given, right after the rename
        {true, "modes", "PPPPPPP", false},        // given, while the modes are set
        {false, "copied", "RKRKK.K", true},       // the copy made whole: stays, known by its bytes too
        {false, "placing", "RKKKK.K", true},      // moves, its change time recorded
        {false, "renamed", "PPPPPPP", true},      // at the rename
        {false, "placed", "PPPPPPP", false},      // given, right after it
    };
    // The folder made before its record holds nothing: an empty copy of it goes as it would.
    const auto madeEmpty = [](const Point& point) { return point.hold == std::string("claimed"); };
    enum Folder { PersonsOwn, RootsSticky, ColleaguesShare };
    const struct {
        const char* what;
        bool closed;  // only the person and root may rename the person's items in it
    } folders[] = {
        {"the person's own folder", true},
        {"a sticky folder of root's", true},
        {"a colleague's folder open to everyone", false},
    };
    enum DiskKind { Tmpfs, Ext4, Bindfs, AwayForAStart };
    const struct Disk {
        const char* what;
        DiskKind kind;
        const char* mkfs;
    } disks[] = {
        {"tmpfs", Tmpfs, nullptr},
        {"ext4", Ext4, ""},
        {"ext4 -I 128", Ext4, "-I 128"},
        {"bindfs of the person's own folder on tmpfs", Bindfs, nullptr},
        // An ext4 mounted at the destination itself, unmounted for one start and back for the next.
        {"a disk away for one start", AwayForAStart, ""},
    };

    const std::string secretBytes = [] {
        std::string b;
        for (int i = 0; i < 1000; ++i) b += Secret;
        return b;
    }();
    const std::string encryptedBytes = std::string(Secret) + std::string(5000, 'x');
    const fs::path records = dir / "home/state/lockvane/leftovers";

    // What the job's item holds, read where it is now; "" when it holds what the job had put in
    // it (a decryption cut short before its second entry has its top folder only).
    const auto wholeness = [&](const fs::path& item, const Point& point) {
        const bool whole = !point.decryption ? test::contentOf(item) == encryptedBytes
            : madeEmpty(point)                     ? fs::is_directory(item) && fs::is_empty(item)
            : point.hold == std::string("entry2") ? fs::is_directory(item / "Top")
                                                 : test::contentOf(item / "Top" / "secret.txt") == secretBytes;
        return whole ? std::string() : "the job's item at " + item.native() + " is not whole";
    };
    // The hidden name the one record gives (its second line).
    const auto recordedPath = [&]() -> fs::path {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(records, ec)) found.push_back(e.path());
        if (found.size() != 1) return {};
        const std::string text = test::contentOf(found[0]);
        const auto newline = text.find('\n');
        return newline == std::string::npos ? fs::path() : fs::path(text.substr(newline + 1));
    };

    int n = 0;
    // The away disk, mounted at a case's destination while it is plugged in.
    std::optional<TestMount> awayDisk;
    const fs::path awayImage = dir / "away.img";
    const auto runCase = [&](const fs::path& disk, const Disk& diskKind, Folder kind, const Point& point, Act act) {
        const bool closed = folders[kind].closed;
        const bool decryption = point.decryption;
        const bool away = diskKind.kind == AwayForAStart;
        const fs::path parent = disk / ("case" + std::to_string(++n));
        const fs::path dest = parent / "dest";
        std::error_code ec;
        fs::remove_all(records, ec);
        const auto plugIn = [&] {
            awayDisk.emplace(TestMount::attachImage(awayImage, dest));
            return bool(*awayDisk);
        };
        // Unmounted once nothing holds it, so that all it was given is on the image when it is
        // mounted again (a lazy unmount would keep it from there).
        const auto unplug = [&] {
            int tries = 0;
            for (; ::umount2(dest.c_str(), 0) != 0 && errno == EBUSY && tries < 2000; ++tries) ::usleep(1000);
            EXPECT_LT(tries, 2000) << "the away disk stayed busy";
            awayDisk.reset();
        };
        // However the case ends, the disk leaves it empty and unmounted: mounted twice, an image
        // would be corrupted.
        const std::unique_ptr<const fs::path, std::function<void(const fs::path*)>> unplugAtEnd(
            away ? &dest : nullptr, [&](const fs::path* at) {
                std::error_code gone;
                if (awayDisk && *awayDisk)
                    for (const auto& e : fs::directory_iterator(*at, gone)) test::removeTree(e.path());
                unplug();
            });
        if (away) {
            fs::create_directories(dest);
            ASSERT_TRUE(plugIn()) << "the away disk could not be mounted";
            test::removeTree(dest / "lost+found");
        }
        // The folder, and the person's own things in it, which nothing may delete.
        const TestUser& parentOwner = kind == ColleaguesShare ? users.colleague : users.person;
        if (kind == RootsSticky) {
            fs::create_directories(dest);
            ASSERT_EQ(::chmod(dest.c_str(), 01777), 0);
        } else {
            own(parent, parentOwner, 0755);
            own(dest, parentOwner, kind == ColleaguesShare ? 0777 : 0755);
        }
        own(dest / "Persons folder", users.person, 0755);
        ownFile(dest / "Persons folder" / "big.bin", users.person, std::string(150000, 'p'));
        ownFile(dest / "persons.txt", users.person, std::string(9999, 'q'));
        const fs::path work = dir / "home/work" / ("out" + std::to_string(n));
        ownFile(work, users.person, encryptedBytes, 0600);
        const fs::path published = dest / (decryption ? "DecryptedFiles" : "out");

        // The job, killed at its hold.
        auto job = decryption
            ? asPerson({LVRACE_PATH, "extract", archive.native(), dest.native(), "--hold", point.hold})
            : asPerson({LVRACE_PATH, "move", work.native(), published.native(), "--hold", point.hold});
        ASSERT_EQ(job->readLine().value_or(""), std::string("held ") + point.hold) << job->output();
        job->kill();
        job->finish();
        const fs::path hidden = recordedPath();
        ASSERT_FALSE(hidden.empty()) << "no one record of the job's item";
        ASSERT_EQ(hidden.parent_path(), dest);
        const bool handedOver = point.outcome[0] == 'P';
        const fs::path item = handedOver ? published : hidden;
        ASSERT_EQ(wholeness(item, point), "");

        // The act, by whoever may rename in the folder: the colleague in the colleague's, else
        // the person (root here, on the person's behalf).
        const auto rename = [&](const fs::path& from, const fs::path& to) {
            if (kind == ColleaguesShare) return colleagueDoes("rename\t" + from.native() + "\t" + to.native());
            return ::rename(from.c_str(), to.c_str()) == 0 ? std::string("ok") : std::string(std::strerror(errno));
        };
        const fs::path aside = dest / "aside";
        fs::path itemNow = item;         // where the job's item is after the act ("" once deleted)
        fs::path underHidden;            // a file of the person's item put under the hidden name
        std::string underHiddenBytes;    // what it holds
        bool copied = false;             // a copy of the job's item was put under the hidden name
        fs::path personsFolder = dest / "Persons folder", personsFile = dest / "persons.txt";
        switch (act) {
        case Nothing:
        case Acts:
            break;
        case Away:
            ASSERT_EQ(rename(item, aside), "ok");
            itemNow = aside;
            break;
        case Back:
            ASSERT_EQ(rename(item, aside), "ok");
            ASSERT_EQ(rename(aside, hidden), "ok");
            itemNow = hidden;
            break;
        case Own:
            ASSERT_EQ(rename(item, aside), "ok");
            itemNow = aside;
            ASSERT_EQ(rename(decryption ? personsFolder : personsFile, hidden), "ok");
            (decryption ? personsFolder : personsFile) = hidden;
            break;
        case Copy:
            ASSERT_EQ(rename(item, aside), "ok");
            itemNow = aside;
            ASSERT_EQ(test::runCommand("cp -a " + test::shellQuote(aside.native()) + " " +
                                       test::shellQuote(hidden.native())),
                      0);
            copied = true;
            break;
        case Reused:
            // A freed inode number comes back as the next item made (ext4).
            if (!handedOver) {
                test::removeTree(item);
                itemNow.clear();
            }
            if (decryption)
                own(hidden, users.person, 0755);
            underHidden = decryption ? hidden / "users.txt" : hidden;
            underHiddenBytes = std::string(3000, 'u');
            ownFile(underHidden, users.person, underHiddenBytes);
            break;
        case Replaced: {
            const fs::path old = parent / "old";
            if (kind == RootsSticky) {
                ASSERT_EQ(::rename(dest.c_str(), old.c_str()), 0);
                fs::create_directory(dest);
                ASSERT_EQ(::chmod(dest.c_str(), 01777), 0);
            } else {
                ASSERT_EQ(rename(dest, old), "ok");
                if (kind == ColleaguesShare) {
                    ASSERT_EQ(colleagueDoes("mkdir\t" + dest.native()), "ok");
                } else {
                    own(dest, users.person, 0755);
                }
            }
            itemNow = old / item.filename();
            personsFolder = old / "Persons folder";
            personsFile = old / "persons.txt";
            break;
        }
        }
        if (away) {
            // A start while the disk is away: its path leads to the empty mount point. A record
            // of an item given over goes all the same: it is the person's wherever it is.
            unplug();
            auto early = asPerson({LVRACE_PATH, "cleanup"});
            EXPECT_EQ(run(*early), "ok ") << early->output();
            EXPECT_EQ(early->output().find("told "), std::string::npos) << early->output();
            EXPECT_EQ(recordedPath(), point.recordWaitsForItsFolder ? hidden : fs::path())
                << "records after a start while the disk was away";
            ASSERT_TRUE(plugIn()) << "the away disk could not be mounted again";
        }
        auto cleanup = asPerson({LVRACE_PATH, "cleanup"});
        EXPECT_EQ(run(*cleanup), "ok ") << cleanup->output();

        const char outcome = point.outcome[act];
        const bool removed = closed && (outcome == 'R' || (outcome == 'H' && diskKind.kind != Bindfs));
        if (!itemNow.empty()) {
            const bool there = fs::exists(fs::symlink_status(itemNow, ec));
            if (removed) {
                EXPECT_FALSE(there) << "the job's own leftover " << itemNow << " stays, in a folder only the person may change";
            } else {
                EXPECT_TRUE(there) << "the job's item " << itemNow << " was removed"
                                   << (handedOver ? " after it was handed over" : "");
                if (there) {
                    EXPECT_EQ(wholeness(itemNow, point), "");
                    // A leftover kept stays private to the person.
                    if (!handedOver) {
                        EXPECT_EQ(ownerOf(itemNow), users.person.uid);
                        EXPECT_EQ(modeOf(itemNow) & 077, 0u) << itemNow;
                    }
                }
            }
        }
        if (!underHidden.empty()) {
            EXPECT_EQ(test::contentOf(underHidden), underHiddenBytes) << "the person's item under the hidden name";
        }
        if (copied && !(closed && madeEmpty(point))) {
            EXPECT_EQ(wholeness(hidden, point), "") << "the person's copy under the hidden name";
        }
        // What stays under the hidden name as its record goes is told of, whole path and kind;
        // nothing else is (an empty folder made before its record holds nothing to tell of).
        const bool underName = fs::exists(fs::symlink_status(hidden, ec));
        const bool told = underName && !(madeEmpty(point) && fs::is_directory(hidden, ec) && fs::is_empty(hidden, ec)) &&
            recordedPath().empty() && !(away && !point.recordWaitsForItsFolder);
        EXPECT_EQ(cleanup->output().find(std::string("told ") + (decryption ? "folder " : "file ") + hidden.native()) !=
                      std::string::npos,
                  told)
            << cleanup->output();
        EXPECT_EQ(test::contentOf(personsFolder / "big.bin"), std::string(150000, 'p'));
        EXPECT_EQ(test::contentOf(personsFile), std::string(9999, 'q'));
        std::size_t left = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(records, ec)) ++left;
        EXPECT_EQ(left, act == Replaced && point.recordWaitsForItsFolder ? 1u : 0u)
            << "records left after the start";
        if (away) {
            for (const auto& e : fs::directory_iterator(dest, ec)) test::removeTree(e.path());
            unplug();
        }
        test::removeTree(parent);
        fs::remove(work, ec);
    };

    std::list<TestMount> mounts;
    std::list<test::RefusingMount> fuse;
    for (const auto& disk : disks) {
        const fs::path at = dir / (std::string("disk") + std::to_string(mounts.size()));
        fs::create_directories(at);
        if (disk.kind == AwayForAStart) {
            // Made once, mounted at each case's destination; the cases lie on the tmpfs.
            TestMount made = TestMount::ext4(awayImage, at, std::size_t(16) << 20, disk.mkfs);
            if (!made) {
                ADD_FAILURE() << disk.what << " could not be made (it takes root and a loop device)";
                continue;
            }
            made.unmount();
            mounts.push_back(TestMount::tmpfs(at, std::size_t(64) << 20));
        } else {
            mounts.push_back(disk.mkfs ? TestMount::ext4(dir / (at.filename().native() + ".img"), at,
                                                         std::size_t(64) << 20, disk.mkfs)
                                       : TestMount::tmpfs(at, std::size_t(64) << 20));
        }
        if (!mounts.back()) {
            ADD_FAILURE() << disk.what << " could not be mounted (it takes root and a loop device)";
            continue;
        }
        fs::permissions(at, fs::perms(0755));
        fs::path casesAt = at;
        if (disk.kind == Bindfs) {
            // The person's own folder, as FUSE shows it: no birth times, handles only while mounted.
            own(at / "real", users.person, 0755);
            fuse.emplace_back(at / "real", at / "fuse", std::vector<std::string>{});
            ASSERT_EQ(fuse.back().whyNot(), "");
            casesAt = fuse.back().path();
        }
        for (const Folder kind : {PersonsOwn, RootsSticky, ColleaguesShare})
            for (const Point& point : points)
                for (int act = 0; act < Acts; ++act) {
                    // The disks without birth times with the acts that tell their items apart
                    // (a rename in a whole second is waited out), in a folder of the person's and
                    // one of the colleague's: the whole table would take minutes. Away for a
                    // start: what the person does before the disk is unplugged (a folder renamed
                    // is the other road to another folder at the path, tried above).
                    // In the colleague's folder everything is kept on every disk: two acts there.
                    const bool noBirthTimes = disk.kind == Bindfs || (disk.mkfs && *disk.mkfs == '-');
                    const bool fewer = kind == ColleaguesShare;
                    if (noBirthTimes && (kind == RootsSticky || !(act == Nothing || act == Back ||
                                                                  (!fewer && (act == Own || act == Reused)))))
                        continue;
                    if (disk.kind == AwayForAStart && (kind == RootsSticky || !(act == Nothing || (!fewer && act == Own))))
                        continue;
                    SCOPED_TRACE(std::string(disk.what) + ", " + folders[kind].what + ", " +
                                 (point.decryption ? "decryption" : "encryption") + " killed at " + point.hold +
                                 ", " + actNames[act]);
                    runCase(casesAt, disk, kind, point, Act(act));
                }
    }
}

// The colleague takes away the person's right to change the folder, or to look into it at all,
// right before the rename that publishes the extracted files: the message says which of the two
// happened (never that the folder was moved), that the files were removed again, where the empty
// folder that could not be is, and what to do.
// In a sticky folder the colleague puts their own folder in the place of the person's hidden one
// for the instant of the rename that publishes it, and back: the rename is refused for the
// colleague's item, and the message says so, never that the file system refused it.
TEST_F(AnotherUsersFolder, AnItemPutInTheFoldersPlaceForTheRenameIsSaidSo)
{
    const fs::path dest = destination(dir.path(), Destinations[1], "dest");
    std::vector<std::string> exchanges;
    auto job = asPerson(
        {LVRACE_PATH, "extract", archive.native(), dest.native(), "--hold", "before-rename", "--hold", "refused"});
    const std::string result = run(*job, [&](const std::string& point) {
        exchanges.push_back(point + " " +
                            colleagueDoes(hiddenIn(dest, ".lvextract-").native() + "\t" + (dest / "decoy").native()));
    });
    ASSERT_EQ(exchanges, (std::vector<std::string>{"before-rename ok", "refused ok"})) << result;
    EXPECT_EQ(result, "failed The files were extracted, but another item was put in their folder's place in \"" +
                          dest.native() + "\" as it was given the name \"" + (dest / "DecryptedFiles").native() +
                          "\", and the rename was refused for it: Operation not permitted. That item was left as it "
                          "is. The extracted files were removed again. " +
                          ChooseAnotherDestinationText);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "DecryptedFiles")));
    EXPECT_EQ(ownerOf(dest / "decoy"), users.colleague.uid);
    expectPersonsThingsKept(dest);
    EXPECT_EQ(recordsLeft(), 0u);
}

TEST_F(AnotherUsersFolder, ARenameTheFolderRefusesIsSaidSo)
{
    const struct {
        const char* what;
        const char* mode;
        std::string happened;
    } cases[] = {
        {"its write permission taken", "750",
         "The files were extracted, but the folder \"<dest>\", in which you may not make or rename items, refused the "
         "rename that gives their folder its name \"<dest>/DecryptedFiles\": Permission denied."},
        {"made unreadable", "000",
         "Lockvane could no longer look into the folder \"<dest>\" before the extraction ended: Permission denied."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directory(dir / c.mode);
        fs::permissions(dir / c.mode, fs::perms(0755));
        const fs::path dest = destination(dir / c.mode, Destinations[2], "dest");
        auto job = asPerson({LVRACE_PATH, "extract", archive.native(), dest.native(), "--hold", "before-rename"});
        const std::string result = run(*job, [&](const std::string&) {
            EXPECT_EQ(colleagueDoes(std::string("chmod\t") + c.mode + "\t" + dest.native()), "ok");
        });
        ASSERT_EQ(::chmod(dest.c_str(), 0770), 0);
        const fs::path hidden = hiddenIn(dest, ".lvextract-");
        ASSERT_FALSE(hidden.empty()) << result;
        EXPECT_EQ(ownerOf(hidden), users.person.uid);
        EXPECT_TRUE(fs::is_empty(hidden)) << "the extracted files are removed";
        // The whole message: what happened, where the empty folder is, what to do.
        std::string happened = c.happened;
        for (std::size_t at; (at = happened.find("<dest>")) != std::string::npos;)
            happened.replace(at, 6, dest.native());
        EXPECT_EQ(result, "failed " + happened + " The extracted files were removed again, but not their empty folder \"" +
                              hidden.native() + "\": delete it once its folder lets you. Choose another \"Save Files "
                              "To:\" folder in Preferences, one in which you may make and rename items, and decrypt "
                              "the file again.");
        EXPECT_EQ(readByColleague(dest), std::vector<std::string>{});
    }
}

// A share that shows every item under one owner, the colleague, and open to everyone (bindfs
// --force-user --perms=a+rwX, as a network share mounted for one user may show it): no owner check
// can tell the person's items from the colleague's there, and the person still decrypts.
TEST_F(AnotherUsersFolder, AShareThatShowsEveryItemUnderOneOwnerIsStillDecryptedOnto)
{
    own(dir / "real", users.person, 0777);
    test::RefusingMount share(dir / "real", dir / "share",
                              std::vector<std::string>{"--force-user=" + users.colleague.name,
                                                       "--force-group=" + users.colleague.name, "--perms=a+rwX"});
    ASSERT_EQ(share.whyNot(), "");
    ASSERT_EQ(ownerOf(share.path()), users.colleague.uid);
    auto job = asPerson({LVRACE_PATH, "extract", archive.native(), share.path().native()});
    EXPECT_EQ(run(*job), "ok " + (share.path() / "DecryptedFiles").native()) << job->output();
    EXPECT_EQ(test::readFile(share.path() / "DecryptedFiles" / "Top" / "sub" / "more.txt"), std::string("more ") + Secret);
    EXPECT_EQ(test::listTree(share.path() / "DecryptedFiles"),
              (std::vector<std::string>{"Top/", "Top/secret.txt", "Top/sub/", "Top/sub/more.txt"}));
}

// A share that shows the person's own items as the colleague's and lets the kernel check
// permissions as it shows them (bindfs --map or --force-user with default_permissions): the
// folder the person's decryption makes there can't be opened by the person. The job says the
// destination gives no private folder, and leaves nothing there, nor a record.
TEST_F(AnotherUsersFolder, AShareThatHidesThePersonsOwnershipGetsAClearRefusalAndNoLitter)
{
    const std::vector<std::string> shares[] = {
        {"--map=" + users.person.name + "/" + users.colleague.name, "-o", "default_permissions"},
        {"--force-user=" + users.colleague.name, "-o", "default_permissions"},
    };
    for (const auto& options : shares) {
        SCOPED_TRACE(options.front());
        const fs::path real = dir / ("real" + std::to_string(&options - shares));
        own(real, users.person, 0777);
        test::RefusingMount share(real, dir / ("share" + std::to_string(&options - shares)), options);
        ASSERT_EQ(share.whyNot(), "");
        ASSERT_EQ(ownerOf(share.path()), users.colleague.uid);
        for (int run = 0; run < 2; ++run) {
            auto job = asPerson({LVRACE_PATH, "extract", archive.native(), share.path().native()});
            EXPECT_EQ(this->run(*job), "failed Nothing was extracted: the folder \"" + share.path().native() +
                                           "\" does not let you make a private folder in it (one made there shows "
                                           "another owner and can't be opened). " +
                                           ChooseAnotherDestinationText)
                << job->output() << seenBy(users.colleague, share.path()) << seenBy(users.person, share.path());
            EXPECT_EQ(test::listTree(real), std::vector<std::string>{}) << "run " << run << seenBy(users.colleague, real);
            EXPECT_EQ(recordsLeft(), 0u);
        }
    }

    // Where the colleague's own private folder took the name of the one just made, it is another
    // user's item, and stays.
    const fs::path dest = dir / "theirs";
    own(dest, users.colleague, 0777);
    own(dest / "private", users.colleague, 0700);
    std::string exchanged;
    auto job = asPerson({LVRACE_PATH, "extract", archive.native(), dest.native(), "--hold", "made"});
    const std::string result = run(*job, [&](const std::string&) {
        if (exchanged.empty())
            exchanged = colleagueDoes(hiddenIn(dest, ".lvextract-").native() + "\t" + (dest / "private").native());
    });
    ASSERT_EQ(exchanged, "ok") << seenBy(users.colleague, dest);
    EXPECT_TRUE(result.starts_with("failed Nothing was extracted: another user's item was found in"))
        << result << seenBy(users.colleague, dest);
    EXPECT_EQ(ownerOf(hiddenIn(dest, ".lvextract-")), users.colleague.uid);
}

// A power cut, or a disk pulled, the instant after a job hands its item over: the disk holds the
// item under its own name, whole, before the record says it was handed over, and a start with
// that record removes nothing of it. What the disk holds is a copy of its image, taken at that
// instant, of an ext4 that writes its journal only when told to (or after ten minutes).
TEST_F(AnotherUsersFolder, WhatIsHandedOverIsOnItsDiskBeforeItsRecordSaysSo)
{
    const std::string encrypted = std::string("LV") + Secret + std::string(70000, 'e');
    const struct {
        bool decryption;
        const char* hold;
    } points[] = {{true, "after-rename"}, {false, "placed"}};
    for (const auto& point : points) {
        SCOPED_TRACE(point.decryption ? "a decryption's folder published" : "an encrypted file put in place");
        const std::string name = point.decryption ? "decryption" : "encryption";
        const fs::path disk = dir / name, image = dir / (name + ".img"), copied = dir / (name + "-copy.img");
        fs::create_directories(disk);
        std::optional<TestMount> mounted(TestMount::ext4(image, disk, std::size_t(32) << 20));
        ASSERT_TRUE(*mounted) << "a loop ext4 is needed (root)";
        ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT, "commit=600"), 0) << std::strerror(errno);
        const fs::path dest = disk / "dest";
        own(dest, users.person, 0755);
        // The encrypted file comes from the work folder on another disk.
        const fs::path work = dir / "home/work/out.cdx";
        if (!point.decryption) ownFile(work, users.person, encrypted, 0600);
        ::sync();

        const fs::path published = dest / (point.decryption ? "DecryptedFiles" : "out.cdx");
        auto job = point.decryption
            ? asPerson({LVRACE_PATH, "extract", archive.native(), dest.native(), "--hold", point.hold})
            : asPerson({LVRACE_PATH, "move", work.native(), published.native(), "--hold", point.hold});
        ASSERT_EQ(job->readLine().value_or(""), std::string("held ") + point.hold) << job->output();
        ASSERT_EQ(test::runCommand("cp --sparse=always " + test::shellQuote(image.native()) + " " +
                                   test::shellQuote(copied.native())),
                  0);
        job->kill();
        job->finish();
        const fs::path records = dir / "home/state/lockvane/leftovers";
        ASSERT_EQ(recordsLeft(), 1u);
        const std::string record = test::contentOf(fs::directory_iterator(records)->path());
        EXPECT_NE(record.substr(0, record.find('\n')).find(" given "), std::string::npos) << record;

        // The disk as it was at that instant, where the disk was.
        mounted.reset();
        TestMount copy = TestMount::attachImage(copied, disk);
        ASSERT_TRUE(copy) << "the copy of the disk could not be mounted";
        auto start = asPerson({LVRACE_PATH, "cleanup"});
        EXPECT_EQ(run(*start), "ok ") << start->output();
        const std::vector<std::string> handedOver = point.decryption
            ? std::vector<std::string>{"DecryptedFiles/", "DecryptedFiles/Top/", "DecryptedFiles/Top/secret.txt",
                                       "DecryptedFiles/Top/sub/", "DecryptedFiles/Top/sub/more.txt"}
            : std::vector<std::string>{"out.cdx"};
        EXPECT_EQ(test::listTree(dest), handedOver) << "the disk at the instant the record said it was handed over";
        if (point.decryption) {
            EXPECT_EQ(test::contentOf(published / "Top/secret.txt").size(), std::strlen(Secret) * 1000);
            EXPECT_EQ(test::contentOf(published / "Top/sub/more.txt"), std::string("more ") + Secret);
        } else {
            EXPECT_TRUE(test::contentOf(published) == encrypted) << published << " is not the whole file";
        }
        EXPECT_EQ(recordsLeft(), 0u);
    }
}

// A disk that fails to store the extracted files once they are written (an ext4 whose image
// lies on a RAM disk too small for it, as a thin disk that runs out): the job says so, and
// publishes nothing.
TEST_F(AnotherUsersFolder, ADiskThatFailsToStoreTheExtractedFilesGetsNothingPublished)
{
    fs::create_directories(dir / "small");
    fs::create_directories(dir / "disk");
    TestMount small = TestMount::tmpfs(dir / "small", std::size_t(8) << 20);
    ASSERT_TRUE(small);
    TestMount disk = TestMount::ext4(dir / "small/image", dir / "disk", std::size_t(64) << 20);
    ASSERT_TRUE(disk) << "a loop ext4 is needed (root)";
    const fs::path dest = dir / "disk/dest";
    own(dest, users.person, 0755);
    const fs::path noise = dir / "noise.zip";
    makeArchive(noise, "add('Noise/', 0o40700)\nadd('Noise/noise.bin', 0o100600, __import__('os').urandom(12000000))\n");
    auto job = asPerson({LVRACE_PATH, "extract", noise.native(), dest.native()});
    const std::string result = run(*job);
    // The disk tells of it when the job syncs, or, where it turned read-only first, refuses the
    // rename: never a success.
    EXPECT_TRUE(result.starts_with("failed The files were extracted, but ")) << result;
    EXPECT_FALSE(fs::exists(dest / "DecryptedFiles"));
    // What the failing disk kept of them stays private, for the next start to remove.
    if (const fs::path left = hiddenIn(dest, ".lvextract-"); !left.empty()) {
        EXPECT_EQ(modeOf(left) & 077, 0u);
    }
}

// A group folder that gives new items its group and its setgid bit (root's, of the group both
// users are in, 2770): what the person decrypts or encrypts into it takes that group, as after
// cp -r or tar x; the folders keep the bit, and the colleague reads what the archive lets the
// group read, and nothing else.
TEST_F(AnotherUsersFolder, AGroupFolderGivesWhatIsPutInItItsGroup)
{
    const fs::path team = dir / "team";
    own(team, TestUser{"root", 0, 0}, 02770, users.shared);
    const fs::path groupArchive = dir / "group.zip";
    makeArchive(groupArchive, "add('Team/', 0o40750)\n"
                              "add('Team/shared.txt', 0o100640, b'" + std::string(Secret) + " for the team')\n"
                              "add('Team/mine.txt', 0o100600, b'" + std::string(Secret) + " for me')\n"
                              "add('Team/sub/', 0o40750)\n"
                              "add('Team/sub/more.txt', 0o100640, b'more')\n");
    auto job = asPerson({LVRACE_PATH, "extract", groupArchive.native(), team.native()});
    const fs::path published = team / "DecryptedFiles";
    ASSERT_EQ(run(*job), "ok " + published.native()) << job->output();
    for (const fs::path& item : {published, published / "Team", published / "Team/sub", published / "Team/shared.txt",
                                 published / "Team/mine.txt", published / "Team/sub/more.txt"}) {
        SCOPED_TRACE(item.native());
        const struct stat st = statOf(item);
        EXPECT_EQ(st.st_gid, users.shared) << "the folder's group";
        EXPECT_EQ((st.st_mode & S_ISGID) != 0, S_ISDIR(st.st_mode)) << "folders keep the setgid bit, files get none";
        EXPECT_EQ(st.st_uid, users.person.uid);
    }
    EXPECT_EQ(modeOf(published / "Team") & 0777, 0750u) << "the archive's mode";
    EXPECT_EQ(modeOf(published / "Team/shared.txt"), 0640u);
    EXPECT_EQ(readByColleague(team), std::vector<std::string>{(published / "Team/shared.txt").native()});

    // The encrypted file, renamed in from the work folder on the same disk, or copied in from
    // another.
    fs::create_directories(dir / "tmpfs");
    TestMount tmpfs = TestMount::tmpfs(dir / "tmpfs", std::size_t(4) << 20);
    ASSERT_TRUE(tmpfs);
    own(dir / "tmpfs/work", users.person, 0700);
    for (const fs::path& work : {dir / "home/work/out.cdx", dir / "tmpfs/work/out.cdx"}) {
        SCOPED_TRACE("from " + work.native());
        ownFile(work, users.person, "LV" + std::string(Secret), 0640);
        const fs::path out = team / ("from " + work.parent_path().parent_path().filename().native() + ".cdx");
        auto move = asPerson({LVRACE_PATH, "move", work.native(), out.native()});
        ASSERT_EQ(run(*move), "ok " + out.native()) << move->output();
        EXPECT_EQ(statOf(out).st_gid, users.shared);
        EXPECT_EQ(modeOf(out), 0640u);
    }
}

} // namespace
} // namespace lv
