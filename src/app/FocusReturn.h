#pragma once
// Handing the focus back, as a window closes, to the window it stood over: message boxes,
// choosers and the program's own windows alike. Without a window manager nobody else would: the
// focus would fall to the desktop, and the keys typed on from the key that closed the window would
// go nowhere. The keys typed meanwhile wait in the key queue (KeyQueue) until the code that showed
// the window has gone on from it (a box's caller changes the view, say), and then go to whatever
// has the focus.
//
// Main thread only.

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <utility>

#include "app/KeyQueue.h"

namespace lv {

namespace FocusReturn {

// True while the keys typed are `closing`'s own: it is active, or, where Qt may count it inactive,
// a popup of it (a chooser's completion list) holds the keyboard, or it is the window system's
// focus window (as Qt last heard), or the X server has the focus on it.
bool hasTheKeyboard(const QWidget* closing);
// Gives the focus from `closing` (shown, about to leave the screen) to `window`, where it was in
// that window; nothing when `window` is gone, hidden or minimised. True when it did.
bool handBack(QWidget* closing, QWidget* window);
// After `closing` has left the screen: where the window manager left the X focus on `window` all
// along (it never gave it to `closing`), no focus event will say it came back, and Qt is told.
void confirmHandedBack(QWidget* window);

// Marks a window that hands the focus back itself (Returning).
inline constexpr const char* ReturnsFocusProperty = "lockvaneReturnsFocus";

} // namespace FocusReturn

// Hands the focus back, as a box of the toolkit's own closes (a chooser's "File not found"), to
// the window it stood over, as Returning does for the program's own boxes: without a window
// manager the keys typed on from the key that closed it would go nowhere. Installed on the
// application by the application object; one at a time.
class BoxFocusReturn : public QObject {
public:
    BoxFocusReturn();
    ~BoxFocusReturn() override;
    BoxFocusReturn(const BoxFocusReturn&) = delete;
    BoxFocusReturn& operator=(const BoxFocusReturn&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// A window that, as it closes with the keyboard, hands the focus back to the window it stood over
// before it leaves the screen, and holds the keys typed on until it is gone: a box or chooser
// closes inside the call that shows it, which goes on only once it is gone.
template <class Window>
class Returning : public Window {
public:
    // `over`: the window it stands over (null: the active window); `args` make the window.
    template <class... Args>
    explicit Returning(QWidget* over, Args&&... args)
        : Window(std::forward<Args>(args)...), m_over(over ? over->window() : QApplication::activeWindow())
    {
        this->setProperty(FocusReturn::ReturnsFocusProperty, true);
    }

    void setVisible(bool visible) override
    {
        if (visible) {
            m_closing.release();
            Window::setVisible(true);
            return;
        }
        QWidget* window = returnsTo();
        const bool closing = this->isVisible();
        // It may close before it ever had the keyboard (keys typed on at once): the window under it
        // still has it, and a focus the window system was asked to give the box must not stick.
        const bool keyboardHere = FocusReturn::hasTheKeyboard(this) || (window && FocusReturn::hasTheKeyboard(window));
        const bool handedBack = closing && keyboardHere && FocusReturn::handBack(this, window);
        if (closing) m_closing = KeyQueue::hold();
        Window::setVisible(false);
        if (handedBack) FocusReturn::confirmHandedBack(window);
    }

protected:
    // From now on it stands over `window`.
    void standOver(QWidget* window) { m_over = window ? window->window() : nullptr; }
    // Where the focus goes back to as it closes.
    virtual QWidget* returnsTo() const { return m_over.data(); }

private:
    QPointer<QWidget> m_over;
    KeyQueue::Hold m_closing;
};

} // namespace lv
