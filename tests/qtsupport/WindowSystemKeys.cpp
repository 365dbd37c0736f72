/*
 * Types keys into a window through Qt's platform interface: each key is queued as a press and a
 * release, then flushed so they are delivered before returning.
 */
#include "qtsupport/WindowSystemKeys.h"

#include <QWindow>

#include <qpa/qwindowsysteminterface.h>

namespace lv::test {

void typeKey(QWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    using Platform = QWindowSystemInterface;
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        Platform::handleKeyEvent<Platform::AsynchronousDelivery>(window, type, key, modifiers, text);
    Platform::flushWindowSystemEvents();
}

void typeText(QWindow* window, const QString& text)
{
    // Key code is the upper-cased character, e.g. 'a' gives Qt::Key_A with text "a".
    for (const QChar c : text) typeKey(window, Qt::Key(c.toUpper().unicode()), Qt::NoModifier, QString(c));
}

} // namespace lv::test
