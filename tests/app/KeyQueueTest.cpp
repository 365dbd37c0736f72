// The key queue with real windows on the offscreen platform, the keys fed in as the window system
// reports them: every key reaches the focus of its turn, in order, behind holds and through a box
// that opens and closes; keys no window takes are kept for a while, then given up whole; and a
// shortcut nothing takes is refused with the rest of its burst.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialog>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <qpa/qwindowsysteminterface.h>

#include "app/FocusReturn.h"
#include "app/KeyQueue.h"
#include "qtsupport/WindowSystemKeys.h"

namespace lv {
namespace {

using test::typeKey;
using test::typeText;

// A window with two fields, the first with the focus, shown and active.
class Fields : public QWidget {
public:
    Fields()
    {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(first);
        layout->addWidget(second);
        show();
        first->setFocus();
        activate();
    }
    // Active, or (`active` false) no window of the program is: the window system says so.
    void activate(bool active = true)
    {
        QWindowSystemInterface::handleWindowActivated(active ? windowHandle() : nullptr);
        QWindowSystemInterface::flushWindowSystemEvents();
    }

    QLineEdit* first = new QLineEdit;
    QLineEdit* second = new QLineEdit;
};

class KeyQueueTest : public ::testing::Test {
protected:
    static bool waitFor(const std::function<bool()>& done, int ms = 10000) { return QTest::qWaitFor(done, ms); }
    // A key as the window system reports it, at `timestamp`.
    static void typeAt(QWindow* window, ulong timestamp, Qt::Key key, const QString& text,
                       Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        using Platform = QWindowSystemInterface;
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
            Platform::handleKeyEvent<Platform::AsynchronousDelivery>(window, timestamp, type, key, modifiers, text);
        Platform::flushWindowSystemEvents();
    }

