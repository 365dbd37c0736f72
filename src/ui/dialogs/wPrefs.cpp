/*
 * Builds the preferences window: a toolbar switches a stacked panel of three pages held in a
 * scroll area, and small helpers create each control, read its setting from Preferences::shared()
 * once, then connect a lambda that writes every later change straight back. Controls are given
 * positions in page coordinates even when they sit inside a group box, and place converts them.
 * Choosing a page resizes the panel and asks Resize for a window height that fittingHeight clamps
 * to the screen's work area; fitScreen applies the same clamp. The extension box is filled while
 * the page is built, and its text joins the remembered list on close.
 */
#include "ui/dialogs/wPrefs.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextDocument>

#include <algorithm>

#include "app/Preferences.h"
#include "app/UserDialogs.h"
#include "ui/main/Resize.h"
#include "ui/main/SharedCommands.h"

namespace lv {

namespace {

// Paths are held as std::string in the file system's encoding; decodeName turns them into a
// QString as Qt decodes file names.
QString fromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// A one-line label for a path: a text wider than the label shows its end, after an ellipsis,
// instead of being cut off mid-letter. The text itself stays whole.
class PathLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const QRect room = contentsRect();
        // A text that fits draws as any label does, with the label's own alignment.
        if (fontMetrics().horizontalAdvance(text()) <= room.width()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        // ElideLeft keeps the end of the path, where the folder's own name is; only the drawing is
        // shortened, and text() keeps the whole path.
        p.drawText(room, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideLeft, room.width()));
    }
};

// Places `w` by its position in the page's coordinates, whatever box it lies in.
template <typename Widget>
Widget* place(Widget* w, const char* name, QWidget* page, QRect geometry)
{
    w->setObjectName(QString::fromLatin1(name));
    QWidget* parent = w->parentWidget();
    // Converts page coordinates into the parent's: rbAES at {57, 41} inside GroupBox3, which sits
    // at (20, 14) on the page, lands at (37, 27) in the box. The parent must already be placed and
    // lie inside `page`.
    w->setGeometry(parent == page ? geometry : geometry.translated(-parent->mapTo(page, QPoint(0, 0))));
    return w;
}

QLabel* centredLabel(QWidget* parent, const char* name, const char* text, QWidget* page, QRect geometry)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    return place(label, name, page, geometry);
}

// A check box that shows a setting and writes it back when it changes.
QCheckBox* settingBox(QWidget* parent, const char* name, const char* caption, QWidget* page, QRect geometry,
                      bool Preferences::*setting)
{
    auto* box = place(new QCheckBox(QString::fromLatin1(caption), parent), name, page, geometry);
    // The member pointer lets one helper serve every bool setting; the box is set before the
    // connect, so showing the value writes nothing.
    box->setChecked(Preferences::shared().*setting);
    QObject::connect(box, &QCheckBox::toggled, box, [setting](bool on) { Preferences::shared().*setting = on; });
    return box;
}

// A radio button that shows whether `cipher` is the default and makes it the default when chosen.
QRadioButton* cipherButton(QWidget* parent, const char* name, const char* caption, QWidget* page, QRect geometry,
                           const char* cipher)
{
    auto* button = place(new QRadioButton(QString::fromLatin1(caption), parent), name, page, geometry);
    const std::string cipherName = cipher;
    // Exact match only: a stored name spelled otherwise checks no button here.
    if (Preferences::shared().DefaultEncryptionType == cipherName) button->setChecked(true);
    // Checking one button unchecks the previous one, whose false toggle is ignored, so only the
    // new choice is written.
    QObject::connect(button, &QRadioButton::toggled, button, [cipherName](bool checked) {
        if (checked) Preferences::shared().DefaultEncryptionType = cipherName;
    });
    return button;
}

// Text without a "/" (which would put the encrypted file into another folder).
QValidator* noSlash(QObject* parent)
{
    // Rejects "/" and the NUL character anywhere in the text; an empty text is accepted.
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^/\\x{0}]*")), parent);
}

// The extension a box text gives: the text without one leading dot.
QString extensionOf(const QString& text) { return text.startsWith(QLatin1Char('.')) ? text.mid(1) : text; }

} // namespace

