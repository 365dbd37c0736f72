// Pictures of every view of the main window, for a person to look at (see the build folder's
// "screenshots"). Under xvfb-run they show the real X11 rendering.

#include <QPushButton>
#include <QProgressBar>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <functional>

#include "app/Lockvane.h"
#include "app/MainMenu.h"
#include "app/UserDialogs.h"
#include "platform/ItemTexts.h"
#include "support/FilesOpenedAsNobody.h"
#include "ui/UiFixture.h"
#include "ui/dialogs/swKey.h"
#include "ui/main/Canvases.h"
#include "ui/main/LVDisplay.h"

namespace lv {
namespace {

namespace fs = std::filesystem;

class ScreenshotsMain : public test::UiFixture {};

TEST_F(ScreenshotsMain, EveryView)
{
    screenshot(&window(), "main-drop-zone");

    writeHeaderOnlyFile(dir / "Tax return 2025.cdx", 1);
    drop(window().cBack, {dir / "Tax return 2025.cdx"});
    screenshot(&window(), "main-decrypt-question");
    window().bNo->click();
    settle();

    fs::create_directories(dir / "Holiday photos");
    test::writeFile(dir / "Holiday photos" / "beach.jpg", test::randomBytes(2 << 20));
    test::writeFile(dir / "Annual report with a very long name that does not fit in its column.pdf", std::string(150000, 'p'));
    test::writeFile(dir / "notes.txt", "notes");
    test::writeFile(dir / "budget.ods", std::string(40000, 'b'));
    drop(window().cBack, {dir / "Holiday photos", dir / "Annual report with a very long name that does not fit in its column.pdf",
                          dir / "notes.txt", dir / "budget.ods"});
    ASSERT_TRUE(waitFor([&] { return window().lvdList->sizesKnown(); }));
    window().lvdList->selectRow(2);
    screenshot(&window(), "main-item-list");
    // Down twice: the list follows the selection.
    QTest::keyClick(&window(), Qt::Key_Down);
    QTest::keyClick(&window(), Qt::Key_Down);
    screenshot(&window(), "main-item-list-scrolled");

    window().Transition2();
    settle();
    swKey::current()->hide();
    window().bCancel->show();  // as once a job has started
    window().pbProgress->setMaximum(100);
    window().pbProgress->setValue(42);
    window().stReports->setText("Compressing...");
    screenshot(&window(), "main-job-view-progress");
    swKey::current()->bCancel_Action();
    settle();
}

// The key sheet in the main window, plain and asking for the key twice, as the X server shows the
// window (menu bar included), at the scale the run gives (QT_SCALE_FACTOR).
TEST_F(ScreenshotsMain, TheKeySheetInTheMainWindow)
{
    const std::string scale = window().devicePixelRatioF() > 1 ? "@" + std::to_string(qRound(window().devicePixelRatioF())) + "x" : "";
    test::writeFile(dir / "notes.txt", "notes");
    for (const bool confirm : {false, true}) {
        prefs().ConfirmKey = confirm;
        drop(window().cBack, {dir / "notes.txt"});
        window().bEncrypt->click();
        settle();
        swKey* sheet = swKey::current();
        ASSERT_NE(sheet, nullptr);
        QTest::keyClicks(sheet->edKey, "secret");
        if (confirm) QTest::keyClicks(sheet->edConfirm, "sec");
        QTest::qWait(100);  // the X server draws the last frame
        const QRect frame = window().frameGeometry();
        window().screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            .save(QString::fromStdString(std::string(LOCKVANE_BINARY_DIR "/screenshots/main-key-sheet") +
                                         (confirm ? "-confirming" : "") + scale + ".png"));
        sheet->bCancel_Action();
        settle();
        window().ResetWindow();
        settle();
    }
}

// The real box for `request`, as it shows, closed again with its first button.
QPixmap realBox(const UserDialogs::Request& request, UserDialogs::Icon icon, QWidget* parent)
{
    QPixmap picture;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        picture = box->grab();
        box->buttons().first()->click();
    });
    QtUserDialogs().message(request, icon, parent);
    return picture;
}

// Runs `act`, answering the one box it shows with the real box, grabbed once shown and closed by
// its first button; the picture, empty when no box came.
QPixmap realBoxOf(const std::function<void()>& act)
{
    QPixmap picture;
    test::ScriptedDialogs& scripted = test::ScriptedDialogs::installed();
    scripted.onMessage = [&](const UserDialogs::Request& request) {
        picture = realBox(request, scripted.icons.back(), QApplication::activeWindow());
    };
    act();
    scripted.onMessage = nullptr;
    return picture;
}

// The real box a drop gives when some of its files can't be read, names that look like markup
// among them.
TEST_F(ScreenshotsMain, TheBoxForFilesThatCannotBeRead)
{
    fs::permissions(dir.path(), fs::perms::all);
    const std::vector<fs::path> files = {dir / "<b>BOLD <i>it &amp; x.bin", dir / "locked.txt", dir / "notes.txt"};
    for (const fs::path& file : files) test::writeFile(file, "text");
    fs::permissions(files[0], fs::perms::owner_write);
    fs::permissions(files[1], fs::perms::owner_write);
    const QPixmap picture = realBoxOf([&] {
        test::FilesOpenedAsNobody nobody;
        drop(window().cBack, files);
    });
    // Saved as the test's own user again.
    ASSERT_FALSE(picture.isNull());
    picture.save(QStringLiteral(LOCKVANE_BINARY_DIR "/screenshots/message-unreadable-files.png"));
}

