#include "app/KeysPassedOn.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <utility>

#include "app/Lockvane.h"
#include "app/MainWindow.h"

namespace lv {

namespace {

// Keys come only until the focus has moved, and go on only to a window that is active soon: it may
// never be (another program took the focus), and then whatever was held goes nowhere, as it would
// have anyway, rather than into the window whenever the user comes back to it.
constexpr int CarryMilliseconds = 5000;

// Every carrier that lives, in the order made.
std::vector<KeysPassedOn*>& carriers()
{
    static std::vector<KeysPassedOn*> all;
    return all;
}

// Runs `work` once the main window is idle: a view change animating holds input back, and would
// drop keys sent to it meanwhile.
void whenIdle(std::function<void()> work)
{
    const Lockvane* app = Lockvane::App();
    if (MainWindow* main = app ? app->mainWindow() : nullptr)
        main->runWhenIdle(std::move(work));
    else
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(work));
}

} // namespace

KeysPassedOn::KeysPassedOn(QWidget* from, QWidget* to, bool withPopups)
    : QObject(to->window()), m_to(to->window())
{
    const auto add = [this](QWidget* window) { m_from.push_back({window, window->windowHandle()}); };
    add(from->window());
    if (withPopups)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowType() == Qt::Popup) add(w);
    carriers().push_back(this);
    QApplication::instance()->installEventFilter(this);
    takeOverKeysFor(from->window());
}

KeysPassedOn::~KeysPassedOn()
{
    std::vector<KeysPassedOn*>& all = carriers();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void KeysPassedOn::fromClosing(QWidget* dialog, QWidget* window)
{
    if (!dialog || !window) return;
    auto* carrier = new KeysPassedOn(dialog, window, true);
    carrier->readdress();
    // The box is gone by then: keys sent to it before the focus moved have all come.
    carrier->m_readdressesUntilTimeUp = true;
    carrier->waitToPassOn();
}

void KeysPassedOn::toOpening(QWidget* window, QWidget* dialog)
{
    if (!window || !dialog) return;
    // It goes with the dialog; its keys are readdressed for as long as the dialog lives.
    auto* carrier = new KeysPassedOn(window, dialog, false);
    carrier->readdress();
    carrier->waitToPassOn();
}

KeysPassedOn* KeysPassedOn::hold(QWidget* window) { return window ? new KeysPassedOn(window, window, false) : nullptr; }

bool KeysPassedOn::holdsFor(const QWidget* window)
{
    const std::vector<KeysPassedOn*>& all = carriers();
    return std::any_of(all.begin(), all.end(), [window](const KeysPassedOn* c) {
        return c->m_to == window && (c->m_state == State::Held || c->m_state == State::Waiting);
    });
}

void KeysPassedOn::release()
{
    if (m_state == State::Held) waitToPassOn();
}

void KeysPassedOn::waitToPassOn()
{
    m_state = State::Waiting;
    QTimer::singleShot(CarryMilliseconds, this, [this] {
        finish();
        if (m_readdressesUntilTimeUp) deleteLater();
    });
    passOnSoon();
}

void KeysPassedOn::readdress()
{
    std::vector<WId> ids;
    for (const FromWindow& w : m_from) ids.push_back(w.widget->internalWinId());
    m_readdressed.emplace(std::move(ids), m_to->internalWinId());
}

void KeysPassedOn::takeOverKeysFor(const QWidget* window)
{
    std::deque<std::unique_ptr<QKeyEvent>> taken;
    for (KeysPassedOn* other : std::vector<KeysPassedOn*>(carriers())) {
        if (other == this || other->m_to != window || other->m_state == State::Done) continue;
        for (std::unique_ptr<QKeyEvent>& key : other->m_held) taken.push_back(std::move(key));
        other->finish();
    }
    for (std::unique_ptr<QKeyEvent>& key : m_held) taken.push_back(std::move(key));
    m_held = std::move(taken);
}

bool KeysPassedOn::addressedHere(const QObject* object) const
{
    if (m_to && object == m_to->windowHandle()) return true;
    for (const FromWindow& w : m_from)
        if (w.handle && object == w.handle) return true;
    if (!object->isWidgetType()) return false;
    const QWidget* window = static_cast<const QWidget*>(object)->window();
    if (m_to && window == m_to) return true;
    return std::any_of(m_from.begin(), m_from.end(), [window](const FromWindow& w) { return w.widget && window == w.widget; });
}

bool KeysPassedOn::eventFilter(QObject* watched, QEvent* event)
{
    if (m_state != State::Held && m_state != State::Waiting) return false;
    if (event->type() == QEvent::WindowActivate && watched == m_to) {
        passOnSoon();
        return false;
    }
    if (!addressedHere(watched)) return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        m_held.emplace_back(static_cast<QKeyEvent*>(event->clone()));
        return true;
    case QEvent::ShortcutOverride:
        // Claimed, so that it comes as a key press and is held, not taken as a shortcut of a
        // window that has no say any more, or not yet.
        event->accept();
        return true;
    default:
        return false;
    }
}

void KeysPassedOn::passOnSoon()
{
    if (m_state != State::Waiting || m_passQueued) return;
    m_passQueued = true;
    whenIdle([self = QPointer<KeysPassedOn>(this)] {
        if (!self) return;
        self->m_passQueued = false;
        // Not active yet: its activation calls again.
        if (self->m_state == State::Waiting && self->m_to && self->m_to->isActiveWindow()) self->passOn();
    });
}

void KeysPassedOn::passOn()
{
    // Keys sent from here are the window's own: they pass by this carrier, but another one may take
    // them (a box that opens or closes on one of them), and with them the rest.
    m_state = State::Passing;
    const QPointer<KeysPassedOn> self(this);
    while (self && m_state == State::Passing && !m_held.empty() && m_to) {
        const std::unique_ptr<QKeyEvent> key = std::move(m_held.front());
        m_held.pop_front();
        // Sent, not posted: a key press sent to a widget tries the shortcuts first.
        QWidget* target = m_to->focusWidget() ? m_to->focusWidget() : m_to.data();
        QApplication::sendEvent(target, key.get());
    }
    if (self && m_state == State::Passing) finish();
}

void KeysPassedOn::finish()
{
    if (m_state == State::Done) return;
    m_state = State::Done;
    m_held.clear();
    // One that still readdresses keys lives on until its time is up or its box goes.
    if (!m_readdressed) deleteLater();
}

} // namespace lv