wPrefs::wPrefs()
    : DialogWindow("wPrefs", QStringLiteral("Preferences"), Qt::WindowMinimizeButtonHint, SharedCommands::DialogCommands)
{
    tbPrefs1 = new tbPrefs(this);
    addToolBar(Qt::TopToolBarArea, tbPrefs1);
    connect(tbPrefs1, &QToolBar::actionTriggered, this, &wPrefs::tbPrefs1_Action);

    ppConents = new QStackedWidget;
    ppConents->setObjectName(QStringLiteral("ppConents"));
    // Starts at the General page's size; tbPrefs1_Action changes only the height.
    ppConents->setFixedSize(340, 448);
    saPages = new QScrollArea;
    saPages->setObjectName(QStringLiteral("saPages"));
    saPages->setFrameShape(QFrame::NoFrame);
    saPages->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // the pages' controls end left of the bar
    // It shows no focus: Tab goes on to the page's first control (the window scrolls to each one).
    saPages->setFocusPolicy(Qt::NoFocus);
    saPages->setWidget(ppConents);
    setCentralWidget(saPages);
    // Pages are added in order: 0 General, 1 Notifications, 2 Updates; tbPrefs1_Action's indexes
    // depend on it.
    QWidget* pages[3];
    for (QWidget*& page : pages) {
        page = new QWidget;
        ppConents->addWidget(page);
    }
    buildGeneralPage(pages[0]);

    QWidget* notifications = pages[1];
    cbGrowl = settingBox(notifications, "cbGrowl", "Enable Growl", notifications, {103, 14, 114, 32},
                         &Preferences::GrowlEnabled);
    cbGrowl->setToolTip(QStringLiteral("Show a desktop notification when a job ends or fails."));
    cbBounce = settingBox(notifications, "cbBounce", "Bounce Dock Icon", notifications, {103, 38, 134, 32},
                          &Preferences::BounceDockIcon);
    cbBounce->setToolTip(QStringLiteral("Ask for your attention in the task bar when a job ends."));

    QWidget* updates = pages[2];
    cbUpdates = place(new QCheckBox(QStringLiteral("Check for updates on launch"), updates), "cbUpdates", updates,
                      {66, 14, 208, 20});
    // Shown checked and locked; no setting stands behind it.
    cbUpdates->setChecked(true);
    cbUpdates->setEnabled(false);
    bCheckNow = place(new QPushButton(QStringLiteral("Check Now"), updates), "bCheckNow", updates, {125, 46, 90, 20});
    bCheckNow->setAutoDefault(false);
    connect(bCheckNow, &QPushButton::clicked, this, &wPrefs::bCheckNow_Action);

    ppConents->setCurrentIndex(0);
    Resize::setContentSize(this, QSize(340, 448));
    // Only controls that exist now and can take the focus get the Return filter; bBrowse and
    // saPages are skipped.
    for (QWidget* w : findChildren<QWidget*>())
        if (w->focusPolicy() != Qt::NoFocus) w->installEventFilter(this);
}

