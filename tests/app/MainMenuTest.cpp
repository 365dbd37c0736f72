/*
 * Checks the program's shared menu from three sides: the layout of its four menus and their items,
 * the road a chosen command takes, and which of its shortcuts the key queue turns away. All three
 * tests work on the one object MainMenu::shared() returns. Answering stands in for a window or
 * field in the command chain: it names the commands it answers and records every one that reaches
 * it. The first two tests call refresh before they read an item's enabled state or shortcuts.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <set>

#include "app/CommandTarget.h"
#include "app/MainMenu.h"

namespace lv {
namespace {

TEST(MainMenu, OneBarOfFourMenusAndTwentyItems)
{
    MainMenu& menu = MainMenu::shared();
    // A second call gives back the same object, which is what lets every window's bar hold the
    // same items.
    EXPECT_EQ(&menu, &MainMenu::shared());

    struct Item {
        const char* menu;
        const char* name;
        const char* caption;
        QKeySequence shortcut;
    };
    // Rows are in bar order, File's items first; a separator is written "-" here only so that
    // every row has a caption to compare.
    const Item table[] = {
        {"FileMenu", "FileCloseWindow", "Close Window", QKeySequence("Ctrl+W")},
        {"FileMenu", "UntitledSeparator", "-", {}},
        {"FileMenu", "FileAddItem", "Add Item", QKeySequence("Ctrl+O")},
        {"FileMenu", "FileRemoveItem", "Remove Item", QKeySequence(Qt::Key_Backspace)},
        {"FileMenu", "FilePreferences", "Preferences...", QKeySequence("Ctrl+,")},
        {"FileMenu", "FileAboutLockvane", "About Lockvane", {}},
        {"FileMenu", "UntitledSeparator2", "-", {}},
        {"FileMenu", "FileQuit", "&Quit", QKeySequence("Ctrl+Q")},
        {"EditMenu", "EditCut", "Cut", QKeySequence("Ctrl+X")},
        {"EditMenu", "EditCopy", "Copy", QKeySequence("Ctrl+C")},
        {"EditMenu", "EditPaste", "Paste", QKeySequence("Ctrl+V")},
        {"EditMenu", "UntitledSeparator1", "-", {}},
        {"EditMenu", "EditSelectAll", "Select All", QKeySequence("Ctrl+A")},
        {"WindowMenu", "WindowMinimize", "Minimize", QKeySequence("Ctrl+M")},
        {"WindowMenu", "UntitledSeparator0", "-", {}},
        {"WindowMenu", "WindowBringAlltoFront", "Bring All to Front", {}},
        {"HelpMenu", "HelpUserGuide", "User Guide", QKeySequence("Ctrl+?")},
        {"HelpMenu", "HelpReportBug", "Report Bug", {}},
        {"HelpMenu", "UntitledSeparator3", "-", {}},
        {"HelpMenu", "HelpVisitWebsite", "Visit Website", {}},
    };
    menu.refresh();  // the first update binds Remove Item to Backspace and Delete

    // Menus are checked by index, so the order File, Edit, Window, Help is part of what is tested.
    ASSERT_EQ(menu.menus().size(), 4u);
    const char* captions[][2] = {{"FileMenu", "&File"}, {"EditMenu", "Edit"}, {"WindowMenu", "&Window"}, {"HelpMenu", "&Help"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(menu.menus()[i]->objectName(), captions[i][0]);
        EXPECT_EQ(menu.menus()[i]->title(), captions[i][1]);
    }
    const std::vector<QAction*> items = menu.items();
    // Each table row is matched to an item by index, so one item missing or added shifts every
    // later row and fails them all.
    ASSERT_EQ(items.size(), std::size(table));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& expected = table[i];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(items[i]->objectName(), expected.name);
        EXPECT_EQ(items[i]->isSeparator() ? QStringLiteral("-") : items[i]->text(), expected.caption);
        // A separator with a caption would be drawn with it.
        if (items[i]->isSeparator()) {
            EXPECT_TRUE(items[i]->text().isEmpty());
        }
        // shortcut() gives only an item's first shortcut, so Remove Item matches Backspace here,
        // and its second, Delete, is checked after the loop.
        EXPECT_EQ(items[i]->shortcut(), expected.shortcut);
        EXPECT_TRUE(menu.menu(expected.menu)->actions().contains(items[i]));
        // Lookup by name must return the very action the list holds, compared by pointer.
        EXPECT_EQ(menu.item(expected.name), items[i]);
    }
    EXPECT_EQ(menu.item("FileRemoveItem")->shortcuts(),
              (QList<QKeySequence>{QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::Key_Delete)}));

    // Every window's bar shows the same items.
    QMainWindow a, b;
    QMenuBar* barA = menu.createMenuBar(&a);
    QMenuBar* barB = menu.createMenuBar(&b);
    ASSERT_EQ(barA->actions().size(), 4);
    // The two bars' menu actions are compared by pointer: both windows show the same objects, not
    // copies.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(barA->actions()[i], barB->actions()[i]);
}

// A window or field that answers some commands and records what reached it.
template <typename Base>
class Answering : public Base, public CommandTarget {
public:
    explicit Answering(std::set<QString> names, bool result = false) : m_names(std::move(names)), m_result(result) {}
    // A command outside the set is not answered; the set may be empty.
    bool answersCommand(const QString& name) const override { return m_names.count(name) != 0; }
    bool doCommand(const QString& name) override
    {
        // Recorded before the result is returned, so a reach is counted whether or not the command
        // was done.
        received.push_back(name);
        return m_result;
    }
    std::vector<QString> received;

private:
    std::set<QString> m_names;
    bool m_result;
};

TEST(MainMenu, CommandsGoToTheFocusedFieldThenTheFrontWindowAndItemsFollow)
{
    MainMenu& menu = MainMenu::shared();
    // The window answers three commands and reports them done. The field answers two and, with the
    // default result, reports them not done. Both answer EditCopy: with the field focused,
    // EditCopy reaches the field alone, so a false from doCommand does not pass the command on to
    // the window.
    Answering<QMainWindow> window({"FileCloseWindow", "HelpReportBug", "EditCopy"}, true);
    window.setMenuBar(menu.createMenuBar(&window));
    auto* field = new Answering<QLineEdit>({"EditCopy", "EditSelectAll"});
    auto* plain = new QLineEdit;
    auto* central = new QWidget;
    field->setParent(central);
    plain->setParent(central);
    plain->move(0, 40);
    window.setCentralWidget(central);
    window.show();
    QApplication::setActiveWindow(&window);
    // Every case sets focus, which Qt gives only within the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    struct Case {
        QWidget* focus;
        const char* command;
        const char* reaches;  // "field", "window" or "" (nowhere)
        bool enabled;
    };
    // With plain focused, EditSelectAll finds no target: plain is no CommandTarget, and the window
    // does not answer it. So the item is disabled and the dispatch reaches no one.
    const Case cases[] = {
        {field, "EditCopy", "field", true},        {field, "EditSelectAll", "field", true},
        {field, "FileCloseWindow", "window", true}, {plain, "EditCopy", "window", true},
        {plain, "EditSelectAll", "", false},       {plain, "EditPaste", "", false},
        {plain, "WindowMinimize", "", false},      {plain, "HelpReportBug", "window", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        c.focus->setFocus();
        // Lets the focus change take effect before refresh reads it.
        QApplication::processEvents();
        // Cleared each round, so the counts after dispatch belong to this case only.
        field->received.clear();
        window.received.clear();
        menu.refresh();
        EXPECT_EQ(menu.item(c.command)->isEnabled(), c.enabled);
        // Dispatched even when the item is disabled, to show that such a command then reaches
        // neither target.
        menu.dispatch(c.command);
        EXPECT_EQ(field->received.size(), std::string(c.reaches) == "field" ? 1u : 0u);
        EXPECT_EQ(window.received.size(), std::string(c.reaches) == "window" ? 1u : 0u);
    }
    // No target answers Quit, yet it stays enabled.
    EXPECT_TRUE(menu.item("FileQuit")->isEnabled());
    EXPECT_FALSE(menu.item("FileRemoveItem")->isEnabled());  // no window enables it here
}

// The key queue refuses a shortcut of the menu that nothing takes where it is typed: neither the
// window's bar (an item no target answers, or no bar at all, as in a box) nor the focused field.
TEST(MainMenu, AShortcutIsRefusedWhereNeitherTheBarNorTheFocusedFieldTakesIt)
{
    MainMenu& menu = MainMenu::shared();
    Answering<QMainWindow> window({"FileCloseWindow"});
    window.setMenuBar(menu.createMenuBar(&window));
    auto* field = new QLineEdit;
    window.setCentralWidget(field);
    QDialog box;
    auto* boxField = new QLineEdit(&box);

    struct Case {
        QWidget* shown;
        QKeyCombination typed;
        bool refused;
    };
    // Ctrl+W is taken in the window, whose target answers Close Window, but refused in the box:
    // the box shows no bar.
    const Case cases[] = {
        {&window, Qt::CTRL | Qt::Key_Comma, true},      // no target answers Preferences
        {&window, Qt::CTRL | Qt::Key_O, true},          // nor Add Item
        {&window, Qt::CTRL | Qt::Key_W, false},         // the window answers Close Window
        {&window, Qt::CTRL | Qt::Key_Q, false},         // Quit is always the program's
        {&window, Qt::CTRL | Qt::Key_A, false},         // the field selects all itself
        {&window, Qt::CTRL | Qt::Key_P, false},         // no shortcut of the menu
        {&window, QKeyCombination(Qt::Key_Backspace), false},
        {&box, Qt::CTRL | Qt::Key_Q, true},             // a box shows no bar
        {&box, Qt::CTRL | Qt::Key_W, true},
        {&box, Qt::CTRL | Qt::Key_V, false},            // its field pastes itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QKeySequence(c.typed).toString().toStdString() + (c.shown == &box ? " in a box" : " in the window"));
        c.shown->show();
        QApplication::setActiveWindow(c.shown);
        ASSERT_TRUE(QTest::qWaitForWindowActive(c.shown));
        (c.shown == &box ? boxField : field)->setFocus();
        // The press is only built and handed to refusesShortcut, never sent, so no field acts on
        // it.
        QKeyEvent press(QEvent::KeyPress, c.typed.key(), c.typed.keyboardModifiers());
        EXPECT_EQ(menu.refusesShortcut(c.shown->windowHandle(), press), c.refused);
        // Hidden again, so only one of the two is shown at a time when the next case makes its own
        // active.
        c.shown->hide();
    }
}

} // namespace
} // namespace lv
