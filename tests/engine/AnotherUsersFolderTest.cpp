// A destination folder that another user owns: a colleague's group folder, a share folder open to
// everyone, a sticky folder of someone else's. Its owner may rename, exchange or remove anything
// in it, and here does, at the worst moment, while the person's job runs: the colleague reads
// nothing of the person's, nothing of the person's is deleted, and no job says it succeeded with
// what is not its own. Both are real users of this machine (TestUsers), the jobs real processes
// (lvrace, lvbench), on real file systems (tmpfs, ext4).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
    // An archive as a decryption has one: a private top folder with the secret in it.
    void makeArchive(const fs::path& at)
    {
        const std::string script = "import zipfile\n"
                                   "z = zipfile.ZipFile('" + at.native() + "', 'w')\n"
                                   "def add(name, mode, data=b''):\n"
                                   "    i = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))\n"
                                   "    i.create_system = 3\n"
                                   "    i.external_attr = mode << 16\n"
                                   "    z.writestr(i, data)\n"
                                   "add('Top/', 0o40700)\n"
                                   "add('Top/secret.txt', 0o100600, b'" + std::string(Secret) + "' * 1000)\n"
                                   "add('Top/sub/', 0o40700)\n"
                                   "add('Top/sub/more.txt', 0o100600, b'more " + Secret + "')\n"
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
        EXPECT_EQ(fs::file_size((folder.empty() ? dest / "Persons folder" : folder) / "big.bin"), 150000u);
        EXPECT_EQ(fs::file_size(file.empty() ? dest / "persons.txt" : file), 9999u);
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
         "The hidden folder in \"dest", false},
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
                                                     "\", was left as it is."))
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
                              "\" for the extracted files was removed or replaced by someone else. Choose another "
                              "\"Save Files To:\" folder in Preferences, one in which you may make and rename items, "
                              "and decrypt the file again.");
        EXPECT_TRUE(hiddenIn(dest, ".lvextract-").empty());
        EXPECT_FALSE(fs::exists(dest / "DecryptedFiles"));
        expectPersonsThingsKept(dest);
        EXPECT_EQ(recordsLeft(), 0u);
    }
}

// The same without a hold: the colleague exchanges the hidden folder the moment it appears, as
// fast as the machine lets it, both on one core; the job runs as the program runs it.
TEST_F(AnotherUsersFolder, ADecryptionRacedWithoutAHoldExposesNothing)
{
    for (const Destination& d : Destinations)
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(std::string(d.what) + ", round " + std::to_string(round));
            const fs::path dest = destination(dir.path(), d, "dest" + std::to_string(round) + std::to_string(d.mode));
            auto watcher = asColleague({LVRACE_PATH, "watch", dest.native(), ".lvextract-", (dest / "decoy").native()}, 0);
            ASSERT_EQ(watcher->readLine().value_or(""), "watching") << watcher->output();
            auto job = asPerson({LVRACE_PATH, "extract", archive.native(), dest.native()}, 0);
            const std::string result = run(*job);
            watcher->kill();
            watcher->finish();
            if (result.starts_with("ok ")) {
                EXPECT_EQ(ownerOf(dest / "DecryptedFiles"), users.person.uid) << watcher->output();
                EXPECT_EQ(modeOf(dest / "DecryptedFiles" / "Top"), 0700u);
            } else {
                EXPECT_TRUE(result.starts_with("failed ")) << job->output();
            }
            EXPECT_EQ(readByColleague(dest), std::vector<std::string>{}) << watcher->output() << job->output();
            expectPersonsThingsKept(dest);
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
    for (const Destination& d : Destinations)
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(d.what) + ", round " + std::to_string(round));
            // The encrypted file goes onto the tmpfs from the work folder on another disk: a copy.
            const fs::path dest = destination(dir / "tmpfs", d, "dest" + std::to_string(++n));
            ownFile(dest / "theirs", users.colleague, "the colleague's 17");
            auto copyWatcher = asColleague({LVRACE_PATH, "watch", dest.native(), ".lvmove-", (dest / "theirs").native()}, 0);
            ASSERT_EQ(copyWatcher->readLine().value_or(""), "watching") << copyWatcher->output();
            const fs::path out = dest / "out.cdx";
            auto encrypt = asPerson({LVBENCH_PATH, "encrypt", "--cipher", "AES", "--key", Key, out.native(),
                                     (dir / "home/items/notes.txt").native()},
                                    0);
            const int saved = encrypt->finish();
            copyWatcher->kill();
            copyWatcher->finish();
            if (saved == 0) {
                EXPECT_EQ(ownerOf(out), users.person.uid) << copyWatcher->output() << encrypt->output();
                EXPECT_NE(test::readFile(out), "the colleague's 17");
            } else {
                EXPECT_EQ(saved, 1) << encrypt->output();
            }
            EXPECT_EQ(readByColleague(dest), std::vector<std::string>{});

            auto folderWatcher = asColleague({LVRACE_PATH, "watch", dest.native(), ".lvextract-", (dest / "decoy").native()}, 0);
            ASSERT_EQ(folderWatcher->readLine().value_or(""), "watching") << folderWatcher->output();
            auto decrypt = asPerson({LVBENCH_PATH, "decrypt", "--key", Key, encrypted.native(), dest.native()}, 0);
            const int decrypted = decrypt->finish();
            folderWatcher->kill();
            folderWatcher->finish();
            if (decrypted == 0) {
                EXPECT_EQ(ownerOf(dest / "DecryptedFiles"), users.person.uid) << folderWatcher->output();
                EXPECT_EQ(test::readFile(dest / "DecryptedFiles" / "notes.txt"), std::string(Secret) + " in a note");
            } else {
                EXPECT_EQ(decrypted, 1) << decrypt->output();
            }
            EXPECT_EQ(readByColleague(dest), std::vector<std::string>{}) << folderWatcher->output() << decrypt->output();
            expectPersonsThingsKept(dest);
        }
}
#endif

