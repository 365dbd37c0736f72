/*
 * Carries a job's reports (progress, status text, button caption and default, message boxes, a
 * window reset) to the window's widgets. Calls from other threads are posted to this object's
 * thread. A shared live flag, cleared by close or destruction, turns late calls into no-ops, even
 * ones already posted. `show` blocks a worker until the GUI thread answers.
 */
#include "ui/qt/QtJobControls.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

#include <chrono>
#include <future>

#include "app/HandOver.h"
#include "app/MainWindow.h"
#include "app/UserDialogs.h"

namespace lv {

QtJobControls::QtJobControls(const Widgets& widgets, QObject* parent)
    : QObject(parent),
      m_widgets(widgets),
      m_progress(widgets.progress),
      m_status(widgets.status),
      m_button(widgets.button),
      m_parent(widgets.parent)
{
}

// Posted work holds its own copy of the flag, so clearing it here drops that work even after this
// object is gone.
QtJobControls::~QtJobControls() { m_live->store(false); }

JobControls QtJobControls::controls()
{
    JobControls c;
    c.progress = this;
    c.status = this;
    c.button = this;
    c.messages = this;
    // A job gets a window to reset only when a window was given.
    c.window = m_widgets.window ? this : nullptr;
    c.notifier = m_widgets.notifier;
    c.attention = m_widgets.attention;
    return c;
}

void QtJobControls::close() { m_live->store(false); }

void QtJobControls::onGuiThread(std::function<void()> work)
{
    // Checked again inside the posted lambda, because close may come between posting and running.
    if (!m_live->load()) return;
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    postToThreadOf(this, [live = m_live, work = std::move(work)] {
        if (live->load()) work();
    });
}

void QtJobControls::setMaximum(std::int32_t maximum)
{
    onGuiThread([this, maximum] {
        if (m_progress) m_progress->setMaximum(maximum);
    });
}

void QtJobControls::setValue(std::int32_t value)
{
    onGuiThread([this, value] {
        if (m_progress) m_progress->setValue(value);
    });
}

void QtJobControls::setText(const std::string& text)
{
    onGuiThread([this, text = QString::fromStdString(text)] {
        if (m_status) m_status->setText(text);
    });
}

void QtJobControls::setCaption(const std::string& caption)
{
    onGuiThread([this, caption = QString::fromStdString(caption)] {
        if (m_button) m_button->setText(caption);
    });
}

void QtJobControls::setDefault(bool isDefault)
{
    onGuiThread([this, isDefault] {
        if (!m_button) return;
        m_button->setDefault(isDefault);
        if (isDefault) m_button->setFocus();  // Return presses it
    });
}

int QtJobControls::show(const Request& request)
{
    // A job's boxes tell only of what failed: they show the warning icon.
    constexpr UserDialogs::Icon icon = UserDialogs::Icon::Caution;
    // The answer a closed job gets: the request's cancel button, or 0 when it is negative
    // (cancelButton -1 gives 0).
    const int dismissed = request.cancelButton >= 0 ? request.cancelButton : 0;
    if (!m_live->load()) return dismissed;
    if (QThread::currentThread() == thread())
        return UserDialogs::shared().message(request, icon, m_parent);

    // The worker waits for the answer, but never for a closed job.
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> result = answer->get_future();
    postToThreadOf(this, [this, live = m_live, answer, request, dismissed] {
        answer->set_value(live->load() ? UserDialogs::shared().message(request, icon, m_parent)
                                       : dismissed);
    });
    // Polling every 50 ms lets the worker give up once the controls close, since the posted box
    // may then never run.
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (!m_live->load()) return dismissed;
    try {
        return result.get();
    } catch (const std::future_error&) {
        return dismissed;  // the controls went before the box was shown
    }
}

void QtJobControls::resetWindow()
{
    onGuiThread([this] {
        if (!m_widgets.window) return;
        MainWindow* window = m_widgets.window;
        // Handed to the window rather than run here, so the reset waits for a running animation
        // and for the caller to return.
        window->runWhenIdle([window] { window->ResetWindow(); });
    });
}

} // namespace lv