void wPrefs::buildGeneralPage(QWidget* page)
{
    GroupBox3 = place(new QGroupBox(QStringLiteral("Default Encryption Method"), page), "GroupBox3", page,
                      {20, 14, 296, 106});
    // Created bottom to top but placed top to bottom (AES at 41, Serpent 64, Blowfish 87); the tab
    // order below follows the positions.
    rbBlowfish = cipherButton(GroupBox3, "rbBlowfish", "BlowFish - 448 Bit", page, {57, 87, 197, 20}, "Blowfish");
    rbSerpent = cipherButton(GroupBox3, "rbSerpent", "Serpent - 256 Bit", page, {57, 64, 146, 20}, "Serpent");
    rbAES = cipherButton(GroupBox3, "rbAES", "AES - 256 Bit", page, {57, 41, 197, 20}, "AES");
    // A stored name that matches no cipher shows Blowfish, as the window was laid out.
    if (!rbSerpent->isChecked() && !rbAES->isChecked()) {
        // Blocking the signal keeps this fallback from writing "Blowfish" into the preferences.
        const QSignalBlocker quiet(rbBlowfish);
        rbBlowfish->setChecked(true);
    }

    GroupBox4 = place(new QGroupBox(QStringLiteral("Other"), page), "GroupBox4", page, {20, 132, 296, 302});
    QWidget* box = GroupBox4;
    cbDecryptionConfirmation = settingBox(box, "cbDecryptionConfirmation", "Ask for decryption confirmation.", page,
                                          {54, 160, 228, 20}, &Preferences::DecryptReminder);
    // Elides from the left when the path is wider than the label's 211 pixels.
    stPath = place(new PathLabel(box), "stPath", page, {31, 283, 211, 20});
    stPath->setTextFormat(Qt::PlainText);
    bBrowse = place(new QPushButton(QStringLiteral("Browse.."), box), "bBrowse", page, {248, 283, 58, 20});
    bBrowse->setFocusPolicy(Qt::NoFocus);
    bBrowse->setAutoDefault(false);
    connect(bBrowse, &QPushButton::clicked, this, &wPrefs::bBrowse_Action);
    StaticText3 = centredLabel(box, "StaticText3", "Save Files To:", page, {119, 258, 100, 20});
    StaticText4 = centredLabel(box, "StaticText4", "Default File Name:", page, {111, 321, 117, 20});

    const Preferences& prefs = Preferences::shared();
    edFile = place(new KQEditField(box), "edFile", page, {31, 345, 270, 22});
    edFile->setAlignment(Qt::AlignCenter);
    edFile->setValidator(noSlash(edFile));
    edFile->setText(QString::fromStdString(prefs.DefaultFileName));
    // Each keystroke stores the text as typed; the validator has already refused any "/".
    connect(edFile, &QLineEdit::textChanged, this, [](const QString& text) {
        Preferences::shared().DefaultFileName = text.toStdString();
    });

    StaticText5 = centredLabel(box, "StaticText5", "Default File Extension:", page, {90, 373, 152, 20});
    cbPwrdStrength = settingBox(box, "cbPwrdStrength", "Show password strength window.", page, {54, 221, 247, 20},
                                &Preferences::ShowPasswordStrength);
    cbCompress = settingBox(box, "cbCompress", "Compress encrypted files.", page, {54, 201, 228, 20},
                            &Preferences::Compress);
    cbConfirmKey = settingBox(box, "cbConfirmKey", "Confirm password.", page, {54, 180, 228, 20},
                              &Preferences::ConfirmKey);

    cbExtension = place(new QComboBox(box), "cbExtension", page, {133, 398, 74, 20});
    cbExtension->setEditable(true);
    cbExtension->setInsertPolicy(QComboBox::NoInsert);  // a typed extension is remembered on close
    cbExtension->setValidator(noSlash(cbExtension));
    // Filled before the connect below, and with its own signals blocked, so the filling stores
    // nothing.
    cbExtension_Open();
    connect(cbExtension, &QComboBox::editTextChanged, this, [](const QString& text) {
        Preferences::shared().DefaultFileExtension = extensionOf(text).toStdString();
    });

    // The focus moves down the page, as the controls stand.
    QWidget* const order[] = {rbAES, rbSerpent, rbBlowfish, cbDecryptionConfirmation, cbConfirmKey, cbCompress,
                             cbPwrdStrength, edFile, cbExtension};
    // Chains neighbouring pairs: rbAES to rbSerpent, on to edFile to cbExtension.
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);

    // The destination folder's alignment follows its path's length.
    showPath(prefs.DestinationFolder.shellPath(), false);
}

void wPrefs::cbExtension_Open()
{
    // Filling the box is no edit: nothing is stored meanwhile.
    const QSignalBlocker quiet(cbExtension);
    const Preferences& prefs = Preferences::shared();
    cbExtension->clear();
    // The current extension comes first with its dot, "txt" as ".txt"; empty rows and rows equal
    // to it are skipped, so it never shows twice.
    const QString current = QStringLiteral(".") + QString::fromStdString(prefs.DefaultFileExtension);
    cbExtension->addItem(current);
    for (const std::string& extension : prefs.Extensions) {
        const QString row = QString::fromStdString(extension);
        if (!row.isEmpty() && row != current) cbExtension->addItem(row);
    }
    cbExtension->setCurrentIndex(0);
    cbExtension->setEditText(current);
}

void wPrefs::cbExtension_Close()
{
    // Remembered rows take the ".ext" form that cbExtension_Open compares against; an empty text
    // adds nothing, and a row already listed is not added again.
    const QString extension = extensionOf(cbExtension->currentText());
    if (extension.isEmpty()) return;
    const std::string remembered = (QStringLiteral(".") + extension).toStdString();
    std::vector<std::string>& list = Preferences::shared().Extensions;
    if (std::find(list.begin(), list.end(), remembered) == list.end()) list.push_back(remembered);
}

