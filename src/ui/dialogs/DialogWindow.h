#pragma once
// The base of the program's own small windows that show the menu bar: the preferences, cipher
// choice and about windows. Each answers the shared menu commands it registers in its table; its
// content is the central widget. A window is a single instance: closing destroys it. As it closes
// with the focus, it hands the focus back to the window it was shown over (the main window when
// that one has gone), and the keys typed on from the closing key go there. The keys typed on from
// the key that opened it wait for it to take the focus.

#include <QMainWindow>

#include <initializer_list>

class QScreen;

#include "app/CommandTarget.h"
#include "app/FocusReturn.h"
#include "ui/main/CommandTable.h"

namespace lv {

class DialogWindow : public Returning<QMainWindow>, public CommandTarget {
    Q_OBJECT
public:
    bool answersCommand(const QString& name) const override { return m_commands.answers(name); }
    bool doCommand(const QString& name) override { return m_commands.run(name); }

    // Shows the window, or brings it to the front when it is open; the first time in the middle of
    // the screen that holds the main window (the title bar on its work area however large the window).
    void showInFront();

protected:
    // `buttons`: the title bar buttons beside the close button (Qt::WindowMinimizeButtonHint or
    // none). `commands`: the shared menu commands the window answers.
    DialogWindow(const char* name, const QString& title, Qt::WindowFlags buttons,
                 std::initializer_list<const char*> commands);

    CommandTable m_commands;

    QWidget* returnsTo() const override;
    // Sizes the window for `screen`, where it is about to open (nothing by default).
    virtual void fitScreen(const QScreen* screen) { (void)screen; }

private:
    bool m_placed = false;
};

} // namespace lv
