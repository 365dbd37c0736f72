#pragma once
// The key sheet: where every job starts. A panel the main window shows inside itself as it enters
// its job view, right below its menu bar and over the job view (300 x 82, or 328 x 119 when it
// asks for the key twice), and no window of its own: the keyboard focus never leaves the main
// window, so the keys typed on from the key that opened it go straight into the key field. While
// it shows, the rest of the window takes no input and the menu answers only the sheet's commands.
// Return is OK; Escape does nothing.
//
// On the encrypt road it takes the key (twice when key confirmation is on), names a free output
// file in the destination folder and starts the encryption; on the decrypt road it checks the key
// against the digest in the file's header and starts the decryption, or says "Incorrect Key." and
// sends the main window back to its drop zone.
//
// The digest is memory-hard, and a job starts only once the previous one has fully ended: both
// are awaited off the main thread, with the sheet's fields disabled meanwhile. The keys typed
// meanwhile are kept, in order, for the box that follows, or the window when none does.

#include <QFrame>
#include <QPointer>

#include "app/CommandTarget.h"
#include "app/KeyQueue.h"
#include "ui/main/CommandTable.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lv {

class wMain;

class swKey : public QFrame, public CommandTarget {
    Q_OBJECT
public:
    static constexpr const char* EmptyKeyText =
        "Please supply a key of at least one character in length. We recommend using a key of above 6 characters in "
        "length.";
    static constexpr const char* MismatchText =
        "The text in the confirmation field did not match that of the key field. Please type a matching password.";
    static constexpr const char* BadNameText =
        "The default file name or extension set in the preferences cannot name a file (it holds \"/\" or is \".\" "
        "or \"..\"). Please change it in the preferences.";
    static constexpr const char* MissingFolderPrefix = "The destination folder \"";
    static constexpr const char* MissingFolderSuffix = "\" does not exist. Please choose another one in the preferences.";

    // Opens the sheet in `parent` (the single instance; closing destroys it). Cancel gives the focus
    // back to `focusBefore`, where it was before the window changed its view for the sheet.
    static swKey* showWithin(wMain* parent, QWidget* focusBefore = nullptr);
    // The open sheet, or null.
    static swKey* current();

    // True when the sheet asks for the key twice.
    bool confirming() const noexcept { return m_confirming; }
    // True while a key check or the end of the previous job is awaited.
    bool busy() const noexcept { return m_busy; }

    bool answersCommand(const QString& name) const override { return m_commands.answers(name); }
    bool doCommand(const QString& name) override { return m_commands.run(name); }

    QLineEdit* edConfirm = nullptr;
    QLabel* stKey = nullptr;
    QPushButton* bOk = nullptr;
    QPushButton* bCancel = nullptr;
    QCheckBox* cbHide = nullptr;
    QLabel* stConfirm = nullptr;
    QLineEdit* edKey = nullptr;

    void bOk_Action();
    void bCancel_Action();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;

private:
    swKey(wMain* parent, QWidget* focusBefore);
    void buildControls();
    // Waits for the key check or the previous job: the sheet takes nothing meanwhile, and the keys
    // typed wait in the key queue.
    void becomeBusy();
    void startEncryption(std::string key);
    void checkKeyAndDecrypt(std::string key);
    // Closes the sheet: the key leaves the fields, the strength meter closes, and the keys typed
    // while it was busy go on.
    void finish();

    wMain* m_main;
    QPointer<QWidget> m_focusBefore;
    // The keys typed while it is busy wait for the box that follows, or the window.
    KeyQueue::Hold m_keysHeld;
    bool m_confirming = false;
    bool m_busy = false;
    bool m_finished = false;
    CommandTable m_commands;
};

} // namespace lv
