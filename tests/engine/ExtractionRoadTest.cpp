// The extraction of a decryption runs on a pool of threads: a failure or a Cancel in the middle
// of it still ends the job cleanly, and a job leaves no thread or descriptor behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "RoadFixture.h"
#include "support/ProcessResources.h"
#include "zip/ZipArchive.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

// What a job could leave behind: threads and open descriptors of this process.
struct Footprint {
    std::set<pid_t> threads = threadIds();
    std::size_t descriptors = openDescriptors();
};

void expectNothingLeftSince(const Footprint& before)
{
    EXPECT_EQ(threadsBeyond(before.threads), std::set<pid_t>{}) << "threads the job left running";
    EXPECT_EQ(openDescriptors(), before.descriptors);
}

// Many entries in several folders, `size` bytes of text each, deflated.
fs::path manyEntries(const fs::path& out, int count, std::size_t size, const std::string& failing = {})
{
    return encryptedArchive(out, [&](ZipArchive& a) {
        for (int i = 0; i < count; ++i) {
            if (i == count / 2 && !failing.empty()) addEntry(a, failing, "x");
            std::string text = "entry " + std::to_string(i) + "\n";
            while (text.size() < size) text += text;
            text.resize(size);
            addEntry(a, std::string("d").append(std::to_string(i % 7)).append("/f").append(std::to_string(i)), text,
                     0100644);
        }
    });
}

using ExtractionRoadTest = RoadTest;

TEST_F(ExtractionRoadTest, ManyEntriesComeOutAndTheJobLeavesNoThreadOrDescriptor)
{
    const fs::path file = manyEntries(root / "many.cdx", 300, 20000);
    ASSERT_EQ(decrypt(FolderItem(file), FolderItem(dest)), JobOutcome::Succeeded);
    const Footprint before;
    fs::remove_all(dest / "DecryptedFiles");
    ASSERT_EQ(decrypt(FolderItem(file), FolderItem(dest)), JobOutcome::Succeeded);
    expectNothingLeftSince(before);
    EXPECT_EQ(listTree(dest / "DecryptedFiles").size(), 307u);
    EXPECT_EQ(readFile(dest / "DecryptedFiles" / "d3" / "f157").substr(0, 10), "entry 157\n");
    EXPECT_TRUE(workLeftovers().empty());
}

TEST_F(ExtractionRoadTest, AFailingEntryInTheMiddleFailsTheJobAndLeavesNothing)
{
    const fs::path file = manyEntries(root / "failing.cdx", 300, 20000, "d1/../../escape");
    const Footprint before;
    EXPECT_EQ(decrypt(FolderItem(file), FolderItem(dest)), JobOutcome::Failed);
    ASSERT_EQ(gui.messages().size(), 1u);
    EXPECT_EQ(gui.messages()[0].message,
              "Extraction of \"d1/../../escape\" failed: The name climbs out of the folder the files are extracted "
              "into. Won't extract that.");
    EXPECT_TRUE(gui.hasEvent("reset"));
    EXPECT_FALSE(gui.hasEvent("status: Decryption Complete."));
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_TRUE(workLeftovers().empty());
    expectNothingLeftSince(before);
}

// The job holds its destination open: renaming it, or putting a link in its place, neither keeps
// a failed job's files nor sends the clean-up elsewhere.
TEST_F(ExtractionRoadTest, ADestinationMovedDuringTheJobIsStillCleanedUp)
{
    const fs::path file = manyEntries(root / "failing.cdx", 300, 20000, "d1/../../escape");
    fs::create_directory(root / "elsewhere");
    bool moved = false;
    ZipThread::setStepHookForTesting([&](bool archiving, std::int32_t step) {
        if (archiving || step != 2) return;
        fs::rename(dest, root / "moved");
        fs::create_directory_symlink(root / "elsewhere", dest);
        moved = true;
    });
    EXPECT_EQ(decrypt(FolderItem(file), FolderItem(dest)), JobOutcome::Failed);
    ASSERT_TRUE(moved);
    EXPECT_FALSE(gui.hasEvent("status: Decryption Complete."));
    EXPECT_TRUE(fs::is_empty(root / "moved")) << "the decrypted files stayed in the renamed folder";
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
}

