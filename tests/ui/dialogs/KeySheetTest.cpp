/*
 * Tests the key sheet, `swKey`, a panel shown inside the main window before a job starts. The
 * tests cover its layouts, its checks on the key and the output name, and the Hide box that
 * reveals the typed fields. They also show that while the sheet is up, the window passes keys,
 * drops, close and menu commands only to the sheet. Cancel clears the key, leaves the list as it
 * was and gives the focus back. Keys typed while a key is being checked are replayed afterwards,
 * or given up if the window lost activation. Each case follows the same order: queue an item, move
 * the window to its list, open the sheet, act, then cancel or wait for the job and call
 * `ResetWindow` so that the next case starts clean.
 */
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>

#include <qpa/qwindowsysteminterface.h>

#include "app/KeyQueue.h"
#include "app/MainMenu.h"
#include "engine/OutputName.h"
#include "qtsupport/WindowSystemKeys.h"
#include "ui/UiFixture.h"
#include "ui/dialogs/swKey.h"
#include "ui/main/LVDisplay.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using test::UiFixture;

// Runs `then` when `widget` is hidden.
class OnHide : public QObject {
public:
    // Filters the widget's events for as long as this object lives; QObject's destructor removes
    // the filter, so a watcher on the stack stops when the test returns.
    OnHide(QWidget* widget, std::function<void()> then) : m_then(std::move(then)) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Event filters run before the target handles the event, so the callback sees the widget
        // just as it is being hidden.
        if (event->type() == QEvent::Hide) m_then();
        // Returning false lets the Hide event reach the widget unchanged.
        return false;
    }

private:
    std::function<void()> m_then;
};

// Keys typed into the window, as the window system delivers them.
void typeInto(QWindow* window, const QString& text)
{
    // Each character becomes one key click sent to the window rather than to a field, so the
    // window's own routing decides where it lands.
    for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
}

class KeySheetTest : public UiFixture {
protected:
    // Opens the sheet on the encrypt road with one queued file.
    swKey& openForEncryption()
    {
        // A real file is written and queued so that the list has one item before the window moves
        // on to it.
        test::writeFile(dir / "item.txt", "data");
        globals().Items.push_back(FolderItem(dir / "item.txt"));
        window().Transition();
        settle();
        // `settle()` runs between steps so that queued events from `Transition` land before
        // Encrypt is clicked.
        window().bEncrypt->click();
        settle();
        // This dereferences the sheet without a check; callers rely on Encrypt having opened it.
        return *swKey::current();
    }
    // Opens the encrypted `file`, types a wrong key and Return, and Ctrl+O while the key is checked.
    void typeAWrongKeyAndOnWhileItIsChecked(const fs::path& file)
    {
        // The document is queued as if the system had opened it, and the test waits for the
        // decrypt question before pressing Yes.
        Lockvane::App()->queueDocuments({FolderItem(file)});
        ASSERT_TRUE(waitFor([&] { return window().view() == MainWindow::View::DecryptQuestion; }));
        window().bYes->click();
        settle();
        ASSERT_NE(swKey::current(), nullptr);
        // Keys go to the native window, so they are routed the way a user's typing would be.
        QWindow* typed = window().windowHandle();
        test::typeText(typed, QStringLiteral("wrong"));
        test::typeKey(typed, Qt::Key_Return);
        // After Return the sheet must still be open and busy checking the key; the Ctrl+O after it
        // arrives during that check.
        ASSERT_TRUE(swKey::current() && swKey::current()->busy());
        test::typeKey(typed, Qt::Key_O, Qt::ControlModifier);
    }
};

