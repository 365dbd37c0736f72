#pragma once
// Keys typed on while the window they are meant for can't take them yet:
//   - a box or chooser that closes: the X server still sends it (or the popup it had open) keys
//     until the focus has moved, and the window it stood over is active only a little later;
//   - on X11, a box or chooser that opens: the keys still go to the window under it, which it
//     blocks, until it has the focus (or for as long as it shows, when the window manager leaves
//     the focus there); elsewhere Qt drops the keys sent to a blocked window before anyone sees
//     them;
//   - a window that is busy (the key sheet while the key is checked) and takes no key meanwhile.
// They are held, in order, and passed on to the window meant to take them (to its focus field, as
// if typed there, shortcuts included) once it is active and no view change animates (see
// MainWindow::runWhenIdle); when it is not active within a few seconds, they go nowhere. Keys held for a window that stops taking keys before it got them (a box
// opens over it, or closes before it was active) go on, first, with the keys held for the window
// that takes them instead.
//
// Main thread only.

#include <QObject>
#include <QPointer>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "app/X11Focus.h"

class QKeyEvent;
class QWidget;
class QWindow;

namespace lv {

class KeysPassedOn : public QObject {
public:
    // `dialog` closes (it still shows): the keys sent to it, to the popup it has open and to
    // `window` are held from now on and passed on to `window` once it is active.
    static void fromClosing(QWidget* dialog, QWidget* window);
    // `dialog` opens over `window` (it shows already): the keys sent to either are held from now on
    // and passed on to `dialog` once it is active; while it shows, the keys sent to `window` are its.
    static void toOpening(QWidget* window, QWidget* dialog);
    // From now on the keys sent to `window` are held until `release`.
    static KeysPassedOn* hold(QWidget* window);
    // True while keys are held for `window`, to be passed on to it.
    static bool holdsFor(const QWidget* window);

    // The held keys go on to the window (or, when a box opened over it meanwhile, to the box) once
    // it is active; when it is not active within a few seconds, they go nowhere.
    void release();

    ~KeysPassedOn() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class State { Held, Waiting, Passing, Done };

    // Holds the keys from here on.
    KeysPassedOn(QWidget* from, QWidget* to, bool withPopups);
    // Readdresses on X11 the keys sent to the windows keys come from.
    void readdress();
    bool addressedHere(const QObject* object) const;
    // Takes the keys held for `window` by the carriers before this one, and ends them.
    void takeOverKeysFor(const QWidget* window);
    // Passes the keys on once the window is active, or, when it isn't before the time is up,
    // gives them up.
    void waitToPassOn();
    void passOnSoon();
    void passOn();
    // Stops holding; what was held and not passed on goes nowhere.
    void finish();

    struct FromWindow {
        QPointer<QWidget> widget;
        QPointer<QWindow> handle;
    };

    QPointer<QWidget> m_to;
    // The windows keys come to in place of `to`: `from`, and for a closing box the popups open as
    // it closes (a chooser's completion list, which holds the keyboard until it goes with it).
    std::vector<FromWindow> m_from;
    std::optional<X11Focus::KeysReaddressed> m_readdressed;
    std::deque<std::unique_ptr<QKeyEvent>> m_held;
    State m_state = State::Held;
    bool m_passQueued = false;
    // The keys of a closing box are readdressed until the time is up, those of an opening box for
    // as long as it lives.
    bool m_readdressesUntilTimeUp = false;
};

} // namespace lv
