/*
 * Drives whole encrypt and decrypt jobs for tests and checks what they leave behind. RoadTest
 * makes work, items and dest folders under its root, points XDG_STATE_HOME at a state folder
 * there, and runs jobs on enc with a PausingGui that records every control event. A test can park
 * the job thread by calling pauseAtFirstValueAfter with a status text: the next value set after
 * that text calls Pause::reach, which blocks until the test, after waitReached, calls release. The
 * free helpers build an encrypted archive by hand, make a tree of varied files and compare two
 * trees item by item.
 */
#include "RoadFixture.h"

#include <algorithm>
#include <cstdlib>

#include <unistd.h>

#include "engine/CipherSuite.h"
#include "engine/KeyCheck.h"
#include "engine/crypto/SHA_512.h"
#include "platform/MacMetadataStore.h"
#include "zip/SeqStreams.h"

namespace lv::test {

namespace fs = std::filesystem;

// Upper bound on every Pause wait, so a pause that is never reached or released stalls a test for
// at most 120 seconds instead of hanging it.
constexpr auto Generous = std::chrono::seconds(120);

// Only the first call waits. It marks the pause reached, wakes waitReached, then blocks until
// release or the timeout. Later calls return at once.
void Pause::reach()
{
    std::unique_lock lock(m_mutex);
    if (m_reached) return;
    m_reached = true;
    m_changed.notify_all();
    m_changed.wait_for(lock, Generous, [this] { return m_released; });
}

// Returns false if the job did not reach the pause within the timeout.
bool Pause::waitReached()
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, Generous, [this] { return m_reached; });
}

void Pause::release()
{
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
}

// An empty text never arms the pause, because setText checks for it.
void PausingGui::pauseAtFirstValueAfter(std::string status)
{
    std::lock_guard lock(m_mutex);
    m_trigger = std::move(status);
}

void PausingGui::setText(const std::string& text)
{
    RecordingGui::setText(text);
    std::lock_guard lock(m_mutex);
    if (!m_trigger.empty() && text == m_trigger) m_armed = true;
}

// The flag is read and cleared under the lock, so only the first value after the trigger text
// pauses. reach is called after the lock is dropped, so other GUI calls are not held up while the
// job waits.
void PausingGui::setValue(std::int32_t value)
{
    RecordingGui::setValue(value);
    bool pauseHere = false;
    {
        std::lock_guard lock(m_mutex);
        pauseHere = m_armed;
        m_armed = false;
    }
    if (pauseHere) m_pause.reach();
}

RoadTest::RoadTest() : work(root / "work"), items(root / "items"), dest(root / "dest")
{
    fs::create_directories(work);
    fs::create_directories(items);
    fs::create_directories(dest);
    // The records of a job's hidden items go into the test's own folder.
    if (const char* value = std::getenv("XDG_STATE_HOME")) m_savedStateHome = value;
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
}

// The pause is released first, so a job thread parked in reach can run on to the Kill. waitForJob
// then makes sure the job has ended before the environment is restored.
RoadTest::~RoadTest()
{
    gui.pause().release();
    ZipThread::setStepHookForTesting(nullptr);
    enc.Kill();
    enc.waitForJob();
    // Puts back the value saved by the constructor, or removes the variable if there was none.
    m_savedStateHome ? ::setenv("XDG_STATE_HOME", m_savedStateHome->c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
}

JobSettings RoadTest::settings(bool compress) const
{
    JobSettings s;
    s.compress = compress;
    s.notificationsOn = true;
    s.bounce = true;
    s.workFolder = FolderItem(work);
    return s;
}

void RoadTest::startEncrypt(const std::vector<FolderItem>& list, const FolderItem& target, const std::string& cipher,
                            bool compress, const std::string& key)
{
    enc.Encrypt(list, target, cipher, key, arc, gui.controls(), settings(compress));
}

// Reads the header from the file and passes its cipher type and the key check's body on to the
// job.
void RoadTest::startDecrypt(const FolderItem& file, const FolderItem& destFolder, const std::string& key)
{
    LVTagger header;
    header.CheckTag(file);
    // As the key sheet does, but a key that does not match goes on to the job all the same.
    KeyCheckResult check = checkKeyForDecryption(file, header, key);
    enc.Decrypt(file, destFolder, header.EncryptionType, key, header, arc, gui.controls(), settings(),
                std::move(check.body));
}

// Blocking forms of startEncrypt and startDecrypt: each returns the outcome once the job ends.
JobOutcome RoadTest::encrypt(const std::vector<FolderItem>& list, const FolderItem& target, const std::string& cipher,
                             bool compress, const std::string& key)
{
    startEncrypt(list, target, cipher, compress, key);
    return enc.waitForJob();
}

JobOutcome RoadTest::decrypt(const FolderItem& file, const FolderItem& destFolder, const std::string& key)
{
    startDecrypt(file, destFolder, key);
    return enc.waitForJob();
}

std::vector<std::string> RoadTest::workLeftovers() const
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work)) names.push_back(e.path().filename().string());
    return names;
}

