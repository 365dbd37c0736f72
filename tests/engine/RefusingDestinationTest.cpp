// Both roads with a destination on a file system that refuses modes or extended attributes, as
// network shares and FUSE file systems do: the data arrive whole without what is refused, a
// resource fork goes to its AppleDouble companion, and nothing ends up more open than it was.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "RoadFixture.h"
#include "platform/ItemTexts.h"
#include "platform/LeftoverRecords.h"
#include "platform/MacMetadataStore.h"
#include "support/RefusingMount.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

class RefusingDestination : public RoadTest, public ::testing::WithParamInterface<RefusingMount::Refuses> {};

std::uint32_t modeOf(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST_P(RefusingDestination, BothRoadsCompleteWithEveryByteAndFork)
{
    RefusingMount share(root / "share", root / "mnt", GetParam());
    if (!share.whyNot().empty()) GTEST_SKIP() << share.whyNot();

    std::vector<FolderItem> list = makeFixtureTree(items);
    writeFile(items / "Private" / "secret.txt", "for my eyes only");
    fs::permissions(items / "Private" / "secret.txt", fs::perms(0600));
    fs::permissions(items / "Private", fs::perms(0700));
    list.emplace_back(items / "Private");

    const fs::path out = share.path() / "o.cdx";
    ASSERT_EQ(encrypt(list, FolderItem(out), "AES"), JobOutcome::Succeeded) << ::testing::PrintToString(gui.events());
    EXPECT_TRUE(workLeftovers().empty());
    EXPECT_EQ(modeOf(out) & 077, 0u);

    gui.clear();
    ASSERT_EQ(decrypt(FolderItem(out), FolderItem(share.path())), JobOutcome::Succeeded)
        << ::testing::PrintToString(gui.events());
    const fs::path got = share.path() / "DecryptedFiles";
    expectSameTree(items / "Tree", got / "Tree", !share.refusesModes());
    expectSameTree(items / "loose.bin", got / "loose.bin", !share.refusesModes());
    EXPECT_EQ(readFile(got / "Private" / "secret.txt"), "for my eyes only");
    // The share keeps no attributes of ours: the fork and Finder information are in the companion.
    EXPECT_TRUE(MacMetadataStore::hasCompanion(got / "Tree" / "Forked"));
    EXPECT_TRUE(leftoverRecords().empty());

    // What the archive kept private stays private, whether or not its mode could be set; the
    // folder published keeps its private mode where the share refuses to open it.
    EXPECT_EQ(modeOf(got / "Private" / "secret.txt") & 077, 0u);
    EXPECT_EQ(modeOf(got / "Private") & 077, 0u);
    if (share.refusesModes())
        EXPECT_EQ(modeOf(got), 0700u);
    else {
        fs::create_directory(root / "as the umask says");  // 0777 less the umask
        EXPECT_EQ(modeOf(got), modeOf(root / "as the umask says"));
    }
}

INSTANTIATE_TEST_SUITE_P(Shares, RefusingDestination,
                         ::testing::Values(RefusingMount::Refuses::ModesAndAttributes,
                                           RefusingMount::Refuses::AttributeChanges,
                                           RefusingMount::Refuses::ModesAndAttributeChanges),
                         [](const auto& info) { return RefusingMount::name(info.param); });

// A share that refuses renames (bindfs --rename-deny): a decryption extracts every file into its
// hidden folder, but that folder cannot get its name. The job says so, and leaves nothing.
class RenameRefusingShare : public RoadTest {};

TEST_F(RenameRefusingShare, ADecryptionSaysTheRenameThatNamesItsFolderWasRefused)
{
    RefusingMount share(root / "share", root / "mR", std::vector<std::string>{"--rename-deny"});
    if (!share.whyNot().empty()) GTEST_SKIP() << share.whyNot();
    const fs::path file = root / "t.cdx";
    writeFile(items / "Notes" / "a.txt", "plaintext");
    writeFile(items / "Notes" / "Sub" / "b.txt", "more plaintext");
    ASSERT_EQ(encrypt({FolderItem(items / "Notes")}, FolderItem(file), "AES"), JobOutcome::Succeeded);
    gui.clear();

    EXPECT_EQ(decrypt(FolderItem(file), FolderItem(share.path())), JobOutcome::Failed);
    ASSERT_EQ(gui.messages().size(), 1u) << ::testing::PrintToString(gui.events());
    EXPECT_EQ(gui.messages()[0].explanation,
              "The files were extracted, but the file system of \"" + share.path().native() +
                  "\" refused the rename that gives their folder its name \"" +
                  (share.path() / "DecryptedFiles").native() +
                  "\": Operation not permitted. The extracted files were removed again. " +
                  std::string(ChooseAnotherDestinationText));
    EXPECT_TRUE(fs::is_empty(share.path())) << ::testing::PrintToString(listTree(share.path()));
    EXPECT_TRUE(leftoverRecords().empty());
}

// A share that refuses every removal (bindfs --delete-deny) still takes a decryption: what is
// published is what was extracted and nothing of the job's own (no hidden folder, no mark), since
// nothing put there could be taken out again.
class DeleteRefusingShare : public RoadTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(DeleteRefusingShare, ADecryptionPublishesOnlyWhatWasExtracted)
{
    RefusingMount share(root / "share", root / "mD", GetParam());
    ASSERT_EQ(share.whyNot(), "");
    const fs::path file = root / "t.cdx";
    ASSERT_EQ(encrypt(makeFixtureTree(items), FolderItem(file), "AES"), JobOutcome::Succeeded);
    gui.clear();

    ASSERT_EQ(decrypt(FolderItem(file), FolderItem(share.path())), JobOutcome::Succeeded)
        << ::testing::PrintToString(gui.events());
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(share.path()))
        top.push_back(e.path().filename().native());
    EXPECT_EQ(top, std::vector<std::string>{"DecryptedFiles"});
    std::vector<std::string> ours;  // work files and marks of Lockvane's, at any depth
    for (const std::string& path : listTree(share.path()))
        if (path.find("/.lv") != std::string::npos || path.starts_with(".lv")) ours.push_back(path);
    EXPECT_EQ(ours, std::vector<std::string>{});
    expectSameTree(items / "Tree", share.path() / "DecryptedFiles" / "Tree", !share.refusesModes());
    expectSameTree(items / "loose.bin", share.path() / "DecryptedFiles" / "loose.bin", !share.refusesModes());
    EXPECT_TRUE(leftoverRecords().empty());
}

