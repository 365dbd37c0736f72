// Pictures of the dialogs as a user sees them, for a person to look at (written under the build
// folder's screenshots/). Run under a real X server by the Screenshots test entry.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <filesystem>

#include "DialogTestSupport.h"
#include "app/Globals.h"
#include "app/Preferences.h"
#include "ui/dialogs/swKey.h"
#include "ui/dialogs/wAbout.h"
#include "ui/dialogs/wChangeEncryption.h"
#include "ui/dialogs/wPrefs.h"
#include "ui/dialogs/wPswdStrength.h"
#include "ui/XDriver.h"
#include "ui/main/wMain.h"

namespace lv {
namespace {

using ScreenshotsDialogs = test::DialogTest;

QImage shot(QWidget* window)
{
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    return window->grab().toImage();
}

// Under a window manager, `window` once more with the frame and title bar it draws ("-framed").
void saveFramed(QWidget* window, const QString& name)
{
    if (!test::windowManagerRuns()) return;
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->frameGeometry() != window->geometry(); }, 5000)) << "no frame came";
    QTest::qWait(100);  // the window manager draws the title
    const QRect frame = window->frameGeometry();
    test::saveScreenshot(window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage(),
                         name + QStringLiteral("-framed"));
}

TEST_F(ScreenshotsDialogs, StrengthMeterBesideTheMainWindow)
{
    wMain main;
    main.show();
    main.setLeft(40);
    main.setTop(60);
    wPswdStrength* meter = wPswdStrength::instance();
    meter->show();
    meter->Update(QStringLiteral("correct horse battery staple"));
    ASSERT_EQ(meter->strength(), wPswdStrength::Strong);

    // Both windows where they stand on the screen, on a plain desktop.
    const QRect mainRect = main.geometry();
    const QRect meterRect = meter->geometry();
    const QRect all = mainRect.united(meterRect).adjusted(-12, -12, 12, 12);
    QImage desktop(all.size(), QImage::Format_RGB32);
    desktop.fill(QColor(0x6d, 0x7a, 0x8a));
    QPainter p(&desktop);
    p.drawImage(mainRect.topLeft() - all.topLeft(), shot(&main));
    p.drawImage(meterRect.topLeft() - all.topLeft(), shot(meter));
    p.end();
    test::saveScreenshot(desktop, QStringLiteral("strength-meter-strong"));
}

// The screen's right edge as a user sees it, window manager's frames included: the meter opened
// beside a main window that stands at the edge.
TEST_F(ScreenshotsDialogs, StrengthMeterBesideAWindowAtTheScreensEdge)
{
    wMain main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QScreen* screen = main.screen();
    const QRect area = screen->availableGeometry();
    main.move(area.right() + 1 - main.frameGeometry().width(), area.top() + 120);
    ASSERT_TRUE(QTest::qWaitFor([&] { return main.frameGeometry().right() == area.right(); }, 5000));
    wPswdStrength* meter = wPswdStrength::instance();
    meter->show();
    meter->Update(QStringLiteral("abcdefg"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(meter));
    // Framed as the main window is (by the window manager, when one runs), and drawn.
    const auto margins = [](const QWidget* w) { return w->frameGeometry().size() - w->size(); };
    EXPECT_TRUE(QTest::qWaitFor([&] { return margins(meter) == margins(&main); }, 5000));
    QCoreApplication::processEvents();
    const QRect edge = main.frameGeometry().united(meter->frameGeometry()).adjusted(-24, -24, 24, 24) & area;
    test::saveScreenshot(screen->grabWindow(0, edge.x(), edge.y(), edge.width(), edge.height()).toImage(),
                         QStringLiteral("strength-meter-at-the-screens-edge"));
}

// The meter as a person meets it: opened with the key sheet beside a main window at the screen's
// right edge and at its left edge, window manager's frames included. Named after the screen, the
// scale and the frames, so that runs on other screens (xvfb-run -s "-screen 0 640x480x24",
// QT_SCALE_FACTOR=2, under a window manager) keep their own pictures; the whole screen where it is
// small.
TEST_F(ScreenshotsDialogs, StrengthMeterWithTheKeySheetAtEachEdge)
{
    Preferences::shared().ShowPasswordStrength = true;
    Globals::shared().DoingEncrypt = true;
    wMain main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QScreen* screen = main.screen();
    const QRect area = screen->availableGeometry();
    const bool framed = main.frameGeometry().size() != main.size();  // by a window manager
    const QString where = QStringLiteral("%1x%2-x%3%4").arg(area.width()).arg(area.height()).arg(main.devicePixelRatioF()).arg(framed ? "-framed" : "");
    for (const bool rightEdge : {true, false}) {
        main.ResetWindow();
        const int x = rightEdge ? std::max(area.left(), area.right() + 1 - main.frameGeometry().width()) : area.left();
        main.move(x, area.top() + std::min(120, area.height() / 4));
        ASSERT_TRUE(QTest::qWaitFor([&] { return main.frameGeometry().left() == x; }, 5000));
        main.Transition2();
        swKey* sheet = swKey::current();
        ASSERT_NE(sheet, nullptr);
        QTest::keyClicks(sheet->edKey, QStringLiteral("abcdefg"));
        wPswdStrength* meter = wPswdStrength::current();
        ASSERT_NE(meter, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(meter));
        // Framed as the main window is (by the window manager, when one runs).
        const auto margins = [](const QWidget* w) { return w->frameGeometry().size() - w->size(); };
        EXPECT_TRUE(QTest::qWaitFor([&] { return margins(meter) == margins(&main); }, 5000));
        QCoreApplication::processEvents();
        const QRect shown = area.width() <= 1024 ? area : main.frameGeometry().united(meter->frameGeometry()).adjusted(-24, -24, 24, 24) & area;
        test::saveScreenshot(screen->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height()).toImage(),
                             QStringLiteral("strength-meter-") + (rightEdge ? "right" : "left") + "-edge-" + where);
        sheet->bCancel->click();
        ASSERT_TRUE(QTest::qWaitFor([] { return swKey::current() == nullptr; }, 5000));
        test::flushDeletions();
    }
}