TEST_F(KeySheetTest, Layouts)
{
    struct Case {
        bool confirm;
        bool encrypting;
        QSize size;
        bool confirmShown;
        QPoint keyField, ok;
    };
    // The confirmation field is shown only when ConfirmKey is on and the job encrypts, giving a
    // 328 × 119 sheet. With the confirmation hidden, including when decrypting with ConfirmKey on,
    // the sheet is 300 × 82 and its controls shift left.
    const Case cases[] = {
        {true, true, {328, 119}, true, {88, 13}, {228, 84}},
        {false, true, {300, 82}, false, {60, 13}, {200, 47}},
        {true, false, {300, 82}, false, {60, 13}, {200, 47}},
    };
    for (const Case& c : cases) {
        prefs().ConfirmKey = c.confirm;
        globals().DoingEncrypt = c.encrypting;
        window().Transition2();
        settle();
        swKey* sheet = swKey::current();
        ASSERT_NE(sheet, nullptr);
        // A panel of the window's content, hung from its top, in the middle of the job view.
        EXPECT_FALSE(sheet->isWindow());
        EXPECT_EQ(sheet->parentWidget(), window().centralWidget());
        // The sheet is centred in a 340-wide area: (340 − 328) / 2 = 6 and (340 − 300) / 2 = 20,
        // with its top at y 0.
        EXPECT_EQ(sheet->geometry(), QRect(QPoint((340 - c.size.width()) / 2, 0), c.size));
        EXPECT_EQ(QApplication::focusWidget(), sheet->edKey);
        EXPECT_EQ(sheet->edConfirm->isVisible(), c.confirmShown);
        EXPECT_EQ(sheet->stConfirm->isVisible(), c.confirmShown);
        EXPECT_EQ(sheet->edKey->pos(), c.keyField);
        EXPECT_EQ(sheet->bOk->pos(), c.ok);
        EXPECT_TRUE(sheet->cbHide->isChecked());
        EXPECT_EQ(sheet->edKey->echoMode(), QLineEdit::Password);
        // WindowStatus is 3 while the sheet is up; after a cancel it returns to 2, as a later test
        // checks.
        EXPECT_EQ(window().WindowStatus(), 3);
        // The case cancels and resets so the next one opens the sheet from the start with its own
        // preferences.
        sheet->bCancel_Action();
        settle();
        window().ResetWindow();
        settle();
    }
}

