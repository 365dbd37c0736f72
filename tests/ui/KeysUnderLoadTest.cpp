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

// The runs of each chain and the busy loops beside them; more for a longer look on a loaded
// machine (LOCKVANE_CHAIN_RUNS, LOCKVANE_BUSY_LOOPS).
int fromEnvironment(const char* name, int otherwise)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : otherwise;
}
const int RunsPerChain = fromEnvironment("LOCKVANE_CHAIN_RUNS", 10);
const int BusyLoopCount = fromEnvironment("LOCKVANE_BUSY_LOOPS", 8);

// Eight lower-case letters, new each run.
QString newKey()
{
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> letter('a', 'z');
    QString key;
    for (int i = 0; i < 8; ++i) key += QChar(letter(random));
    return key;
}

// For a failure message: the key a file was sealed with, where `typed` was meant. First the text
// the key field got, as the program's key log tells it; then the typed key with a letter left
// out, one added again beside itself (a key repeated) or two neighbours swapped.
std::string keyTheFileTook(const QString& typed, const QString& keyFieldGot, const std::string& digest)
{
    if (KeyCheck::keyMatches(keyFieldGot.toStdString(), digest))
        return "it took \"" + keyFieldGot.toStdString() + "\", the text the key field got";
    std::vector<QString> candidates;
    for (int i = 0; i < typed.size(); ++i) {
        candidates.push_back(QString(typed).remove(i, 1));
        candidates.push_back(QString(typed).insert(i, typed[i]));
        if (i + 1 < typed.size()) candidates.push_back(QString(typed).replace(i, 2, QString(typed[i + 1]) + typed[i]));
    }
    for (const QString& candidate : candidates)
        if (KeyCheck::keyMatches(candidate.toStdString(), digest)) return "it took \"" + candidate.toStdString() + "\"";
    return "it took neither \"" + keyFieldGot.toStdString() +
           "\", the text the key field got, nor the typed key with a letter left out, repeated or swapped";
}

class ThroughXBusy : public UiFixture {
protected:
    void SetUp() override
    {
        const std::string whyNot = readyXKeyboard();
        ASSERT_TRUE(whyNot.empty()) << "no keys can be typed through the X server as a keyboard types them: " << whyNot;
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
                << "the file was sealed with a key other than the one typed (" << keyTheFileTook(key, program.keyFieldText(), header.q)
                << "); " << program.windowsAndFocus();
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
