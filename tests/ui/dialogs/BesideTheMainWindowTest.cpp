// Where the windows that open beside the main window land: wholly on the work area of the main
// window's screen, wherever the main window stands. Run on the default screen and, by a test
// entry of its own, on a small one (tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLineEdit>
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "DialogTestSupport.h"
#include "app/Globals.h"
#include "app/Preferences.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/dialogs/swKey.h"
#include "ui/dialogs/wAbout.h"
#include "ui/dialogs/wChangeEncryption.h"
#include "ui/dialogs/wPrefs.h"
#include "ui/dialogs/wPswdStrength.h"
#include "ui/main/Resize.h"
#include "ui/main/wMain.h"

namespace lv {
namespace {

class BesideTheMainWindow : public test::DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        area = main.screen()->availableGeometry();
    }

    // Moves the main window's frame to `at` (inside the work area).
    void placeMain(QPoint at)
    {
        main.move(at);
        ASSERT_TRUE(QTest::qWaitFor([&] { return main.frameGeometry().topLeft() == at; }, 5000));
    }
    QPoint rightEdge(int y) const { return {area.right() + 1 - main.frameGeometry().width(), y}; }

    wMain main;
    QRect area;
};

// Where the main window stands on `area`: every 16 pixels on a small screen, else at the corners,
// the middle of each edge and the centre.
std::vector<QPoint> mainWindowPlaces(const QRect& area, QSize frame)
{
    const int lastX = std::max(area.left(), area.right() + 1 - frame.width());
    const int lastY = std::max(area.top(), area.bottom() + 1 - frame.height());
    const auto steps = [&](int first, int last) {
        std::vector<int> at;
        const int step = area.width() <= 640 ? 16 : std::max(1, (last - first) / 2);
        for (int v = first; v < last; v += step) at.push_back(v);
        at.push_back(last);
        return at;
    };
    std::vector<QPoint> places;
    for (const int y : steps(area.top(), lastY))
        for (const int x : steps(area.left(), lastX)) places.emplace_back(x, y);
    return places;
}

std::string describe(const QRect& r)
{
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

// On every screen (the default one; three of different sizes, at one and at twice the scale, in
// test entries of their own), wherever the main window stands with the key sheet in it: the meter
// lies wholly on the work area, clear of the main window, to its right where it fits there (400
// pixels right of its left edge if it can), else to its left, else below or above it; only where
// none of these fits does it cover the main window, and never the sheet's key field.
TEST_F(BesideTheMainWindow, TheStrengthMeterOpensBesideItWhereverItStands)
{
    Preferences::shared().ShowPasswordStrength = false;  // opened below, at each place
    Globals::shared().DoingEncrypt = true;
    main.Transition2();
    const swKey* sheet = swKey::current();
    ASSERT_NE(sheet, nullptr);
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        for (const QPoint at : mainWindowPlaces(area, main.frameGeometry().size())) {
            placeMain(at);
            SCOPED_TRACE(screen->name().toStdString() + " " + describe(area) + ", main window " + describe(main.frameGeometry()));
            ASSERT_EQ(main.screen(), screen);
            wPswdStrength* meter = wPswdStrength::instance();
            meter->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(meter));
            const QRect frame = meter->frameGeometry();
            const QRect beside = main.frameGeometry();
            SCOPED_TRACE("meter " + describe(frame));
            EXPECT_TRUE(area.contains(frame));
            const QPoint ideal(main.Left() + 400, main.Top());
            if (area.right() - beside.right() >= frame.width()) {
                EXPECT_GT(frame.left(), beside.right()) << "not to the right";
                if (area.contains(frame.translated(ideal - Resize::contentPosition(meter))))
                    EXPECT_EQ(Resize::contentPosition(meter), ideal);
                else
                    EXPECT_EQ(Resize::contentPosition(meter).y(), ideal.y());
            } else if (beside.left() - area.left() >= frame.width()) {
                EXPECT_LT(frame.right(), beside.left()) << "not to the left";
            } else if (area.bottom() - beside.bottom() >= frame.height() || beside.top() - area.top() >= frame.height()) {
                EXPECT_TRUE(frame.top() > beside.bottom() || frame.bottom() < beside.top()) << "not below or above";
            } else {
                const QRect keyField(sheet->edKey->mapToGlobal(QPoint(0, 0)), sheet->edKey->size());
                EXPECT_FALSE(frame.intersects(keyField)) << "over the key field " << describe(keyField);
            }
            test::closeAndFlush(meter);
        }
    }
}