// A job's failure as its box shows it: what happened with the destination's whole path, what to
// do, and the warning icon.
TEST_F(ScreenshotsMain, AJobsFailureBox)
{
    const std::string text = ItemFailure{"No folder for the extracted files could be made in " +
                                             quotedPath("/media/usb/Shared/Quarterly reports") +
                                             ": Read-only file system.",
                                         {}, ChooseAnotherDestinationText}
                                  .text();
    const QPixmap picture = realBox(UserDialogs::Request{text, {}, {}, 0, -1}, UserDialogs::Icon::Caution, &window());
    ASSERT_FALSE(picture.isNull());
    picture.save(QStringLiteral(LOCKVANE_BINARY_DIR "/screenshots/message-job-failure.png"));
}

// What a start tells of the leftovers it kept: each item's whole path and what it may hold.
TEST_F(ScreenshotsMain, TheBoxOfTheLeftoversAStartKept)
{
    const std::vector<KeptLeftover> kept{
        {"/srv/team/Quarterly reports/.lvextract-0f3c9a2b7d114e6f8a5c2d9e1b7f4a60", true},
        {"/media/usb/Backups/.lvmove-9e2d4c1a6b8f4e07a3c5d1f2e8b9a7c4", false}};
    const QPixmap picture = realBox(Lockvane::keptLeftoversBox(kept), UserDialogs::Icon::Caution, &window());
    ASSERT_FALSE(picture.isNull());
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(LOCKVANE_BINARY_DIR "/screenshots")));
    ASSERT_TRUE(picture.save(QStringLiteral(LOCKVANE_BINARY_DIR "/screenshots/message-kept-leftovers.png")));
}

// The boxes of the key sheet: a warning for an empty key, a key its confirmation differs from,
// and a wrong key.
TEST_F(ScreenshotsMain, TheKeySheetsBoxes)
{
    const fs::path encrypted = encryptedNote(QStringLiteral("right"));
    struct Row {
        const char* name;
        bool decrypting;
        const char* key;
        const char* confirmation;
    };
    const Row rows[] = {{"message-empty-key", false, "", ""},
                        {"message-confirmation-differs", false, "secret", "Secret"},
                        {"message-incorrect-key", true, "wrong", ""}};
    prefs().ConfirmKey = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.decrypting) {
            Lockvane::App()->queueDocuments({FolderItem(encrypted)});
            ASSERT_TRUE(waitFor([&] { return window().view() == MainWindow::View::DecryptQuestion; }));
            window().bYes->click();
        } else {
            drop(window().cBack, {dir / "note.txt"});
            window().bEncrypt->click();
        }
        ASSERT_TRUE(waitFor([] { return swKey::current() != nullptr; }));
        swKey* sheet = swKey::current();
        sheet->edKey->setText(QString::fromLatin1(row.key));
        sheet->edConfirm->setText(QString::fromLatin1(row.confirmation));
        const QPixmap picture = realBoxOf([&] {
            sheet->bOk->click();
            ASSERT_TRUE(waitFor([&] { return !dialogs().messages.empty(); }));
        });
        ASSERT_FALSE(picture.isNull());
        picture.save(QStringLiteral(LOCKVANE_BINARY_DIR "/screenshots/") + QString::fromLatin1(row.name) + QStringLiteral(".png"));
        if (swKey::current()) swKey::current()->bCancel_Action();
        settle();
        window().ResetWindow();
        settle();
        dialogs().reset();
    }
}

TEST_F(ScreenshotsMain, TheListViewGrownAtTheScreensCorner)
{
    // The window moved into the bottom-right corner, then grown to the list: the screen's corner
    // shows it moved back inside, Encrypt and Cancel in reach.
    QScreen* screen = window().screen();
    const QRect area = screen->availableGeometry();
    window().move(area.right() - 360, area.bottom() - 200);
    settle();
    test::writeFile(dir / "notes.txt", "notes");
    drop(window().cBack, {dir / "notes.txt"});
    QTest::qWait(100);  // the X server draws the last step
    const QRect corner(area.right() - 699, area.bottom() - 399, 700, 400);
    screen->grabWindow(0, corner.x(), corner.y(), corner.width(), corner.height())
        .save(QStringLiteral(LOCKVANE_BINARY_DIR "/screenshots/main-item-list-at-the-screen-corner.png"));
}

TEST_F(ScreenshotsMain, EveryMenuWithItsSeparators)
{
    MainMenu& bar = MainMenu::shared();
    bar.refresh();
    for (QMenu* menu : bar.menus()) {
        menu->popup(window().mapToGlobal(QPoint(0, 0)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        settle();
        screenshot(menu, "menu-" + menu->objectName().toStdString());
        menu->hide();
        settle();
    }
}

} // namespace
} // namespace lv