// A job cut short leaves its hidden item, recorded. Before the next start the colleague moves
// it away and gives one of the person's own items its hidden name, or replaces the folder it lay
// in by another holding such an item: the start removes nothing of the person's.
TEST_F(AnotherUsersFolder, TheCleanUpRemovesOnlyTheJobsOwnLeftover)
{
    const Destination& d = Destinations[0];
    // On a disk of its own: the encryption's file is copied there, not renamed.
    fs::create_directories(dir / "tmpfs");
    TestMount tmpfs = TestMount::tmpfs(dir / "tmpfs", std::size_t(16) << 20);
    ASSERT_TRUE(tmpfs);
    const struct {
        const char* what;
        bool decryption;   // else an encryption's copy
        const char* hold;  // where the job is killed
        bool swapped;      // the colleague swaps the leftover for the person's item
        bool folderReplaced = false;
    } cases[] = {
        {"a decryption's folder, killed while extracting", true, "entry2", false},
        {"a decryption's folder, killed right before its rename", true, "before-rename", false},
        {"an encryption's copy", false, "copied", false},
        {"the person's folder swapped in while extracting", true, "entry2", true},
        {"the person's folder swapped in before the rename", true, "before-rename", true},
        {"the person's file swapped in", false, "copied", true},
        {"the folder it lay in replaced", true, "entry2", true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path parent = dir / "tmpfs" / ("share" + std::to_string(++n));
        own(parent, users.colleague, 0755);
        const fs::path dest = destination(parent, d, "dest");
        const fs::path work = dir / "home/work" / ("out" + std::to_string(n));
        ownFile(work, users.person, std::string(Secret) + std::string(5000, 'x'), 0600);
        auto job = c.decryption ? asPerson({LVRACE_PATH, "extract", archive.native(), dest.native(), "--hold", c.hold})
                                : asPerson({LVRACE_PATH, "move", work.native(), (dest / "out").native(), "--hold", c.hold});
        ASSERT_EQ(job->readLine().value_or(""), std::string("held ") + c.hold) << job->output();
        job->kill();
        job->finish();
        const fs::path leftover = hiddenIn(dest, c.decryption ? ".lvextract-" : ".lvmove-");
        ASSERT_FALSE(leftover.empty());
        ASSERT_EQ(recordsLeft(), 1u);
        fs::path persons = c.decryption ? dest / "Persons folder" : dest / "persons.txt";
        fs::path where = dest;
        if (c.swapped) {
            ASSERT_EQ(colleagueDoes("rename\t" + leftover.native() + "\t" + (dest / "aside").native()), "ok");
            if (c.folderReplaced) {
                // A folder goes to another folder only when its own ".." may change: one of the
                // person's open to everyone.
                ASSERT_EQ(::chmod(persons.c_str(), 0777), 0);
                ASSERT_EQ(colleagueDoes("rename\t" + dest.native() + "\t" + (parent / "old").native()), "ok");
                ASSERT_EQ(colleagueDoes("mkdir\t" + dest.native()), "ok");
                persons = parent / "old" / persons.filename();
                where = parent / "old";
            }
            ASSERT_EQ(colleagueDoes("rename\t" + persons.native() + "\t" + leftover.native()), "ok");
        }
        auto cleanup = asPerson({LVRACE_PATH, "cleanup"});
        EXPECT_EQ(run(*cleanup), "ok ");
        EXPECT_EQ(recordsLeft(), 0u);
        if (!c.swapped) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(leftover))) << "the job's own leftover goes";
            continue;
        }
        // The person's item stays under the name it was given, whole.
        if (c.decryption)
            expectPersonsThingsKept(where, leftover, where / "persons.txt");
        else
            expectPersonsThingsKept(where, where / "Persons folder", leftover);
        // The job's own leftover, moved away, is out of the record's reach: it stays, private.
        EXPECT_TRUE(fs::exists(fs::symlink_status((c.folderReplaced ? parent / "old" : dest) / "aside")));
        EXPECT_EQ(readByColleague(parent), std::vector<std::string>{});
    }
}

// The colleague takes away the person's right to change the folder, or to look into it at all,
// right before the rename that publishes the extracted files: the message says which of the two
// happened (never that the folder was moved), that the files were removed again, where the empty
// folder that could not be is, and what to do.
TEST_F(AnotherUsersFolder, ARenameTheFolderRefusesIsSaidSo)
{
    const struct {
        const char* what;
        const char* mode;
        std::string happened;
    } cases[] = {
        {"its write permission taken", "750",
         "The files were extracted, but the folder \"dest\", in which you may not make or rename items, refused the "
         "rename that gives their folder its name \"DecryptedFiles\": Permission denied."},
        {"made unreadable", "000",
         "Lockvane could no longer look into the folder \"dest\" before the extraction ended: Permission denied."},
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
        EXPECT_EQ(result, "failed " + c.happened + " The extracted files were removed again, but not their empty folder \"" +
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

} // namespace
} // namespace lv
