// Keys typed at once through several hand-overs in a row (a box that opens and closes, a chooser,
// view changes, the key being checked) while busy loops keep the machine loaded and the program
// late: every key reaches its window in the order typed, and the file is sealed with the key the
// person typed, run after run. The program itself is driven only through the X server.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <iostream>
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
// machine (LOCKVANE_CHAIN_RUNS, LOCKVANE_BUSY_LOOPS). LOCKVANE_CHAIN_LIMIT: the seconds the test
// entry may take (a little less than ctest's limit for it), none when unset.
int fromEnvironment(const char* name, int otherwise)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : otherwise;
}
const int RunsPerChain = fromEnvironment("LOCKVANE_CHAIN_RUNS", 10);
const int BusyLoopCount = fromEnvironment("LOCKVANE_BUSY_LOOPS", 8);
const int LimitSeconds = fromEnvironment("LOCKVANE_CHAIN_LIMIT", 0);
// The least a run may have left of the limit to start: a run at load 30 takes well under it.
constexpr int SecondsARunNeeds = 90;
// How long the program may show no progress at all, not a change of its window nor of its files,
// while the file is sealed: a job that goes on, however slowly, is waited for.
constexpr int StallSeconds = 90;

// The time since the test program started, which the limit counts.
QElapsedTimer& sinceStart()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock;
}
// Started as the test program loads.
[[maybe_unused]] const bool ClockStarted = (sinceStart(), true);

