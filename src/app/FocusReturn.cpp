#include "app/FocusReturn.h"

#include <QEvent>
#include <QWindow>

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
    return closing->isActiveWindow() || QApplication::activePopupWidget() ||
           (closing->windowHandle() && QGuiApplication::focusWindow() == closing->windowHandle()) || X11Focus::isOn(closing);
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

namespace lv {

BoxFocusReturn::BoxFocusReturn() { QCoreApplication::instance()->installEventFilter(this); }

BoxFocusReturn::~BoxFocusReturn()
{
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool BoxFocusReturn::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Hide || event->spontaneous() || !watched->isWidgetType()) return false;
    auto* box = static_cast<QWidget*>(watched);
    if (!box->isWindow() || !box->isModal() || box->property(FocusReturn::ReturnsFocusProperty).toBool()) return false;
    QWidget* under = box->parentWidget() ? box->parentWidget()->window() : nullptr;
    if (under && FocusReturn::hasTheKeyboard(box) && FocusReturn::handBack(box, under)) FocusReturn::confirmHandedBack(under);
    return false;
}

} // namespace lv