void wPrefs::showPath(const std::string& path, bool shorten)
{
    const QString whole = fromPath(path);
    const std::u32string characters = whole.toStdU32String();
    // Counted in UTF-32 code points, so non-ASCII names count characters and substr never splits a
    // surrogate pair. A 40-character path keeps its last 27 after "...", 30 in all.
    const bool longPath = characters.size() > std::size_t(PathShownWhole);
    constexpr std::size_t Tail = PathShownWhole - 3;
    stPath->setAlignment((longPath ? Qt::AlignRight : Qt::AlignHCenter) | Qt::AlignVCenter);
    stPath->setText(longPath && shorten
                        ? QStringLiteral("...") + QString::fromStdU32String(characters.substr(characters.size() - Tail))
                        : whole);
    // A folder's name may look like markup: the help tag shows it as it is too.
    stPath->setToolTip(Qt::mightBeRichText(whole) ? Qt::convertFromPlainText(whole, Qt::WhiteSpaceNoWrap) : whole);
}

void wPrefs::bBrowse_Action()
{
    Preferences& prefs = Preferences::shared();
    const std::optional<FolderItem> chosen = UserDialogs::shared().chooseFolder(prefs.DestinationFolder, this);
    // A cancelled choice leaves the preference and the label as they were.
    if (!chosen) return;
    prefs.DestinationFolder = *chosen;
    // Chosen through Browse, a long path is shortened in the text itself.
    showPath(chosen->shellPath(), true);
}

void wPrefs::bCheckNow_Action() { UserDialogs::shared().message(CheckNowText, this); }

void wPrefs::tbPrefs1_Action(QAction* item)
{
    item->setChecked(true);
    struct Page {
        QAction* item;
        int index;
        int height;
    };
    // Indexes follow the order the constructor added the pages; heights are each page's content
    // height. An action matching none changes nothing.
    const Page pages[] = {
        {tbPrefs1->tiUpdates, 2, 86}, {tbPrefs1->tiNotifications, 1, 89}, {tbPrefs1->tiGeneral, 0, 448}};
    for (const Page& page : pages) {
        if (page.item != item) continue;
        ppConents->setCurrentIndex(page.index);
        ppConents->setFixedSize(ppConents->width(), page.height);
        // The requested height is the page's, clamped by fittingHeight; where it is lower than the
        // panel, saPages scrolls. TopMiddle keeps the top edge and the middle in place.
        Resize::DeclareResize(this, Resize::contentSize(this).width(), fittingHeight(page.height), Resize::TopMiddle);
        return;
    }
}

int wPrefs::fittingHeight(int pageHeight, const QScreen* screen) const
{
    if (!screen) screen = this->screen();
    // Without any screen the page's height is used unclamped.
    if (!screen) return pageHeight;
    // The title bar, as the window manager draws it once the window is shown; a guess before.
    const int frame = frameGeometry().height() > height() ? frameGeometry().height() - height()
                                                          : style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    // Everything of the window's height above the content area.
    const int outside = height() - Resize::contentSize(this).height();  // the menu bar and the toolbar
    constexpr int Least = 80;
    // With a work area 700 high, a frame of 30 and 60 outside, the room is 610, so General gets
    // its full 448; a work area 400 high gives 310 and the page scrolls. Never below 80.
    return std::clamp(screen->availableGeometry().height() - frame - outside, Least, pageHeight);
}

void wPrefs::fitScreen(const QScreen* screen)
{
    // Uses the panel's current height, so the page now shown is fitted.
    Resize::setContentSize(this, QSize(Resize::contentSize(this).width(), fittingHeight(ppConents->height(), screen)));
}

void wPrefs::showEvent(QShowEvent* event)
{
    DialogWindow::showEvent(event);
    // Only on the first show, so showing the window again keeps the focus where it was left.
    if (m_opened) return;
    m_opened = true;
    setFocus();  // no control holds the keyboard focus at first
}

void wPrefs::closeEvent(QCloseEvent* event)
{
    // Runs on every close request, before the base handling.
    cbExtension_Close();
    DialogWindow::closeEvent(event);
}

bool wPrefs::eventFilter(QObject* watched, QEvent* event)
{
    // Return takes the focus from the control that has it; the key goes on to the control.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Moving the focus to the window takes it from the control; the filter still passes the
        // key on, and a field's text was already stored as it was typed.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) setFocus();
    }
    return DialogWindow::eventFilter(watched, event);
}

} // namespace lv
