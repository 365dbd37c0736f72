// The windows as a person meets them: keys and clicks go through a real X server (XTest, sent by
// xdotool), so the window system's focus handling and Qt's own key handling take part, as they
// do for a user. Run under xvfb-run on the xcb platform (see tests/CMakeLists.txt); skipped
// elsewhere.
//
// Every key sent is waited for until the program has received its release, so that nothing
// races: what the test looks at afterwards is what the key did.

#include <gtest/gtest-spi.h>

#include <QAbstractNativeEventFilter>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "app/UserDialogs.h"
#include "engine/KeyCheck.h"
#include "engine/LVTagger.h"
#include "engine/ZipThread.h"
#include "platform/SpecialFolders.h"
#include "ui/UiFixture.h"
#include "ui/XDriver.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/dialogs/swKey.h"
#include "ui/dialogs/wPrefs.h"
#include "ui/dialogs/wPswdStrength.h"
#include "ui/main/Canvases.h"
#include "ui/main/LVDisplay.h"
#include "ui/main/Resize.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using View = MainWindow::View;
using namespace test;

// The program under X seals its file as long as it shows progress; only a stall this long fails
// the wait, and the entry's own limit bounds the whole.
constexpr int SealStallMilliseconds = 90000;
constexpr int SealLimitMilliseconds = 600000;

// Counts the key releases the X server delivers to the program, before Qt decides anything
// about them (a window blocked by a sheet still counts).
class KeyReleases : public QAbstractNativeEventFilter {
public:
    int count = 0;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        constexpr std::uint8_t XcbKeyRelease = 3;
        if (eventType == "xcb_generic_event_t" && (*static_cast<const std::uint8_t*>(message) & 0x7f) == XcbKeyRelease)
            ++count;
        return false;
    }
};

const std::set<std::string> AllControls = {"bNo",       "bYes",    "stAreyouSure", "bCancel",      "stReports",
                                           "pbProgress", "cBorder", "cbAdd",        "cbMinus",      "cbAction",
                                           "lvdhHeader", "sbwMain", "bFirstCancel", "bEncrypt",     "cBack",
                                           "Canvas1",    "lvdList"};

// The controls of each view, as the window's table lists them.
std::set<std::string> controlsOf(View view)
{
    switch (view) {
    case View::DropZone: return {"cBack", "cBorder", "cbAdd", "cbAction"};
    case View::DecryptQuestion: return {"stAreyouSure", "bYes", "bNo"};
    case View::ItemList:
        return {"lvdhHeader", "lvdList", "sbwMain", "bFirstCancel", "bEncrypt", "cBorder", "cbAction", "cbAdd", "cbMinus"};
    case View::JobView: return {"pbProgress", "stReports", "bCancel"};
    }
    return {};
}

class ThroughX : public test::UiFixture {
protected:
    void SetUp() override
    {
        // These tests run only where the suite is run under an X server (tests/CMakeLists.txt):
        // there, a missing driver is a failure, not a pass.
        const std::string whyNot = readyXKeyboard();
        ASSERT_TRUE(whyNot.empty()) << "no keys can be typed through the X server as a keyboard types them: " << whyNot;
        m_driven = true;
        UiFixture::SetUp();
        qApp->installNativeEventFilter(&m_releases);
        prefs().ConfirmKey = false;
        focusWindow(window().winId());
    }
    void TearDown() override
    {
        release();
        ZipThread::setStepHookForTesting(nullptr);
        if (!m_driven) return;
        qApp->removeNativeEventFilter(&m_releases);
        UiFixture::TearDown();
    }

    // Gives the X input focus to a window of ours.
    static void focusWindow(WId id)
    {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(id)});
        settle();
    }

    // Every window of ours that is shown (name, title, X id, place; the one Qt has active marked)
    // and where the X focus is, for a failure message.
    static std::string windowsAndFocus()
    {
        std::string text = xFocus() + "; shown:";
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            const QRect r = w->frameGeometry();
            const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
            text += " [" + name.toStdString() + " \"" + w->windowTitle().toStdString() + "\" " + std::to_string(w->winId()) + " " +
                    std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
                    std::to_string(r.y()) + (w == QApplication::activeWindow() ? ", active" : "") + "]";
        }
        return text;
    }

    // Gives window `id` the focus as a person's click would: through the window manager when one
    // runs (which would otherwise hand the focus on by rules of its own), else directly.
    static void activate(const QString& id)
    {
        xdotool({windowManagerRuns() ? QStringLiteral("windowactivate") : QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
    }

    // Puts the pointer to rest in a corner of the screen outside every window of ours: there, a key
    // that finds no window with the X focus goes nowhere, as it would for a person whose pointer
    // rests elsewhere.
    static void parkPointer()
    {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        for (const QPoint corner : {screen.bottomRight(), screen.bottomLeft(), screen.topRight(), screen.topLeft()}) {
            const QList<QWidget*> windows = QApplication::topLevelWidgets();
            if (std::none_of(windows.begin(), windows.end(), [&](QWidget* w) { return w->isVisible() && w->frameGeometry().contains(corner); })) {
                xdotool({QStringLiteral("mousemove"), QString::number(corner.x()), QString::number(corner.y())});
                return;
            }
        }
    }

    // Presses `key` (xdotool's names, "ctrl+q" for a chord) and waits until the program has it.
    void key(const QString& key)
    {
        const int before = m_releases.count;
        const int releases = int(key.count(QLatin1Char('+'))) + 1;
        ASSERT_TRUE(xdotool({QStringLiteral("key"), key}));
        ASSERT_TRUE(waitFor([&] { return m_releases.count >= before + releases; }, 10000))
            << key.toStdString() << " never reached the program; " << windowsAndFocus();
        settle();
    }

    // Types `keys` as a fast person does, 10 ms apart, while the program runs on as it would: the
    // keys reach it whenever it reads them. Returns once it has every release.
    void typeAtOnce(const QStringList& keys)
    {
        int releases = 0;
        for (const QString& k : keys) releases += int(k.count(QLatin1Char('+'))) + 1;
        const int before = m_releases.count;
        QProcess typist;
        typist.start(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("10")} + keys);
        ASSERT_TRUE(waitFor([&] { return typist.state() == QProcess::NotRunning; }, 15000));
        ASSERT_EQ(typist.exitCode(), 0);
        ASSERT_TRUE(waitFor([&] { return m_releases.count >= before + releases; }, 10000))
            << "of " << keys.join(QLatin1Char(' ')).toStdString() << " only " << m_releases.count - before << " of "
            << releases << " key releases reached the program; " << windowsAndFocus();
        settle();
    }

    void click(QWidget* widget, QPoint at)
    {
        const QPoint global = widget->mapToGlobal(at);
        xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                 QStringLiteral("click"), QStringLiteral("1")});
        settle();
    }

    // Walks the focus with Tab; the names of every control of the main window it reached.
    std::set<std::string> tabWalk(int presses = 8)
    {
        std::set<std::string> reached;
        for (int i = 0; i < presses; ++i) {
            key(QStringLiteral("Tab"));
            if (QWidget* focused = QApplication::focusWidget(); focused && window().isAncestorOf(focused))
                reached.insert(focused->objectName().toStdString());
        }
        return reached;
    }

    // Every control reached is one of `view`'s.
    static void expectOnlyControlsOf(View view, const std::set<std::string>& reached)
    {
        const std::set<std::string> allowed = controlsOf(view);
        for (const std::string& name : reached)
            if (AllControls.count(name)) {
                EXPECT_TRUE(allowed.count(name)) << name << " is out of view";
            }
    }

    // Holds the next archiving (or, with `archiving` false, extraction) at its first item until
    // `release`.
    void holdTheNextJob(bool archiving = true)
    {
        m_held = true;
        m_holding = false;
        ZipThread::setStepHookForTesting([this, archiving](bool archivingStep, std::int32_t) {
            if (archivingStep != archiving) return;
            m_holding = true;
            while (m_held) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
    }
    void release() { m_held = false; }

    // From the list (or the decrypt question) to a running job, by keys alone: Return (Encrypt or
    // Yes), the key, Return (OK); with `held`, the job is held at its first item.
    void startTheJobByKeys(bool held = true)
    {
        key(QStringLiteral("Return"));
        ASSERT_TRUE(waitFor([] { return swKey::current() != nullptr && swKey::current()->isVisible(); }));
        key(QStringLiteral("k"));
        key(QStringLiteral("Return"));
        ASSERT_TRUE(waitFor([] { return swKey::current() == nullptr; }));
        if (held) {
            ASSERT_TRUE(waitFor([&] { return m_holding.load(); }));
        }
        focusWindow(window().winId());
    }

    std::vector<fs::path> threeFiles()
    {
        std::vector<fs::path> files;
        for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
            test::writeFile(dir / name, name);
            files.push_back(dir / name);
        }
        return files;
    }

    KeyReleases m_releases;
    bool m_driven = false;
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_holding{false};
};

