#include "app/X11Focus.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

namespace lv::X11Focus {

void giveTo(QWidget* window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window || !window->isVisible() || window->isMinimized()) return;
    xcb_connection_t* connection = x11->connection();
    if (!connection) return;
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, xcb_window_t(window->winId()), XCB_CURRENT_TIME);
    xcb_flush(connection);
}

KeysReaddressed::KeysReaddressed(WId from, WId to) : m_from(from), m_to(to)
{
    if (QCoreApplication* app = QCoreApplication::instance()) app->installNativeEventFilter(this);
}

KeysReaddressed::~KeysReaddressed()
{
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool KeysReaddressed::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (m_from == 0 || eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        if (key->event == xcb_window_t(m_from)) key->event = xcb_window_t(m_to);
        break;
    }
    case XCB_FOCUS_OUT:
        // From here on the server sends the keys elsewhere.
        if (reinterpret_cast<xcb_focus_out_event_t*>(event)->event == xcb_window_t(m_from)) m_from = 0;
        break;
    default: break;
    }
    return false;
}

} // namespace lv::X11Focus
