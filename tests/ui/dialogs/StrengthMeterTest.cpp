/*
 * Tests the password strength meter. It rates each key afresh by its character count alone as
 * None, Weak, OK or Strong, shown as a bold word in a colour with a bar of matching length. With
 * ShowPasswordStrength on and an encrypt job, opening the key sheet brings the meter up beside the
 * main window. Each change to the key then updates it. Closed by the user, it reopens at the next
 * change, placed again from where the main window now is. Cancelling the sheet removes it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "DialogTestSupport.h"
#include "app/Globals.h"
#include "app/Preferences.h"
#include "ui/dialogs/swKey.h"
#include "ui/dialogs/wPswdStrength.h"
#include "ui/main/Resize.h"
#include "ui/main/wMain.h"

namespace lv {
namespace {

using test::DialogTest;
using StrengthMeter = DialogTest;

// These are the expected word colours for each level, with Black used for None.
const QColor Black(0, 0, 0), Red(0xFF, 0x09, 0x06), Amber(0xFF, 0xD6, 0x22), Green(0x00, 0xB5, 0x12);

// How many pixels of the bar, from its left edge, are painted (differ from the background).
int paintedLength(QWidget* bar)
{
    // The bar is grabbed and its middle row scanned from the left; the count stops at the first
    // pixel matching the background, so an empty bar gives 0.
    const QImage image = bar->grab().toImage();
    const QColor background = bar->palette().color(bar->backgroundRole());
    const int y = image.height() / 2;
    int length = 0;
    while (length < image.width() && QColor(image.pixel(length, y)) != background) ++length;
    return length;
}

TEST_F(StrengthMeter, RatesEveryKeyAfreshByItsLength)
{
    struct Row {
        const char* what;
        QString key;
        int level;
        const char* word;
        QColor colour;
        int bar;
    };
    const QString emoji = QString::fromUtf8("\xF0\x9F\x94\x91");  // one character, two UTF-16 units
    // The rows run in turn on one meter, so leftover state would show up. The thresholds follow
    // from them: up to 6 characters is Weak, 7 to 20 is OK and 21 or more is Strong, whatever the
    // character classes. Six emoji are 12 UTF-16 units yet still Weak, so characters are counted,
    // not units. The bar is 51, 101 or 169 pixels wide, 169 being its full width.
    const Row rows[] = {
        {"three letters", "abc", 1, "Weak", Red, 51},
        {"empty after a rated key", "", 0, "None", Black, 0},
        {"three letters and a digit", "abc1", 1, "Weak", Red, 51},
        {"letter, digit and symbol", "a1!", 1, "Weak", Red, 51},
        {"six of everything", "aB3$x!", 1, "Weak", Red, 51},
        {"spaces only", "   ", 1, "Weak", Red, 51},
        {"accented letters only", QString::fromUtf8("\xC3\xA9\xC3\xA8\xC3\xA0"), 1, "Weak", Red, 51},
        {"six characters of two units each", emoji.repeated(6), 1, "Weak", Red, 51},
        {"seven letters", "abcdefg", 2, "OK", Amber, 101},
        {"seven of all three classes", "ab1!cd2", 2, "OK", Amber, 101},
        {"seven spaces", "       ", 2, "OK", Amber, 101},
        {"seven accented letters", QString::fromUtf8("\xC3\xA9").repeated(7), 2, "OK", Amber, 101},
        {"twenty letters", QString(20, QLatin1Char('x')), 2, "OK", Amber, 101},
        {"twenty-one letters", QString(21, QLatin1Char('x')), 3, "Strong", Green, 169},
        {"twenty-one with spaces", "a b c d e f g h i j k", 3, "Strong", Green, 169},
        {"back to weak", "ab", 1, "Weak", Red, 51},
    };
    wPswdStrength* meter = wPswdStrength::instance();
    meter->show();
    EXPECT_EQ(meter->StaticText1->text(), "None");
    EXPECT_TRUE(meter->StaticText1->font().bold());
    // Before any Update the meter reads None with nothing painted.
    EXPECT_EQ(paintedLength(meter->cpStrength), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        meter->Update(row.key);
        EXPECT_EQ(meter->strength(), row.level);
        EXPECT_EQ(meter->StaticText1->text(), row.word);
        // The colour is checked on the label's WindowText role.
        EXPECT_EQ(meter->StaticText1->palette().color(QPalette::WindowText), row.colour);
        EXPECT_EQ(paintedLength(meter->cpStrength), row.bar);
    }
}

TEST_F(StrengthMeter, FollowsTheKeySheetBesideTheMainWindow)
{
    Preferences::shared().ShowPasswordStrength = true;
    Globals::shared().DoingEncrypt = true;
    wMain main;
    main.show();
    main.setLeft(20);
    main.setTop(80);
    // The meter is expected 400 pixels right of the main window's left edge, level with its top.
    const QPoint beside(main.Left() + 400, main.Top());

    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    // Opening the sheet brings up the meter because ShowPasswordStrength and DoingEncrypt were set
    // above.
    swKey* sheet = swKey::showWithin(&main);  // drawn in the main window
    wPswdStrength* meter = wPswdStrength::current();
    ASSERT_NE(meter, nullptr);
    EXPECT_TRUE(meter->isVisible());
    EXPECT_EQ(meter->windowTitle(), "Password Strength");
    // The controls where the layout puts them, in a window wide enough for a window manager to show
    // "Password Strength — Lockvane" whole beside its buttons.
    EXPECT_EQ(meter->height(), 64);
    // The meter must be at least as wide as the title plus " — Lockvane" in the application font,
    // plus 100 pixels.
    EXPECT_GE(meter->width(), QFontMetrics(QApplication::font()).horizontalAdvance(meter->windowTitle() + " \u2014 Lockvane") + 100);
    EXPECT_EQ(meter->StaticText1->geometry(), QRect(20, 5, 100, 20));
    EXPECT_EQ(meter->cpStrength->geometry(), QRect(20, 27, 169, 16));
    EXPECT_EQ(Resize::contentPosition(meter), beside);
    EXPECT_EQ(meter->StaticText1->text(), "None");

    // Seven letters rate as OK.
    QTest::keyClicks(sheet->edKey, "abcdefg");
    EXPECT_EQ(meter->StaticText1->text(), "OK");

    // Closed by the user, the meter comes back with the next change of the key, placed afresh.
    meter->close();
    test::flushDeletions();
    EXPECT_EQ(wPswdStrength::current(), nullptr);
    // The main window is moved while the meter is closed, so the reopened meter must stand at 50 +
    // 400, not at its old place.
    main.setLeft(50);
    // Backspace leaves six letters, which is Weak, and that change of the key brings the meter
    // back.
    QTest::keyClick(sheet->edKey, Qt::Key_Backspace);
    meter = wPswdStrength::current();
    ASSERT_NE(meter, nullptr);
    EXPECT_TRUE(meter->isVisible());
    EXPECT_EQ(meter->StaticText1->text(), "Weak");
    EXPECT_EQ(Resize::contentPosition(meter), QPoint(main.Left() + 400, main.Top()));
    // Reopening the meter must not take the focus from the key field.
    EXPECT_EQ(QApplication::focusWidget(), sheet->edKey);  // typing stays in the sheet

    // The sheet takes the meter with it when it closes.
    sheet->bCancel->click();
    // The deletion is flushed so that `current()` shows whether cancelling the sheet removed the
    // meter.
    test::flushDeletions();
    EXPECT_EQ(wPswdStrength::current(), nullptr);
}

} // namespace
} // namespace lv
