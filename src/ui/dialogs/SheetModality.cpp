/*
 * Filters every event in the application while the sheet is visible, swallowing input aimed at
 * widgets of the sheet's window that lie outside the sheet and outside a QMainWindow's menu
 * widget, and refusing that window's window-system close. The filter is parented to the sheet, so
 * it is deleted with it; the QPointers let it stand aside once the sheet or its window is gone.
 */
#include "ui/dialogs/SheetModality.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QWidget>
#include <QWindow>

namespace lv {

SheetModality::SheetModality(QWidget* sheet) : QObject(sheet), m_sheet(sheet), m_window(sheet->window())
{
    // An application-wide filter sees events for every widget, including children of the window
    // created after the sheet.
    QCoreApplication::instance()->installEventFilter(this);
}

bool SheetModality::elsewhereInWindow(const QObject* object) const
{
    if (!object->isWidgetType()) return false;
    const auto* widget = static_cast<const QWidget*>(object);
    if (widget->window() != m_window || widget == m_sheet || m_sheet->isAncestorOf(widget)) return false;
    if (const auto* main = qobject_cast<const QMainWindow*>(m_window.data()); main && main->menuWidget()) {
        const QWidget* bar = main->menuWidget();
        if (widget == bar || bar->isAncestorOf(widget)) return false;
    }
    return true;
}

bool SheetModality::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_sheet || !m_window || !m_sheet->isVisible()) return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return elsewhereInWindow(watched);
    case QEvent::Close:
        // The window system's close (the title bar's button); the program's own closes pass.
        return watched == m_window->windowHandle();
    default:
        return false;
    }
}

} // namespace lv
