#include "app/FocusReturn.h"

#include <QEvent>
#include <QTimer>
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
    const bool closing = event->type() == QEvent::Close;
    if ((!closing && event->type() != QEvent::Hide) || event->spontaneous() || !watched->isWidgetType()) return false;
    auto* box = static_cast<QWidget*>(watched);
    if (!box->isWindow() || !box->isModal() || box->property(FocusReturn::ReturnsFocusProperty).toBool()) return false;
    QWidget* under = box->parentWidget() ? box->parentWidget()->window() : nullptr;
    if (!under || !FocusReturn::hasTheKeyboard(box)) return false;
    if (closing) {
        // A box that closes (a button pressed) is told so before it leaves the screen: the focus
        // goes back now, or the X server would drop it to the desktop as the box goes, and with
        // it a key typed in between. Should the box stay after all, it gets the focus again.
        if (FocusReturn::handBack(box, under)) {
            QTimer::singleShot(0, box, [box = QPointer<QWidget>(box), under = QPointer<QWidget>(under)] {
                if (box && box->isVisible() && !box->isMinimized()) FocusReturn::handBack(under, box);
            });
        }
        return false;
    }
    if (FocusReturn::handBack(box, under)) FocusReturn::confirmHandedBack(under);
    return false;
}

} // namespace lv