// The error_code overload makes a missing leftovers folder give an empty list instead of throwing.
std::vector<std::string> RoadTest::leftoverRecords() const
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / "state" / "lockvane" / "leftovers", ec))
        names.push_back(e.path().filename().string());
    return names;
}

// Reduces the event log to a form that does not depend on data sizes. Value events are dropped,
// and a maximum above 1 becomes "max: *". For example "max: 300000" becomes "max: *", while "max:
// 1" is kept as is.
std::vector<std::string> RoadTest::shape() const
{
    std::vector<std::string> out;
    for (const std::string& e : gui.events()) {
        if (e.starts_with("value: ")) continue;
        if (e.starts_with("max: ") && std::stoll(e.substr(5)) > 1)
            out.push_back("max: *");
        else
            out.push_back(e);
    }
    return out;
}

// Builds a zip beside out with ".zip" added to the name, then writes out as the AES header for key
// "key" followed by the zip sealed segment by segment. Each segment is sealed with the header
// bytes passed alongside, and the zip is removed afterwards.
fs::path encryptedArchive(const fs::path& out, const std::function<void(ZipArchive&)>& build)
{
    const fs::path zip = out.parent_path() / (out.filename().string() + ".zip");
    {
        ZipArchive archive;
        EXPECT_TRUE(archive.Open(FolderItem(zip), true)) << archive.ErrorMessage();
        build(archive);
        EXPECT_TRUE(archive.Close()) << archive.ErrorMessage();
    }
    SHA_512 digest;
    digest.Update("key");
    auto cipher = CipherSuite::makeEncryptor("AES", "key");
    const std::string outer = LVTagger::headerBytes("AES", digest.Final());
    std::string bytes = outer + cipher->beginSegments();
    const std::string plain = readFile(zip);
    const std::size_t size = cipher->segmentSize();
    // At least one segment, so an empty zip still gets a final one. With a segment size S and a
    // zip of 2S+1 bytes, count is 3 and the third segment holds 1 byte and is marked last.
    const std::size_t count = std::max<std::size_t>(1, (plain.size() + size - 1) / size);
    for (std::size_t i = 0; i < count; ++i) {
        const auto from = plain.begin() + std::ptrdiff_t(std::min(plain.size(), i * size));
        ByteBuffer segment(from, plain.begin() + std::ptrdiff_t(std::min(plain.size(), (i + 1) * size)));
        cipher->sealSegment(i, i + 1 == count,
                            std::span(reinterpret_cast<const std::uint8_t*>(outer.data()), outer.size()), segment);
        bytes.append(segment.begin(), segment.end());
    }
    writeFile(out, bytes);
    fs::remove(zip);
    return out;
}

// The bytes go through a temporary file named by process id. A name ending in '/' is added with no
// reader, as a folder. When a mode is given, made-by 3 and the mode in the high 16 bits of the
// external attributes mark it as a Unix mode.
void addEntry(ZipArchive& archive, const std::string& name, const std::string& bytes, std::optional<std::uint32_t> mode)
{
    const fs::path data = fs::temp_directory_path() / ("lvtest-entry-" + std::to_string(::getpid()));
    writeFile(data, bytes);
    FileReader reader{FolderItem(data)};
    const std::int32_t index = archive.AddItemByStreams(name.ends_with('/') ? nullptr : &reader,
                                                        std::int64_t(bytes.size()), nullptr, 0, std::nullopt, name,
                                                        nullptr, std::nullopt);
    fs::remove(data);
    // On failure this returns from addEntry, so no mode is set.
    ASSERT_GE(index, 1) << archive.ErrorMessage();
    if (mode) {
        archive.Entry(index)->SetOSMadeBy(3);
        archive.Entry(index)->SetExternalFileAttributes(std::int32_t(*mode << 16));
    }
}