// With the key sheet open the meter never covers its key field, however small the screen: as it
// opens with the sheet, and again when the user has closed it and types on.
TEST_F(BesideTheMainWindow, TheStrengthMeterLeavesTheKeyFieldInView)
{
    Preferences::shared().ShowPasswordStrength = true;
    Globals::shared().DoingEncrypt = true;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        main.ResetWindow();
        placeMain({std::max(area.left(), area.right() + 1 - main.frameGeometry().width()),
                   std::max(area.top(), area.bottom() + 1 - main.frameGeometry().height())});
        main.Transition2();
        swKey* sheet = swKey::current();
        ASSERT_NE(sheet, nullptr);
        for (const char* when : {"opened with the sheet", "opened again by the next key"}) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->edKey->isVisible() && wPswdStrength::current(); }, 5000));
            wPswdStrength* meter = wPswdStrength::current();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(meter));
            const QRect keyField(sheet->edKey->mapToGlobal(QPoint(0, 0)), sheet->edKey->size());
            const QRect frame = meter->frameGeometry();
            SCOPED_TRACE(screen->name().toStdString() + " " + describe(area) + ", main window " +
                         describe(main.frameGeometry()) + ", key field " + describe(keyField) + ", meter " +
                         describe(frame) + ", " + when);
            EXPECT_TRUE(area.contains(frame));
            EXPECT_FALSE(frame.intersects(keyField));
            test::closeAndFlush(meter);
            QTest::keyClicks(sheet->edKey, "k");
        }
        sheet->bCancel->click();
        ASSERT_TRUE(QTest::qWaitFor([] { return swKey::current() == nullptr; }, 5000));
        test::flushDeletions();
    }
}

// Centred on the main window's screen; one taller than the work area (Preferences on a small
// screen) keeps its title bar on it.
TEST_F(BesideTheMainWindow, TheOtherWindowsOpenOnTheWorkArea)
{
    placeMain(rightEdge(area.bottom() + 1 - main.frameGeometry().height()));
    const std::pair<const char*, std::function<QWidget*()>> windows[] = {
        {"Preferences", [] { dialogs::showPreferences(); return wPrefs::current(); }},
        {"the cipher window", [] { dialogs::showChangeEncryption(); return wChangeEncryption::current(); }},
        {"About", [] { dialogs::showAbout(); return wAbout::current(); }},
    };
    for (const auto& [name, open] : windows) {
        SCOPED_TRACE(name);
        QWidget* window = open();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        const QRect frame = window->frameGeometry();
        EXPECT_GE(frame.left(), area.left());
        EXPECT_GE(frame.top(), area.top());
        EXPECT_LE(frame.right(), area.right());
        if (frame.height() <= area.height()) {
            EXPECT_LE(frame.bottom(), area.bottom());
        }
        test::closeAndFlush(window);
    }
}

// On every screen, however low (a small one, or a large scale), Preferences lies on the work
// area, as high as it is at most, and Tab reaches every control of the General page, scrolled into view: the last
// one, the extension box, included.
TEST_F(BesideTheMainWindow, PreferencesFitsTheWorkAreaAndTabReachesEveryControl)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        placeMain(area.topLeft());
        SCOPED_TRACE(screen->name().toStdString() + " " + describe(area));
        ASSERT_EQ(main.screen(), screen);
        dialogs::showPreferences();
        wPrefs* prefs = wPrefs::current();
        ASSERT_NE(prefs, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(prefs));
        const QRect frame = prefs->frameGeometry();
        // Its width is fixed: on a screen narrower than that its left edge stays on it.
        EXPECT_TRUE(frame.top() >= area.top() && frame.bottom() <= area.bottom() && frame.left() >= area.left() &&
                    (frame.right() <= area.right() || frame.width() > area.width()))
            << "Preferences at " << describe(frame);
        QWidget* const controls[] = {prefs->cbDecryptionConfirmation, prefs->cbConfirmKey, prefs->cbCompress,
                                     prefs->cbPwrdStrength, prefs->edFile, prefs->cbExtension};
        for (QWidget* control : controls) {
            for (int tab = 0; tab < 12 && QApplication::focusWidget() != control; ++tab)
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : prefs, Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), control) << control->objectName().toStdString() << " is out of Tab's reach";
            const QRect shown(control->mapTo(prefs, QPoint(0, 0)), control->size());
            const QRect content(prefs->centralWidget()->mapTo(prefs, QPoint(0, 0)), prefs->centralWidget()->size());
            EXPECT_TRUE(content.contains(shown)) << control->objectName().toStdString() << " at " << describe(shown)
                                                 << " lies outside the content shown, " << describe(content);
        }
        test::closeAndFlush(prefs);
    }
}

} // namespace
} // namespace lv
