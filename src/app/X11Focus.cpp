#include "app/X11Focus.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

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

bool isOn(const QWidget* window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !window || !window->internalWinId()) return false;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return false;
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    if (!reply) return false;
    const bool on = reply->focus == xcb_window_t(window->internalWinId());
    std::free(reply);
    return on;
}

namespace {

// The readdressings that live, in the order made; one filter applies them all.
class Readdressing : public QAbstractNativeEventFilter {
public:
    std::vector<std::pair<xcb_window_t, xcb_window_t>> moves;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        const std::uint8_t type = event->response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        // Followed on as far as it goes; each move at most once, so that a loop ends.
        std::vector<bool> used(moves.size(), false);
        for (bool moved = true; moved;) {
            moved = false;
            for (std::size_t i = moves.size(); i-- > 0;)
                if (!used[i] && moves[i].first == key->event) {
                    key->event = moves[i].second;
                    used[i] = moved = true;
                    break;
                }
        }
        return false;
    }
};

Readdressing& readdressing()
{
    static Readdressing filter;
    return filter;
}

} // namespace

KeysReaddressed::KeysReaddressed(std::vector<WId> from, WId to) : m_from(std::move(from)), m_to(to)
{
    m_from.erase(std::remove_if(m_from.begin(), m_from.end(), [to](WId id) { return id == 0 || id == to; }), m_from.end());
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || to == 0) m_from.clear();
    if (m_from.empty()) return;
    Readdressing& filter = readdressing();
    if (filter.moves.empty()) app->installNativeEventFilter(&filter);
    for (const WId id : m_from) filter.moves.emplace_back(xcb_window_t(id), xcb_window_t(to));
}

KeysReaddressed::~KeysReaddressed()
{
    if (m_from.empty()) return;
    Readdressing& filter = readdressing();
    for (const WId id : m_from) {
        const std::pair<xcb_window_t, xcb_window_t> move{xcb_window_t(id), xcb_window_t(m_to)};
        if (const auto it = std::find(filter.moves.begin(), filter.moves.end(), move); it != filter.moves.end())
            filter.moves.erase(it);
    }
    if (filter.moves.empty())
        if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(&filter);
}

} // namespace lv::X11Focus