#if defined(LOCKVANE_SANITIZER_PROBE)
// A report of the sanitizer of the program the test drives fails the test, naming the report.
TEST_F(ThroughX, AReportOfTheDrivenProgramsSanitizerFailsTheTest)
{
    test::TempDir home;
    EXPECT_NONFATAL_FAILURE(
        {
            ProgramUnderX program(home.path(), {}, QStringLiteral(LOCKVANE_SANITIZER_PROBE));
            EXPECT_TRUE(program.ends()) << "the probe did not end";
        },
        "the program's sanitizer reported:");
}
#endif

// A key held down types its letter once, however long it is held: the X server repeats no key
// (xdotool, late on a busy machine, may hold a key down between its press and its release).
TEST_F(ThroughX, AKeyHeldDownTypesItsLetterOnce)
{
    QLineEdit field;
    field.setObjectName(QStringLiteral("field"));
    field.show();
    focusWindow(field.winId());
    ASSERT_TRUE(waitFor([&] { return field.isActiveWindow() && field.hasFocus(); })) << windowsAndFocus();
    // Held for as long as the server would wait before it repeated the key, and ten repeats more.
    QProcess xset;
    xset.start(QStringLiteral("xset"), {QStringLiteral("q")});
    ASSERT_TRUE(xset.waitForFinished(15000));
    const QRegularExpressionMatch timing =
        QRegularExpression(QStringLiteral("auto repeat delay:\\s*(\\d+)\\s+repeat rate:\\s*(\\d+)")).match(QString::fromUtf8(xset.readAllStandardOutput()));
    ASSERT_TRUE(timing.hasMatch());
    const int held = timing.captured(1).toInt() + 10 * 1000 / std::max(1, timing.captured(2).toInt());
    const int before = m_releases.count;
    ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("a")}));
    (void)waitFor([&] { return field.text().size() > 1; }, held);
    ASSERT_TRUE(xdotool({QStringLiteral("keyup"), QStringLiteral("a")}));
    ASSERT_TRUE(waitFor([&] { return m_releases.count > before; }, 10000)) << windowsAndFocus();
    settle();
    EXPECT_EQ(field.text().toStdString(), "a") << "held for " << held << " ms";
}

TEST_F(ThroughX, TabReachesOnlyTheControlsOfTheDropZoneAndTheDecryptQuestion)
{
    expectOnlyControlsOf(View::DropZone, tabWalk());

    writeHeaderOnlyFile(dir / "letter.cdx", 1);
    Lockvane::App()->queueDocuments({FolderItem(dir / "letter.cdx")});
    ASSERT_TRUE(waitFor([&] { return window().view() == View::DecryptQuestion; }));
    settle();
    const std::set<std::string> reached = tabWalk();
    expectOnlyControlsOf(View::DecryptQuestion, reached);
    EXPECT_TRUE(reached.count("bYes") && reached.count("bNo"));
    // Return answers Yes, the default button: the key sheet opens.
    key(QStringLiteral("Return"));
    EXPECT_TRUE(waitFor([] { return swKey::current() != nullptr; }));
    EXPECT_EQ(window().view(), View::JobView);
}

TEST_F(ThroughX, TabReachesOnlyTheListsControlsAndTheArrowsMoveTheSelection)
{
    drop(window().cBack, threeFiles());
    ASSERT_EQ(window().view(), View::ItemList);
    const std::set<std::string> reached = tabWalk();
    expectOnlyControlsOf(View::ItemList, reached);
    EXPECT_TRUE(reached.count("bEncrypt") && reached.count("bFirstCancel"));

    // Row 1 clicked; a push button keeps the focus.
    click(window().lvdList, QPoint(150, 25));
    ASSERT_TRUE(waitFor([&] { return window().lvdList->RowSelected; }));
    ASSERT_EQ(window().lvdList->SelectedRow, 1);
    ASSERT_NE(qobject_cast<QPushButton*>(QApplication::focusWidget()), nullptr);
    const std::pair<const char*, int> steps[] = {{"Down", 2}, {"Down", 3}, {"Down", 3}, {"Up", 2}, {"Up", 1}, {"Up", 1}};
    for (const auto& [arrow, row] : steps) {
        key(QString::fromLatin1(arrow));
        EXPECT_EQ(window().lvdList->SelectedRow, row) << arrow;
        EXPECT_TRUE(window().lvdList->RowSelected);
    }
}

TEST_F(ThroughX, InTheJobViewNoKeyReachesAControlWhileTheJobRuns)
{
    test::writeFile(dir / "note.txt", "note");
    drop(window().cBack, {dir / "note.txt"});
    holdTheNextJob();
    startTheJobByKeys();
    ASSERT_EQ(window().view(), View::JobView);

    // Tab, Space and Return, on whatever holds the focus, again and again.
    std::set<std::string> reached;
    for (int round = 0; round < 4; ++round) {
        const std::set<std::string> r = tabWalk(1);
        reached.insert(r.begin(), r.end());
        key(QStringLiteral("space"));
        key(QStringLiteral("Return"));
        SCOPED_TRACE(round);
        ASSERT_EQ(window().view(), View::JobView);
        EXPECT_EQ(swKey::current(), nullptr);  // no second key sheet
        EXPECT_TRUE(globals().enc->isBusy());
        EXPECT_FALSE(window().bYes->isVisible() || window().bNo->isVisible());
        EXPECT_EQ(globals().Items.size(), 1u);
    }
    expectOnlyControlsOf(View::JobView, reached);

    // Once the job is done, Return presses OK, the default button.
    release();
    ASSERT_TRUE(waitFor([&] { return window().bCancel->text() == "OK"; }, 60000));
    key(QStringLiteral("Return"));
    EXPECT_TRUE(waitFor([&] { return window().view() == View::DropZone; }));
    EXPECT_TRUE(fs::exists(destination / "EncryptedFile.cdx"));
}