// A destination renamed during a job that then succeeds: the job reports the folder where it is,
// not where the destination was (where there may be nothing, or a link to somewhere else).
TEST_F(ExtractionRoadTest, ADestinationRenamedDuringTheJobIsReportedWhereItIs)
{
    const fs::path file = manyEntries(root / "many.cdx", 30, 2000);
    fs::create_directory(root / "elsewhere");
    for (const bool linkInItsPlace : {false, true}) {
        SCOPED_TRACE(linkInItsPlace ? "a link in its place" : "nothing in its place");
        const fs::path renamed = root / (linkInItsPlace ? "renamed with a link" : "renamed");
        gui.clear();
        ZipThread::setStepHookForTesting([&](bool archiving, std::int32_t step) {
            if (archiving || step != 2) return;
            fs::rename(dest, renamed);
            if (linkInItsPlace) fs::create_directory_symlink(root / "elsewhere", dest);
        });
        ASSERT_EQ(decrypt(FolderItem(file), FolderItem(dest)), JobOutcome::Succeeded);
        ZipThread::setStepHookForTesting(nullptr);
        EXPECT_EQ(enc.extractionFolder().path(), renamed / "DecryptedFiles");
        EXPECT_EQ(listTree(renamed / "DecryptedFiles").size(), 30u + 7u) << "seven folders, thirty files";
        EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
        fs::remove(dest);
        fs::create_directory(dest);
    }
}

// How soon a cancel takes effect is for the benchmark to measure; here, that it does.
TEST_F(ExtractionRoadTest, CancelInTheMiddleStopsAndLeavesNothing)
{
    const fs::path file = manyEntries(root / "large.cdx", 64, 512 * 1024);
    const Footprint before;
    // One thread of the pool waits at the twentieth entry while the others go on.
    Pause pause;
    ZipThread::setStepHookForTesting([&](bool archiving, std::int32_t step) {
        if (!archiving && step == 20) pause.reach();
    });
    startDecrypt(FolderItem(file), FolderItem(dest));
    ASSERT_TRUE(pause.waitReached());
    EXPECT_FALSE(fs::is_empty(enc.extractionFolder().path()));
    enc.Kill();
    pause.release();
    EXPECT_EQ(enc.waitForJob(), JobOutcome::Cancelled);
    EXPECT_TRUE(gui.messages().empty());
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_TRUE(workLeftovers().empty());
    expectNothingLeftSince(before);
}

// A cancel stops entries in the middle: their files go through the folders' descriptors too,
// not by a path that now leads elsewhere.
TEST_F(ExtractionRoadTest, ACancelAfterTheDestinationMovedLeavesNothing)
{
    const fs::path file = manyEntries(root / "large.cdx", 64, 512 * 1024);
    fs::create_directory(root / "elsewhere");
    Pause pause;
    ZipThread::setStepHookForTesting([&](bool archiving, std::int32_t step) {
        if (!archiving && step == 20) pause.reach();
    });
    startDecrypt(FolderItem(file), FolderItem(dest));
    ASSERT_TRUE(pause.waitReached());
    fs::rename(dest, root / "moved");
    fs::create_directory_symlink(root / "elsewhere", dest);
    enc.Kill();
    pause.release();
    EXPECT_EQ(enc.waitForJob(), JobOutcome::Cancelled);
    std::string left;
    for (auto& e : fs::recursive_directory_iterator(root / "moved")) left += e.path().string() + "\n";
    EXPECT_TRUE(left.empty()) << left;
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
}

} // namespace
} // namespace lv::test
