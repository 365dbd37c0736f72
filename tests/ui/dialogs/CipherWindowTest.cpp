/*
 * Tests the encryption-type dialog against the next job's cipher, which is kept in `Globals`.
 * Showing the dialog checks the radio button named by that cipher and changes nothing. Clicking a
 * button sets the cipher at once. OK, Return and Close Window only close the window, and the
 * choice survives into a newly built dialog. Each test runs in the `DialogTest` fixture, so the
 * cipher starts as "Blowfish" and is put back afterwards, and every dialog is closed between
 * tests.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <algorithm>

#include "DialogTestSupport.h"
#include "app/Globals.h"
#include "app/Preferences.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/dialogs/wChangeEncryption.h"
#include "ui/main/Resize.h"

namespace lv {
namespace {

using CipherWindow = test::DialogTest;

// Returns a reference, so a test can both set and read the shared value; the fixture's TearDown
// restores whatever was there.
std::string& nextCipher() { return Globals::shared().CurrentEncryptionType; }

TEST_F(CipherWindow, ShowsTheNextJobsCipher)
{
    struct Row {
        const char* current;
        const char* checked;  // object name; null: none
    };
    // The last two rows, an empty name and "Twofish", expect no button checked: a cipher with no
    // matching button leaves all three clear.
    const Row rows[] = {
        {"Blowfish", "rbBlowfish"}, {"Serpent", "rbSerpent"}, {"AES", "rbAES"}, {"", nullptr}, {"Twofish", nullptr}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.current);
        nextCipher() = row.current;
        dialogs::showChangeEncryption();
        wChangeEncryption* w = wChangeEncryption::current();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->windowTitle(), "Encryption Type");
        // 127 high; 266 wide, or wider where the title needs it, OK at the right edge.
        const QSize content = Resize::contentSize(w);
        EXPECT_EQ(content.height(), 127);
        // The width is the larger of 266 and the title bar's need; a title needing 300 makes the
        // content at least 300 wide.
        EXPECT_GE(content.width(), std::max(266, Resize::titleBarWidth(w)));
        // OK stays 100 pixels in from the right edge: at a width of 266 it stands at x 166, and at
        // 300 it stands at 200.
        EXPECT_EQ(w->bOK->geometry(), QRect(content.width() - 100, 87, 80, 20));
        // A button should be checked only when the row names it; for a null `checked` the `&&`
        // fails before any comparison, so every button is expected clear.
        for (QRadioButton* button : {w->rbBlowfish, w->rbSerpent, w->rbAES})
            EXPECT_EQ(button->isChecked(), row.checked && button->objectName() == row.checked) << button->objectName().toStdString();
        EXPECT_EQ(nextCipher(), row.current);  // showing changes nothing
        // The window is closed and its deletion flushed so that the next row shows a dialog built
        // afresh for its own cipher.
        test::closeAndFlush(w);
    }
}

TEST_F(CipherWindow, ReturnPressesOk)
{
    nextCipher() = "";
    wChangeEncryption* w = wChangeEncryption::instance();
    // Waits for activation so that the Return below reaches a window holding the focus; the test
    // stops if it never becomes active.
    ASSERT_TRUE(test::showActive(w));
    w->rbSerpent->setFocus();
    // Return on a focused radio button acts as OK, and focus alone does not choose Serpent: the
    // cipher stays "" afterwards.
    QTest::keyClick(w->rbSerpent, Qt::Key_Return);
    test::flushDeletions();
    EXPECT_EQ(wChangeEncryption::current(), nullptr);
    EXPECT_EQ(nextCipher(), "");  // OK only closes
}

// The preference is set to Serpent first so that the last check can show a choice never writes it.
TEST_F(CipherWindow, AChoiceCountsAtOnceAndClosingKeepsIt)
{
    Preferences::shared().DefaultEncryptionType = "Serpent";
    nextCipher() = "Serpent";
    wChangeEncryption* w = wChangeEncryption::instance();
    w->show();
    // A single click sets the cipher immediately and unchecks Serpent, before any OK.
    QTest::mouseClick(w->rbAES, Qt::LeftButton);
    EXPECT_EQ(nextCipher(), "AES");
    EXPECT_FALSE(w->rbSerpent->isChecked());

    // Close Window, not OK: there is no cancel.
    EXPECT_FALSE(w->doCommand("FileCloseWindow"));
    test::flushDeletions();
    EXPECT_EQ(wChangeEncryption::current(), nullptr);
    EXPECT_EQ(nextCipher(), "AES");
    EXPECT_EQ(Preferences::shared().DefaultEncryptionType, "Serpent");  // not a setting

    // Built again, it shows the choice.
    EXPECT_TRUE(wChangeEncryption::instance()->rbAES->isChecked());
}

} // namespace
} // namespace lv