TEST_F(KeySheetTest, ChecksBeforeAnythingStarts)
{
    struct Case {
        const char* name;
        const char* key;
        const char* confirmation;
        bool confirmOn;
        const char* message;  // "" when the job starts
    };
    // The cases are an empty key, a confirmation differing only in case, a missing confirmation,
    // and a mismatch that does not matter because ConfirmKey is off.
    const Case cases[] = {
        {"empty key", "", "", true, swKey::EmptyKeyText},
        {"confirmation differs", "secret", "Secret", true, swKey::MismatchText},
        {"confirmation missing", "secret", "", true, swKey::MismatchText},
        {"confirmation off", "s", "other", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scripted user is cleared so that message 0 belongs to this case.
        dialogs().reset();
        prefs().ConfirmKey = c.confirmOn;
        swKey& sheet = openForEncryption();
        sheet.edKey->setText(c.key);
        sheet.edConfirm->setText(c.confirmation);
        sheet.bOk->click();
        // An empty message means the job is expected to start and the sheet to close.
        if (*c.message) {
            ASSERT_EQ(dialogs().messages.size(), 1u);
            EXPECT_EQ(dialogs().messages[0], c.message);
            EXPECT_EQ(dialogs().icons[0], UserDialogs::Icon::Caution) << "a warning, not a note";
            EXPECT_EQ(swKey::current(), &sheet);  // still open, fields as typed
            EXPECT_EQ(sheet.edKey->text(), c.key);
            sheet.bCancel_Action();
        } else {
            EXPECT_TRUE(waitFor([] { return swKey::current() == nullptr; }));
            // The Cancel button reading "OK" marks a finished job; this waits up to 60000 ms for
            // it.
            EXPECT_TRUE(waitFor([&] { return window().bCancel->text() == "OK"; }, 60000));
        }
        settle();
        // A job still running is waited for before the reset, so it cannot overlap the next case.
        if (globals().enc->isBusy()) globals().enc->waitForJob();
        window().ResetWindow();
        settle();
    }
}

TEST_F(KeySheetTest, HideShowsBothFieldsInClear)
{
    swKey& sheet = openForEncryption();
    // Unchecking shows both fields in clear; checking again hides the confirmation as well as the
    // key.
    sheet.cbHide->setChecked(false);
    EXPECT_EQ(sheet.edKey->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(sheet.edConfirm->echoMode(), QLineEdit::Normal);
    sheet.cbHide->setChecked(true);
    EXPECT_EQ(sheet.edConfirm->echoMode(), QLineEdit::Password);
    sheet.bCancel_Action();
}

TEST_F(KeySheetTest, WhileItShowsTheWindowAnswersOnlyTheSheet)
{
    prefs().ConfirmKey = true;
    swKey& sheet = openForEncryption();
    QWindow* typed = window().windowHandle();
    // A close event sent to the native window, together with a file drop, must both leave the
    // sheet, the status and the window as they were.
    QCloseEvent close;
    QCoreApplication::sendEvent(typed, &close);  // the title bar's close button
    drop(window().centralWidget(), {dir / "item.txt"});
    settle();
    EXPECT_EQ(swKey::current(), &sheet);
    EXPECT_EQ(window().WindowStatus(), 3);
    EXPECT_TRUE(window().isVisible());

    // The menu answers the sheet's five commands, no other: Ctrl+O asks for nothing.
    MainMenu::shared().refresh();
    for (const char* command : {"FileAddItem", "FileCloseWindow", "FilePreferences", "HelpReportBug"})
        EXPECT_EQ(MainMenu::shared().targetFor(command), nullptr) << command;
    for (const char* command : {"HelpVisitWebsite", "WindowMinimize", "FileAboutLockvane", "WindowBringAlltoFront", "HelpUserGuide"})
        EXPECT_NE(MainMenu::shared().targetFor(command), nullptr) << command;
    // Without the sheet, Ctrl+O would prompt for an item; here no prompt may appear.
    QTest::keyClick(typed, Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(dialogs().prompts.empty());

    // The keys typed into the window are the sheet's: Tab moves on to the confirmation, Escape
    // does nothing, Return is OK.
    ASSERT_TRUE(sheet.confirming());
    // "Ab1" typed into the window lands in the focused key field; Tab then moves to the
    // confirmation.
    typeInto(typed, "Ab1");
    QTest::keyClick(typed, Qt::Key_Tab);
    typeInto(typed, "Ab1");
    QTest::keyClick(typed, Qt::Key_Escape);
    EXPECT_EQ(sheet.edKey->text(), "Ab1");
    EXPECT_EQ(sheet.edConfirm->text(), "Ab1");
    EXPECT_EQ(swKey::current(), &sheet);
    // Return with a matching key and confirmation starts the job, closes the sheet and shows no
    // message.
    QTest::keyClick(typed, Qt::Key_Return);
    EXPECT_TRUE(waitFor([] { return swKey::current() == nullptr; }));
    EXPECT_TRUE(dialogs().messages.empty());
    globals().enc->waitForJob();
    settle();
    // With the defaults the output is EncryptedFile.cdx in the destination folder.
    EXPECT_TRUE(fs::exists(destination / "EncryptedFile.cdx"));
}

TEST_F(KeySheetTest, CancelTakesTheKeyAlongAndGoesBackToTheList)
{
    swKey& sheet = openForEncryption();
    // Typing the key gives the field an undo history, which the Cancel check below relies on.
    QTest::keyClicks(sheet.edKey, "typed");
    // What the key field holds as the sheet goes from the screen.
    std::optional<std::pair<QString, bool>> left;
    // The text and undo state are captured at the moment of hiding, proving the key is cleared
    // before the sheet leaves the screen rather than later.
    OnHide watch(&sheet, [&] { left.emplace(sheet.edKey->text(), sheet.edKey->isUndoAvailable()); });
    sheet.bCancel->click();
    // The key is gone from the field and from its undo history.
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(left->first.isEmpty());
    EXPECT_FALSE(left->second);
    settle();
    EXPECT_EQ(swKey::current(), nullptr);
    // After Cancel the window is back at status 2 with its one item still queued and still in
    // encrypt mode.
    EXPECT_EQ(window().WindowStatus(), 2);
    EXPECT_EQ(window().lvdList->ItemCount, 1);
    EXPECT_TRUE(globals().DoingEncrypt);
}

// Return on either of the list's buttons opens the sheet; its Cancel puts the focus back there.
TEST_F(KeySheetTest, CancelGivesTheFocusBackToTheListsButton)
{
    test::writeFile(dir / "item.txt", "data");
    globals().Items.push_back(FolderItem(dir / "item.txt"));
    // The test repeats for both list buttons; Return on either one opens the sheet.
    for (QPushButton* button : {window().bEncrypt, window().bFirstCancel}) {
        SCOPED_TRACE(button->objectName().toStdString());
        window().Transition();
        settle();
        // The focus is given by Tab reason, as a keyboard user would reach the button.
        button->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), button);
        // Return is sent to the window, so it reaches the focused button through normal routing.
        QTest::keyClick(window().windowHandle(), Qt::Key_Return);
        ASSERT_TRUE(waitFor([] { return swKey::current() != nullptr; }));
        swKey::current()->bCancel->click();
        settle();
        ASSERT_EQ(window().view(), MainWindow::View::ItemList);
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused, button) << "the focus is on " << (focused ? focused->objectName().toStdString() : "nothing");
    }
}

