#pragma once
// Every key press and release the window system sends the program passes through one queue, in
// the order typed, and from there to whatever has the keyboard focus when its turn comes, by the
// same road the toolkit takes (shortcuts, popups, the focus widget). A key's turn comes when
// nothing holds the queue and a window can take it:
//   - no hold lives: a view change that animates, the key sheet while the key is checked, a box
//     or chooser that has closed until the code that opened it has gone on;
//   - the program's active window is shown and no box blocks it: a box or chooser that opens
//     takes the keys once it is active (the X server still sends them to the window under it
//     until then, and the toolkit would drop them there), and a window closed takes none;
//   - no window opened by a key waits to become active: the keys typed on after a shortcut that
//     opens a window (Preferences) are meant for that window, not for the one under it;
//   - a box that stands over a popup (a chooser's completion list still up as "File not found"
//     opens) takes the keys, and the popup under it closes, as a box's own opening closes it.
// While any key waits, later keys wait behind it: keys leave the queue only at its front, each
// delivered as it leaves, so none is dropped or reordered however late the program runs. A key
// delivered may open a box whose own event loop delivers the keys after it; they still leave in
// order.
//
// Only when no window takes the waiting keys for a few seconds and the program has lost the focus
// (the user went on to another program) are they given up: all of them, and with them every key
// typed before then that comes late, with the platform's beep, never half of a burst of typing.
// While the program keeps the focus (a box that opens waits for a window manager that runs late)
// they keep waiting.
//
// A shortcut that nothing takes when its turn comes (the window's menu does not answer it now and
// the focused control does not take it, as Preferences while the key sheet shows) is refused the
// same way, with the rest of its burst: the keys waiting behind it, those typed before the beep
// that come late, and those typed on without a pause of BurstPauseMilliseconds since the last
// one refused or the beep. The keys typed on were meant for what the shortcut would have opened
// or done; in the window under it they would land in the wrong place (a Tab and a Space in the
// key field replace the key).
//
// Keys the toolkit is handed for delivery on the spot (QTest's, for one) go straight to their
// window; the window systems' keys all come queued, and through here.
//
// Each key taken, given to a window, refused or given up, and why keys wait, is logged in the
// category "lockvane.keys" at debug level (QT_LOGGING_RULES="lockvane.keys.debug=true"), which is
// off unless asked for (any rule that turns debug output on, "*.debug=true", asks for it too): the
// log names every key typed, those of a key field included.
//
// One queue, owned by the application object. Main thread only.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

class QKeyEvent;
class QWindow;

namespace lv {

class KeyQueue : public QObject {
public:
    // Waiting keys are given up when no window takes them for this long (no hold counts) and the
    // program has lost the focus meanwhile.
    static constexpr int GiveUpMilliseconds = 5000;
    // A window awaited (awaitWindow) that has not become active in this long is no longer awaited:
    // the keys typed for it are given up, with the desktop's beep.
    static constexpr int AwaitWindowMilliseconds = 10000;
    // A pause this long ends the burst of a refused shortcut: a key typed after it, and at least
    // as long after the beep, goes on as usual.
    static constexpr int BurstPauseMilliseconds = 1000;

    // Tells, as a key press's turn comes, whether it is a shortcut that nothing in `window` takes
    // now (true: it is refused with the rest of its burst).
    using ShortcutTest = std::function<bool(QWindow* window, QKeyEvent& press)>;

    // While it lives, no key leaves the queue it holds. Move-only; one made without a queue does
    // nothing, and one that outlives its queue lets nothing else go.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept : m_queue(std::exchange(other.m_queue, nullptr)) {}
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { release(); }

        explicit operator bool() const noexcept { return !m_queue.isNull(); }
        // The keys may go on (once the code running now has returned to the event loop).
        void release();

    private:
        friend class KeyQueue;
        explicit Hold(KeyQueue* queue) noexcept : m_queue(queue) {}
        QPointer<KeyQueue> m_queue;
    };

    // Takes every key the window system sends from now on.
    KeyQueue();
    ~KeyQueue() override;
    KeyQueue(const KeyQueue&) = delete;
    KeyQueue& operator=(const KeyQueue&) = delete;

    // The application's queue, or null.
    static KeyQueue* instance();
    // Holds the application's queue (a Hold that does nothing when there is none).
    static Hold hold();

    // The test that finds the shortcuts to refuse; none refuses nothing.
    void refuseShortcutsBy(ShortcutTest test) { m_refuses = std::move(test); }

    // The waiting keys, and those typed from now on, wait until `window` (shown and asked to take
    // the focus by the key being delivered, say) is the active window; they go on without it once
    // it is hidden, minimised or gone, or another window than the one active when the wait began
    // becomes active (a box that opens over it). Still shown but not active after
    // AwaitWindowMilliseconds, it has them given up (the desktop beeps), never given to the window
    // under it. Nothing when `window` is active.
    static void awaitWindow(QWidget* window);

    // Keys waiting for their turn.
    std::size_t waiting() const noexcept;
    // How many times waiting keys were given up.
    int givenUp() const noexcept { return m_givenUp; }
    // How many shortcuts were refused.
    int refused() const noexcept { return m_refused; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Taker;
    struct Waiting;

    // A key from the window system: refused with the rest of a burst given up, else queued.
    void take(std::unique_ptr<Waiting> key);
    // Delivers the waiting keys from the front while their turn has come.
    void deliver();
    // Delivers once the code running now has returned to the event loop.
    void deliverSoon();
    // True while a window awaited has not yet become active (and may still).
    bool awaitsAWindow();
    // Starts or stops the give-up clock as the keys wait for a window or not.
    void watchForGivingUp();
    void giveUp();
    // The waiting keys, and those typed before now that still come, go (with `burst`, those typed
    // on without a pause too); the desktop beeps.
    void dropWaiting(bool burst = false);
    // True when `key` is a shortcut that nothing in `window` takes now.
    bool refusesShortcut(QWindow* window, const Waiting& key);
    // True when a key typed at `typed` goes with keys refused or given up before it.
    bool refusedWithThoseBefore(unsigned long typed);
    // Logs why the waiting keys wait, when that has changed.
    void logWhyKeysWait();

    std::unique_ptr<Taker> m_taker;
    std::deque<std::unique_ptr<Waiting>> m_waiting;
    int m_holds = 0;
    bool m_deliverQueued = false;
    QTimer m_giveUp;
    int m_givenUp = 0;
    // The window awaited, and the end of its wait.
    QPointer<QWidget> m_awaited;
    QPointer<QWidget> m_awaitedFrom;  // the window active when the wait began
    QTimer m_awaitLimit;
    // The newest key's time stamp (the window system's clock), and the time since it came.
    unsigned long m_newestTyped = 0;
    QElapsedTimer m_sinceNewest;
    // After giving up: keys typed before then, coming late, are refused too; after a refused
    // shortcut, also those typed on without a pause.
    bool m_refusing = false;
    bool m_refusingBurst = false;
    unsigned long m_refuseTypedBefore = 0;
    ShortcutTest m_refuses;
    int m_refused = 0;
    // What the key log said last about the waiting keys.
    QString m_whyKeysWait;
};

} // namespace lv