INSTANTIATE_TEST_SUITE_P(Shares, DeleteRefusingShare,
                         ::testing::Values(std::vector<std::string>{"--delete-deny"},
                                           std::vector<std::string>{"--delete-deny", "--chmod-deny", "--xattr-none"}),
                         [](const auto& info) { return info.index == 0 ? "DeleteDeny" : "DeleteDenyNoModesNoAttributes"; });

// A share that will not remove items, or rename them: bindfs offers no RENAME_NOREPLACE, so the
// encrypted file goes in place as a hard link of its hidden copy, whose own name such a share
// then keeps. A job that says it succeeded leaves the whole file at its name; one that says it
// failed leaves nothing there. A hidden name that stays is a second link of the output, recorded
// for the next start, whose removal never touches the output.
class RefusingRemovals : public RoadTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

bool refuses(const std::vector<std::string>& options, const std::string& option)
{
    return std::find(options.begin(), options.end(), option) != options.end();
}

TEST_P(RefusingRemovals, EncryptionSavesTheWholeFileOrNothingAtItsName)
{
    RefusingMount share(root / "share", root / "mnt", GetParam());
    if (!share.whyNot().empty()) GTEST_SKIP() << share.whyNot();

    const fs::path out = share.path() / "o.cdx";
    const JobOutcome outcome = encrypt(makeFixtureTree(items), FolderItem(out), "AES");
    std::vector<fs::path> hidden;
    for (const auto& e : fs::directory_iterator(share.path()))
        if (e.path().filename().native().front() == '.') hidden.push_back(e.path());
    EXPECT_TRUE(workLeftovers().empty());
    EXPECT_EQ(leftoverRecords().size(), hidden.size());
    // Renaming is all a move needs where removals alone are refused.
    if (!refuses(GetParam(), "--rename-deny")) {
        EXPECT_EQ(outcome, JobOutcome::Succeeded) << ::testing::PrintToString(gui.events());
    }
    if (outcome != JobOutcome::Succeeded) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(out))) << ::testing::PrintToString(gui.events());
        return;
    }
    for (const fs::path& name : hidden)
        EXPECT_TRUE(fs::equivalent(name, out)) << name << " is not the output";

    // The next start removes what it can of the leftovers; the output stays as it is.
    const std::string saved = readFile(out);
    LeftoverRecords::user().removeUnheld();
    EXPECT_EQ(readFile(out), saved);
    gui.clear();
    ASSERT_EQ(decrypt(FolderItem(out), FolderItem(dest)), JobOutcome::Succeeded) << ::testing::PrintToString(gui.events());
    expectSameTree(items / "Tree", dest / "DecryptedFiles" / "Tree");
    expectSameTree(items / "loose.bin", dest / "DecryptedFiles" / "loose.bin");
}

INSTANTIATE_TEST_SUITE_P(Shares, RefusingRemovals,
                         ::testing::Values(std::vector<std::string>{"--delete-deny"},
                                           std::vector<std::string>{"--rename-deny"},
                                           std::vector<std::string>{"--delete-deny", "--rename-deny"},
                                           std::vector<std::string>{"--delete-deny", "--chmod-deny", "--xattr-none"},
                                           std::vector<std::string>{"--rename-deny", "--chmod-deny", "--xattr-none"},
                                           std::vector<std::string>{"--delete-deny", "--rename-deny", "--chmod-deny",
                                                                    "--xattr-none"}),
                         [](const auto& info) {
                             std::string name;
                             for (const std::string& option : info.param) {
                                 name += name.empty() ? "" : "_";
                                 for (const char c : option.substr(2))
                                     name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

} // namespace
} // namespace lv::test