// Keys typed while the key is checked are kept, in order, and reach the window once the sheet is
// gone: here Ctrl+O, after "Incorrect Key." has sent the window back to its drop zone.
TEST_F(KeySheetTest, KeysTypedWhileTheKeyIsCheckedReachTheWindowAfterwards)
{
    // A first job with the key "right" produces a real encrypted file for the wrong-key step to
    // open.
    prefs().ConfirmKey = false;
    swKey& sheet = openForEncryption();
    sheet.edKey->setText("right");
    sheet.bOk->click();
    ASSERT_TRUE(waitFor([&] { return window().bCancel->text() == "OK"; }, 60000));
    window().ResetWindow();
    settle();
    typeAWrongKeyAndOnWhileItIsChecked(destination / "EncryptedFile.cdx");
    // ASSERTs inside the helper return only from the helper, so the test checks for a fatal
    // failure itself before going on.
    if (HasFatalFailure()) return;
    // No prompt appears yet, because the Ctrl+O is held while the key is being checked.
    EXPECT_TRUE(dialogs().prompts.empty());
    EXPECT_TRUE(waitFor([] { return swKey::current() == nullptr; }));
    // Once the sheet has gone, the held Ctrl+O must produce a prompt within 5000 ms.
    EXPECT_TRUE(waitFor([] { return !dialogs().prompts.empty(); }, 5000)) << "Ctrl+O went nowhere";
    EXPECT_EQ(dialogs().messages, std::vector<std::string>{"Incorrect Key."});
    EXPECT_EQ(dialogs().icons, std::vector<UserDialogs::Icon>{UserDialogs::Icon::Caution});
    EXPECT_EQ(window().view(), MainWindow::View::DropZone);
}

// Keys typed while the key is checked, when the user has gone on to another program meanwhile: they
// are given up after a while, not replayed into the window whenever it is next active.
TEST_F(KeySheetTest, KeysKeptForAWindowLeftMeanwhileAreGivenUp)
{
    writeHeaderOnlyFile(dir / "file.cdx", 1);
    typeAWrongKeyAndOnWhileItIsChecked(dir / "file.cdx");
    if (HasFatalFailure()) return;
    // The counter is read now so that the wait below looks only for keys given up in this test.
    const int givenUpBefore = KeyQueue::instance()->givenUp();

    // Another program's window takes the focus: none of the program's is active.
    QWindowSystemInterface::handleWindowActivated(nullptr);
    // Flushing makes the window system handle the activation change now, before the asserts.
    QWindowSystemInterface::flushWindowSystemEvents();
    ASSERT_FALSE(window().isActiveWindow());
    ASSERT_TRUE(waitFor([] { return swKey::current() == nullptr; }));
    // This waits up to 20000 ms for the kept keys to be given up, leaving no keys waiting.
    EXPECT_TRUE(waitFor([&] { return KeyQueue::instance()->givenUp() > givenUpBefore; }, 20000)) << "the keys are still kept";
    EXPECT_EQ(KeyQueue::instance()->waiting(), 0u);
    EXPECT_EQ(dialogs().messages, std::vector<std::string>{"Incorrect Key."});
    ASSERT_EQ(window().view(), MainWindow::View::DropZone);  // where Ctrl+O would ask for an item

    // Making the window active again must not replay the old Ctrl+O, so no prompt may follow.
    QWindowSystemInterface::handleWindowActivated(window().windowHandle());
    QWindowSystemInterface::flushWindowSystemEvents();
    ASSERT_TRUE(waitFor([&] { return window().isActiveWindow(); }));
    settle();
    EXPECT_TRUE(dialogs().prompts.empty()) << "Ctrl+O typed long ago asked for a file";
}

