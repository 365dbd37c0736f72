// Reading archives back: the library's own, stored and deflated, with Mac metadata in both
// stores; and archives made by other tools, which list as Python lists them and extract with the
// bytes unzip reads and the modes and dates Python reads.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "ReaderTestSupport.h"
#include "WriterTestSupport.h"
#include "platform/FolderItem.h"
#include "platform/MacMetadataStore.h"
#include "support/TempDir.h"
#include "support/TimeZone.h"
#include "zip/ExtractionJob.h"
#include "zip/ZipArchive.h"
#include "zip/ZipConfig.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

// Adds the Mac items of the round trip to the writer's fixture tree: a file with only a type and
// creator, one with a resource fork small enough for an extended attribute and one too large for
// any (100 KB), and fixed modification dates everywhere.
void addMacItems(const fs::path& tree)
{
    FinderInfo text;
    text.setType("TEXT");
    text.setCreator("ttxt");
    writeFile(tree / "typed.txt", textBytes(300));
    ASSERT_TRUE(FolderItem(tree / "typed.txt").setFinderInfo(text));

    FinderInfo app;
    app.setType("APPL");
    app.setCreator("LVzp");
    app.setFinderFlags(0x2000);
    writeFile(tree / "small fork.bin", randomBytes(700, 11));
    ASSERT_TRUE(MacMetadataStore::writeResourceFork(tree / "small fork.bin", randomBytes(100, 12)));
    ASSERT_TRUE(FolderItem(tree / "small fork.bin").setFinderInfo(app));
    writeFile(tree / "sub" / "large fork.bin", randomBytes(20000, 13));
    ASSERT_TRUE(MacMetadataStore::writeResourceFork(tree / "sub" / "large fork.bin", randomBytes(100 * 1024, 14)));

    std::int64_t date = 1434000000; // 2015-06-11
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it)
        FolderItem(it->path()).setModificationDate(date += 2);
}

struct RoundTripParam {
    bool store;
    const char* base; // "" for the working file system
};

class ReadRoundTrip : public ::testing::TestWithParam<RoundTripParam> {};

TEST_P(ReadRoundTrip, FixtureTreeComesBackWithItsMacMetadata)
{
    const RoundTripParam p = GetParam();
    if (*p.base && !fs::is_directory(p.base))
        GTEST_SKIP() << p.base << " is not available";
    TempDir dir{fs::path(p.base)};
    const fs::path src = dir / "src";
    const fs::path tree = makeFixtureTree(src);
    addMacItems(tree);
    ASSERT_EQ(run(lvzipPath() + (p.store ? " add --store " : " add ") + shellQuote((dir / "a.zip").string()) + " " +
                  shellQuote(tree.string())),
        0);

    const fs::path out = dir / "out";
    ASSERT_EQ(extractAll(dir / "a.zip", out), "");

    // The same items (companions included, so the same stores), bytes, dates and metadata.
    EXPECT_EQ(listTree(out / "tree"), listTree(tree));
    EXPECT_TRUE(fs::is_directory(out / "tree" / "sub" / "emptydir"));
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = fs::relative(it->path(), tree);
        const FolderItem a(it->path()), b(out / "tree" / rel);
        // A companion is checked through its partner's metadata.
        if (a.isFile() && a.name().rfind("._", 0) != 0) {
            EXPECT_EQ(readFile(b.path()), readFile(a.path())) << rel;
            EXPECT_EQ(b.modificationDate(), a.modificationDate()) << rel;
            EXPECT_EQ(b.finderInfo(), a.finderInfo()) << rel;
            // A file without Finder information gets none, not a zero value.
            EXPECT_EQ(userXattr(b.path(), "com.apple.FinderInfo").has_value(),
                userXattr(a.path(), "com.apple.FinderInfo").has_value())
                << rel;
            EXPECT_EQ(MacMetadataStore::readResourceFork(b.path()), MacMetadataStore::readResourceFork(a.path()))
                << rel;
        }
    }
    EXPECT_EQ(FolderItem(out / "tree" / "sub" / "emptydir").modificationDate(),
        FolderItem(tree / "sub" / "emptydir").modificationDate());
    EXPECT_EQ(FolderItem(out / "tree" / "typed.txt").macType(), "TEXT");
    // Both stores are used: the small fork in an attribute, the large one in a companion.
    EXPECT_TRUE(userXattr(out / "tree" / "small fork.bin", "com.apple.ResourceFork"));
    EXPECT_FALSE(userXattr(out / "tree" / "sub" / "large fork.bin", "com.apple.ResourceFork"));
    EXPECT_TRUE(fs::is_regular_file(out / "tree" / "sub" / "._large fork.bin"));
}

