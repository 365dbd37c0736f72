#include "app/FocusReturn.h"

#include "app/X11Focus.h"

namespace lv::FocusReturn {

namespace {

bool usable(const QWidget* window, const QWidget* other)
{
    return window && window != other && window->isVisible() && !window->isMinimized();
}

} // namespace

bool hasTheKeyboard(const QWidget* closing)
{
    return closing->isActiveWindow() || QApplication::activePopupWidget() || X11Focus::isOn(closing);
}

bool handBack(QWidget* closing, QWidget* window)
{
    if (!usable(window, closing)) return false;
    // The window keeps its own focus widget: the focus lands where it was.
    window->activateWindow();
    X11Focus::giveTo(window);
    return true;
}

void confirmHandedBack(QWidget* window)
{
    if (window && !window->isActiveWindow() && X11Focus::isOn(window)) QApplication::setActiveWindow(window);
}

} // namespace lv::FocusReturn