// Return on Encrypt (or on the decrypt question's Yes) and the key typed on without a pause: the
// keys the X server addressed to the main window before the sheet took the focus reach the key
// field, Tab moves on to the confirmation, and the last Return presses OK after all of them.
TEST_F(ThroughX, AKeyTypedOnFromReturnReachesTheSheetWholeAndOpensTheFile)
{
    const QString secret = QStringLiteral("Quick fox7");
    const QStringList typed = keysOf(secret);
    test::writeFile(dir / "note.txt", "a note");
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "key confirmation on" : "key confirmation off");
        prefs().ConfirmKey = confirm;
        drop(window().cBack, {dir / "note.txt"});
        ASSERT_EQ(window().view(), View::ItemList);
        focusWindow(window().winId());
        QStringList keys = QStringList{QStringLiteral("Return")} + typed;
        if (confirm) keys += QStringList{QStringLiteral("Tab")} + typed;
        typeAtOnce(keys + QStringList{QStringLiteral("Return")});
        ASSERT_TRUE(waitFor([&] { return window().bCancel->text() == "OK"; }, 60000)) << dialogs().messages.size();
        EXPECT_TRUE(dialogs().messages.empty()) << dialogs().messages.front();
        const fs::path encrypted = destination / "EncryptedFile.cdx";
        LVTagger header;
        ASSERT_TRUE(header.CheckTag(FolderItem(encrypted)));
        EXPECT_TRUE(KeyCheck::keyMatches(secret.toStdString(), header.q)) << "the file took another key";
        key(QStringLiteral("Return"));  // OK
        ASSERT_EQ(window().view(), View::DropZone);

        // Yes on the decrypt question, and the key at once.
        Lockvane::App()->queueDocuments({FolderItem(encrypted)});
        ASSERT_TRUE(waitFor([&] { return window().view() == View::DecryptQuestion; }));
        settle();
        typeAtOnce(QStringList{QStringLiteral("Return")} + typed + QStringList{QStringLiteral("Return")});
        ASSERT_TRUE(waitFor([&] { return window().stReports->text() == "Decryption Complete."; }, 60000));
        EXPECT_TRUE(dialogs().messages.empty()) << dialogs().messages.front();
        EXPECT_EQ(test::readFile(destination / "DecryptedFiles" / "note.txt"), "a note");
        key(QStringLiteral("Return"));
        fs::remove_all(destination);
        fs::create_directories(destination);
    }
}

// Escape while a job runs stops it as the job view's Cancel does, on either road, and nothing of
// the job stays behind: no output, no work file, no extracted item.
TEST_F(ThroughX, EscapeCancelsARunningJobAndLeavesNothing)
{
    const auto workFiles = [] {
        std::vector<fs::path> found;
        for (const fs::path& folder : SpecialFolders::temporaryCandidates())
            for (const char* name : {"Lockvane.zip", "Lockvane.cdx"})
                if (fs::exists(folder / name)) found.push_back(folder / name);
        return found;
    };
    const auto contents = [](const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(folder)) names.insert(e.path().filename().native());
        return names;
    };
    test::writeFile(dir / "note.txt", "a note");
    // An encrypted file to decrypt, made by a job that runs to its end.
    drop(window().cBack, {dir / "note.txt"});
    startTheJobByKeys(false);
    ASSERT_TRUE(waitFor([&] { return window().bCancel->text() == "OK"; }, 60000));
    key(QStringLiteral("Return"));
    const fs::path encrypted = destination / "EncryptedFile.cdx";
    ASSERT_TRUE(fs::exists(encrypted));
    const std::set<std::string> before = contents(destination);

    for (const bool encrypting : {true, false}) {
        SCOPED_TRACE(encrypting ? "encrypting" : "decrypting");
        if (encrypting)
            drop(window().cBack, {dir / "note.txt"});
        else
            Lockvane::App()->queueDocuments({FolderItem(encrypted)});
        ASSERT_TRUE(waitFor([&] { return window().view() == (encrypting ? View::ItemList : View::DecryptQuestion); }));
        settle();
        holdTheNextJob(encrypting);
        startTheJobByKeys();
        ASSERT_EQ(window().bCancel->text(), "Cancel");
        key(QStringLiteral("Escape"));
        EXPECT_EQ(window().view(), View::DropZone);
        release();
        globals().enc->waitUntilIdle();
        settle();
        EXPECT_FALSE(globals().enc->isBusy());
        EXPECT_EQ(contents(destination), before);
        EXPECT_TRUE(workFiles().empty());
        EXPECT_TRUE(window().stReports->text().isEmpty());
        EXPECT_TRUE(dialogs().messages.empty());
    }
}

// A later start brings the program forward with the focus on the window that had it: the key sheet
// (the next keys go on into the key) or one of the program's other windows, not the main window.
TEST_F(ThroughX, ASecondStartLeavesTheFocusWhereItWas)
{
    Lockvane::App()->listenForDocuments();
    test::writeFile(dir / "note.txt", "a note");
    // Another program, which takes the focus in between: the program itself, in a home of its own.
    test::TempDir otherHome;
    QProcess other;
    endsWithTheTest(other);
    other.setProcessEnvironment(programEnvironment(otherHome.path()));
    other.start(QStringLiteral(LOCKVANE_PROGRAM), QStringList());
    const QString otherWindow = windowOfProcess(other);
    ASSERT_FALSE(otherWindow.isEmpty());
    // The later starts run in the test's own home, to reach it; their reports go beside.
    const fs::path secondReports = dir / "second-start-reports";
    const auto startAgain = [&] {
        QProcess second;
        endsWithTheTest(second);
        second.setProcessEnvironment(withSanitizerReportsIn(QProcessEnvironment::systemEnvironment(), secondReports));
        second.start(QStringLiteral(LOCKVANE_PROGRAM), QStringList());
        return waitFor([&] { return second.state() == QProcess::NotRunning; }, 15000) &&
               second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
    };
    for (const bool sheet : {true, false}) {
        SCOPED_TRACE(sheet ? "the key sheet" : "the preferences");
        QWidget* focused = nullptr;
        if (sheet) {
            drop(window().cBack, {dir / "note.txt"});
            focusWindow(window().winId());
            key(QStringLiteral("Return"));
            // The sheet is drawn in the main window, which keeps the focus.
            ASSERT_TRUE(waitFor([&] { return swKey::current() && window().isActiveWindow(); }, 5000));
            focused = &window();
        } else {
            dialogs::showPreferences();
            settle();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "wPrefs") focused = w;
            ASSERT_NE(focused, nullptr);
        }
        const QString id = QString::number(focused->winId());
        const auto ids = [&] { return windowsAndFocus() + "; the other program's window " + describeXWindow(otherWindow); };
        activate(id);
        ASSERT_TRUE(settledOn(id)) << ids();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == focused; }, 5000)) << ids();
        activate(otherWindow);
        ASSERT_TRUE(settledOn(otherWindow)) << ids();
        ASSERT_TRUE(waitFor([] { return QApplication::activeWindow() == nullptr; }, 5000)) << ids();
        ASSERT_TRUE(startAgain());
        EXPECT_TRUE(waitFor([&] { return focusedWindow() == id; }, 5000)) << ids();
        settle();
        EXPECT_EQ(QApplication::activeWindow(), focused);
        if (sheet) {
            typeAtOnce({QStringLiteral("x"), QStringLiteral("y")});
            EXPECT_EQ(swKey::current()->edKey->text(), "xy");
            swKey::current()->bCancel_Action();
        } else {
            focused->close();
        }
        settle();
        focusWindow(window().winId());
        window().ResetWindow();
        settle();
    }
    other.terminate();
    EXPECT_TRUE(other.waitForFinished(15000));
    expectNoSanitizerReports(otherHome.path());
    const std::string reports = sanitizerReportsIn(secondReports);
    EXPECT_TRUE(reports.empty()) << "the second start's sanitizer reported:" << reports;
}