// Makes Tree, with a text file of about 300000 bytes, nested random data, a Unicode name, an empty
// folder and a file with Finder type, creator and resource fork. It also makes loose.bin beside
// Tree, and returns Tree and loose.bin.
std::vector<FolderItem> makeFixtureTree(const fs::path& dir)
{
    const fs::path tree = dir / "Tree";
    fs::create_directories(tree / "Sub" / "nested");
    fs::create_directories(tree / "Empty");

    std::string text;
    for (int i = 0; text.size() < 300000; ++i) text += "Line " + std::to_string(i) + " of a text-like file.\n";
    writeFile(tree / "readme.txt", text);
    writeFile(tree / "Sub" / "nested" / "random.bin", randomBytes(200000, 7));
    writeFile(tree / "Ünïcødé näme.txt", "unicode name");
    writeFile(tree / "Forked", "the data fork");
    FolderItem forked(tree / "Forked");
    FinderInfo info;
    info.setType("TEXT");
    info.setCreator("ttxt");
    EXPECT_TRUE(forked.setFinderInfo(info));
    EXPECT_TRUE(MacMetadataStore::writeResourceFork(tree / "Forked", randomBytes(10000, 9)));
    writeFile(dir / "loose.bin", randomBytes(170000, 3));

    // A folder of its own mode; folders get their dates once nothing more is made in them.
    fs::permissions(tree / "Sub", fs::perms(0750));
    // Each item gets its own date, two seconds after the one before. Names starting with "._" are
    // skipped. Tree is dated after its contents, and loose.bin two seconds after Tree.
    std::int64_t date = 1600000000;  // even seconds: zip dates keep two-second steps
    for (const auto& e : fs::recursive_directory_iterator(tree))
        if (!e.path().filename().string().starts_with("._"))
            FolderItem(e.path()).setModificationDate(date += 2);
    FolderItem(tree).setModificationDate(date += 2);
    FolderItem(dir / "loose.bin").setModificationDate(date + 2);
    return {FolderItem(tree), FolderItem(dir / "loose.bin")};
}

namespace {

// Sorted paths relative to top, or an empty list if top is not a folder. Names starting with "._"
// are left out, as in makeFixtureTree.
std::vector<fs::path> listing(const fs::path& top)
{
    std::vector<fs::path> out;
    if (!fs::is_directory(top)) return out;
    for (const auto& e : fs::recursive_directory_iterator(top))
        if (!e.path().filename().string().starts_with("._")) out.push_back(fs::relative(e.path(), top));
    std::sort(out.begin(), out.end());
    return out;
}

// Files must match in content, exact date, resource fork, type and creator. Folders must match in
// date to within one second, and in mode when modes is set.
void expectSameItem(const fs::path& a, const fs::path& b, bool modes)
{
    SCOPED_TRACE(b.string());
    ASSERT_EQ(fs::is_directory(a), fs::is_directory(b));
    const FolderItem fa(a), fb(b);
    if (fs::is_directory(a)) {
        // A folder's Finder information is not kept; its mode and date are. Zip dates keep
        // two-second steps, and a folder's may have been any second.
        if (modes) {
            EXPECT_EQ(fa.mode(), fb.mode());
        }
        const auto da = fa.modificationDate(), db = fb.modificationDate();
        ASSERT_TRUE(da && db);
        EXPECT_LE(std::abs(*da - *db), 1) << *da << " " << *db;
        return;
    }
    EXPECT_EQ(readFile(a), readFile(b));
    EXPECT_EQ(fa.modificationDate(), fb.modificationDate());
    EXPECT_EQ(MacMetadataStore::readResourceFork(a), MacMetadataStore::readResourceFork(b));
    EXPECT_EQ(fa.macType(), fb.macType());
    EXPECT_EQ(fa.macCreator(), fb.macCreator());
}

} // namespace

// The roots are compared first and the listings must be equal. Each item is then checked by the
// names found under original.
void expectSameTree(const fs::path& original, const fs::path& copy, bool modes)
{
    ASSERT_TRUE(fs::exists(copy)) << copy;
    expectSameItem(original, copy, modes);
    const auto names = listing(original);
    EXPECT_EQ(names, listing(copy));
    for (const auto& rel : names) expectSameItem(original / rel, copy / rel, modes);
}

} // namespace lv::test
