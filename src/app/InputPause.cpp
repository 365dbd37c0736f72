#include "app/InputPause.h"

#include <QCoreApplication>
#include <QEvent>

namespace lv::InputPause {

namespace {
int g_depth = 0;
} // namespace

Scope::Scope()
{
    ++g_depth;
    QCoreApplication::instance()->installEventFilter(this);
}

Scope::~Scope()
{
    QCoreApplication::instance()->removeEventFilter(this);
    --g_depth;
}

bool Scope::eventFilter(QObject* watched, QEvent* event)
{
    // The window system's input is kept back by the event loop; what reaches a widget now was sent
    // to it directly.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}

bool active() { return g_depth > 0; }

} // namespace lv::InputPause
