/*
 * Gives and checks the X input focus for the program's windows through Qt's xcb connection, and
 * redirects key events aimed at X windows that no longer belong to the program. The helpers find a
 * connection only on the "xcb" platform, so each public call does nothing or answers false
 * elsewhere. KeysOfGoneWindows installs one static native filter when an application exists and
 * removes it on destruction. The filter rewrites the event's target in place and returns false, so
 * Qt still handles the key.
 */
#include "app/X11Focus.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace lv::X11Focus {

namespace {

bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

xcb_connection_t* connection()
{
    auto* x11 = onX11() ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The window the X server has the input focus on; 0 when it can't be told.
xcb_window_t focusedXWindow()
{
    xcb_connection_t* x = connection();
    if (!x) return 0;
    // A blocking round trip; the reply is allocated by xcb and must be freed by the caller.
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr);
    if (!reply) return 0;
    const xcb_window_t focus = reply->focus;
    std::free(reply);
    return focus;
}

bool isOurs(xcb_window_t id)
{
    const QWindowList windows = QGuiApplication::allWindows();
    // Windows without a handle are skipped because winId() would create a native window for them.
    return std::any_of(windows.begin(), windows.end(), [id](const QWindow* w) { return w->handle() && xcb_window_t(w->winId()) == id; });
}

// The X window of a window of the program that is there, or 0: the active one, else any shown.
xcb_window_t windowThere()
{
    if (QWindow* focus = QGuiApplication::focusWindow(); focus && focus->handle()) return xcb_window_t(focus->winId());
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->handle() && window->isVisible()) return xcb_window_t(window->winId());
    return 0;
}

class GoneWindowKeys : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The high bit only marks events sent by another client, so masking it treats those keys
        // the same.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        // Keys for a window of ours pass untouched; without a window that is there, the event is
        // left as sent.
        if (!isOurs(key->event))
            if (const xcb_window_t there = windowThere()) key->event = there;
        return false;
    }
};

GoneWindowKeys& goneWindowKeys()
{
    static GoneWindowKeys filter;
    return filter;
}

} // namespace

bool available() { return onX11(); }

void giveTo(QWidget* window)
{
    xcb_connection_t* x = connection();
    if (!x || !window || !window->isVisible() || window->isMinimized()) return;
    xcb_set_input_focus(x, XCB_INPUT_FOCUS_PARENT, xcb_window_t(window->winId()), XCB_CURRENT_TIME);
    // Sends the request now instead of waiting for Qt's next flush.
    xcb_flush(x);
}

bool isOn(const QWidget* window)
{
    // internalWinId() is 0 without a native window, and unlike winId() it never creates one.
    if (!window || !window->internalWinId()) return false;
    const xcb_window_t focus = focusedXWindow();
    return focus != 0 && focus == xcb_window_t(window->internalWinId());
}

bool isOnAWindowOfOurs()
{
    const xcb_window_t focus = focusedXWindow();
    return focus != 0 && isOurs(focus);
}

KeysOfGoneWindows::KeysOfGoneWindows()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !onX11()) return;
    app->installNativeEventFilter(&goneWindowKeys());
    m_installed = true;
}

KeysOfGoneWindows::~KeysOfGoneWindows()
{
    if (!m_installed) return;
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(&goneWindowKeys());
}

} // namespace lv::X11Focus
