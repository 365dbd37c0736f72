#pragma once
// Handing the focus back, as a window closes, to the window it stood over: message boxes,
// choosers and the program's own windows alike. Without a window manager nobody else would: the
// focus would fall to the desktop, and the keys typed on from the key that closed the window would
// be lost. Those keys, whether the X server still sends them to the closing window (or the popup
// it had open) or Qt gets them before the window the focus goes back to is active, reach that
// window, in order (KeysPassedOn). On X11, a box or chooser that opens takes the keys typed on
// from the key that opened it in the same way.
//
// Main thread only.

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace lv {

namespace FocusReturn {

// `dialog` (modal, just shown) opens over `window`: the keys typed on meanwhile go to it. Nothing
// for a window that is not modal, or when `window` is gone, hidden or minimised.
void takeKeysOnOpening(QWidget* dialog, QWidget* window);
// True while the keys typed are `closing`'s own: it is active, or, where Qt may count it inactive,
// a popup of it (a chooser's completion list) holds the keyboard, keys are held for it, or the X
// server has the focus on it.
bool hasTheKeyboard(const QWidget* closing);
// Gives the focus from `closing` (shown, about to leave the screen) to `window`, where it was in
// that window; nothing when `window` is gone, hidden or minimised. True when it did.
bool handBack(QWidget* closing, QWidget* window);
// After `closing` has left the screen: where the window manager left the X focus on `window` all
// along (it never gave it to `closing`), no focus event will say it came back, and Qt is told.
void confirmHandedBack(QWidget* window);

} // namespace FocusReturn

// A window that takes the keys typed on from the key that opened it when it is modal, and that,
// as it closes with the keyboard, hands the focus back to the window it stood over before it
// leaves the screen.
template <class Window>
class Returning : public Window {
public:
    // `over`: the window it stands over (null: the active window); `args` make the window.
    template <class... Args>
    explicit Returning(QWidget* over, Args&&... args)
        : Window(std::forward<Args>(args)...), m_over(over ? over->window() : QApplication::activeWindow())
    {
    }

    void setVisible(bool visible) override
    {
        if (visible && !this->isVisible()) {
            Window::setVisible(true);
            FocusReturn::takeKeysOnOpening(this, returnsTo());
            return;
        }
        QWidget* window = returnsTo();
        const bool handedBack = !visible && this->isVisible() && FocusReturn::hasTheKeyboard(this) &&
                                FocusReturn::handBack(this, window);
        Window::setVisible(visible);
        if (handedBack) FocusReturn::confirmHandedBack(window);
    }

protected:
    // From now on it stands over `window`.
    void standOver(QWidget* window) { m_over = window ? window->window() : nullptr; }
    // Where the focus goes back to as it closes.
    virtual QWidget* returnsTo() const { return m_over.data(); }

private:
    QPointer<QWidget> m_over;
};

} // namespace lv
