#include "app/UserDialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <utility>
#include <vector>

#include "app/FileNames.h"
#include "app/KeysPassedOn.h"
#include "app/X11Focus.h"

namespace lv {

namespace {

UserDialogs* g_override = nullptr;

QString fromPath(const FolderItem& item) { return FileNames::toQt(item); }
FolderItem toItem(const QString& path) { return FileNames::fromQt(path); }

// A modal box or chooser that takes the keys typed on from the key that opened it, and that, as it
// closes with the focus, hands the focus back to the window it stood over, before it leaves the
// screen. Without a window manager nobody else would: the focus would fall to the desktop, and the
// keys typed on from the key that closed it would be lost. Either way the keys are carried over
// (KeysPassedOn).
template <class Dialog>
class Returning : public Dialog {
public:
    // `over`: the window it stands over (null: the active window); `args` make the dialog.
    template <class... Args>
    explicit Returning(QWidget* over, Args&&... args)
        : Dialog(std::forward<Args>(args)...), m_over(over ? over->window() : QApplication::activeWindow())
    {
    }

    void setVisible(bool visible) override
    {
        QWidget* window = m_over.data();
        const bool usable = window && window != this && window->isVisible() && !window->isMinimized();
        if (visible && !this->isVisible()) {
            Dialog::setVisible(true);
            if (usable) KeysPassedOn::toOpening(window, this);
            return;
        }
        const bool handBack = !visible && this->isVisible() && usable && hasTheKeyboard();
        if (handBack) handFocusBack(window);
        Dialog::setVisible(visible);
        // Where the window manager left the X focus on the window all along (it never gave it to
        // this dialog), no focus event will say it came back: Qt is told.
        if (handBack && !window->isActiveWindow() && X11Focus::isOn(window)) QApplication::setActiveWindow(window);
    }

private:
    // True while the keys typed are this dialog's: it is active, a popup of it (a chooser's
    // completion list) holds the keyboard, which Qt may count as the dialog losing the focus, keys
    // are held for it, or the X server has the focus on it.
    bool hasTheKeyboard() const
    {
        return this->isActiveWindow() || QApplication::activePopupWidget() || KeysPassedOn::holdsFor(this) || X11Focus::isOn(this);
    }

    void handFocusBack(QWidget* window)
    {
        // The window keeps its own focus widget: the focus lands where it was.
        window->activateWindow();
        X11Focus::giveTo(window);
        KeysPassedOn::fromClosing(this, window);
    }

    QPointer<QWidget> m_over;
};

// The first item chosen in `chooser`; empty when it was cancelled.
QString runChooser(QFileDialog& chooser)
{
    if (chooser.exec() != QDialog::Accepted) return {};
    const QStringList chosen = chooser.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

} // namespace

UserDialogs& UserDialogs::shared()
{
    static QtUserDialogs qtDialogs;
    return g_override ? *g_override : qtDialogs;
}

void UserDialogs::setShared(UserDialogs* dialogs) { g_override = dialogs; }

int QtUserDialogs::message(const Request& request, Icon icon, QWidget* parent)
{
    Returning<QMessageBox> box(parent, icon == Icon::Caution ? QMessageBox::Warning : QMessageBox::Information,
                               QApplication::applicationDisplayName(), QString::fromStdString(request.message),
                               QMessageBox::NoButton, parent);
    if (!request.explanation.empty())
        box.setInformativeText(QString::fromStdString(request.explanation));
    // Both texts carry file names, which may look like markup: they are shown as they are (the
    // box has no setting of its own for the explanation).
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>())
        if (!label->text().isEmpty()) label->setTextFormat(Qt::PlainText);
    std::vector<QPushButton*> buttons;
    const std::vector<std::string> captions = request.buttons.empty() ? std::vector<std::string>{"OK"} : request.buttons;
    for (std::size_t i = 0; i < captions.size(); ++i) {
        const bool isCancel = int(i) == request.cancelButton;
        buttons.push_back(box.addButton(QString::fromStdString(captions[i]),
                                        isCancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    }
    if (request.defaultButton >= 0 && std::size_t(request.defaultButton) < buttons.size())
        box.setDefaultButton(buttons[std::size_t(request.defaultButton)]);
    if (request.cancelButton >= 0 && std::size_t(request.cancelButton) < buttons.size())
        box.setEscapeButton(buttons[std::size_t(request.cancelButton)]);
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return int(i);
    return request.cancelButton >= 0 ? request.cancelButton : 0;
}

std::optional<FolderItem> QtUserDialogs::chooseFileOrFolder(const std::string& prompt, QWidget* parent)
{
    // Qt's chooser picks either files or folders; a second button takes the folder in view.
    Returning<QFileDialog> dialog(parent, parent, QString::fromStdString(prompt));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setLabelText(QFileDialog::Accept, QObject::tr("Choose"));
    QString folderChosen;
    if (auto* box = dialog.findChild<QDialogButtonBox*>()) {
        QPushButton* folderButton = box->addButton(QObject::tr("Choose Folder"), QDialogButtonBox::ActionRole);
        QObject::connect(folderButton, &QPushButton::clicked, &dialog, [&dialog, &folderChosen] {
            const QStringList selected = dialog.selectedFiles();
            folderChosen = !selected.isEmpty() && QFileInfo(selected.first()).isDir() ? selected.first()
                                                                                      : dialog.directory().absolutePath();
            dialog.QDialog::accept();
        });
    }
    const QString file = runChooser(dialog);
    if (!folderChosen.isEmpty()) return toItem(folderChosen);
    if (file.isEmpty()) return std::nullopt;
    return toItem(file);
}

std::optional<FolderItem> QtUserDialogs::chooseFile(const std::string& prompt, QWidget* parent)
{
    Returning<QFileDialog> chooser(parent, parent, QString::fromStdString(prompt));
    chooser.setFileMode(QFileDialog::ExistingFile);
    const QString file = runChooser(chooser);
    if (file.isEmpty()) return std::nullopt;
    return toItem(file);
}

std::optional<FolderItem> QtUserDialogs::chooseFolder(const FolderItem& start, QWidget* parent)
{
    Returning<QFileDialog> chooser(parent, parent, QString(), start.isNull() ? QString() : fromPath(start));
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    const QString folder = runChooser(chooser);
    if (folder.isEmpty()) return std::nullopt;
    return toItem(folder);
}

void QtUserDialogs::openUrl(const std::string& url)
{
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::TolerantMode));
}

void QtUserDialogs::openDocument(const FolderItem& file)
{
    // The address carries the name's bytes, percent-encoded.
    QDesktopServices::openUrl(QUrl::fromEncoded("file://" + QByteArray::fromStdString(file.shellPath()).toPercentEncoding("/")));
}

} // namespace lv