TEST_F(KeySheetTest, BadOutputNamesAndAMissingFolderKeepTheSheetOpen)
{
    struct Case {
        const char* name;
        const char* extension;
        bool folderGone;
        std::string message;
    };
    // Names or extensions that climb out of the folder, contain a slash or are "..", and a
    // destination folder that does not exist, must each stop the job with the sheet still open.
    const Case cases[] = {
        {"../../escape", "cdx", false, swKey::BadNameText},
        {"EncryptedFile", "cdx/x", false, swKey::BadNameText},
        {"..", "cdx", false, swKey::BadNameText},
        {"EncryptedFile", "cdx", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs().reset();
        prefs().ConfirmKey = false;
        prefs().DefaultFileName = c.name;
        prefs().DefaultFileExtension = c.extension;
        // Only the last case points the destination at a folder that is never created.
        if (c.folderGone) prefs().DestinationFolder = FolderItem(dir / "removed-folder");
        swKey& sheet = openForEncryption();
        sheet.edKey->setText("k");
        sheet.bOk->click();
        if (c.folderGone) {
            ASSERT_EQ(dialogs().messages.size(), 1u);
            // The folder message is matched on "does not exist" only, not word for word.
            EXPECT_NE(dialogs().messages[0].find("does not exist"), std::string::npos);
        } else if (!c.message.empty()) {
            ASSERT_EQ(dialogs().messages.size(), 1u);
            EXPECT_EQ(dialogs().messages[0], c.message);
        }
        // When a check fails, the sheet stays open and is cancelled here.
        if (!c.message.empty() || c.folderGone) {
            EXPECT_EQ(swKey::current(), &sheet);
            sheet.bCancel_Action();
        } else {
            EXPECT_TRUE(waitFor([] { return swKey::current() == nullptr; }));
            globals().enc->waitForJob();
        }
        settle();
        // The destination is restored so that a missing folder does not carry over into the next
        // case.
        prefs().DestinationFolder = FolderItem(destination);
        window().ResetWindow();
        settle();
    }
    // Every case must fail, so nothing escapes the test folder and the destination stays empty.
    EXPECT_FALSE(fs::exists(dir / "escape.cdx"));
    EXPECT_TRUE(fs::is_empty(destination));
}

TEST_F(KeySheetTest, OutputNames)
{
    struct Case {
        std::vector<const char*> existing;
        const char* name;
        const char* extension;
        const char* expected;
    };
    // `firstFree` tries the bare name first, then 2, 3, and so on, taking the lowest free one. If
    // only EncryptedFile2.cdx exists it returns the bare name, and with the bare name and 3 taken
    // it fills the gap with 2. An empty extension keeps the trailing dot, and an empty name whose
    // ".cdx" is taken gives "2.cdx".
    const Case cases[] = {
        {{}, "EncryptedFile", "cdx", "EncryptedFile.cdx"},
        {{"EncryptedFile.cdx", "EncryptedFile2.cdx"}, "EncryptedFile", "cdx", "EncryptedFile3.cdx"},
        {{"EncryptedFile2.cdx"}, "EncryptedFile", "cdx", "EncryptedFile.cdx"},
        {{"EncryptedFile.cdx", "EncryptedFile3.cdx"}, "EncryptedFile", "cdx", "EncryptedFile2.cdx"},
        {{}, "EncryptedFile", "", "EncryptedFile."},
        {{"EncryptedFile."}, "EncryptedFile", "", "EncryptedFile2."},
        {{".cdx"}, "", "cdx", "2.cdx"},
    };
    for (const Case& c : cases) {
        // Each case gets its own empty folder, so files from one case cannot collide with the
        // next.
        test::TempDir folder;
        for (const char* name : c.existing) test::writeFile(folder / name, "");
        EXPECT_EQ(OutputName::firstFree(FolderItem(folder.path()), c.name, c.extension).path(), folder / c.expected);
    }
    // A name holding a slash, or an extension of "..", yields a null item rather than a path.
    EXPECT_TRUE(OutputName::firstFree(FolderItem(dir.path()), "a/b", "cdx").isNull());
    EXPECT_TRUE(OutputName::firstFree(FolderItem(dir.path()), "x", "..").isNull());
}

} // namespace
} // namespace lv
