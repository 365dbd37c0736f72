// Extraction (lvzip, as the extraction worker does it) into a folder on a file system that
// refuses modes or extended attributes, as network shares and FUSE file systems do: the data and
// the resource fork arrive, what is refused is left out, nothing ends up more open than the
// archive says, and only a fork that no store can hold fails its entry, saying why. Files are
// private while they are written, and companions get their file's mode, whatever modes the file
// system gives new files or shows.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ReaderTestSupport.h"
#include "WriterTestSupport.h"
#include "platform/FinderInfo.h"
#include "platform/FolderItem.h"
#include "platform/MacMetadataStore.h"
#include "support/ChildProcess.h"
#include "support/RefusingMount.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"
#include "zip/ExtractionJob.h"
#include "zip/ZipArchive.h"
#include "zip/ZipConfig.h"
#include "zip/ZipProgressNotifier.h"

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

// Extracts `zip` as lvzip does, into the folder `dest` (a folder of the user's: files are
// written beside their place and renamed into it), or, `staged`, into a hidden private folder of
// the job's own in `dest`, as a decryption does (files are written in place). "" or the first
// failure; `root` becomes the folder extracted into.
std::string extractInto(const fs::path& zip, const fs::path& dest, bool staged, fs::path& root,
                        ZipProgressNotifier* watch = nullptr)
{
    ZipConfig::UsePlugin = true;
    ZipArchive archive;
    if (!archive.Open(FolderItem(zip), false))
        return archive.ErrorMessage();
    archive.SetProgressMonitor(watch);
    std::string error;
    std::unique_ptr<ExtractionJob> job = staged ? ExtractionJob::claimStagingFolder(FolderItem(dest), "staged", error)
                                                : std::make_unique<ExtractionJob>(FolderItem(dest));
    if (!job)
        return error;
    root = job->root().path();
    for (std::int32_t i = 1; i <= archive.EntryCount(); ++i)
        if (!job->extract(*archive.Entry(i), error))
            return error;
    if (!job->finish(error))
        return error;
    return {};
}

// What a new file gets here: 0666 less the umask.
std::uint32_t usualFileMode(const fs::path& dir)
{
    writeFile(dir / "usual", "");
    return modeOf(dir / "usual");
}

// At the start of each file entry's data, names every file below `real` being written (still
// empty: every entry here has data) that others could open.
class OpenFilesWatch final : public ZipProgressNotifier {
public:
    explicit OpenFilesWatch(fs::path real) : m_real(std::move(real)) {}
    void zipProgress(ZipEntry& entry, std::int32_t, std::int32_t done, bool&) override
    {
        if (done != 0)
            return;
        ++starts;
        for (const auto& item : fs::recursive_directory_iterator(m_real))
            if (item.is_regular_file() && item.file_size() == 0 && (modeOf(item.path()) & 077) != 0)
                open.push_back(entry.RawPath() + ": " + item.path().lexically_relative(m_real).string() + " is " +
                               std::to_string(modeOf(item.path())));
    }
    void ZipFileError(const FolderItem&, std::int32_t, const std::string&, bool&) override {}
    void ZipFileStarting(const FolderItem&, bool&) override {}

    int starts = 0;
    std::vector<std::string> open;

private:
    fs::path m_real;
};

// A file system that opens every new item to everyone (chmod itself works): the files are
// private from the moment they are made until their own mode is set, on both roads.
TEST(RefusingDestinationModes, FilesArePrivateWhileTheirDataAreWritten)
{
    TempDir dir;
    RefusingMount share(dir / "share", dir / "mnt", RefusingMount::Refuses::OpensNewItems);
    if (!share.whyNot().empty()) GTEST_SKIP() << share.whyNot();
    const std::uint32_t usual = usualFileMode(dir.path());
    const std::string data(200000, 'd');
    writeFile(dir / "t.zip", layoutZip({RawEntry("open.txt", data).withAttributes(3, 0100644u << 16),
                                        RawEntry("d/private.txt", data).withAttributes(3, 0100600u << 16),
                                        RawEntry("dos.bin", data).withAttributes(0, 0),
                                        RawEntry("typeless.txt", data).withAttributes(3, 0640u << 16)})
                                 .bytes());
    for (const bool staged : {false, true}) {
        OpenFilesWatch watch(dir / "share");
        fs::path root;
        ASSERT_EQ(extractInto(dir / "t.zip", share.path() / (staged ? "" : "out"), staged, root, &watch), "") << staged;
        EXPECT_EQ(watch.starts, 4) << staged;
        EXPECT_EQ(watch.open, std::vector<std::string>{}) << staged;
        EXPECT_EQ(modeOf(root / "open.txt"), 0644u) << staged;
        EXPECT_EQ(modeOf(root / "d" / "private.txt"), 0600u) << staged;
        EXPECT_EQ(modeOf(root / "dos.bin"), usual | 0511) << staged;
        EXPECT_EQ(modeOf(root / "typeless.txt"), 0640u) << staged;
        fs::remove_all(root);
    }
}

