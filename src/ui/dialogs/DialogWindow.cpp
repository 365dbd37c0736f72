/*
 * Builds a self-deleting top-level window carrying the shared menu bar and its command table,
 * places it once, centred on the main window's screen, then shows, raises and activates it over
 * whatever window was active. returnsTo keeps the base class's answer only while that window is
 * visible and not minimized, and otherwise falls back to the main window.
 */
#include "ui/dialogs/DialogWindow.h"

#include <QApplication>
#include <QScreen>

#include "app/MainMenu.h"
#include "ui/main/Resize.h"
#include "ui/main/SharedCommands.h"
#include "ui/main/wMain.h"

namespace lv {

DialogWindow::DialogWindow(const char* name, const QString& title, Qt::WindowFlags buttons,
                           std::initializer_list<const char*> commands)
    : Returning<QMainWindow>(nullptr)
{
    setObjectName(QString::fromLatin1(name));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint | buttons);
    setMenuBar(MainMenu::shared().createMenuBar(this));
    SharedCommands::install(m_commands, this, commands);
}

void DialogWindow::showInFront()
{
    if (!m_placed) {
        m_placed = true;
        const wMain* main = wMain::instance();
        // Falls back to the primary screen where there is no main window or it has no screen yet;
        // with no screen at all, the window is shown where it already is.
        QScreen* screen = main && main->screen() ? main->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            fitScreen(screen);
            const QRect area = screen->availableGeometry();
            QRect frame(QPoint(0, 0), size());
            frame.moveCenter(area.center());
            // One larger than the work area keeps its title bar on it.
            move(Resize::insidePosition(frame, area));
        }
    }
    if (QWidget* active = QApplication::activeWindow(); active && active != this) standOver(active);
    show();
    raise();
    activateWindow();
    // The keys typed on after the shortcut that opened it are meant for it.
    KeyQueue::awaitWindow(this);
}

QWidget* DialogWindow::returnsTo() const
{
    QWidget* over = Returning<QMainWindow>::returnsTo();
    if (over && over->isVisible() && !over->isMinimized()) return over;
    return wMain::instance();
}

} // namespace lv
