#include "app/FocusReturn.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <vector>

#include "app/Lockvane.h"
#include "app/MainWindow.h"
#include "app/X11Focus.h"

namespace lv {

namespace {

// Keys typed on from the key that closes a window: the X server still sends them to it until the
// focus has moved, and Qt has the window the focus goes back to active only a little later. They
// are held and passed on, in order, to that window once it is active and no view change animates
// (an animation holds user input back, and would drop keys handed to it meanwhile); keys that
// reach the window before then wait behind them.
class KeysPassedOn : public QObject {
public:
    KeysPassedOn(QWidget* closing, QWidget* window)
        : QObject(window), m_closing(closing), m_closingWindow(closing->windowHandle()), m_window(window),
          m_readdressed(closing->winId(), window->winId())
    {
        QCoreApplication::instance()->installEventFilter(this);
        // Keys can come only until the focus has moved; the window may never get it (another
        // program took it), and then whatever was held goes nowhere, as it would have anyway.
        QTimer::singleShot(5000, this, [this] {
            if (!m_activated) deleteLater();
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_done) return false;
        if (event->type() == QEvent::WindowActivate && watched == m_window && !m_activated) {
            m_activated = true;
            passOnWhenIdle();
            return false;
        }
        if (!toClosing(watched) && !toWindowBeforeItsTurn(watched)) return false;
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

private:
    bool toClosing(const QObject* object) const
    {
        if (!m_closing || m_closing->isVisible()) return false;
        if (object == m_closingWindow) return true;
        return object->isWidgetType() && static_cast<const QWidget*>(object)->window() == m_closing;
    }

    // A key for the window before the held ones have reached it: before it is active, or once it
    // is, while they wait for the window to be idle.
    bool toWindowBeforeItsTurn(const QObject* object) const
    {
        if (!m_window || (m_window->isActiveWindow() && !m_activated)) return false;
        if (object == m_window->windowHandle()) return true;
        return object->isWidgetType() && static_cast<const QWidget*>(object)->window() == m_window;
    }

    void passOnWhenIdle()
    {
        const Lockvane* app = Lockvane::App();
        MainWindow* main = app ? app->mainWindow() : nullptr;
        if (!main) {
            QTimer::singleShot(0, this, [this] { passOn(); });
            return;
        }
        main->runWhenIdle([self = QPointer<KeysPassedOn>(this)] {
            if (self) self->passOn();
        });
    }

    // The window is active: the X server sends it the keys from now on, and Qt takes them as its own.
    void passOn()
    {
        m_done = true;
        deleteLater();
        for (const std::unique_ptr<QKeyEvent>& key : m_held) {
            if (!m_window) return;
            // Sent, not posted: a key press sent to a widget tries the shortcuts first.
            QWidget* target = m_window->focusWidget() ? m_window->focusWidget() : m_window.data();
            QCoreApplication::sendEvent(target, key.get());
        }
    }

    QPointer<QWidget> m_closing;
    QPointer<QWindow> m_closingWindow;
    QPointer<QWidget> m_window;
    X11Focus::KeysReaddressed m_readdressed;
    std::vector<std::unique_ptr<QKeyEvent>> m_held;
    bool m_activated = false;
    bool m_done = false;
};

} // namespace

void FocusReturn::handBack(QWidget* closing, QWidget* window)
{
    if (!window || window == closing || !window->isVisible() || window->isMinimized()) return;
    // The window keeps its own focus widget: the focus lands where it was.
    window->activateWindow();
    X11Focus::giveTo(window);
    new KeysPassedOn(closing, window);
}

} // namespace lv