// Beside a main window at the screen's right edge the strength meter opens wholly on the screen,
// its title as the window manager gets it, and the key typed on at once from Return goes whole
// into the sheet.
TEST_F(ThroughX, TheStrengthMeterOpensOnTheScreenBesideAWindowAtItsEdge)
{
    prefs().ShowPasswordStrength = true;
    test::writeFile(dir / "note.txt", "a note");
    drop(window().cBack, {dir / "note.txt"});
    ASSERT_EQ(window().view(), View::ItemList);
    const QRect area = window().screen()->availableGeometry();
    window().move(area.right() + 1 - window().frameGeometry().width(), area.top() + 200);
    ASSERT_TRUE(waitFor([&] { return window().frameGeometry().right() == area.right(); }));
    focusWindow(window().winId());
    typeAtOnce(QStringList{QStringLiteral("Return")} + keysOf(QStringLiteral("abcdefg")));
    ASSERT_TRUE(waitFor([] { return swKey::current() && swKey::current()->edKey->text() == "abcdefg"; }, 10000));
    wPswdStrength* meter = wPswdStrength::current();
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->StaticText1->text(), "OK");
    // Where the X server has it (in its own pixels), once the window manager, if any, has placed it.
    const QString id = QString::number(meter->winId());
    const qreal scale = meter->devicePixelRatioF();
    QRect shown;
    EXPECT_TRUE(waitFor([&] {
        const QRect x = geometryOf(id);
        shown = QRect(QPoint(qRound(x.x() / scale), qRound(x.y() / scale)), QSize(qRound(x.width() / scale), qRound(x.height() / scale)));
        return area.contains(shown);
    }, 5000)) << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
    EXPECT_EQ(xdotool({QStringLiteral("getwindowname"), id}).value_or(QString()), QString::fromUtf8("Password Strength \u2014 Lockvane"));
    swKey::current()->bCancel_Action();
    settle();
}

TEST_F(ThroughX, QuitByItsShortcutKeepsTheWindowsPosition)
{
    // Moved from where it opened (a repeated run opens where the one before quit).
    const QPoint before = window().pos();
    const QPoint to = before + QPoint(before.x() < 600 ? 37 : -37, before.y() < 500 ? 23 : -23);
    xdotool({QStringLiteral("windowmove"), QString::number(window().winId()), QString::number(to.x()), QString::number(to.y())});
    ASSERT_TRUE(waitFor([&] { return window().pos() != before; }, 10000)) << "it did not move; " << windowsAndFocus();
    settle();
    key(QStringLiteral("ctrl+q"));
    ASSERT_TRUE(waitFor([] { return Lockvane::App()->quitting(); }, 10000));
    EXPECT_EQ(prefs().pLeft, window().Left());
    EXPECT_EQ(prefs().pTop, window().Top());
    EXPECT_NE(prefs().pLeft, -1);
    // And it is in the settings file the next start reads.
    const std::string settings = test::readFile(SpecialFolders::preferences().path() / "Lockvane.LV_PREFS");
    EXPECT_NE(settings.find("<pLeft>" + std::to_string(window().Left()) + "</pLeft>"), std::string::npos) << settings;
    EXPECT_NE(settings.find("<pTop>" + std::to_string(window().Top()) + "</pTop>"), std::string::npos);
}

// The program itself, in a home of its own, watched only from outside: through the X server and
// the settings file it leaves.
TEST_F(ThroughX, TheProgramComesForwardWhenStartedAgainAndKeepsItsPositionWhenQuit)
{
    test::TempDir home;
    const QProcessEnvironment env = programEnvironment(home.path());
    const auto start = [&](QProcess& p) {
        endsWithTheTest(p);
        p.setProcessEnvironment(env);
        p.setProgram(QStringLiteral(LOCKVANE_PROGRAM));
        p.start();
        return p.waitForStarted();
    };
    QProcess first;
    ASSERT_TRUE(start(first));
    const QString id = windowOfProcess(first);
    ASSERT_FALSE(id.isEmpty());

    // Another window has the focus; a start without documents hands it back and ends.
    focusWindow(window().winId());
    ASSERT_EQ(xdotool({QStringLiteral("getwindowfocus")}).value_or(QString()), QString::number(window().winId()));
    QProcess second;
    ASSERT_TRUE(start(second));
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitFor([&] { return xdotool({QStringLiteral("getwindowfocus")}).value_or(QString()) == id; }, 10000));

    // Moved, then quit by the keyboard: the settings file keeps where it stood.
    xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), id, QStringLiteral("300"), QStringLiteral("200")});
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
    ASSERT_TRUE(first.waitForFinished(15000));
    EXPECT_EQ(first.exitCode(), 0);
    const std::string settings = test::readFile(home / "config" / "Lockvane.LV_PREFS");
    EXPECT_NE(settings.find("<pLeft>300</pLeft>"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("<pTop>-1</pTop>"), std::string::npos) << settings;
    expectNoSanitizerReports(home.path());
}

// Names that look like the toolkit's options are documents like any other: the program lists
// them all, encrypts them, and its layout stays left to right whatever the names say.
TEST_F(ThroughX, OptionLikeNamesOnTheCommandLineAreListedAndEncrypted)
{
    const fs::path folder = dir / "names";
    const std::vector<std::string> names = {"-reverse", "-style", "target.txt", "--help",
                                            "-nograb",  "-qwindowtitle", "title.txt", "--"};
    QStringList arguments;
    for (const std::string& name : names) {
        test::writeFile(folder / name, "contents of " + name);
        arguments << QString::fromStdString(name);
    }
    test::TempDir home;
    fs::create_directories(home / "Desktop");
    QProcess program;
    endsWithTheTest(program);
    program.setProcessEnvironment(programEnvironment(home.path()));
    program.setWorkingDirectory(QString::fromStdString(folder.native()));
    program.start(QStringLiteral(LOCKVANE_PROGRAM), arguments);
    ASSERT_TRUE(program.waitForStarted());
    const auto stop = qScopeGuard([&] {
        if (program.state() == QProcess::NotRunning) return;
        program.kill();
        program.waitForFinished();
    });
    QString main;
    ASSERT_TRUE(waitFor([&] {
        const QStringList windows = windowsOf(program.processId());
        if (!windows.isEmpty()) main = windows.first();
        return !main.isEmpty();
    }, 15000));
    settle();
    EXPECT_EQ(xdotool({QStringLiteral("getwindowname"), main}).value_or(QString()).toStdString(), "Lockvane");
    const auto send = [&](const QString& target, const QStringList& keys) {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), target});
        ASSERT_TRUE(xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30")} + keys));
    };
    // The list view has grown once the window is 480 pixels wide.
    ASSERT_TRUE(waitFor([&] { return geometryOf(main).width() >= 480; }, 15000));
    settle();

    // Left to right, the File menu's title lies at the window's left edge: a click there opens
    // it, and a second one closes it.
    const auto clickFileTitle = [&] {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), main, QStringLiteral("15"), QStringLiteral("8"),
                 QStringLiteral("click"), QStringLiteral("1")});
    };
    clickFileTitle();
    EXPECT_TRUE(waitFor([&] { return windowsOf(program.processId()).size() == 2; }, 10000)) << "no File menu at the left";
    clickFileTitle();
    ASSERT_TRUE(waitFor([&] { return windowsOf(program.processId()).size() == 1; }, 10000));

    // Encrypt by keys: Return, then the key in both fields of the sheet, which the window shows
    // once it has shrunk to the job view.
    send(main, {QStringLiteral("Return")});
    ASSERT_TRUE(waitFor([&] { return geometryOf(main).width() == 340; }, 15000));
    settle();
    send(main, {QStringLiteral("k"), QStringLiteral("Tab"), QStringLiteral("k"), QStringLiteral("Return")});
    const fs::path encrypted = home / "Desktop" / "EncryptedFile.cdx";
    ASSERT_TRUE(waitFor([&] { return fs::exists(encrypted); }, 60000));  // moved there whole, at the end

    // Opened here, the file gives every name back.
    Lockvane::App()->queueDocuments({FolderItem(encrypted)});
    ASSERT_TRUE(waitFor([&] { return window().view() == View::DecryptQuestion; }));
    window().bYes->click();
    ASSERT_TRUE(waitFor([] { return swKey::current() != nullptr; }));
    swKey::current()->edKey->setText(QStringLiteral("k"));
    swKey::current()->bOk->click();
    ASSERT_TRUE(waitFor([&] { return window().bCancel->text() == "OK"; }, 60000));
    for (const std::string& name : names) {
        const fs::path restored = destination / "DecryptedFiles" / name;
        EXPECT_TRUE(fs::exists(restored) && test::readFile(restored) == "contents of " + name) << name;
    }
    program.kill();
    program.waitForFinished();
    expectNoSanitizerReports(home.path());
}

