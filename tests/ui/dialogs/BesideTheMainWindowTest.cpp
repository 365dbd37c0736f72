// Where the windows that open beside the main window land: wholly on the work area of the main
// window's screen, wherever the main window stands. Run on the default screen and, by a test
// entry of its own, on a small one (tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>

#include <functional>

#include "DialogTestSupport.h"
#include "ui/dialogs/Dialogs.h"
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

TEST_F(BesideTheMainWindow, TheStrengthMeterOpensBesideItOrAsCloseAsTheScreenAllows)
{
    const std::pair<const char*, QPoint> places[] = {
        {"top left corner", area.topLeft()},
        {"right edge", rightEdge(area.top() + 80)},
        {"bottom right corner", rightEdge(area.bottom() + 1 - main.frameGeometry().height())},
    };
    for (const auto& [where, mainAt] : places) {
        SCOPED_TRACE(where);
        placeMain(mainAt);
        wPswdStrength* meter = wPswdStrength::instance();
        meter->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(meter));
        const QRect frame = meter->frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_EQ(Resize::contentPosition(meter).y(), main.Top());  // level with the main window
        // 400 pixels right of the main window's left edge where it lies on the screen there, else
        // moved in just so far.
        const QPoint beside(main.Left() + 400, main.Top());
        if (area.contains(frame.translated(beside - Resize::contentPosition(meter)))) {
            EXPECT_EQ(Resize::contentPosition(meter), beside);
        } else {
            EXPECT_EQ(frame.right(), area.right());
        }
        test::closeAndFlush(meter);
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

} // namespace
} // namespace lv
