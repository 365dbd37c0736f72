// Both roads with a destination on a file system that refuses modes or extended attributes, as
// network shares and FUSE file systems do: the data arrive whole without what is refused, a
// resource fork goes to its AppleDouble companion, and nothing ends up more open than it was.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "RoadFixture.h"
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

} // namespace
} // namespace lv::test