    KeyQueue queue;
    Fields window;
};

TEST_F(KeyQueueTest, KeysWaitBehindAHoldAndGoOnInTheOrderTyped)
{
    QWindow* typed = window.windowHandle();
    typeText(typed, QStringLiteral("ab"));
    EXPECT_EQ(window.first->text(), "ab") << "with nothing held, a key goes at once";

    KeyQueue::Hold hold = KeyQueue::hold();
    typeText(typed, QStringLiteral("cd"));
    typeKey(typed, Qt::Key_Tab);
    typeText(typed, QStringLiteral("ef"));
    EXPECT_EQ(window.first->text(), "ab");
    EXPECT_EQ(queue.waiting(), 10u) << "presses and releases wait";
    // A second hold keeps them waiting when the first goes.
    KeyQueue::Hold another = KeyQueue::hold();
    hold.release();
    QApplication::processEvents();
    EXPECT_EQ(queue.waiting(), 10u);
    another.release();
    // Released, and a key typed before the queue had its turn goes behind the others.
    typeText(typed, QStringLiteral("g"));
    EXPECT_TRUE(waitFor([&] { return queue.waiting() == 0; }));
    EXPECT_EQ(window.first->text(), "abcd");
    EXPECT_EQ(window.second->text(), "efg");
}

// Ctrl+B opens a box that runs its own event loop; its caller moves the focus on once it is gone.
// The keys typed on at once go to the box (x, then Return, which closes it), then wait until the
// caller has gone on, and reach the field the focus is on then.
TEST_F(KeyQueueTest, KeysAfterOneThatOpensABoxGoToTheBoxThenToWhereTheFocusIsAfterIt)
{
    QString typedInTheBox;
    QShortcut openBox(QKeySequence(Qt::CTRL | Qt::Key_B), &window);
    QObject::connect(&openBox, &QShortcut::activated, &window, [&] {
        Returning<QDialog> box(&window, &window);
        auto* field = new QLineEdit(&box);
        auto* ok = new QPushButton(QStringLiteral("OK"), &box);
        ok->setDefault(true);
        QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
        auto* layout = new QVBoxLayout(&box);
        layout->addWidget(field);
        layout->addWidget(ok);
        field->setFocus();
        box.exec();
        typedInTheBox = field->text();
        QApplication::processEvents();  // the caller's own work may run the event loop
        window.second->setFocus();
    });
    QWindow* typed = window.windowHandle();
    {
        KeyQueue::Hold hold = KeyQueue::hold();
        typeKey(typed, Qt::Key_B, Qt::ControlModifier);
        typeText(typed, QStringLiteral("x"));
        typeKey(typed, Qt::Key_Return);
        typeText(typed, QStringLiteral("yz"));
    }
    EXPECT_TRUE(waitFor([&] { return queue.waiting() == 0 && !QApplication::activeModalWidget(); }))
        << queue.waiting() << " keys wait";
    EXPECT_EQ(typedInTheBox, "x");
    EXPECT_EQ(window.first->text(), "");
    EXPECT_TRUE(waitFor([&] { return window.second->text() == "yz"; })) << "the second field has \"" << window.second->text().toStdString() << "\"";
}

// A chooser's completion list that Qt counts as the active window, as it does at times on X11 while
// the list opens and closes with the letters typed: the keys typed on go through it into the
// chooser's field, none waits.
TEST_F(KeyQueueTest, KeysGoOnIntoABoxWhileItsCompletionListCountsAsTheActiveWindow)
{
    QDialog box(&window);
    box.setModal(true);
    auto* field = new QLineEdit(&box);
    auto* completer = new QCompleter(QStringList{QStringLiteral("alpha"), QStringLiteral("alpine")}, &box);
    field->setCompleter(completer);
    box.show();
    field->setFocus();
    QWindowSystemInterface::handleWindowActivated(box.windowHandle());
    QWindowSystemInterface::flushWindowSystemEvents();
    ASSERT_TRUE(box.isActiveWindow());
    typeText(box.windowHandle(), QStringLiteral("a"));
    QWidget* list = completer->popup();
    ASSERT_TRUE(waitFor([&] { return list->isVisible(); })) << "no completion list";
    // As Qt is left at times on X11.
    QApplication::setActiveWindow(list);
    ASSERT_EQ(QApplication::activeWindow(), list);

    typeText(box.windowHandle(), QStringLiteral("lp"));
    EXPECT_TRUE(waitFor([&] { return field->text() == "alp"; }))
        << "the field has \"" << field->text().toStdString() << "\", " << queue.waiting() << " keys wait";
}

// A shortcut opens a window the window system makes active late (a window manager on a busy
// machine): the keys typed on at once wait for it, also while the window under it is active, and
// then go to it; once it has closed, they go on to the window under it again; never to the window
// under it while it is shown.
TEST_F(KeyQueueTest, KeysTypedAfterAShortcutThatOpensAWindowWaitForIt)
{
    Fields opened;
    opened.hide();
    window.activate();
    QShortcut open(QKeySequence(Qt::CTRL | Qt::Key_P), &window);
    QObject::connect(&open, &QShortcut::activated, &window, [&] {
        opened.show();
        opened.activateWindow();
        KeyQueue::awaitWindow(&opened);
        // The window system keeps the focus on the window under it for now.
        QWindowSystemInterface::handleWindowActivated(window.windowHandle());
    });
    QWindow* typed = window.windowHandle();
    typeKey(typed, Qt::Key_P, Qt::ControlModifier);
    typeText(typed, QStringLiteral("ab"));
    typeKey(typed, Qt::Key_Tab);
    typeText(typed, QStringLiteral("c"));
    ASSERT_TRUE(opened.isVisible());
    ASSERT_TRUE(window.isActiveWindow());
    QApplication::processEvents();
    EXPECT_EQ(window.first->text(), "") << "a key went to the window under the one opened";
    EXPECT_EQ(queue.waiting(), 9u) << "the release of Ctrl+P and the four keys after it wait";

    opened.activate();
    EXPECT_TRUE(waitFor([&] { return queue.waiting() == 0; })) << queue.waiting() << " keys wait";
    EXPECT_EQ(opened.first->text(), "ab");
    EXPECT_EQ(opened.second->text(), "c");
    EXPECT_EQ(window.first->text(), "");

    // Closed again: the window under it takes the keys at once, and a wait for a window that
    // closes before it is active ends with it.
    opened.hide();
    window.activate();
    typeText(typed, QStringLiteral("d"));
    EXPECT_EQ(window.first->text(), "d");
    typeKey(typed, Qt::Key_P, Qt::ControlModifier);
    typeText(typed, QStringLiteral("e"));
    EXPECT_EQ(window.first->text(), "d");
    opened.hide();
    EXPECT_TRUE(waitFor([&] { return window.first->text() == "de"; })) << "\"" << window.first->text().toStdString() << "\"";

    // Shown but never made active (a window manager that refused it the focus): once the wait
    // ends, the keys typed for it are given up, never given to the window under it, and keys
    // typed after that go there.
    typeKey(typed, Qt::Key_P, Qt::ControlModifier);
    typeText(typed, QStringLiteral("f"));
    ASSERT_TRUE(opened.isVisible());
    ASSERT_TRUE(waitFor([&] { return queue.givenUp() == 1; }, 2 * KeyQueue::AwaitWindowMilliseconds))
        << queue.waiting() << " keys wait; the window under it has \"" << window.first->text().toStdString() << "\"";
    EXPECT_EQ(window.first->text(), "de") << "a key typed for the window opened went to the one under it";
    EXPECT_EQ(opened.first->text(), "ab");
    // Typed long after (by the window system's clock).
    typeAt(typed, 1000000000ul, Qt::Key_G, QStringLiteral("g"));
    EXPECT_TRUE(waitFor([&] { return window.first->text() == "deg"; })) << "\"" << window.first->text().toStdString() << "\"";
}

// A box opened over a completion list that kept the keyboard (the chooser's "File not found" as
// Return is typed with the list up): the box never becomes active, and the keys typed on go to
// it, whether the toolkit still has the list open or only the window system's focus is left on it.
TEST_F(KeyQueueTest, ABoxThatStandsOverACompletionListTakesTheKeys)
{
    auto* completer = new QCompleter(QStringList{QStringLiteral("alpha"), QStringLiteral("alpine")}, &window);
    window.first->setCompleter(completer);
    for (const bool listStaysOpen : {true, false}) {
        SCOPED_TRACE(listStaysOpen ? "the list still open" : "the focus left on the closed list");
        window.first->clear();
        typeText(window.windowHandle(), QStringLiteral("a"));
        QWidget* list = completer->popup();
        ASSERT_TRUE(waitFor([&] { return list->isVisible(); })) << "no completion list";

        QDialog box(&window);
        box.setModal(true);
        auto* field = new QLineEdit(&box);
        (new QVBoxLayout(&box))->addWidget(field);
        box.show();  // closes the list as it shows
        field->setFocus();
        // The window system never made the box active: the list kept the keyboard.
        QWindowSystemInterface::handleWindowActivated(window.windowHandle());
        QWindowSystemInterface::flushWindowSystemEvents();
        if (listStaysOpen) list->show();
        QWindowSystemInterface::handleWindowActivated(list->windowHandle());
        QWindowSystemInterface::flushWindowSystemEvents();
        ASSERT_FALSE(box.isActiveWindow());
        ASSERT_EQ(QApplication::activeModalWidget(), &box);

        typeText(window.windowHandle(), QStringLiteral("xy"));
        EXPECT_TRUE(waitFor([&] { return field->text() == "xy"; }, 5000))
            << "the box's field has \"" << field->text().toStdString() << "\", " << queue.waiting() << " keys wait";
        EXPECT_FALSE(list->isVisible()) << "the list stayed open under the box";
        EXPECT_EQ(window.first->text(), "a");
        box.hide();
        window.activate();
    }
}

// No window of the program is active (the user went on to another program): the keys are kept
// for the time a window may take to come back, and reach it when it does.
TEST_F(KeyQueueTest, KeysAreKeptWhileNoWindowTakesThemForLessThanTheLimit)
{
    QWindow* typed = window.windowHandle();
    window.activate(false);
    ASSERT_FALSE(window.isActiveWindow());
    typeText(typed, QStringLiteral("ab"));
    EXPECT_EQ(queue.waiting(), 4u);
    window.activate();
    EXPECT_TRUE(waitFor([&] { return window.first->text() == "ab"; })) << "\"" << window.first->text().toStdString() << "\"";
    EXPECT_EQ(queue.givenUp(), 0);
}

// ... and given up, all of them, once the program has been without the focus for the whole limit:
// keys typed before then that come late go too, and the keys typed afterwards go on as usual.
TEST_F(KeyQueueTest, KeysNoWindowTakesForTheWholeLimitAreGivenUpWithThoseTypedBeforeThen)
{
    QWindow* typed = window.windowHandle();
    window.activate(false);
    ASSERT_FALSE(window.isActiveWindow());
    QElapsedTimer waited;
    waited.start();
    typeAt(typed, 1000, Qt::Key_A, QStringLiteral("a"));
    typeAt(typed, 1010, Qt::Key_B, QStringLiteral("b"));
    ASSERT_TRUE(waitFor([&] { return queue.givenUp() == 1; }, 4 * KeyQueue::GiveUpMilliseconds));
    EXPECT_GE(waited.elapsed(), KeyQueue::GiveUpMilliseconds) << "given up before the limit";
    EXPECT_EQ(queue.waiting(), 0u);

    window.activate();
    QApplication::processEvents();
    // Typed a moment after the others, before they were given up, and late to come.
    typeAt(typed, 1500, Qt::Key_C, QStringLiteral("c"));
    EXPECT_EQ(window.first->text(), "") << "a key typed before the give-up went on";
    // Typed long after.
    typeAt(typed, 1010 + 20 * KeyQueue::GiveUpMilliseconds, Qt::Key_D, QStringLiteral("d"));
    EXPECT_EQ(window.first->text(), "d");
}

// A shortcut that nothing takes when its turn comes is refused with a beep, and with it the rest of
// its burst: the keys waiting behind it, those typed before then that come late, and those typed
// on without a pause. A key typed after a pause goes on; nothing is counted as given up.
TEST_F(KeyQueueTest, AShortcutNothingTakesIsRefusedWithTheRestOfItsBurst)
{
    queue.refuseShortcutsBy([](QWindow*, QKeyEvent& press) {
        return press.key() == Qt::Key_Comma && press.modifiers() == Qt::ControlModifier;
    });
    QWindow* typed = window.windowHandle();
    constexpr ulong Pause = KeyQueue::BurstPauseMilliseconds;
    {
        // The program late: the keys wait together.
        KeyQueue::Hold hold = KeyQueue::hold();
        typeAt(typed, 1000, Qt::Key_A, QStringLiteral("a"));
        typeAt(typed, 1010, Qt::Key_Comma, QStringLiteral(","), Qt::ControlModifier);
        typeAt(typed, 1020, Qt::Key_Tab, QString());
        typeAt(typed, 1030, Qt::Key_B, QStringLiteral("b"));
    }
    ASSERT_TRUE(waitFor([&] { return queue.refused() == 1; })) << queue.waiting() << " keys wait";
    EXPECT_EQ(queue.waiting(), 0u);
    EXPECT_EQ(window.first->text(), "a");
    EXPECT_TRUE(window.first->hasFocus()) << "the Tab typed after the shortcut went on";

    struct Late {
        ulong typed;
        const char* text;
        const char* what;
    };
    const Late late[] = {
        {1040, "c", "typed before the beep, coming late"},
        {1040 + Pause - 100, "d", "typed on without a pause"},
        {1040 + 2 * Pause - 200, "e", "typed on without a pause after that one"},
    };
    for (const Late& key : late) {
        typeAt(typed, key.typed, Qt::Key_C, QString::fromLatin1(key.text));
        EXPECT_EQ(window.first->text(), "a") << "a key " << key.what << " went on";
    }
    // After a pause.
    typeAt(typed, 1040 + 20 * Pause, Qt::Key_F, QStringLiteral("f"));
    EXPECT_TRUE(waitFor([&] { return window.first->text() == "af"; })) << "\"" << window.first->text().toStdString() << "\"";
    EXPECT_EQ(queue.refused(), 1);
    EXPECT_EQ(queue.givenUp(), 0);
}

// While the program keeps the focus (a box that opens over its window, whose window manager runs
// late), the keys keep waiting past the limit.
TEST_F(KeyQueueTest, KeysWaitingWhileTheProgramKeepsTheFocusAreNotGivenUp)
{
    QDialog box(&window);
    box.setModal(true);
    box.show();
    // The window system has not made the box active yet: the main window keeps the focus.
    window.activate();
    ASSERT_EQ(QApplication::activeModalWidget(), &box);
    ASSERT_FALSE(box.isActiveWindow());
    typeText(window.windowHandle(), QStringLiteral("x"));
    ASSERT_EQ(queue.waiting(), 2u);
    EXPECT_FALSE(waitFor([&] { return queue.givenUp() > 0; }, KeyQueue::GiveUpMilliseconds + 1000)) << "given up";
    auto* field = new QLineEdit(&box);
    field->show();
    field->setFocus();
    QWindowSystemInterface::handleWindowActivated(box.windowHandle());
    QWindowSystemInterface::flushWindowSystemEvents();
    EXPECT_TRUE(waitFor([&] { return field->text() == "x"; })) << "\"" << field->text().toStdString() << "\"";
}

} // namespace
} // namespace lv
