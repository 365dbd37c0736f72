#pragma once
// Handing the focus back, as a window closes, to the window it stood over: message boxes,
// choosers and the program's own windows alike. Without a window manager nobody else would: the
// focus would fall to the desktop, and the keys typed on from the key that closed the window would
// be lost. Those keys, whether the X server still sends them to the closing window or Qt gets them
// before the window the focus goes back to is active, reach that window, in order.
//
// Main thread only.

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace lv {

namespace FocusReturn {

// Gives the focus from `closing` (shown, about to leave the screen) to `window`, where it was in
// that window; nothing when `window` is gone, hidden or minimised.
void handBack(QWidget* closing, QWidget* window);

} // namespace FocusReturn

// A window that, as it closes with the focus, hands the focus back to the window it stood over
// before it leaves the screen.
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
        if (!visible && this->isVisible() && this->isActiveWindow()) FocusReturn::handBack(this, returnsTo());
        Window::setVisible(visible);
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
