#include "app/KeyQueue.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeySequence>
#include <QLoggingCategory>
#include <QWidget>
#include <QWindow>

#include <private/qguiapplication_p.h>
#include <qpa/qwindowsysteminterface_p.h>

#include <cstdint>
#include <utility>

#include "app/X11Focus.h"

namespace lv {

namespace {

using WindowSystem = QWindowSystemInterfacePrivate;

KeyQueue* g_queue = nullptr;

Q_LOGGING_CATEGORY(keyLog, "lockvane.keys", QtWarningMsg)

// An object as the key log names it: its object name, else its class, and where it lives (one
// made anew in its place under the same name is told apart).
QString nameOf(const QObject* object)
{
    if (!object) return QStringLiteral("nothing");
    const QString name = object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className()) : object->objectName();
    return name + QStringLiteral("@0x") + QString::number(quintptr(object), 16);
}

// A key as the key log names it: press or release, the key and its text, the time typed.
QString describe(const QWindowSystemInterfacePrivate::KeyEvent& key)
{
    const QString name = QKeySequence(QKeyCombination(key.modifiers, Qt::Key(key.key))).toString(QKeySequence::PortableText);
    QString text;
    for (const QChar c : key.unicode)
        text += c.isPrint() ? QString(c) : QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    return QStringLiteral("%1 %2 \"%3\" typed at %4")
        .arg(key.keyType == QEvent::KeyPress ? QStringLiteral("press") : QStringLiteral("release"), name, text,
             QString::number(key.timestamp));
}

// The popup that holds the keyboard under `box` (shown, modal, not active): the toolkit's open
// popup, or the window the focus was last given to, where that is a popup; null when there is
// none or it is the box's own.
QWidget* popupUnder(const QWidget* box)
{
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup) {
        const QWindow* focus = QGuiApplication::focusWindow();
        if (focus && focus->type() == Qt::Popup)
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->windowHandle() == focus) popup = w;
    }
    if (!popup || popup == box || box->isAncestorOf(popup)) return nullptr;
    return popup;
}

// A box that opened over a popup (a chooser's completion list still up as the chooser's "File not
// found" opens) never becomes active while the popup holds the keyboard: it takes the keys, the
// popups under it close (the toolkit would hand the keys to an open one), and it is asked for the
// focus once more. The box, or null.
QWidget* boxOverAPopup(QWidget* active, QWidget* modal)
{
    if (!modal || !modal->isVisible() || modal == active || !popupUnder(modal)) return nullptr;
    // One popup at a time, the newest first; one that stays (or the window the focus was last
    // given to, closed already) ends it.
    while (QWidget* popup = popupUnder(modal)) {
        if (popup->isVisible()) qCDebug(keyLog).noquote() << "closed the popup" << nameOf(popup) << "under" << nameOf(modal);
        popup->close();
        if (popupUnder(modal) == popup) break;
    }
    modal->activateWindow();
    return modal;
}

// The window whose turn it is to take keys: the program's active window, shown and blocked by no
// box; none while a box or chooser that opens is not active yet (it is ready for keys only then).
// A popup (a chooser's completion list, a menu) that Qt counts as the active window, as it does at
// times on X11 while a completion list opens and closes with the letters typed, takes them for
// the box it stands over, or for itself: Qt hands the keys of any window to the open popup.
QWindow* receiver()
{
    QWidget* active = QApplication::activeWindow();
    QWidget* modal = QApplication::activeModalWidget();
    if (active && active == QApplication::activePopupWidget() && modal && modal->isVisible()) active = modal;
    if (QWidget* box = boxOverAPopup(active, modal)) active = box;
    if (!active || !active->isVisible() || active->isMinimized()) return nullptr;
    if (modal && modal->isVisible() && modal != active) return nullptr;
    QWindow* window = active->windowHandle();
    if (!window || QGuiApplicationPrivate::instance()->isWindowBlocked(window)) return nullptr;
    return window;
}

// Hands `key` to `window` by the road the toolkit takes for a key from the window system.
void deliverTo(QWindow* window, WindowSystem::KeyEvent& key)
{
    if (keyLog().isDebugEnabled()) {
        const QWidget* popup = QApplication::activePopupWidget();
        qCDebug(keyLog).noquote() << "gave" << describe(key) << "to" << nameOf(window) << "focus"
                                  << nameOf(popup ? popup->focusWidget() : QApplication::focusWidget())
                                  << (popup ? QStringLiteral("in the popup ") + nameOf(popup) : QString());
    }
    key.window = window;
    key.flags &= ~WindowSystem::WindowSystemEvent::NullWindow;
    QGuiApplicationPrivate::processWindowSystemEvent(&key);
}

} // namespace

struct KeyQueue::Waiting {
    WindowSystem::KeyEvent key;
};