TEST_F(ScreenshotsDialogs, PreferencesOnEachPage)
{
    // A destination deeper than the label is wide, as a user's often is.
    const std::filesystem::path deep = m_dir / "Documents" / "Encrypted for the Archive";
    std::filesystem::create_directories(deep);
    Preferences::shared().DestinationFolder = FolderItem(deep);
    wPrefs* w = wPrefs::instance();
    w->showInFront();
    const std::pair<QAction*, const char*> pages[] = {{w->tbPrefs1->tiGeneral, "preferences-general"},
                                                      {w->tbPrefs1->tiNotifications, "preferences-notifications"},
                                                      {w->tbPrefs1->tiUpdates, "preferences-updates"}};
    for (const auto& [item, name] : pages) {
        QTest::mouseClick(w->tbPrefs1->widgetForAction(item), Qt::LeftButton);
        test::saveScreenshot(shot(w), QString::fromLatin1(name));
    }
}

// Preferences on the whole screen, whatever its height (the entry that runs it at twice the scale
// on a screen 900 pixels high gives it 450), with the focus on the last control, the extension
// box, reached by Tab: the window fits the screen and the page scrolls to the box.
TEST_F(ScreenshotsDialogs, PreferencesOnTheScreenWithTheLastControlReached)
{
    wPrefs* w = wPrefs::instance();
    w->showInFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    for (int tab = 0; tab < 12 && QApplication::focusWidget() != w->cbExtension; ++tab)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w->cbExtension);
    QTest::qWait(200);  // the scroll painted
    QScreen* screen = w->screen();
    test::saveScreenshot(screen->grabWindow(0).toImage(), QStringLiteral("preferences-on-the-screen"));
}

TEST_F(ScreenshotsDialogs, CipherChoice)
{
    Globals::shared().CurrentEncryptionType = "AES";
    wChangeEncryption* w = wChangeEncryption::instance();
    w->showInFront();
    test::saveScreenshot(shot(w), QStringLiteral("cipher-choice"));
    saveFramed(w, QStringLiteral("cipher-choice"));
}

TEST_F(ScreenshotsDialogs, About)
{
    wAbout* w = wAbout::instance();
    w->Show(true);
    test::saveScreenshot(shot(w), QStringLiteral("about"));
    saveFramed(w, QStringLiteral("about"));
    // The end of the credits: the disclaimer in small type.
    w->EditAppCredits->verticalScrollBar()->setValue(w->EditAppCredits->verticalScrollBar()->maximum());
    test::saveScreenshot(shot(w), QStringLiteral("about-credits-end"));
}

} // namespace
} // namespace lv