// A message box over the key sheet: the key typed on from the Return that closes it reaches the
// sheet, in the field that had the focus, with no window manager to hand the focus back. The sheet
// itself takes the keys typed before it is shown, and Escape typed into it does nothing.
TEST_F(ThroughX, AfterABoxOverTheKeySheetTheNextKeysReachTheSheet)
{
    test::writeFile(dir / "note.txt", "a note");
    test::TempDir home;
    ProgramUnderX program(home.path(), {QString::fromStdString((dir / "note.txt").native())});
    const QString main = program.mainWindowOfWidth(480);
    ASSERT_FALSE(main.isEmpty());
    settle();
    ProgramUnderX::focus(main);

    // Encrypt, Escape and OK, with no pause: the sheet opens in the window, stays, and asks for a key.
    ASSERT_TRUE(ProgramUnderX::type({QStringLiteral("Return"), QStringLiteral("Escape"), QStringLiteral("Return")}));
    const QString box = program.windowBesides({main});
    ASSERT_FALSE(box.isEmpty()) << "no box for the empty key; " << program.windowsAndFocus();
    ASSERT_EQ(program.windows().size(), 2) << "the sheet is a window of its own; " << program.windowsAndFocus();

    // Return closes the box, and the key goes on at once: the confirmation differs.
    ASSERT_TRUE(ProgramUnderX::type({QStringLiteral("Return"), QStringLiteral("k"), QStringLiteral("1"), QStringLiteral("Tab"),
                                     QStringLiteral("k"), QStringLiteral("2"), QStringLiteral("Return")}));
    const QString mismatch = program.windowBesides({main, box});
    ASSERT_FALSE(mismatch.isEmpty()) << "the keys after the box went nowhere; " << program.windowsAndFocus();

    // Return closes that box; Escape in the sheet does nothing, and the confirmation field, which
    // still has the focus, is mended.
    ASSERT_TRUE(ProgramUnderX::type({QStringLiteral("Return"), QStringLiteral("Escape"), QStringLiteral("BackSpace"),
                                     QStringLiteral("1"), QStringLiteral("Return")}));
    const fs::path encrypted = home / "Desktop" / "EncryptedFile.cdx";
    ASSERT_TRUE(waitFor([&] { return fs::exists(encrypted); }, 60000)) << "no file was made";
    LVTagger header;
    ASSERT_TRUE(header.CheckTag(FolderItem(encrypted)));
    EXPECT_TRUE(KeyCheck::keyMatches("k1", header.q)) << "the file took another key";
    // The program's key log tells what the key field got, as a failure names it.
    EXPECT_EQ(program.keyFieldText().toStdString(), "k1");
}

// A message box over the main window, or over the sheet that closes with it ("Incorrect Key."):
// the shortcut typed on from the Return that closes it reaches the main window.
TEST_F(ThroughX, AfterABoxOverTheMainWindowItsShortcutsWorkAtOnce)
{
    test::writeFile(dir / "note.txt", "a note");
    drop(window().cBack, {dir / "note.txt"});
    window().bEncrypt->click();
    ASSERT_TRUE(waitFor([] { return swKey::current() != nullptr; }));
    swKey::current()->edKey->setText(QStringLiteral("right"));
    swKey::current()->bOk->click();
    ASSERT_TRUE(waitFor([&] { return window().bCancel->text() == "OK"; }, 60000));
    const fs::path encrypted = destination / "EncryptedFile.cdx";
    writeHeaderOnlyFile(dir / "later.cdx", 2);

    for (const bool wrongKey : {false, true}) {
        SCOPED_TRACE(wrongKey ? "Incorrect Key." : "a later version");
        test::TempDir home;
        const fs::path document = wrongKey ? encrypted : dir / "later.cdx";
        ProgramUnderX program(home.path(), {QString::fromStdString(document.native())});
        if (wrongKey) {
            // Yes, a wrong key and OK.
            const QString main = program.mainWindowOfWidth(300);
            ASSERT_FALSE(main.isEmpty());
            settle();
            ProgramUnderX::focus(main);
            ASSERT_TRUE(ProgramUnderX::type({QStringLiteral("Return"), QStringLiteral("x"), QStringLiteral("Return")}));
        }
        // Once the box holds the focus (the program gives it), Return closes it and Ctrl+O asks
        // for an item.
        const QString box = program.modalWindowWithTheFocus();
        ASSERT_FALSE(box.isEmpty()) << "no box with the focus; " << program.windowsAndFocus();
        const QStringList before = program.windows();
        ASSERT_TRUE(ProgramUnderX::type({QStringLiteral("Return"), QStringLiteral("ctrl+o")}));
        const QString chooser = program.windowBesides(before);
        EXPECT_FALSE(chooser.isEmpty()) << "Ctrl+O went nowhere after the box " << box.toStdString() << " closed; "
                                        << program.windowsAndFocus();
    }
}

// The chooser of Add Item, closed by Escape: the shortcut typed on at once reaches the main window.
TEST_F(ThroughX, AfterTheChooserTheMainWindowsShortcutsWorkAtOnce)
{
    test::TempDir home;
    ProgramUnderX program(home.path(), {});
    const QString main = program.mainWindowOfWidth(340);
    ASSERT_FALSE(main.isEmpty());
    settle();
    ProgramUnderX::focus(main);
    ASSERT_TRUE(ProgramUnderX::type({QStringLiteral("ctrl+o")}));
    const QString chooser = program.windowBesides({main});
    ASSERT_FALSE(chooser.isEmpty()) << "no chooser";
    ASSERT_TRUE(waitFor([&] { return focusedWindow() == chooser; }, 20000)) << focusedWindow().toStdString();

    // Escape closes it and Ctrl+, opens the preferences.
    ASSERT_TRUE(ProgramUnderX::type({QStringLiteral("Escape"), QStringLiteral("ctrl+comma")}));
    const QString preferences = program.windowBesides({main, chooser});
    EXPECT_FALSE(preferences.isEmpty()) << "Ctrl+, went nowhere; the focus is on " << focusedWindow().toStdString() << " (main " << main.toStdString() << ", chooser " << chooser.toStdString() << ")";
}

// A real message box over a dialog (Check Now in the preferences): the dialog's shortcut typed on
// from the Return that closes the box reaches the dialog.
TEST_F(ThroughX, AfterABoxOverADialogItsShortcutsWorkAtOnce)
{
    QtUserDialogs boxes;
    UserDialogs::setShared(&boxes);
    const auto scripted = qScopeGuard([] { UserDialogs::setShared(&dialogs()); });
    dialogs::showPreferences();
    settle();
    const QPointer<wPrefs> preferences = wPrefs::current();
    ASSERT_NE(preferences, nullptr);
    preferences->tbPrefs1->tiUpdates->trigger();
    settle();
    focusWindow(preferences->winId());

    // The box runs its own event loop: the keys go once it has the focus.
    QProcess typist;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (typist.state() != QProcess::NotRunning || !box || !box->isActiveWindow()) return;
        watch.stop();
        typist.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("10"),
                                                 QStringLiteral("Return"), QStringLiteral("ctrl+w")});
    });
    watch.start(10);
    QTimer::singleShot(0, preferences->bCheckNow, &QPushButton::click);
    EXPECT_TRUE(waitFor([&] { return preferences.isNull() || !preferences->isVisible(); }, 20000))
        << "Ctrl+W went nowhere; " << windowsAndFocus();
    EXPECT_TRUE(waitFor([&] { return typist.state() == QProcess::NotRunning; }, 15000));
}

