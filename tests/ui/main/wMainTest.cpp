/*
 * Tests the main window's views: the drop zone, the item list, the job view under the key sheet,
 * and the decrypt question. They cover the animated resizes between views and every way items
 * arrive, including ones that can't be read. They also cover keyboard and mouse handling of the
 * list, the action menu, the job's status text and boxes, and where the window sits on screen. The
 * fixture's helpers create sized files, put them in the global item queue and list the controls
 * lying inside the content area. Tests usually queue items first, then call a Transition method
 * and settle() so each animation has ended before sizes and controls are compared.
 */
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include "app/MainMenu.h"
#include "qtsupport/ShownText.h"
#include "support/FilesOpenedAsNobody.h"
#include "ui/UiFixture.h"
#include "ui/dialogs/swKey.h"
#include "ui/main/Canvases.h"
#include "ui/main/LVDisplay.h"
#include "ui/main/LVDisplayHead.h"
#include "ui/main/Resize.h"
#include "ui/qt/QtJobControls.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace lv {
namespace {

namespace fs = std::filesystem;
using test::UiFixture;

class MainWindowTest : public UiFixture {
protected:
    // This is the content size as Resize measures it, not the frame, so title bars don't affect
    // the expected sizes.
    QSize contentSize() { return Resize::contentSize(&window()); }

