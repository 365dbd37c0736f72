// Keys typed at once through several hand-overs in a row (a box that opens and closes, a chooser,
// view changes, the key being checked) while busy loops keep the machine loaded and the program
// late: every key reaches its window in the order typed, and the file is sealed with the key the
// person typed, run after run. The program itself is driven only through the X server.

#include <QCoreApplication>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/KeyCheck.h"
#include "engine/LVTagger.h"
#include "ui/UiFixture.h"
#include "ui/XDriver.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using namespace test;

constexpr int RunsPerChain = 10;
constexpr int BusyLoopCount = 8;

// Eight lower-case letters, new each run.
QString newKey()
{
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> letter('a', 'z');
    QString key;
    for (int i = 0; i < 8; ++i) key += QChar(letter(random));
    return key;
}

// For a failure message: which of the keys a lost key or two would have left the file was sealed
// with, or that it was none of them.
std::string keyTheFileTook(const QString& typed, const std::string& digest)
{
    std::vector<QString> candidates;
    for (int i = 0; i < typed.size(); ++i) {
        candidates.push_back(QString(typed).remove(i, 1));
        for (int j = i + 1; j < typed.size(); ++j) candidates.push_back(QString(typed).remove(j, 1).remove(i, 1));
    }
    for (const QString& candidate : candidates)
        if (KeyCheck::keyMatches(candidate.toStdString(), digest)) return "it took \"" + candidate.toStdString() + "\"";
    return "it took no key with one or two of the typed letters left out";
}

class ThroughXBusy : public UiFixture {
protected:
    void SetUp() override
    {
        const std::string whyNot = whyNoXDriver();
        ASSERT_TRUE(whyNot.empty()) << "no keys can be sent through the X server: " << whyNot;
        UiFixture::SetUp();
    }

    struct Chain {
        const char* what;
        bool fromAnEncryptedFile;  // else from a listed note
        std::function<QStringList(const QString& key)> keys;
    };

    // Runs `chain` RunsPerChain times, each in a program of its own beside the busy loops: the file
    // it seals opens with the key typed. Stops at the first run that fails, saying what it saw.
    void runBesideBusyLoops(const Chain& chain, const fs::path& encrypted, const fs::path& note)
    {
        BusyLoops busy(BusyLoopCount);
        ASSERT_TRUE(busy.running()) << "the busy loops did not start";
        for (int run = 1; run <= RunsPerChain; ++run) {
            const QString key = newKey();
            SCOPED_TRACE(std::string(chain.what) + ", run " + std::to_string(run) + ", key \"" + key.toStdString() + "\"");
            TempDir home;
            ASSERT_TRUE(writeSettings(home.path(), false));
            const fs::path document = chain.fromAnEncryptedFile ? encrypted : note;
            ProgramUnderX program(home.path(), {QString::fromStdString(document.native())});
            // The decrypt question, or the list of the note.
            const QString main = program.mainWindowOfWidth(chain.fromAnEncryptedFile ? 300 : 480);
            ASSERT_FALSE(main.isEmpty()) << "the program's window did not come; " << program.windowsAndFocus();
            ProgramUnderX::focus(main);
            ASSERT_TRUE(settledOn(main)) << program.windowsAndFocus();
            ASSERT_TRUE(ProgramUnderX::type(chain.keys(key)));

            const fs::path sealed = home / "Desktop" / "EncryptedFile.cdx";
            ASSERT_TRUE(waitFor([&] { return fs::exists(sealed); }, 60000))
                << "no file was sealed; " << program.windowsAndFocus();
            LVTagger header;
            ASSERT_TRUE(header.CheckTag(FolderItem(sealed)));
            ASSERT_TRUE(KeyCheck::keyMatches(key.toStdString(), header.q))
                << "the file was sealed with a key other than the one typed (" << keyTheFileTook(key, header.q) << "); "
                << program.windowsAndFocus();
            EXPECT_TRUE(waitFor([&] { return program.windows().size() == 1; }, 10000))
                << "a box or chooser stayed open; " << program.windowsAndFocus();
        }
    }
};

const QString Return = QStringLiteral("Return");

// Yes, a wrong key and OK; Return closes "Incorrect Key."; Ctrl+O, and the path of a note typed
// before the chooser shows, Return; Return (Encrypt); the new key and Return. All at once.
TEST_F(ThroughXBusy, AWrongKeyThenTheChooserThenEncryptSealsTheFileWithTheKeyTyped)
{
    const fs::path encrypted = encryptedNote(QStringLiteral("right"));
    ASSERT_TRUE(fs::exists(encrypted));
    const fs::path note = dir / "note.txt";
    runBesideBusyLoops({"a wrong key, the chooser, Encrypt", true, [&](const QString& key) {
                            return QStringList{Return} + keysOf(QStringLiteral("wrong")) + QStringList{Return, Return, QStringLiteral("ctrl+o")} +
                                   keysOf(QString::fromStdString(note.native())) + QStringList{Return, Return} + keysOf(key) +
                                   QStringList{Return};
                        }},
                       encrypted, note);
}

// Return on Encrypt and at once Return again, before the sheet's key field shows: the box for the
// empty key opens. The keys typed on belong to it (letters do nothing there, Return closes it),
// then to the sheet: the key and its Return seal the file.
TEST_F(ThroughXBusy, KeysTypedAfterTheEmptyKeyBoxOpensGoToItThenToTheSheet)
{
    const fs::path note = dir / "note.txt";
    writeFile(note, "a note");
    const Chain chains[] = {
        {"Return, Return, Return, the key, Return", false, [](const QString& key) {
             return QStringList{Return, Return, Return} + keysOf(key) + QStringList{Return};
         }},
        {"Return, Return, letters for the box, Return, the key, Return", false, [](const QString& key) {
             return QStringList{Return, Return} + keysOf(QStringLiteral("junk")) + QStringList{Return} + keysOf(key) +
                    QStringList{Return};
         }},
    };
    for (const Chain& chain : chains) runBesideBusyLoops(chain, {}, note);
}

} // namespace
} // namespace lv