// Sees every event of the window system before the toolkit does, and takes the key presses and
// releases (a shortcut's override, which the toolkit makes while it delivers a key, passes).
class KeyQueue::Taker : public QWindowSystemEventHandler {
public:
    explicit Taker(KeyQueue& queue) : m_queue(queue) { WindowSystem::installWindowSystemEventHandler(this); }
    ~Taker() override { WindowSystem::removeWindowSystemEventhandler(this); }
    Taker(const Taker&) = delete;
    Taker& operator=(const Taker&) = delete;

    bool sendEvent(WindowSystem::WindowSystemEvent* event) override
    {
        if (event->type == WindowSystem::Key) {
            auto* key = static_cast<WindowSystem::KeyEvent*>(event);
            if (key->keyType == QEvent::KeyPress || key->keyType == QEvent::KeyRelease) {
                m_queue.take(std::make_unique<Waiting>(Waiting{*key}));
                return true;
            }
        }
        return QWindowSystemEventHandler::sendEvent(event);
    }

private:
    KeyQueue& m_queue;
    // Keys the X server sends a box already gone reach the toolkit (and so this queue).
    X11Focus::KeysOfGoneWindows m_goneWindows;
};

KeyQueue::Hold& KeyQueue::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        release();
        m_queue = std::exchange(other.m_queue, nullptr);
    }
    return *this;
}

void KeyQueue::Hold::release()
{
    KeyQueue* queue = std::exchange(m_queue, nullptr);
    if (!queue) return;
    --queue->m_holds;
    queue->deliverSoon();
}

KeyQueue::KeyQueue() : m_taker(std::make_unique<Taker>(*this))
{
    g_queue = this;
    m_giveUp.setSingleShot(true);
    m_giveUp.setTimerType(Qt::PreciseTimer);  // a coarse one may end early
    connect(&m_giveUp, &QTimer::timeout, this, &KeyQueue::giveUp);
    m_awaitLimit.setSingleShot(true);
    connect(&m_awaitLimit, &QTimer::timeout, this, [this] {
        // Still shown, never active (a window manager that refused it the focus): the keys typed
        // for it must not go to the window under it, where a Space may press another button.
        if (awaitsAWindow()) {
            qCDebug(keyLog).noquote() << "no longer wait for" << nameOf(m_awaited) << "(it did not become active)";
            if (m_waiting.empty())
                m_awaited = nullptr;
            else
                dropWaiting();
            return;
        }
        deliverSoon();
    });
    // A window that comes, goes, or becomes active or unblocked may be the one the keys wait for.
    QCoreApplication::instance()->installEventFilter(this);
}

KeyQueue::~KeyQueue()
{
    if (g_queue == this) g_queue = nullptr;
}

KeyQueue* KeyQueue::instance() { return g_queue; }

KeyQueue::Hold KeyQueue::hold()
{
    if (!g_queue) return Hold(nullptr);
    ++g_queue->m_holds;
    g_queue->watchForGivingUp();
    return Hold(g_queue);
}

void KeyQueue::awaitWindow(QWidget* window)
{
    if (!g_queue || !window || window->isActiveWindow()) return;
    qCDebug(keyLog).noquote() << "keys wait for" << nameOf(window) << "to become active";
    g_queue->m_awaited = window;
    g_queue->m_awaitedFrom = QApplication::activeWindow();
    g_queue->m_awaitLimit.start(AwaitWindowMilliseconds);
}

bool KeyQueue::awaitsAWindow()
{
    if (!m_awaited) return false;
    // Only the window the keys were typed in, or none, stands in for it meanwhile: a box that
    // opens over it takes them as it would from the window.
    QWidget* active = QApplication::activeWindow();
    if (m_awaited->isVisible() && !m_awaited->isMinimized() && active != m_awaited && (!active || active == m_awaitedFrom))
        return true;
    m_awaited = nullptr;
    m_awaitLimit.stop();
    return false;
}

std::size_t KeyQueue::waiting() const noexcept { return m_waiting.size(); }

void KeyQueue::take(std::unique_ptr<Waiting> key)
{
    const unsigned long typed = key->key.timestamp;
    if (refusedWithThoseBefore(typed)) {
        qCDebug(keyLog).noquote() << "refused" << describe(key->key) << "(typed before the keys given up or refused, or on without a pause)";
        return;
    }
    qCDebug(keyLog).noquote() << "took" << describe(key->key) << "for" << nameOf(key->key.window.data()) << "behind"
                              << m_waiting.size() << "waiting," << m_holds << "holds";
    m_newestTyped = typed;
    m_sinceNewest.start();
    m_waiting.push_back(std::move(key));
    deliver();
}