// A file system that shows every item open to everyone: a resource fork's companion gets its
// file's mode, not the one shown, on both roads.
TEST(RefusingDestinationModes, CompanionsGetTheirFilesModeNotTheOneShown)
{
    TempDir dir;
    RefusingMount share(dir / "share", dir / "mnt", RefusingMount::Refuses::ShowsAllOpen);
    if (!share.whyNot().empty()) GTEST_SKIP() << share.whyNot();
    makeArchive(dir / "items", dir / "a.zip", 10000);
    for (const bool staged : {false, true}) {
        fs::path root;
        ASSERT_EQ(extractInto(dir / "a.zip", share.path() / (staged ? "" : "out"), staged, root), "") << staged;
        const fs::path real = dir / "share" / root.lexically_relative(share.path());
        EXPECT_EQ(MacMetadataStore::readResourceFork(root / "Forked"), randomBytes(10000, 4)) << staged;
        EXPECT_EQ(modeOf(real / "Forked"), 0640u) << staged;
        EXPECT_EQ(modeOf(real / "._Forked"), 0640u) << staged;
        EXPECT_EQ(modeOf(real / "Private" / "secret"), 0600u) << staged;
        fs::remove_all(root);
    }
}

// A companion that cannot be written, or whose name another file of the archive has, fails its
// entry saying so, on both roads.
TEST(RefusingDestinationModes, ACompanionThatCannotBeMadeSaysWhy)
{
    TempDir dir;
    makeArchive(dir / "items", dir / "a.zip", 10000);
    // "._Forked" as a file of its own, before or after "Forked".
    writeFile(dir / "plain", "no AppleDouble file");
    for (const bool plainFirst : {true, false}) {
        ZipConfig::UsePlugin = true;
        ZipArchive archive;
        ASSERT_TRUE(archive.Open(FolderItem(dir / (plainFirst ? "taken1.zip" : "taken2.zip")), true));
        const auto addPlain = [&] {
            ASSERT_GE(archive.AddItemWithRawPath(FolderItem(dir / "plain"), "._Forked", ZipArchive::MacBinarySmart), 1);
        };
        if (plainFirst) addPlain();
        ASSERT_GE(archive.AddItemWithRawPath(FolderItem(dir / "items" / "Forked"), "Forked", ZipArchive::MacBinarySmart), 1);
        if (!plainFirst) addPlain();
        ASSERT_TRUE(archive.Close()) << archive.ErrorMessage();
    }
    const std::string forkFailed = "Extraction of \"Forked\" failed: Restoring the resource fork failed: ";
    const struct {
        RefusingMount::Refuses mount;
        const char* zip;
        std::string message;
    } cases[] = {
        {RefusingMount::Refuses::RenamesAndAttributes, "a.zip",
         forkFailed + "its AppleDouble companion \"._Forked\" could not be written: Operation not permitted"},
        {RefusingMount::Refuses::ModesAndAttributes, "taken1.zip",
         forkFailed + "it goes into \"._Forked\" on this file system, and another file has that name. Won't replace "
                      "that."},
        {RefusingMount::Refuses::ModesAndAttributes, "taken2.zip",
         "Extraction of \"._Forked\" failed: \"._Forked\" holds the Mac metadata of \"Forked\" on this file system. "
         "Won't replace that."},
    };
    for (const auto& c : cases) {
        TempDir under;
        RefusingMount share(under / "share", under / "mnt", c.mount);
        if (!share.whyNot().empty()) GTEST_SKIP() << share.whyNot();
        for (const bool staged : {false, true}) {
            fs::path root;
            EXPECT_EQ(extractInto(dir / c.zip, share.path() / (staged ? "" : "out"), staged, root), c.message)
                << c.zip << (staged ? " staged" : "");
            // The companion of the first "Forked" is still its own.
            if (std::string(c.zip) == "taken2.zip") {
                EXPECT_EQ(MacMetadataStore::readResourceFork(root / "Forked"), randomBytes(10000, 4)) << staged;
            }
        }
    }
}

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