INSTANTIATE_TEST_SUITE_P(StoredAndDeflated, ReadRoundTrip,
    ::testing::Values(RoundTripParam{false, ""}, RoundTripParam{true, ""}, RoundTripParam{false, "/dev/shm"},
        RoundTripParam{true, "/dev/shm"}),
    [](const auto& info) {
        return std::string(info.param.store ? "Stored" : "Deflated") + (*info.param.base ? "OnShm" : "OnWorkingFs");
    });

struct Tool {
    const char* name;
    const char* probe; // a program that must exist
    const char* package; // the Debian package setup.sh installs it from
    const char* command; // run in the folder holding "tree"; %s is the archive
};

const Tool tools[] = {
    {"InfoZip", "zip", "zip", "zip -qr %s tree"},
    {"InfoZipStreamed", "zip", "zip", "zip -qr -fd %s tree"},
    {"Bsdtar", "bsdtar", "libarchive-tools", "bsdtar --format zip -cf %s tree"},
    {"Python", "python3", "python3",
        "python3 -c \"import os, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for root, dirs, files in os.walk('tree'):\n"
        "        z.write(root)\n"
        "        for f in files: z.write(os.path.join(root, f))\" %s"},
    {"SevenZip", "7zz", "7zip", "7zz a -tzip -bso0 -bsp0 %s tree"},
};

class OtherTools : public ::testing::TestWithParam<Tool> {};

// Gives the fixture tree modes and dates to keep: permissions other than the defaults, a
// read-only folder with a file in it, set-id bits (never kept), a sticky folder, and dates in
// summer and winter with odd seconds.
void giveModesAndDates(const fs::path& tree)
{
    const struct {
        const char* item;
        fs::perms mode;
        const char* date; // local time of the test's zone
    } items[] = {
        {"empty.txt", fs::perms(0600), "2016-01-15 10:20:31"},
        {"one.bin", fs::perms(0755), "2019-07-04 08:09:11"},
        {"text16383.txt", fs::perms(0444), "1999-12-31 23:59:59"},
        {"rand16384.bin", fs::perms(04755), "2008-06-21 12:00:00"},
        {"rand16385.bin", fs::perms(02640), "2021-11-02 07:30:45"},
        {"sub/big200000.bin", fs::perms(0604), "2011-03-20 01:59:58"},
        {"sub/Grüße aus Köln.txt", fs::perms(0640), "2014-08-09 16:17:18"},
        {"sub/deeper/text.txt", fs::perms(0400), "2003-05-06 07:08:09"},
        {"sub/emptydir", fs::perms(01700), "2017-02-03 04:05:06"},
        {"sub/deeper", fs::perms(0555), "2010-10-10 10:10:10"},
        {"sub", fs::perms(0750), "2005-07-20 20:00:02"},
        {".", fs::perms(0711), "2012-02-02 02:02:02"},
    };
    for (const auto& i : items) {
        fs::permissions(tree / i.item, i.mode);
        ASSERT_EQ(runCommand("touch -d " + shellQuote(i.date) + " " + shellQuote((tree / i.item).string())), 0)
            << i.item;
    }
}

// What Python's zipfile says of each entry: the system that made it, the Unix mode in its
// external attributes, the Unix time of its DOS date read in local time, and its stored name as
// the raw bytes; one entry a line.
const char* const PythonListing =
    "python3 -c \"import sys, time, zipfile\n"
    "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
    "    date = int(time.mktime(i.date_time + (0, 0, -1)))\n"
    "    name = i.filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')\n"
    "    sys.stdout.buffer.write(b'%d %o %d ' % (i.create_system, i.external_attr >> 16, date) + name + b'\\n')\" ";