bool KeyQueue::refusedWithThoseBefore(unsigned long typed)
{
    if (!m_refusing) return false;
    // The window system's clock wraps around.
    const auto before = [](unsigned long a, unsigned long b) { return std::int32_t(std::uint32_t(a - b)) < 0; };
    if (before(typed, m_refuseTypedBefore)) {
        if (m_refusingBurst && before(m_refuseTypedBefore, typed + BurstPauseMilliseconds))
            m_refuseTypedBefore = typed + BurstPauseMilliseconds;
        return true;
    }
    m_refusing = false;
    return false;
}

bool KeyQueue::refusesShortcut(QWindow* window, const Waiting& waiting)
{
    const WindowSystem::KeyEvent& key = waiting.key;
    if (!m_refuses || key.keyType != QEvent::KeyPress) return false;
    QKeyEvent press(QEvent::KeyPress, key.key, key.modifiers, key.nativeScanCode, key.nativeVirtualKey,
                    key.nativeModifiers, key.unicode, key.repeat, ushort(key.repeatCount));
    press.setTimestamp(key.timestamp);
    return m_refuses(window, press);
}

void KeyQueue::deliver()
{
    bool delivered = false;
    while (!m_waiting.empty() && m_holds == 0 && !awaitsAWindow()) {
        QWindow* window = receiver();
        if (!window) break;
        // Out of the queue before it is delivered: a box it opens delivers the keys after it from
        // its own event loop.
        const std::unique_ptr<Waiting> next = std::move(m_waiting.front());
        m_waiting.pop_front();
        if (refusesShortcut(window, *next)) {
            qCDebug(keyLog).noquote() << "refused" << describe(next->key) << "(a shortcut nothing in" << nameOf(window)
                                      << "takes now) and" << m_waiting.size() << "keys waiting behind it";
            ++m_refused;
            dropWaiting(true);
            break;
        }
        delivered = true;
        deliverTo(window, next->key);
    }
    if (delivered) m_giveUp.stop();
    if (keyLog().isDebugEnabled()) logWhyKeysWait();
    watchForGivingUp();
}

void KeyQueue::logWhyKeysWait()
{
    QString why;
    if (m_waiting.empty())
        why.clear();
    else if (m_holds > 0)
        why = QStringLiteral("%1 holds").arg(m_holds);
    else if (m_awaited)
        why = QStringLiteral("%1 is not active yet").arg(nameOf(m_awaited));
    else
        why = QStringLiteral("no window takes them: active %1, modal %2, focus window %3")
                  .arg(nameOf(QApplication::activeWindow()), nameOf(QApplication::activeModalWidget()),
                       nameOf(QGuiApplication::focusWindow()));
    if (why == m_whyKeysWait) return;
    m_whyKeysWait = why;
    if (!why.isEmpty()) qCDebug(keyLog).noquote() << m_waiting.size() << "keys wait:" << why;
}

void KeyQueue::deliverSoon()
{
    if (m_deliverQueued) return;
    m_deliverQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_deliverQueued = false;
        deliver();
    }, Qt::QueuedConnection);
}

void KeyQueue::watchForGivingUp()
{
    if (m_waiting.empty() || m_holds > 0)
        m_giveUp.stop();
    else if (!m_giveUp.isActive())
        m_giveUp.start(GiveUpMilliseconds);
}

void KeyQueue::giveUp()
{
    if (m_waiting.empty() || m_holds > 0 || (!awaitsAWindow() && receiver())) {
        deliver();
        return;
    }
    // The program still has the focus (a box that opens waits for a window manager that runs
    // late): the keys are the program's, and keep waiting.
    const bool focused = X11Focus::available() ? X11Focus::isOnAWindowOfOurs()
                                               : QGuiApplication::applicationState() == Qt::ApplicationActive;
    if (focused) {
        m_giveUp.start(GiveUpMilliseconds);
        return;
    }
    dropWaiting();
}

void KeyQueue::dropWaiting(bool burst)
{
    // The time stamps are the window system's clock; now on it is estimated from the newest key.
    // A burst goes on until a pause after the beep, too.
    m_refusing = true;
    m_refusingBurst = burst;
    m_refuseTypedBefore = m_newestTyped + static_cast<unsigned long>(m_sinceNewest.elapsed()) +
                          (burst ? static_cast<unsigned long>(BurstPauseMilliseconds) : 0ul);
    qCDebug(keyLog).noquote() << (burst ? "refused" : "gave up") << m_waiting.size() << "waiting keys";
    m_waiting.clear();
    m_awaited = nullptr;
    if (!burst) ++m_givenUp;
    QApplication::beep();
}

bool KeyQueue::eventFilter(QObject* watched, QEvent* event)
{
    if (m_waiting.empty() || !watched->isWidgetType() || !static_cast<QWidget*>(watched)->isWindow()) return false;
    switch (event->type()) {
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::WindowUnblocked:
    case QEvent::Show:
    case QEvent::Hide:
        deliverSoon();
        break;
    default:
        break;
    }
    return false;
}

} // namespace lv