// ---- The program's own windows: the focus back as they close, the strength meter beside -------

// Preferences, the cipher window or About closed by its key, and the shortcut typed on at once
// (Ctrl+,) reaches the main window: Preferences opens. Without a window manager nobody but the
// program hands the focus back, and with the pointer away from every window a key that finds no
// window with the focus goes nowhere.
TEST_F(ThroughX, AWindowClosedByItsKeyHandsTheFocusBackForTheNextShortcut)
{
    struct Row {
        const char* window;
        std::function<void()> open;
        const char* closingKey;
    };
    const Row rows[] = {
        {"Preferences", [this] { key(QStringLiteral("ctrl+comma")); }, "ctrl+w"},
        {"the cipher window", [] { dialogs::showChangeEncryption(); }, "ctrl+w"},
        {"the cipher window", [] { dialogs::showChangeEncryption(); }, "Return"},
        {"About", [] { dialogs::showAbout(); }, "ctrl+w"},
    };
    const QString main = QString::number(window().winId());
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.window) + " closed by " + row.closingKey);
        focusWindow(window().winId());
        ASSERT_TRUE(settledOn(main)) << windowsAndFocus();
        row.open();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() && QApplication::activeWindow() != &window(); }, 10000))
            << row.window << " did not come; " << windowsAndFocus();
        const QPointer<QWidget> shown = QApplication::activeWindow();
        ASSERT_TRUE(settledOn(QString::number(shown->winId()))) << windowsAndFocus();
        parkPointer();

        typeAtOnce({QString::fromLatin1(row.closingKey), QStringLiteral("ctrl+comma")});
        EXPECT_TRUE(waitFor([&] { return shown.isNull() || !shown->isVisible(); }, 10000)) << "it stayed; " << windowsAndFocus();
        const auto preferencesShown = [&] { return wPrefs::current() && wPrefs::current() != shown && wPrefs::current()->isVisible(); };
        ASSERT_TRUE(waitFor(preferencesShown, 10000)) << "Ctrl+, went nowhere; " << windowsAndFocus();
        // And Preferences, closed by its key in turn, leaves the focus with the main window.
        ASSERT_TRUE(settledOn(QString::number(wPrefs::current()->winId()))) << windowsAndFocus();
        typeAtOnce({QStringLiteral("ctrl+w")});
        EXPECT_TRUE(settledOn(main)) << windowsAndFocus();
        EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == &window(); }, 10000)) << windowsAndFocus();
    }
}

// The cipher window and About, of a fixed size, tell the window manager so: their least and most
// sizes are their size, and a window manager (if one runs) offers no maximising; the cipher
// window's title bar holds its whole title.
TEST_F(ThroughX, WindowsOfAFixedSizeOfferNoMaximisingAndShowTheirWholeTitle)
{
    const auto property = [](const QString& id, const char* name) {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QString::fromLatin1(name)});
        return xprop.waitForFinished(15000) ? QString::fromUtf8(xprop.readAllStandardOutput()).simplified() : QStringLiteral("xprop failed");
    };
    struct Row {
        const char* window;
        std::function<void()> open;
    };
    const Row rows[] = {{"the cipher window", [] { dialogs::showChangeEncryption(); }}, {"About", [] { dialogs::showAbout(); }}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.window);
        focusWindow(window().winId());
        row.open();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() && QApplication::activeWindow() != &window(); }, 10000))
            << row.window << " did not come; " << windowsAndFocus();
        const QPointer<QWidget> shown = QApplication::activeWindow();
        const QString id = QString::number(shown->winId());
        const QString size = QStringLiteral("%1 by %2").arg(shown->width()).arg(shown->height());
        const QString hints = property(id, "WM_NORMAL_HINTS");
        EXPECT_TRUE(hints.contains(QStringLiteral("program specified minimum size: ") + size) &&
                    hints.contains(QStringLiteral("program specified maximum size: ") + size))
            << hints.toStdString();
        if (windowManagerRuns()) {
            const QString allowed = property(id, "_NET_WM_ALLOWED_ACTIONS");
            EXPECT_TRUE(allowed.contains(QLatin1String("_NET_WM_ACTION_CLOSE")) && !allowed.contains(QLatin1String("MAXIMIZE")))
                << allowed.toStdString() << "; seen in " << screenshotOf(id).toStdString();
        }
        if (shown->windowTitle() == QLatin1String("Encryption Type")) {
            EXPECT_GE(Resize::contentSize(shown).width(), Resize::titleBarWidth(shown)) << "the title is cut";
        }
        shown->close();
        ASSERT_TRUE(waitFor([&] { return shown.isNull(); }, 10000));
    }
}

// The first Tab in Preferences reaches its first control, which shows the focus; the scrolling
// page around the controls takes none.
TEST_F(ThroughX, TheFirstTabInPreferencesReachesItsFirstControl)
{
    focusWindow(window().winId());
    key(QStringLiteral("ctrl+comma"));
    ASSERT_TRUE(waitFor([] { return wPrefs::current() && wPrefs::current()->isActiveWindow(); }, 10000)) << windowsAndFocus();
    wPrefs* preferences = wPrefs::current();
    ASSERT_TRUE(settledOn(QString::number(preferences->winId()))) << windowsAndFocus();
    ASSERT_EQ(QApplication::focusWidget(), preferences) << "a control had the focus as the window opened";
    key(QStringLiteral("Tab"));
    QWidget* focused = QApplication::focusWidget();
    const std::set<QWidget*> firstControls = {preferences->rbAES, preferences->rbSerpent, preferences->rbBlowfish};
    EXPECT_TRUE(firstControls.count(focused))
        << "the first Tab reached " << (focused ? focused->objectName().toStdString() : std::string("nothing"));
    preferences->close();
}

// A box over the main window closed by Return while the window then changes its view (as after
// "Incorrect Key."), with a shortcut typed together with that Return while the program was busy:
// the X server sends the shortcut to the closing box, and it works once the window is back.
TEST_F(ThroughX, AShortcutTypedWithTheReturnThatClosesABoxWorksAfterTheViewChangeThatFollows)
{
    // Real boxes; the chooser only counted.
    class Boxes : public QtUserDialogs {
    public:
        int choosers = 0;
        std::optional<FolderItem> chooseFileOrFolder(const std::string&, QWidget*) override
        {
            ++choosers;
            return std::nullopt;
        }
    } boxes;
    UserDialogs::setShared(&boxes);
    const auto scripted = qScopeGuard([] { UserDialogs::setShared(&dialogs()); });
    drop(window().cBack, threeFiles());
    ASSERT_EQ(window().view(), View::ItemList);
    focusWindow(window().winId());
    parkPointer();

    // Once the box holds the X focus, Return and Ctrl+O are typed while the program waits for the
    // typist: both reach the X server's queue for the box.
    QProcess typist;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || !box->isActiveWindow() || focusedWindow() != QString::number(box->winId())) return;
        watch.stop();
        typist.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("10"),
                                                 QStringLiteral("Return"), QStringLiteral("ctrl+o")});
        typist.waitForFinished(15000);
    });
    watch.start(10);
    QTimer::singleShot(0, &window(), [&] {
        UserDialogs::shared().message("A box over the window.", &window());
        window().ResetWindow();
    });
    EXPECT_TRUE(waitFor([&] { return boxes.choosers == 1; }, 20000)) << "Ctrl+O went nowhere; " << windowsAndFocus();
    EXPECT_EQ(window().view(), View::DropZone);
}

