// Extraction (lvzip, as the extraction worker does it) into a folder on a file system that
// refuses modes or extended attributes, as network shares and FUSE file systems do: the data and
// the resource fork arrive, what is refused is left out, nothing ends up more open than the
// archive says, and only a fork that no store can hold fails its entry.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "WriterTestSupport.h"
#include "platform/FinderInfo.h"
#include "platform/FolderItem.h"
#include "platform/MacMetadataStore.h"
#include "support/ChildProcess.h"
#include "support/RefusingMount.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

std::uint32_t modeOf(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// "Forked" (data, a fork of `forkSize` bytes, type and creator; 0640) and "Private" (0700) with
// "secret" (0600) in `dir`, archived into `zip` by lvzip.
void makeArchive(const fs::path& dir, const fs::path& zip, std::size_t forkSize)
{
    writeFile(dir / "Forked", "the data fork");
    ASSERT_TRUE(MacMetadataStore::writeResourceFork(dir / "Forked", randomBytes(forkSize, 4)));
    FinderInfo info;
    info.setType("TEXT");
    info.setCreator("ttxt");
    ASSERT_TRUE(FolderItem(dir / "Forked").setFinderInfo(info));
    fs::permissions(dir / "Forked", fs::perms(0640));
    writeFile(dir / "Private" / "secret", "for my eyes only");
    fs::permissions(dir / "Private" / "secret", fs::perms(0600));
    fs::permissions(dir / "Private", fs::perms(0700));
    std::string out;
    ASSERT_EQ(run(shellQuote(lvzipPath()) + " add " + shellQuote(zip) + " " + shellQuote(dir / "Forked") + " " +
                      shellQuote(dir / "Private"),
                  &out),
              0)
        << out;
}

class RefusingDestination : public ::testing::TestWithParam<RefusingMount::Refuses> {};

TEST_P(RefusingDestination, EntriesArriveWithTheirForksAndNoMoreOpenThanTheArchiveSays)
{
    TempDir dir;
    RefusingMount share(dir / "share", dir / "mnt", GetParam());
    if (!share.whyNot().empty()) GTEST_SKIP() << share.whyNot();
    makeArchive(dir / "items", dir / "a.zip", 10000);

    const fs::path out = share.path() / "out";
    std::string said;
    ASSERT_EQ(run(shellQuote(lvzipPath()) + " extract " + shellQuote(dir / "a.zip") + " " + shellQuote(out), &said), 0)
        << said;
    EXPECT_EQ(readFile(out / "Forked"), "the data fork");
    EXPECT_EQ(MacMetadataStore::readResourceFork(out / "Forked"), randomBytes(10000, 4));
    const auto info = MacMetadataStore::readFinderInfo(out / "Forked");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type(), "TEXT");
    EXPECT_EQ(readFile(out / "Private" / "secret"), "for my eyes only");
    if (share.refusesModes()) {
        EXPECT_EQ(modeOf(out / "Forked") & 027, 0u);
        EXPECT_EQ(modeOf(out / "Private") & 077, 0u);
        EXPECT_EQ(modeOf(out / "Private" / "secret") & 077, 0u);
    } else {
        EXPECT_EQ(modeOf(out / "Forked"), 0640u);
        EXPECT_EQ(modeOf(out / "Private"), 0700u);
        EXPECT_EQ(modeOf(out / "Private" / "secret"), 0600u);
    }
}

INSTANTIATE_TEST_SUITE_P(Shares, RefusingDestination,
                         ::testing::Values(RefusingMount::Refuses::ModesAndAttributes,
                                           RefusingMount::Refuses::AttributeChanges,
                                           RefusingMount::Refuses::ModesAndAttributeChanges),
                         [](const auto& info) { return RefusingMount::name(info.param); });

// On a full share that holds no attributes, the fork has nowhere to go: its entry fails, named,
// and leaves nothing of itself.
TEST(RefusingDestinationFull, AForkThatNoStoreCanHoldFailsItsEntry)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer cannot follow threads started in the child of a threaded process";
#endif
    TempDir dir;
    makeArchive(dir / "items", dir / "a.zip", 400 * 1024);
    const fs::path small = dir / "small";
    fs::create_directories(small);
    const fs::path said = dir / "said";
    const int status = runInChild([&] {
        if (!mountSmallFileSystem(small, 128 * 1024)) return 2;
        RefusingMount share(small / "share", small / "mnt", RefusingMount::Refuses::ModesAndAttributes);
        if (!share.whyNot().empty()) {
            writeFile(said, share.whyNot());
            return 4;
        }
        std::string out;
        const int result =
            run(shellQuote(lvzipPath()) + " extract " + shellQuote(dir / "a.zip") + " " + shellQuote(share.path()), &out);
        std::vector<std::string> left = listTree(share.path());
        for (const auto& name : left) out += "\nleft: " + name;
        writeFile(said, out);
        return result == 1 ? 0 : 3;
    });
    if (status == 2) GTEST_SKIP() << "no file system of a set size can be made here";
    if (status == 4) GTEST_SKIP() << readFile(said);
    EXPECT_EQ(status, 0);
    const std::string out = readFile(said);
    EXPECT_NE(out.find("Extraction of \"Forked\" failed: "), std::string::npos) << out;
    EXPECT_EQ(out.find("left: "), std::string::npos) << out;
}

} // namespace
} // namespace lv::test