    // The names of the window's controls that are shown and lie inside the content area.
    std::set<QString> controlsInView()
    {
        // Only direct children of the central widget count, and Canvas1 is always left out.
        std::set<QString> names;
        // A control that is visible but lies outside this frame does not count as in view, which
        // is how hidden views are parked.
        const QRect frame(QPoint(0, 0), contentSize());
        for (QWidget* w : window().centralWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (w->isVisible() && frame.intersects(w->geometry()) && w->objectName() != "Canvas1")
                names.insert(w->objectName());
        return names;
    }

    // File i holds i × 100 bytes, so file3.txt is 300 bytes, the size TheListModel expects to see
    // shown.
    std::vector<fs::path> makeFiles(int n)
    {
        std::vector<fs::path> files;
        for (int i = 1; i <= n; ++i) {
            files.push_back(dir / ("file" + std::to_string(i) + ".txt"));
            test::writeFile(files.back(), std::string(std::size_t(i) * 100, 'x'));
        }
        return files;
    }

    void queue(const std::vector<fs::path>& items)
    {
        // This only adds to the global queue; the list shows these items once a transition builds
        // it.
        for (const fs::path& p : items) globals().Items.push_back(FolderItem(p));
    }
};

TEST_F(MainWindowTest, OpensOnTheDropZone)
{
    // The drop zone opens at 340 × 160 with status 1.
    EXPECT_EQ(contentSize(), QSize(340, 160));
    EXPECT_EQ(window().WindowStatus(), 1);
    EXPECT_EQ(controlsInView(), (std::set<QString>{"cBack", "cBorder", "cbAdd", "cbAction"}));
    // Shown, but outside the frame until the list view.
    EXPECT_TRUE(window().sbwMain->isVisible() && window().bEncrypt->isVisible() && window().bFirstCancel->isVisible());
}

TEST_F(MainWindowTest, Transitions)
{
    queue(makeFiles(2));
    struct Step {
        const char* name;
        std::function<void()> act;
        QSize size;
        std::set<QString> inView;
        QPushButton* defaultButton;
        int status;
        bool doingEncrypt;
        int rows;
    };
    wMain& w = window();
    // The list view shows nine controls, the job view three, the question three and the drop zone
    // four.
    const std::set<QString> list{"lvdhHeader", "lvdList", "sbwMain", "bFirstCancel", "bEncrypt",
                                 "cBorder",    "cbAction", "cbAdd",  "cbMinus"};
    // The key sheet over the job view; the job's button shows once a job has started.
    const std::set<QString> job{"pbProgress", "stReports", "swKey"};
    const std::set<QString> question{"stAreyouSure", "bYes", "bNo"};
    const std::set<QString> dropZone{"cBack", "cBorder", "cbAdd", "cbAction"};
    // The steps run in order, each starting from the state the one before left. DoingEncrypt is
    // false only at the decrypt question, and Add Item from there returns to an encrypting list
    // with the one chosen row.
    const Step steps[] = {
        {"to the list", [&] { w.Transition(); }, {480, 260}, list, w.bEncrypt, 2, true, 2},
        {"to the job view", [&] { w.Transition2(); }, {340, 120}, job, nullptr, 3, true, 2},
        {"back to the list", [&] { swKey::current()->bCancel_Action(); }, {480, 260}, list, w.bEncrypt, 2, true, 2},
        {"reset", [&] { w.ResetWindow(); }, {340, 160}, dropZone, nullptr, 1, true, 0},
        {"to the question", [&] { w.DecryptTransition(); }, {300, 80}, question, w.bYes, 1, false, 0},
        {"Add Item during the question",
         [&] {
             // The recording dialogs hand this file back as the user's choice.
             test::writeFile(dir / "added", "a");
             dialogs().chosenItem = FolderItem(dir / "added");
             w.AddItemWithDialogue();
         },
         {480, 260}, list, w.bEncrypt, 2, true, 1},
        {"reset again", [&] { w.ResetWindow(); }, {340, 160}, dropZone, nullptr, 1, true, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        settle();
        // The animation has ended by now, so the size checked is the final one.
        EXPECT_EQ(contentSize(), step.size);
        EXPECT_EQ(controlsInView(), step.inView);
        EXPECT_EQ(w.defaultButton(), step.defaultButton);
        // A Space presses the button with the focus: the default one, never the destructive one.
        if (step.defaultButton) {
            EXPECT_EQ(w.focusWidget(), step.defaultButton)
                << "the focus is on " << (w.focusWidget() ? w.focusWidget()->objectName().toStdString() : "nothing");
        }
        EXPECT_EQ(w.WindowStatus(), step.status);
        EXPECT_EQ(globals().DoingEncrypt, step.doingEncrypt);
        EXPECT_EQ(w.lvdList->ItemCount, step.rows);
        // The list's row count must always match the global queue.
        EXPECT_EQ(std::size_t(w.lvdList->ItemCount), globals().Items.size());
    }
    // No job ran, so no report text was written and the Cancel button kept its label.
    EXPECT_TRUE(w.stReports->text().isEmpty());
    EXPECT_EQ(w.bCancel->text(), "Cancel");
}

TEST_F(MainWindowTest, SmoothResizeStepsByTwentyAndEndsOnAnyDifference)
{
    wMain& w = window();
    // Going from 340 × 160 to 480 × 260, the width grows by 140 (7 steps of 20) and the height by
    // 100 (5 steps). The two run together, so the count is the larger one, 7.
    Resize::SmoothResize(&w, 480, 260, *w.tmr);
    EXPECT_EQ(Resize::lastStepCount(), 7);  // seven width steps, five height steps, together
    EXPECT_FALSE(w.tmr->isActive());
    // Here the width changes by 7 and the height by 11, both under 20, so a single step lands on
    // the exact size.
    Resize::SmoothResize(&w, 487, 249, *w.tmr);  // not multiples of 20: a shorter last step
    EXPECT_EQ(contentSize(), QSize(487, 249));
    EXPECT_EQ(Resize::lastStepCount(), 1);
    // A resize to the current size still counts as one step.
    Resize::SmoothResize(&w, 487, 249, *w.tmr);
    EXPECT_EQ(Resize::lastStepCount(), 1);
}

TEST_F(MainWindowTest, AnchoredPositions)
{
    struct Case {
        int anchor;
        QSize from, to;
        QPoint expected;
    };
    // BottomRight growing by 100 × 50 moves the origin from (100, 100) to (0, 50). RightMiddle
    // growing by 100 × 60 moves it to (0, 70), shifting up by half the 60. TopMiddle at an
    // unchanged width keeps x. The unknown anchor 99 leaves the position as it was.
    const Case cases[] = {
        {Resize::TopLeft, {300, 200}, {400, 250}, {100, 100}},
        {Resize::BottomRight, {300, 200}, {400, 250}, {0, 50}},
        {Resize::TopMiddle, {340, 448}, {340, 86}, {100, 100}},
        {Resize::RightMiddle, {300, 200}, {400, 260}, {0, 70}},
        {99, {300, 200}, {400, 250}, {100, 100}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Resize::anchoredPosition({100, 100}, c.from, c.to, c.anchor), c.expected) << c.anchor;
}

TEST_F(MainWindowTest, AReturnDuringAnAnimationStartsNothing)
{
    wMain& w = window();
    queue(makeFiles(1));
    // The user presses Return while the list view is still growing.
    QTimer::singleShot(Resize::TickMilliseconds * 2, &w, [&w] { QTest::keyClick(&w, Qt::Key_Return); });
    w.Transition();
    settle();
    // The Return pressed mid-animation started nothing: the window is still in the list and no key
    // sheet is open.
    EXPECT_EQ(w.WindowStatus(), 2);
    EXPECT_EQ(contentSize(), QSize(480, 260));
    EXPECT_EQ(swKey::current(), nullptr);
    // Afterwards Return presses Encrypt.
    QTest::keyClick(&w, Qt::Key_Return);
    settle();
    EXPECT_EQ(w.WindowStatus(), 3);
    EXPECT_NE(swKey::current(), nullptr);
}

TEST_F(MainWindowTest, DropsOnTheDropZone)
{
    const std::vector<fs::path> plain = makeFiles(3);
    const fs::path v1 = dir / "secret.cdx";
    const fs::path v2 = dir / "future.cdx";
    writeHeaderOnlyFile(v1, 1);
    writeHeaderOnlyFile(v2, 2);
    struct Case {
        const char* name;
        std::vector<fs::path> dropped;
        bool link;
        bool reminder;
        std::vector<fs::path> queued;
        MainWindow::View view;
        bool message;
    };
    // An encrypted file dropped first is queued on its own. It leads to the question when the
    // reminder is on, or straight to the job view when it is off. An encrypted file further down
    // is queued as a plain item. A later file version is refused with one message, and a link drag
    // queues nothing.
    const Case cases[] = {
        {"three plain files", plain, false, true, plain, MainWindow::View::ItemList, false},
        {"encrypted first, reminder on", {v1, plain[0]}, false, true, {v1}, MainWindow::View::DecryptQuestion, false},
        {"encrypted first, reminder off", {v1, plain[0]}, false, false, {v1}, MainWindow::View::JobView, false},
        {"encrypted not first", {plain[0], v1}, false, true, {plain[0], v1}, MainWindow::View::ItemList, false},
        {"later version", {v2}, false, true, {}, MainWindow::View::DropZone, true},
        {"link drag", {plain[0]}, true, true, {}, MainWindow::View::ItemList, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window().ResetWindow();
        settle();
        dialogs().reset();
        prefs().DecryptReminder = c.reminder;
        drop(window().cBack, c.dropped, c.link);
        std::vector<fs::path> queued;
        for (const FolderItem& item : globals().Items) queued.push_back(item.path());
        EXPECT_EQ(queued, c.queued);
        EXPECT_EQ(window().view(), c.view);
        EXPECT_EQ(dialogs().messages.size(), c.message ? 1u : 0u);
        // With the reminder off the job is a decryption. The sheet is cancelled so the next case's
        // reset starts without it.
        if (c.view == MainWindow::View::JobView) {
            EXPECT_FALSE(globals().DoingEncrypt);
            ASSERT_NE(swKey::current(), nullptr);
            EXPECT_FALSE(swKey::current()->confirming());
            swKey::current()->bCancel_Action();
            settle();
        }
        if (c.view == MainWindow::View::ItemList) {
            EXPECT_EQ(window().lvdList->ItemCount, int(c.queued.size()));
        }
    }
}

TEST_F(MainWindowTest, ADropListsWhatCanBeReadAndNamesWhatCannot)
{
    // The test folder is opened to everyone, so only each entry's own permissions decide what can
    // be read.
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path open = dir / "open.txt", locked = dir / "locked.txt", sealed = dir / "sealed.txt";
    const fs::path encrypted = dir / "secret.cdx", link = dir / "link.txt";
    for (const fs::path& file : {open, locked, sealed}) test::writeFile(file, "text");
    // Owner-write only: these two files exist but can't be read.
    for (const fs::path& file : {locked, sealed}) fs::permissions(file, fs::perms::owner_write);
    writeHeaderOnlyFile(encrypted, 1);
    // The link points to an unreadable file, and the message names the link, not its target.
    fs::create_symlink(locked, link);
    // A folder that can't be opened, and one that can be listed but not entered.
    const fs::path shut = dir / "shut", closed = dir / "closed", folder = dir / "folder";
    for (const fs::path& f : {shut, closed, folder}) test::writeFile(f / "inside.txt", "text");
    fs::permissions(shut, fs::perms::none);
    fs::permissions(closed, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    struct Case {
        const char* name;
        std::vector<fs::path> dropped;
        std::vector<fs::path> queued;
        MainWindow::View view;
        std::vector<std::string> messages;
    };
    const std::string lockedText = "The file \"locked.txt\" cannot be read.";
    // One name is reported alone. Two are joined by "and", and three by commas plus "and". The
    // message says files, folders or items depending on what kinds are named. Readable entries are
    // still queued beside the refused ones.
    const Case cases[] = {
        {"readable first", {open, locked}, {open}, MainWindow::View::ItemList, {lockedText}},
        // No header can be read from the first: the others are plain items, the encrypted one too.
        {"unreadable first", {locked, open, encrypted}, {open, encrypted}, MainWindow::View::ItemList, {lockedText}},
        {"a link to an unreadable file", {link, open}, {open}, MainWindow::View::ItemList,
         {"The file \"link.txt\" cannot be read."}},
        {"nothing readable", {locked, sealed}, {}, MainWindow::View::DropZone,
         {"The files \"locked.txt\" and \"sealed.txt\" cannot be read."}},
        {"folders that can't be read", {open, shut, locked, folder, closed}, {open, folder}, MainWindow::View::ItemList,
         {"The items \"shut\", \"locked.txt\" and \"closed\" cannot be read."}},
        {"only folders that can't be read", {shut, closed}, {}, MainWindow::View::DropZone,
         {"The folders \"shut\" and \"closed\" cannot be read."}},
        // The others are not taken: nothing to say about them.
        {"encrypted first", {encrypted, locked}, {encrypted}, MainWindow::View::DecryptQuestion, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window().ResetWindow();
        settle();
        dialogs().reset();
        {
            // Only the drop runs inside this scope; the checks after it run outside.
            test::FilesOpenedAsNobody nobody;
            drop(window().cBack, c.dropped);
        }
        std::vector<fs::path> queued;
        for (const FolderItem& item : globals().Items) queued.push_back(item.path());
        EXPECT_EQ(queued, c.queued);
        EXPECT_EQ(window().lvdList->ItemCount, c.view == MainWindow::View::ItemList ? int(c.queued.size()) : 0);
        EXPECT_EQ(window().view(), c.view);
        EXPECT_EQ(dialogs().messages, c.messages);
        if (!c.messages.empty()) {
            // A single "Permission denied." explanation goes with the message, however many names
            // it lists.
            EXPECT_EQ(dialogs().explanations, std::vector<std::string>{"Permission denied."});
        }
    }
}

// Every other way in names a folder that can't be read at once too, like a file, and keeps what
// is queued: a drop on the list, Add Item, and a document handed over (at start or by a second
// start), in the drop zone and in the list.
TEST_F(MainWindowTest, AFolderThatCannotBeReadIsNamedAtOnceOnEveryWayIn)
{
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path listed = dir / "listed.txt", shut = dir / "shut", folder = dir / "folder";
    test::writeFile(listed, "text");
    for (const fs::path& f : {shut, folder}) test::writeFile(f / "inside.txt", "text");
    fs::permissions(shut, fs::perms::none);
    // Hands the item to the application as an opened document, the way a start or a second start
    // would.
    const auto document = [](const fs::path& item) { Lockvane::App()->queueDocuments({FolderItem(item)}); };
    const auto chosen = [&](const fs::path& item) {
        dialogs().chosenItem = FolderItem(item);
        window().AddItemWithDialogue();
    };
    struct Way {
        const char* name;
        bool inTheList;
        std::function<void(const fs::path&)> bring;
    };
    const Way ways[] = {
        {"a drop on the list", true, [&](const fs::path& item) { drop(window().lvdList, {item}); }},
        {"Add Item in the drop zone", false, chosen},
        {"Add Item in the list", true, chosen},
        {"a document in the drop zone", false, document},
        {"a document in the list", true, document},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        window().ResetWindow();
        settle();
        // The list cases first drop a readable file, so the window is already in the list view.
        if (way.inTheList) drop(window().cBack, {listed});
        // Reset after that drop, so only messages from this way are counted.
        dialogs().reset();
        {
            test::FilesOpenedAsNobody nobody;
            way.bring(shut);
            settle();
            EXPECT_EQ(dialogs().messages, std::vector<std::string>{"The folder \"shut\" cannot be read."});
            EXPECT_EQ(dialogs().explanations, std::vector<std::string>{"Permission denied."});
            EXPECT_EQ(window().view(), way.inTheList ? MainWindow::View::ItemList : MainWindow::View::DropZone);
            // A readable folder brought in the same way afterwards is still accepted.
            way.bring(folder);
            settle();
        }
        std::vector<fs::path> queued;
        for (const FolderItem& item : globals().Items) queued.push_back(item.path());
        const std::vector<fs::path> kept = way.inTheList ? std::vector<fs::path>{listed, folder} : std::vector<fs::path>{folder};
        EXPECT_EQ(queued, kept);
        EXPECT_EQ(window().lvdList->ItemCount, int(queued.size()));
        // Still one message: the readable folder added none.
        EXPECT_EQ(dialogs().messages.size(), 1u);
    }
}

TEST_F(MainWindowTest, DropsOnTheListRefuseWhatIsQueuedComparingPathsExactly)
{
    // Two files whose names differ only by case stay distinct, because paths are compared exactly.
    test::writeFile(dir / "Report", "1");
    test::writeFile(dir / "report", "2");
    drop(window().cBack, {dir / "Report"});
    // "Report" is already queued and is refused. "report" is added once, and its duplicate in the
    // same drop is refused too, so 1 + 1 = 2 items.
    drop(window().lvdList, {dir / "Report", dir / "report", dir / "report"});
    ASSERT_EQ(globals().Items.size(), 2u);
    EXPECT_EQ(globals().Items[1].path(), dir / "report");
    EXPECT_EQ(window().lvdList->ItemCount, 2);
    drop(window().lvdList, {dir / "x"}, true);  // a link drag adds nothing
    EXPECT_EQ(window().lvdList->ItemCount, 2);
}

TEST_F(MainWindowTest, EncryptOnAnEmptyQueueSaysSo)
{
    // The list view with nothing queued. Encrypt then reports the empty queue and keeps status 2.
    window().Transition();
    settle();
    window().bEncrypt->click();
    ASSERT_EQ(dialogs().messages.size(), 1u);
    EXPECT_EQ(dialogs().messages[0], "Please select files or folders that you wish to encrypt.");
    EXPECT_EQ(window().WindowStatus(), 2);
}

TEST_F(MainWindowTest, Keys)
{
    struct Case {
        const char* name;
        int status;
        int selected;  // 0: none
        Qt::Key key;
        int rowsAfter;
        int selectedAfter;  // 0: none
    };
    // The list has four rows from makeFiles(4). A removal leaves 3 rows and no selection. Up and
    // Down stop at rows 1 and 4. In the drop zone and the job view the keys change nothing.
    const Case cases[] = {
        {"backspace removes", 2, 2, Qt::Key_Backspace, 3, 0},
        {"delete removes", 2, 4, Qt::Key_Delete, 3, 0},
        {"up", 2, 2, Qt::Key_Up, 4, 1},
        {"up on the first row", 2, 1, Qt::Key_Up, 4, 1},
        {"down", 2, 3, Qt::Key_Down, 4, 4},
        {"down on the last row", 2, 4, Qt::Key_Down, 4, 4},
        {"no selection", 2, 0, Qt::Key_Backspace, 4, 0},
        {"drop zone", 1, 0, Qt::Key_Delete, 0, 0},
        {"job view", 3, 2, Qt::Key_Delete, 4, 2},
    };
    const std::vector<fs::path> files = makeFiles(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wMain& w = window();
        w.ResetWindow();
        settle();
        if (c.status >= 2) {
            queue(files);
            w.Transition();
            settle();
        }
        if (c.selected) w.lvdList->selectRow(c.selected);
        // The key sheet is hidden and the window made active, so the key reaches the window and
        // not the sheet.
        if (c.status == 3) {
            w.Transition2();
            settle();
            swKey::current()->hide();
            QApplication::setActiveWindow(&w);
        }
        // Menu states are refreshed, so they match the current selection before the key is sent.
        MainMenu::shared().refresh();
        QTest::keyClick(&w, c.key);
        EXPECT_EQ(w.lvdList->ItemCount, c.rowsAfter);
        EXPECT_EQ(globals().Items.size(), std::size_t(c.rowsAfter));
        EXPECT_EQ(w.lvdList->RowSelected ? w.lvdList->SelectedRow : 0, c.selectedAfter);
        // Any sheet left open is cancelled before the next case resets the window.
        if (swKey* sheet = swKey::current()) {
            sheet->bCancel_Action();
            settle();
        }
    }
}

TEST_F(MainWindowTest, TheArrowsKeepTheSelectedRowInView)
{
    wMain& w = window();
    LVDisplay& list = *w.lvdList;
    queue(makeFiles(6));
    w.Transition();
    settle();
    list.selectRow(3);
    struct Step {
        Qt::Key key;
        int row;
        int scrolled;  // the least that shows the row whole
    };
    // Going down, the view scrolls only once the row passes the bottom edge. Going back up it
    // stays at 150 while rows 5 and 4 still show whole, and follows the selection from row 3 on.
    const Step steps[] = {{Qt::Key_Down, 4, 50}, {Qt::Key_Down, 5, 100}, {Qt::Key_Down, 6, 150}, {Qt::Key_Up, 5, 150},
                          {Qt::Key_Up, 4, 150},   {Qt::Key_Up, 3, 100},   {Qt::Key_Up, 2, 50},    {Qt::Key_Up, 1, 0}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.row);
        QTest::keyClick(&w, step.key);
        ASSERT_EQ(list.SelectedRow, step.row);
        EXPECT_EQ(w.sbwMain->value(), step.scrolled);
        EXPECT_EQ(list.ScrollValue, step.scrolled);
    }
    // Scrolled away by hand, the next arrow brings the selection back into view.
    w.sbwMain->setValue(150);
    QTest::keyClick(&w, Qt::Key_Down);
    EXPECT_EQ(list.SelectedRow, 2);
    EXPECT_EQ(list.ScrollValue, 50);
}

TEST_F(MainWindowTest, AJobsStatusTextIsShownAsItIs)
{
    // Tags and entities in a job's status must appear literally, not be rendered as rich text.
    const std::string text = "Encrypting <b>BOLD <i>it &amp; x.bin";
    window().newJobControls()->controls().status->setText(text);
    EXPECT_EQ(test::shownText(*window().stReports).toStdString(), text);
}

// A job's boxes tell what failed: they show the warning icon, not the note's, whether the job
// shows them from the window's thread or from a worker's.
TEST_F(MainWindowTest, AJobsBoxesShowTheWarningIcon)
{
    dialogs().reset();
    MessageBox* boxes = window().newJobControls()->controls().messages;
    ASSERT_NE(boxes, nullptr);
    boxes->show(MessageBox::Request{"Decryption failed!", "from the window's thread", {}, 0, -1});
    std::atomic<bool> shown{false};
    // The second box is shown from a worker thread rather than the window's.
    std::thread worker([&] {
        boxes->show(MessageBox::Request{"Decryption failed!", "from a worker's", {}, 0, -1});
        shown = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!shown && std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    worker.join();
    EXPECT_EQ(dialogs().explanations, (std::vector<std::string>{"from the window's thread", "from a worker's"}));
    // Both boxes were recorded, in order, with the Caution icon.
    EXPECT_EQ(dialogs().icons, (std::vector<UserDialogs::Icon>{UserDialogs::Icon::Caution, UserDialogs::Icon::Caution}));
}

TEST_F(MainWindowTest, RemoveItemIsEnabledExactlyWhileARowIsSelected)
{
    QAction* remove = MainMenu::shared().item("FileRemoveItem");
    MainMenu::shared().refresh();
    EXPECT_FALSE(remove->isEnabled());
    queue(makeFiles(2));
    window().Transition();
    settle();
    MainMenu::shared().refresh();
    EXPECT_FALSE(remove->isEnabled());
    // (100, 60) lands on row 2, the same click TheListModel checks.
    QTest::mouseClick(window().lvdList, Qt::LeftButton, {}, QPoint(100, 60));
    MainMenu::shared().refresh();
    EXPECT_TRUE(remove->isEnabled());
    // Runs the command the way choosing the menu item would.
    MainMenu::shared().dispatch("FileRemoveItem");
    EXPECT_EQ(window().lvdList->ItemCount, 1);
    EXPECT_EQ(globals().Items.size(), 1u);
    MainMenu::shared().refresh();
    EXPECT_FALSE(remove->isEnabled());
}

TEST_F(MainWindowTest, TheListModel)
{
    wMain& w = window();
    LVDisplay& list = *w.lvdList;
    const std::vector<fs::path> files = makeFiles(4);
    queue({files[0], files[1]});
    w.Transition();
    settle();
    QTest::mouseClick(&list, Qt::LeftButton, {}, QPoint(100, 60));
    EXPECT_EQ(list.SelectedRow, 2);
    // A click below the last row ends the selection and keeps the row number.
    QTest::mouseClick(&list, Qt::LeftButton, {}, QPoint(100, 120));
    EXPECT_FALSE(list.RowSelected);
    EXPECT_EQ(list.SelectedRow, 2);
    for (int i = 2; i < 4; ++i) {
        globals().Items.push_back(FolderItem(files[std::size_t(i)]));
        list.Update(FolderItem(files[std::size_t(i)]));
    }
    // RowCount runs ahead of ItemCount (7 rows for four items) and drops by one with each removal
    // below. Four items scroll by 50, while three after the removal don't scroll at all.
    EXPECT_EQ(list.RowCount, 7);
    EXPECT_EQ(w.sbwMain->maximum(), 50);

    // Scrolled to the end, a click at the top is on row 2.
    w.sbwMain->setValue(50);
    EXPECT_EQ(list.ScrollValue, 50);
    // Scrolled by 50, the click at the top lands on row 2 instead of row 1.
    QTest::mouseClick(&list, Qt::LeftButton, {}, QPoint(100, 0));
    EXPECT_TRUE(list.RowSelected);
    EXPECT_EQ(list.SelectedRow, 2);
    QTest::mouseClick(&list, Qt::RightButton, {}, QPoint(100, 60));  // a contextual click keeps the selection
    EXPECT_EQ(list.SelectedRow, 2);

    std::vector<int> removed;
    // Records each row that ItemRemoved reports.
    QObject::connect(&list, &LVDisplay::ItemRemoved, [&](int row) { removed.push_back(row); });
    list.selectRow(2);
    list.Remove(2);
    EXPECT_EQ(removed, std::vector<int>{2});
    EXPECT_FALSE(list.RowSelected);
    EXPECT_EQ(list.ItemCount, 3);
    EXPECT_EQ(list.RowCount, 6);
    EXPECT_EQ(w.sbwMain->maximum(), 0);
    std::vector<int> tags;
    for (const LVfiDetails& d : list.Details) tags.push_back(d.RowTag);
    EXPECT_EQ(tags, (std::vector<int>{4, 5, 6}));
    ASSERT_EQ(globals().Items.size(), 3u);
    // Removing row 2 also removes the second file from the global queue, so the third file is now
    // second.
    EXPECT_EQ(globals().Items[1].path(), files[2]);
    // Sizes are filled in asynchronously, so this waits for them. The third file is 300 bytes.
    EXPECT_TRUE(waitFor([&] { return list.sizesKnown(); }));
    EXPECT_EQ(list.Details[1].Size, "300 Bytes");
}

TEST_F(MainWindowTest, ActionMenuEntriesFollowTheView)
{
    wMain& w = window();
    // Builds a new menu each call and marks disabled entries " (off)".
    const auto entries = [&] {
        QMenu menu;
        w.fillItemMenu(menu);
        std::vector<std::string> texts;
        for (QAction* a : menu.actions()) texts.push_back(a->text().toStdString() + (a->isEnabled() ? "" : " (off)"));
        return texts;
    };
    EXPECT_EQ(entries(), (std::vector<std::string>{"Add", "Change Algorithm"}));
    // The menu opens 4 pixels below the content: at +164 for the 160-high drop zone, and at +264
    // for the 260-high list below.
    EXPECT_EQ(w.actionMenuPosition(), QPoint(w.Left() - 1, w.Top() + 164));
    queue(makeFiles(2));
    w.Transition();
    settle();
    EXPECT_EQ(entries(), (std::vector<std::string>{"Add", "Remove (off)", "Cancel Selection (off)", "Change Algorithm"}));
    EXPECT_EQ(w.actionMenuPosition(), QPoint(w.Left() - 1, w.Top() + 264));
    w.lvdList->selectRow(2);
    EXPECT_EQ(entries(), (std::vector<std::string>{"Add", "Remove", "Cancel Selection", "Change Algorithm"}));
    // Cancel Selection clears the selection flag but keeps the row number.
    w.performMenuEntry("Cancel Selection");
    EXPECT_FALSE(w.lvdList->RowSelected);
    EXPECT_EQ(w.lvdList->SelectedRow, 2);
    w.lvdList->selectRow(1);
    w.performMenuEntry("Remove");
    EXPECT_EQ(globals().Items.size(), 1u);
    // With no chosen item, Add shows its prompt and then adds nothing.
    dialogs().chosenItem.reset();
    w.performMenuEntry("Add");  // cancelled: nothing
    EXPECT_EQ(dialogs().prompts, std::vector<std::string>{"Please choose a file/folder you wish to encrypt."});
    EXPECT_EQ(globals().Items.size(), 1u);
}

TEST_F(MainWindowTest, PositionIsRestoredOnlyOnAScreen)
{
    // A fresh window with a stored position far off every screen keeps the one it was given.
    prefs().pLeft = 100000;
    prefs().pTop = 100000;
    // A new window applies the stored position when shown, but only if that position is on a
    // screen.
    wMain w;
    w.show();
    EXPECT_NE(w.Left(), 100000);
    prefs().pLeft = 120;
    prefs().pTop = 90;
    wMain w2;
    w2.show();
    EXPECT_EQ(w2.Left(), 120);
    EXPECT_EQ(w2.Top(), 90);
}

TEST_F(MainWindowTest, TheWindowStaysInsideItsScreen)
{
    wMain& w = window();
    const QRect area = w.screen()->availableGeometry();
    const auto onScreen = [&](const QWidget* c) { return area.contains(QRect(c->mapToGlobal(QPoint(0, 0)), c->size())); };
    // Near the bottom-right corner the list view would reach past both edges: the window moves in
    // just so far, and Encrypt and Cancel can be reached.
    w.move(area.right() - 400, area.bottom() - 220);
    settle();
    queue(makeFiles(1));
    w.Transition();
    settle();
    EXPECT_EQ(w.frameGeometry().bottomRight(), area.bottomRight());
    EXPECT_TRUE(onScreen(w.bEncrypt) && onScreen(w.bFirstCancel));

    // A stored corner on the screen with most of the window past its edges opens inside it.
    prefs().pLeft = area.right() - 40;
    prefs().pTop = area.bottom() - 20;
    wMain stored;
    stored.show();
    EXPECT_EQ(stored.frameGeometry().bottomRight(), area.bottomRight());

    // A frame larger than the work area keeps its title bar in it.
    const QRect small(0, 0, 300, 200);
    // A 400 × 300 frame can't fit the 300 × 200 area, so it goes to (0, 0). The second frame's x
    // of −50 becomes 0, and its y of 20 stays because it already fits.
    EXPECT_EQ(Resize::insidePosition(QRect(250, 150, 400, 300), small), QPoint(0, 0));
    EXPECT_EQ(Resize::insidePosition(QRect(-50, 20, 100, 100), small), QPoint(0, 20));
}

} // namespace
} // namespace lv