// At either edge of the screen the strength meter opens beside the main window as the sheet opens,
// clear of the main window and of the key field, frames as the window manager (if any) draws
// them.
TEST_F(ThroughX, TheStrengthMeterOpensClearOfTheMainWindowAtEitherEdge)
{
    prefs().ShowPasswordStrength = true;
    test::writeFile(dir / "note.txt", "a note");
    const QRect area = window().screen()->availableGeometry();
    for (const bool rightEdge : {true, false}) {
        SCOPED_TRACE(rightEdge ? "at the right edge" : "at the left edge");
        drop(window().cBack, {dir / "note.txt"});
        ASSERT_EQ(window().view(), View::ItemList);
        const int x = rightEdge ? area.right() + 1 - window().frameGeometry().width() : area.left();
        window().move(x, area.top() + 200);
        ASSERT_TRUE(waitFor([&] { return window().frameGeometry().left() == x; })) << windowsAndFocus();
        focusWindow(window().winId());
        key(QStringLiteral("Return"));
        ASSERT_TRUE(waitFor([] { return swKey::current() && swKey::current()->edKey->isVisible() && wPswdStrength::current(); }, 10000))
            << windowsAndFocus();
        const QLineEdit* keyField = swKey::current()->edKey;
        const QPointer<wPswdStrength> meter = wPswdStrength::current();
        const auto clear = [&] {
            const QRect frame = meter->frameGeometry();
            return meter->isVisible() && area.contains(frame) && !frame.intersects(window().frameGeometry()) &&
                   !frame.intersects(QRect(keyField->mapToGlobal(QPoint(0, 0)), keyField->size()));
        };
        EXPECT_TRUE(waitFor(clear, 10000)) << "the meter is not clear of the main window on the work area; " << windowsAndFocus();
        swKey::current()->bCancel_Action();
        settle();
        window().ResetWindow();
        settle();
    }
}

// --- The key sheet, drawn inside the main window ---------------------------------------------------

// The sheet opened by Return on Encrypt is a panel of the main window, right below its menu bar and
// over the job view, and no window of its own; Tab walks its own controls only.
TEST_F(ThroughX, TheKeySheetIsAPanelOfTheMainWindowBelowItsMenuBar)
{
    test::writeFile(dir / "note.txt", "a note");
    const QString main = QString::number(window().winId());
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "key confirmation on" : "key confirmation off");
        prefs().ConfirmKey = confirm;
        drop(window().cBack, {dir / "note.txt"});
        focusWindow(window().winId());
        key(QStringLiteral("Return"));
        ASSERT_TRUE(waitFor([] { return swKey::current() && swKey::current()->isVisible(); }))
            << windowsAndFocus();
        settle();
        swKey* sheet = swKey::current();
        EXPECT_EQ(windowsOf(QCoreApplication::applicationPid()).join(QLatin1Char(' ')).toStdString(), main.toStdString())
            << "the sheet is a window of its own; " << windowsAndFocus();
        EXPECT_EQ(sheet->size(), confirm ? QSize(328, 119) : QSize(300, 82));
        EXPECT_EQ(sheet->internalWinId(), WId(0)) << "the sheet has an X window of its own";
        // On the screen: inside the window's content, hung from its top, right below the menu bar.
        const QRect content(window().centralWidget()->mapToGlobal(QPoint(0, 0)), window().centralWidget()->size());
        const QRect shownSheet(sheet->mapToGlobal(QPoint(0, 0)), sheet->size());
        EXPECT_EQ(content.size(), QSize(340, 120));
        EXPECT_TRUE(content.contains(shownSheet) && window().geometry().contains(shownSheet))
            << "sheet at " << shownSheet.x() << "," << shownSheet.y() << ", content at " << content.x() << "," << content.y();
        EXPECT_EQ(shownSheet.top(), content.top());
        EXPECT_EQ(shownSheet.top(), window().menuBar()->mapToGlobal(QPoint(0, window().menuBar()->height())).y());
        // The key goes in, and Tab walks the sheet's controls as a person reads them, round and
        // round, never leaving the sheet.
        typeAtOnce(keysOf(QStringLiteral("k1")));
        EXPECT_EQ(sheet->edKey->text(), "k1");
        const std::vector<std::string> order = confirm ? std::vector<std::string>{"edConfirm", "cbHide", "bCancel", "bOk", "edKey", "edConfirm"}
                                                       : std::vector<std::string>{"cbHide", "bCancel", "bOk", "edKey", "cbHide", "bCancel"};
        std::vector<std::string> reached;
        for (std::size_t i = 0; i < order.size(); ++i) {
            key(QStringLiteral("Tab"));
            QWidget* focused = QApplication::focusWidget();
            reached.push_back(focused && sheet->isAncestorOf(focused) ? focused->objectName().toStdString()
                                                                      : "outside the sheet: " + (focused ? focused->objectName().toStdString() : std::string("nothing")));
        }
        EXPECT_EQ(reached, order);
        sheet->bCancel_Action();
        settle();
        window().ResetWindow();
        settle();
    }
}

// Add Item's chooser closed by Return, and Encrypt, the key and OK typed on at once: every key
// reaches the sheet, and the file is written with that key.
TEST_F(ThroughX, KeysTypedOnFromTheChooserReachTheSheetAndTheFileIsWritten)
{
    const fs::path note = dir / "note.txt";
    test::writeFile(note, "a note");
    const QString secret = QStringLiteral("Quick fox7");
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "key confirmation on" : "key confirmation off");
        test::TempDir home;
        ASSERT_TRUE(writeSettings(home.path(), confirm));
        ProgramUnderX program(home.path(), {});
        const QString main = program.mainWindowOfWidth(340);
        ASSERT_FALSE(main.isEmpty());
        settle();
        ProgramUnderX::focus(main);
        ASSERT_TRUE(settledOn(main)) << program.windowsAndFocus();
        ASSERT_TRUE(ProgramUnderX::type({QStringLiteral("ctrl+o")}));
        const QString chooser = program.windowBesides({main});
        ASSERT_FALSE(chooser.isEmpty()) << "no chooser; " << program.windowsAndFocus();
        ASSERT_TRUE(waitFor([&] { return focusedWindow() == chooser; }, 20000)) << program.windowsAndFocus();

        QStringList keys = keysOf(QString::fromStdString(note.native())) + QStringList{QStringLiteral("Return"), QStringLiteral("Return")} +
                           keysOf(secret);
        if (confirm) keys += QStringList{QStringLiteral("Tab")} + keysOf(secret);
        ASSERT_TRUE(ProgramUnderX::type(keys + QStringList{QStringLiteral("Return")}));
        const fs::path encrypted = home / "Desktop" / "EncryptedFile.cdx";
        const std::string stalled = program.waitWhileItProgresses([&] { return fs::exists(encrypted); }, main,
                                                                  SealStallMilliseconds, SealLimitMilliseconds);
        ASSERT_TRUE(stalled.empty()) << "no file was written: " << stalled << program.windowsAndFocus();
        LVTagger header;
        ASSERT_TRUE(header.CheckTag(FolderItem(encrypted)));
        EXPECT_TRUE(KeyCheck::keyMatches(secret.toStdString(), header.q)) << "the file took another key";
    }
}