std::string octal(unsigned mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "0%o", mode);
    return text;
}

struct ListedEntry {
    int host = -1;
    unsigned mode = 0;
    std::int64_t date = 0;
    std::string name;
};

std::vector<ListedEntry> parseListing(const std::string& listing)
{
    std::vector<ListedEntry> entries;
    for (std::size_t at = 0, nl; (nl = listing.find('\n', at)) != std::string::npos; at = nl + 1) {
        ListedEntry e;
        int used = 0;
        const std::string line = listing.substr(at, nl - at);
        if (std::sscanf(line.c_str(), "%d %o %lld %n", &e.host, &e.mode, reinterpret_cast<long long*>(&e.date),
                &used) != 3)
            ADD_FAILURE() << "unreadable listing line: " << line;
        e.name = line.substr(std::size_t(used));
        entries.push_back(e);
    }
    return entries;
}

TEST_P(OtherTools, ArchiveExtractsAsPythonListsAndUnzipReadsIt)
{
    const Tool tool = GetParam();
    ASSERT_TRUE(toolInstalled(tool.probe, tool.package));
    ASSERT_TRUE(toolInstalled("python3", "python3"));
    ASSERT_TRUE(toolInstalled("unzip", "unzip"));
    // Zip dates are local time: a zone with summer time, whatever the machine's.
    const ScopedTimeZone zone("Europe/Berlin");
    TempDir dir;
    giveModesAndDates(makeFixtureTree(dir.path()));
    const std::string zip = (dir / "other.zip").string();
    char command[1024];
    std::snprintf(command, sizeof command, tool.command, shellQuote(zip).c_str());
    ASSERT_EQ(run("cd " + shellQuote(dir.path().string()) + " && " + command), 0);

    std::string listing;
    ASSERT_EQ(runCommand(PythonListing + shellQuote(zip), &listing), 0);
    const std::vector<ListedEntry> entries = parseListing(listing);
    {
        std::vector<std::string> names;
        for (const ListedEntry& e : entries)
            names.push_back(e.name);
        ZipArchive archive;
        ASSERT_TRUE(archive.Open(FolderItem(fs::path(zip)), false)) << archive.ErrorMessage();
        EXPECT_EQ(archive.AllEntriesAsRawPaths(), names);
    }

    ASSERT_EQ(extractAll(zip, dir / "out"), "");
    for (const ListedEntry& e : entries) {
        const bool folder = e.name.back() == '/';
        // Every tool here stores a Unix mode of the item's own kind; the checks below need it.
        ASSERT_EQ(e.host, 3) << e.name;
        ASSERT_EQ(e.mode & S_IFMT, folder ? unsigned(S_IFDIR) : unsigned(S_IFREG)) << e.name;
        struct stat st {};
        ASSERT_EQ(::lstat((dir / "out" / e.name).c_str(), &st), 0) << e.name;
        EXPECT_EQ(S_ISDIR(st.st_mode), folder) << e.name;
        // The permissions come back, a folder's sticky bit too, set-id bits never; the date is
        // the DOS date.
        EXPECT_EQ(octal(st.st_mode & 07777), octal(e.mode & (folder ? 01777 : 0777))) << e.name;
        EXPECT_EQ(st.st_mtime, e.date) << e.name;
        if (folder)
            continue;
        std::string bytes;
        ASSERT_EQ(runCommand("unzip -p " + shellQuote(zip) + " " + shellQuote(e.name), &bytes), 0) << e.name;
        EXPECT_EQ(readFile(dir / "out" / e.name), bytes) << e.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, OtherTools, ::testing::ValuesIn(tools), [](const auto& info) { return std::string(info.param.name); });

// Extracts `zip` as the worker does and with unzip, into `dir`, and names every file whose mode
// differs between the two, of the entries that carry a Unix mode (made on Unix, with permission
// bits): elsewhere unzip and this library each give what a new file gets, and this library adds
// execute permission as the archive format's readers do.
std::vector<std::string> modesUnlikeUnzips(const fs::path& zip, const fs::path& dir)
{
    std::vector<std::string> unlike;
    std::string listing, said;
    if (runCommand(PythonListing + shellQuote(zip.string()), &listing) != 0)
        return {"python could not list " + zip.string()};
    if (run("unzip -qq -o " + shellQuote(zip.string()) + " -d " + shellQuote((dir / "unzip").string()), &said) != 0)
        return {"unzip failed on " + zip.string() + ": " + said};
    if (const std::string failure = extractAll(zip, dir / "lockvane"); !failure.empty())
        return {zip.string() + ": " + failure};
    for (const ListedEntry& e : parseListing(listing)) {
        if (e.host != 3 || (e.mode & 0777) == 0 || e.name.empty() || e.name.back() == '/')
            continue;
        struct stat theirs {}, ours {};
        if (::lstat((dir / "unzip" / e.name).c_str(), &theirs) != 0 || ::lstat((dir / "lockvane" / e.name).c_str(), &ours) != 0)
            unlike.push_back(e.name + ": not extracted by both");
        else if ((theirs.st_mode & 07777) != (ours.st_mode & 07777))
            unlike.push_back(e.name + " (" + octal(e.mode) + "): unzip " + octal(theirs.st_mode & 07777) + ", here " +
                             octal(ours.st_mode & 07777));
    }
    return unlike;
}

// Python's zipfile writes a mode without the file type for what it writes from memory (0o600
// for writestr) and with it for files it reads from disk: either is the file's mode, as unzip
// takes it. A folder's mode without the type counts as a file's does.
TEST(UnixModes, ModesWithoutAFileTypeComeBackAsUnzipGivesThem)
{
    ASSERT_TRUE(toolInstalled("python3", "python3"));
    ASSERT_TRUE(toolInstalled("unzip", "unzip"));
    TempDir dir;
    writeFile(dir / "disk.txt", "from disk");
    fs::permissions(dir / "disk.txt", fs::perms(0640));
    const fs::path zip = dir / "python.zip";
    ASSERT_EQ(run("cd " + shellQuote(dir.path().string()) + " && python3 -c \"import sys, zipfile\n"
                  "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                  "    z.writestr('private.txt', 'secret')\n"
                  "    z.writestr('d/', '')\n"
                  "    i = zipfile.ZipInfo('mine/')\n"
                  "    i.external_attr = 0o700 << 16\n"
                  "    z.writestr(i, '')\n"
                  "    z.writestr('mine/inside.txt', 'kept')\n"
                  "    for name, mode in (('d/open.txt', 0o644), ('run.sh', 0o755), ('setid', 0o4750), ('all', 0o666)):\n"
                  "        i = zipfile.ZipInfo(name)\n"
                  "        i.external_attr = mode << 16\n"
                  "        z.writestr(i, name)\n"
                  "    z.write('disk.txt')\" " + shellQuote(zip.string())),
              0);
    EXPECT_EQ(modesUnlikeUnzips(zip, dir.path()), std::vector<std::string>{});
    const auto mode = [&](const char* name) { return FolderItem(dir / "lockvane" / name).mode() & 07777; };
    EXPECT_EQ(mode("private.txt"), 0600u);
    EXPECT_EQ(mode("setid"), 0750u);
    EXPECT_EQ(mode("disk.txt"), 0640u);
    EXPECT_EQ(mode("mine"), 0700u) << "a folder's mode without the file type was not taken";
    EXPECT_EQ(readFile(dir / "lockvane" / "mine" / "inside.txt"), "kept");
}

// A folder comes back as its owner can open it: Python's zipfile writes 0600, a mode without the
// file type, for a folder entry made as ZipInfo('e/'), and such a folder is searchable wherever
// it is readable. A folder's sticky bit stays (without it anyone who may write to the folder may
// delete or rename the others' files in it); set-id bits go. Extracted as a decryption does.
TEST(UnixModes, FoldersComeBackOpenableAndKeepTheirStickyBit)
{
    ASSERT_TRUE(toolInstalled("python3", "python3"));
    TempDir dir;
    const fs::path zip = dir / "python.zip";
    const struct {
        const char* name;
        unsigned mode;  // as the entry carries it
        unsigned got;
    } folders[] = {
        {"e/", 0, 0700},  // ZipInfo's own: Python writes 0600
        {"readable/", 0644, 0755},
        {"group/", 0640, 0750},
        {"own/", 0700, 0700},
        {"sticky/", 041777, 01777},
        {"untyped sticky/", 01777, 01777},
        {"set-id/", 046775, 0775},
        {"typed private/", 040600, 0600},
    };
    std::string script = "import sys, zipfile\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n";
    for (const auto& f : folders) {
        script += std::string("    i = zipfile.ZipInfo('") + f.name + "')\n";
        if (f.mode)
            script += "    i.external_attr = " + octal(f.mode).replace(0, 1, "0o") + " << 16\n";
        script += "    z.writestr(i, '')\n";
    }
    script += "    z.writestr('e/inside.txt', 'kept')\n";
    writeFile(dir / "make.py", script);
    ASSERT_EQ(run("python3 " + shellQuote((dir / "make.py").string()) + " " + shellQuote(zip.string())), 0);
    std::string listing;
    ASSERT_EQ(runCommand(PythonListing + shellQuote(zip.string()), &listing), 0);
    ASSERT_EQ(parseListing(listing).front().mode, 0600u) << "Python no longer writes 0600 for ZipInfo('e/')";

    ZipConfig::UsePlugin = true;
    ZipArchive archive;
    ASSERT_TRUE(archive.Open(FolderItem(zip), false)) << archive.ErrorMessage();
    std::string error;
    const auto job = ExtractionJob::claimStagingFolder(FolderItem(dir.path()), "out", error);
    ASSERT_TRUE(job) << error;
    for (std::int32_t i = 1; i <= archive.EntryCount(); ++i)
        ASSERT_TRUE(job->extract(*archive.Entry(i), error)) << error;
    ASSERT_TRUE(job->finish(error) && job->publish(error)) << error;
    for (const auto& f : folders)
        EXPECT_EQ(octal(FolderItem(dir / "out" / f.name).mode() & 07777), octal(f.got)) << f.name;
    EXPECT_EQ(readFile(dir / "out" / "e" / "inside.txt"), "kept");
}

// The wheels and jars on this machine made on Unix with such modes (pip's and setuptools' own
// wheels among them) come back with the modes unzip gives.
TEST(UnixModes, RealWheelsAndJarsComeBackWithTheModesUnzipGives)
{
    ASSERT_TRUE(toolInstalled("python3", "python3"));
    ASSERT_TRUE(toolInstalled("unzip", "unzip"));
    // Those with an entry made on Unix whose mode has permission bits and no file type, each
    // once.
    std::string found;
    ASSERT_EQ(runCommand("find /usr /opt /root /home /srv /var/lib -xdev \\( -name '*.whl' -o -name '*.jar' \\) -type f "
                         "2>/dev/null | sort | python3 -c \"import os, sys, zipfile\n"
                         "seen = set()\n"
                         "for path in sys.stdin.read().split('\\n'):\n"
                         "    if not path or (os.path.basename(path), os.path.getsize(path)) in seen:\n"
                         "        continue  # a copy of one seen already\n"
                         "    seen.add((os.path.basename(path), os.path.getsize(path)))\n"
                         "    try:\n"
                         "        entries = zipfile.ZipFile(path).infolist()\n"
                         "    except Exception:\n"
                         "        continue\n"
                         "    if any(i.create_system == 3 and not i.external_attr >> 28 and i.external_attr >> 16 & 0o777 "
                         "for i in entries):\n"
                         "        print(path)\"",
                         &found),
              0);
    std::vector<std::string> archives;
    for (std::size_t at = 0, nl; (nl = found.find('\n', at)) != std::string::npos; at = nl + 1)
        archives.push_back(found.substr(at, nl - at));
    if (archives.empty())
        GTEST_SKIP() << "no wheel or jar on this machine has an entry made on Unix with a mode but no file type";
    for (const std::string& archive : archives) {
        TempDir dir;
        EXPECT_EQ(modesUnlikeUnzips(archive, dir.path()), std::vector<std::string>{}) << archive;
    }
}

} // namespace
} // namespace lv::test
