#include "app/FocusReturn.h"

#include "app/KeysPassedOn.h"
#include "app/X11Focus.h"

namespace lv::FocusReturn {

namespace {

bool usable(const QWidget* window, const QWidget* other)
{
    return window && window != other && window->isVisible() && !window->isMinimized();
}

} // namespace

void takeKeysOnOpening(QWidget* dialog, QWidget* window)
{
    // A window that is not modal leaves the one under it its own keys.
    if (!dialog->isModal() || !usable(window, dialog)) return;
    KeysPassedOn::toOpening(window, dialog);
}

bool hasTheKeyboard(const QWidget* closing)
{
    return closing->isActiveWindow() || QApplication::activePopupWidget() || KeysPassedOn::holdsFor(closing) ||
           X11Focus::isOn(closing);
}

bool handBack(QWidget* closing, QWidget* window)
{
    if (!usable(window, closing)) return false;
    // The window keeps its own focus widget: the focus lands where it was.
    window->activateWindow();
    X11Focus::giveTo(window);
    KeysPassedOn::fromClosing(closing, window);
    return true;
}

void confirmHandedBack(QWidget* window)
{
    if (window && !window->isActiveWindow() && X11Focus::isOn(window)) QApplication::setActiveWindow(window);
}

} // namespace lv::FocusReturn