// A shortcut the key sheet does not take (Preferences, Add Item) typed after the key, and at once
// the keys meant for the window or chooser it would have opened: the shortcut is refused with a
// beep, and every key typed on with it; none reaches the key field (a Tab there selects the key, a
// Space replaces it; a path would lengthen it). A Return typed after a pause seals the file with
// the key typed, and only the note.
TEST_F(ThroughX, AShortcutTheKeySheetDoesNotTakeIsRefusedWithTheKeysTypedOn)
{
    const fs::path note = dir / "note.txt";
    test::writeFile(note, "a note");
    const fs::path forgotten = dir / "forgotten.txt";
    test::writeFile(forgotten, "a forgotten file");
    const QString secret = QStringLiteral("Quick fox7");
    const QString Return = QStringLiteral("Return");
    struct Chain {
        const char* what;
        QStringList keys;
    };
    const Chain chains[] = {
        {"Preferences, Tab x4, Space, Ctrl+W, Return",
         {QStringLiteral("ctrl+comma"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
          QStringLiteral("space"), QStringLiteral("ctrl+w"), Return}},
        {"Add Item, a path, Return, Return",
         QStringList{QStringLiteral("ctrl+o")} + keysOf(QString::fromStdString(forgotten.native())) + QStringList{Return, Return}},
    };
    static const QRegularExpression lastRefused(QStringLiteral("refused release Return "));
    // What the key log says the key field got (a selection replaced is not told apart).
    const auto keyLogOf = [](const ProgramUnderX& program) {
        return "the key log gave the key field \"" + program.keyFieldText().toStdString() + "\"";
    };
    for (const Chain& chain : chains) {
        SCOPED_TRACE(chain.what);
        test::TempDir home;
        ASSERT_TRUE(writeSettings(home.path(), false));
        ProgramUnderX program(home.path(), {QString::fromStdString(note.native())});
        const QString main = program.mainWindowOfWidth(480);
        ASSERT_FALSE(main.isEmpty());
        settle();
        ProgramUnderX::focus(main);
        ASSERT_TRUE(settledOn(main)) << program.windowsAndFocus();
        ASSERT_TRUE(ProgramUnderX::type(QStringList{Return} + keysOf(secret) + chain.keys));

        // Every key typed has had its turn once the last Return is refused (or a file was sealed).
        const fs::path sealed = home / "Desktop" / "EncryptedFile.cdx";
        ASSERT_TRUE(waitFor([&] { return fs::exists(sealed) || program.standardError().contains(lastRefused); }, 60000))
            << "the keys typed after the shortcut were neither refused nor did they seal a file; " << program.windowsAndFocus();
        if (fs::exists(sealed)) {
            LVTagger header;
            ASSERT_TRUE(header.CheckTag(FolderItem(sealed)));
            ADD_FAILURE() << "the keys typed after the shortcut reached the sheet and sealed the file; it took "
                          << (KeyCheck::keyMatches(secret.toStdString(), header.q) ? std::string("the key typed") : "another key (" + keyLogOf(program) + ")")
                          << "; " << program.windowsAndFocus();
            continue;
        }
        EXPECT_TRUE(program.standardError().contains(QRegularExpression(QStringLiteral("refused press Ctrl\\+[,O] "))))
            << "the shortcut itself was not refused; " << program.windowsAndFocus();
        ASSERT_EQ(program.windows().size(), 1) << "a window opened; " << program.windowsAndFocus();

        // After a pause a person makes as the beep sounds, Return seals the file.
        ASSERT_TRUE(xdotool({QStringLiteral("sleep"), QStringLiteral("1.5"), QStringLiteral("key"), Return}));
        const std::string stalled = program.waitWhileItProgresses([&] { return fs::exists(sealed); }, main,
                                                                  SealStallMilliseconds, SealLimitMilliseconds);
        ASSERT_TRUE(stalled.empty()) << "no file was sealed: " << stalled << program.windowsAndFocus();
        LVTagger header;
        ASSERT_TRUE(header.CheckTag(FolderItem(sealed)));
        EXPECT_TRUE(KeyCheck::keyMatches(secret.toStdString(), header.q))
            << "the file took another key (" << keyLogOf(program) << ")";
        EXPECT_EQ(program.keyFieldText(), secret);
    }
}

// A wrong key, OK, and Return and Ctrl+O typed on while the key is checked: Return dismisses
// "Incorrect Key." and Ctrl+O opens Add Item's chooser over the window, back on its drop zone.
TEST_F(ThroughX, KeysTypedWhileTheKeyIsCheckedGoToTheBoxThenToTheWindow)
{
    const fs::path encrypted = encryptedNote(QStringLiteral("right"));
    ASSERT_TRUE(fs::exists(encrypted));
    test::TempDir home;
    ProgramUnderX program(home.path(), {QString::fromStdString(encrypted.native())});
    const QString main = program.mainWindowOfWidth(300);  // the decrypt question
    ASSERT_FALSE(main.isEmpty());
    settle();
    ProgramUnderX::focus(main);
    ASSERT_TRUE(settledOn(main)) << program.windowsAndFocus();
    // Yes, the wrong key and OK, then Return and Ctrl+O while the key is checked.
    ASSERT_TRUE(ProgramUnderX::type(QStringList{QStringLiteral("Return")} + keysOf(QStringLiteral("wrong key")) +
                                    QStringList{QStringLiteral("Return"), QStringLiteral("Return"), QStringLiteral("ctrl+o")}));
    QString chooser;
    const bool opened = waitFor([&] {
        const QStringList shown = program.windows();
        chooser.clear();
        for (const QString& w : shown)
            if (xdotool({QStringLiteral("getwindowname"), w}).value_or(QString()).contains(QString::fromLatin1(wMain::AddItemPrompt)))
                chooser = w;
        return !chooser.isEmpty() && shown.size() == 2;
    }, 30000);
    EXPECT_TRUE(opened) << "the box stayed or no chooser came; " << program.windowsAndFocus();
}

// After "Incorrect Key." the window, active again, shows its drop zone's active picture.
TEST_F(ThroughX, AfterIncorrectKeyTheActiveWindowShowsTheActiveDropZone)
{
    const fs::path encrypted = encryptedNote(QStringLiteral("right"));
    ASSERT_TRUE(fs::exists(encrypted));
    QtUserDialogs boxes;
    UserDialogs::setShared(&boxes);
    const auto scripted = qScopeGuard([] { UserDialogs::setShared(&dialogs()); });
    Lockvane::App()->queueDocuments({FolderItem(encrypted)});
    ASSERT_TRUE(waitFor([&] { return window().view() == View::DecryptQuestion; }));
    settle();
    focusWindow(window().winId());
    // Yes, a wrong key and OK; Return once the box holds the focus (it runs its own event loop).
    QProcess typist;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (typist.state() != QProcess::NotRunning || !box || !box->isActiveWindow() ||
            focusedWindow() != QString::number(box->winId()))
            return;
        watch.stop();
        typist.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    });
    watch.start(10);
    typeAtOnce({QStringLiteral("Return"), QStringLiteral("x"), QStringLiteral("Return")});
    ASSERT_TRUE(waitFor([&] {
        return window().view() == View::DropZone && !QApplication::activeModalWidget() && window().isActiveWindow() &&
               !Resize::animating();
    }, 30000)) << windowsAndFocus();
    EXPECT_TRUE(waitFor([&] { return window().cBack->picture() == Artwork::DropZone::Active; }, 2000))
        << "the drop zone shows its inactive picture; Active " << window().Active << ", "
        << windowsAndFocus();
    EXPECT_TRUE(waitFor([&] { return typist.state() == QProcess::NotRunning; }, 15000));
}

} // namespace
} // namespace lv