// Milliseconds left of the limit, at most `ms`: a wait that would outlast the limit ends at it
// and fails, saying what it saw (with pictures and the key log), rather than being cut off unseen.
int withinLimit(int ms)
{
    if (LimitSeconds == 0) return ms;
    return int(std::clamp<qint64>(qint64(LimitSeconds) * 1000 - sinceStart().elapsed(), 0, ms));
}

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

    enum class Start { EncryptedFile, Note, Nothing };
    struct Chain {
        const char* what;
        Start start;  // the program opens the encrypted file (the decrypt question), lists the note, or neither
        std::function<QStringList(const QString& key)> keys;
        // Once the file is sealed: what went wrong as the program's key log tells it, or "".
        std::function<std::string(const QString& keyLog)> check = {};
        // A chain whose last Return is refused with a shortcut: the key typed after a pause, once
        // the key log tells of that refusal, that seals the file.
        QString afterTheRefusal = {};
    };

    // Runs `chain` RunsPerChain times, each in a program of its own beside the busy loops: the file
    // it seals opens with the key typed. Says which run it starts as it goes; stops at the first
    // run that fails, or that would not end within the limit, saying what it saw.
    void runBesideBusyLoops(const Chain& chain, const fs::path& encrypted, const fs::path& note)
    {
        BusyLoops busy(BusyLoopCount);
        ASSERT_TRUE(busy.running()) << "the busy loops did not start";
        for (int run = 1; run <= RunsPerChain; ++run) {
            const QString key = newKey();
            const std::string where =
                std::string(chain.what) + ", run " + std::to_string(run) + " of " + std::to_string(RunsPerChain);
            SCOPED_TRACE(where + ", key \"" + key.toStdString() + "\"");
            const qint64 used = sinceStart().elapsed() / 1000;
            std::cerr << "[ chain    ] " << where << " (" << used << " s"
                      << (LimitSeconds ? " of " + std::to_string(LimitSeconds) + " s" : std::string()) << ")" << std::endl;
            ASSERT_TRUE(LimitSeconds == 0 || LimitSeconds - used >= SecondsARunNeeds)
                << "cut off before this run: " << LimitSeconds - used << " s left of the entry's " << LimitSeconds
                << " s, a run may need " << SecondsARunNeeds << " s";
            TempDir home;
            ASSERT_TRUE(writeSettings(home.path(), false));
            QStringList documents;
            if (chain.start != Start::Nothing)
                documents << QString::fromStdString((chain.start == Start::EncryptedFile ? encrypted : note).native());
            ProgramUnderX program(home.path(), documents);
            // The decrypt question, the list of the note, or the drop zone.
            const int width = chain.start == Start::EncryptedFile ? 300 : chain.start == Start::Note ? 480 : 340;
            const QString main = program.mainWindowOfWidth(width, withinLimit(20000));
            ASSERT_FALSE(main.isEmpty()) << "the program's window did not come; " << program.windowsAndFocus();
            ProgramUnderX::focus(main);
            ASSERT_TRUE(settledOn(main)) << program.windowsAndFocus();
            ASSERT_TRUE(ProgramUnderX::type(chain.keys(key)));

            const fs::path sealed = home / "Desktop" / "EncryptedFile.cdx";
            if (!chain.afterTheRefusal.isEmpty()) {
                static const QRegularExpression lastRefused(QStringLiteral("refused release Return "));
                ASSERT_TRUE(waitFor([&] { return fs::exists(sealed) || program.standardError().contains(lastRefused); }, withinLimit(60000)))
                    << "the last Return was not refused; " << program.windowsAndFocus();
                ASSERT_FALSE(fs::exists(sealed)) << "the keys typed after the refused shortcut sealed the file (the key field got \""
                                                 << program.keyFieldText().toStdString() << "\"); " << program.windowsAndFocus();
                ASSERT_TRUE(xdotool({QStringLiteral("sleep"), QStringLiteral("1.5"), QStringLiteral("key"), chain.afterTheRefusal}));
            }
            const std::string stalled =
                program.waitWhileItProgresses([&] { return fs::exists(sealed); }, main, StallSeconds * 1000, withinLimit(INT_MAX));
            ASSERT_TRUE(stalled.empty()) << "no file was sealed: " << stalled << program.windowsAndFocus();
            LVTagger header;
            ASSERT_TRUE(header.CheckTag(FolderItem(sealed)));
            ASSERT_TRUE(KeyCheck::keyMatches(key.toStdString(), header.q))
                << "the file was sealed with a key other than the one typed (" << keyTheFileTook(key, program.keyFieldText(), header.q)
                << "); " << program.windowsAndFocus();
            if (chain.check) {
                const std::string wrong = chain.check(program.standardError());
                ASSERT_TRUE(wrong.empty()) << wrong << "; " << program.windowsAndFocus();
            }
            EXPECT_TRUE(waitFor([&] { return program.windows().size() == 1; }, withinLimit(10000)))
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
    runBesideBusyLoops({"a wrong key, the chooser, Encrypt", Start::EncryptedFile, [&](const QString& key) {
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
        {"Return, Return, Return, the key, Return", Start::Note, [](const QString& key) {
             return QStringList{Return, Return, Return} + keysOf(key) + QStringList{Return};
         }},
        {"Return, Return, letters for the box, Return, the key, Return", Start::Note, [](const QString& key) {
             return QStringList{Return, Return} + keysOf(QStringLiteral("junk")) + QStringList{Return} + keysOf(key) +
                    QStringList{Return};
         }},
    };
    for (const Chain& chain : chains) runBesideBusyLoops(chain, {}, note);
}

// The item list; Ctrl+, and at once three Tabs and a Space, meant for Preferences (they reach
// "Confirm password."), Ctrl+W, and Return (Encrypt) and the key, confirmed, for the main window:
// the keys typed after the shortcut wait for Preferences, none reaches the main window's buttons.
TEST_F(ThroughXBusy, KeysTypedOnFromTheShortcutThatOpensPreferencesGoToIt)
{
    const fs::path note = dir / "note.txt";
    writeFile(note, "a note");
    static const QRegularExpression spaceGiven(QStringLiteral("gave press Space \" \" typed at \\d+ to \\S+ focus (\\S+)"));
    runBesideBusyLoops({"Preferences, Tab x3, Space, Ctrl+W, Encrypt", Start::Note,
                        [](const QString& key) {
                            return QStringList{QStringLiteral("ctrl+comma"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                                               QStringLiteral("space"), QStringLiteral("ctrl+w"), Return} +
                                   keysOf(key) + QStringList{QStringLiteral("Tab")} + keysOf(key) + QStringList{Return};
                        },
                        [](const QString& keyLog) {
                            const QRegularExpressionMatch given = spaceGiven.match(keyLog);
                            if (!given.hasMatch()) return std::string("the key log tells of no Space given");
                            if (given.captured(1).startsWith(QLatin1String("cbConfirmKey@"))) return std::string();
                            return "the Space was given to " + given.captured(1).toStdString() + ", not to \"Confirm password.\"";
                        }},
                       {}, note);
}

// The item list; Return (Encrypt), the key, and a shortcut the key sheet does not take with the keys
// meant for what it would have opened, all at once: Preferences with four Tabs, a Space and Ctrl+W,
// or Add Item with a path and Return; then Return. The shortcut is refused with every key typed
// on; a Return typed after a pause seals the file with the key typed.
TEST_F(ThroughXBusy, AShortcutTheKeySheetDoesNotTakeIsRefusedWithTheKeysTypedOn)
{
    const fs::path note = dir / "note.txt";
    writeFile(note, "a note");
    const fs::path forgotten = dir / "forgotten.txt";
    writeFile(forgotten, "a forgotten file");
    const Chain chains[] = {
        {"Encrypt, the key, Preferences, Tab x4, Space, Ctrl+W, Return", Start::Note,
         [](const QString& key) {
             return QStringList{Return} + keysOf(key) +
                    QStringList{QStringLiteral("ctrl+comma"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                                QStringLiteral("Tab"), QStringLiteral("space"), QStringLiteral("ctrl+w"), Return};
         },
         {}, Return},
        {"Encrypt, the key, Add Item, a path, Return, Return", Start::Note,
         [&](const QString& key) {
             return QStringList{Return} + keysOf(key) + QStringList{QStringLiteral("ctrl+o")} +
                    keysOf(QString::fromStdString(forgotten.native())) + QStringList{Return, Return};
         },
         {}, Return},
    };
    for (const Chain& chain : chains) runBesideBusyLoops(chain, {}, note);
}

// From the drop zone: Ctrl+O, a path that does not exist but begins as the note's name does (the
// chooser's completion list is up) and Return: "File not found" opens, over the list. Return
// closes it; the rest of the note's name, Return, Return (Encrypt), the key and Return. All at once.
TEST_F(ThroughXBusy, AFileNotFoundBoxOverTheCompletionListTakesTheKeysTypedOn)
{
    const fs::path note = dir / "note.txt";
    writeFile(note, "a note");
    const QString missing = QString::fromStdString((dir / "not").native());
    static const QRegularExpression boxGiven(QStringLiteral("gave press Return \"\\S*\" typed at \\d+ to QMessageBox"));
    runBesideBusyLoops({"the chooser, a missing file with the completion list up, the note, Encrypt", Start::Nothing,
                        [&](const QString& key) {
                            return QStringList{QStringLiteral("ctrl+o")} + keysOf(missing) + QStringList{Return, Return} +
                                   keysOf(QStringLiteral("e.txt")) + QStringList{Return, Return} + keysOf(key) + QStringList{Return};
                        },
                        [](const QString& keyLog) {
                            return keyLog.contains(boxGiven) ? std::string() : std::string("no Return went to the \"File not found\" box");
                        }},
                       {}, note);
}

} // namespace
} // namespace lv
