#include "ui/dialogs/swKey.h"

#include <botan/mem_ops.h>

#include <QApplication>
#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include "app/Globals.h"
#include "app/HandOver.h"
#include "app/Preferences.h"
#include "app/UserDialogs.h"
#include "engine/KeyCheck.h"
#include "engine/Notices.h"
#include "engine/OutputName.h"
#include "ui/dialogs/SheetModality.h"
#include "ui/dialogs/wPswdStrength.h"
#include "ui/main/SharedCommands.h"
#include "ui/main/wMain.h"
#include "ui/qt/QtJobControls.h"

namespace lv {

namespace {

QPointer<swKey> g_sheet;

void wipe(std::string& text) noexcept
{
    Botan::secure_scrub_memory(text.data(), text.size());
    text.clear();
}

// Waits, off the main thread, until the previous job has ended, then runs `check` there too and
// hands its result to `then` on the main thread, unless `owner` has gone by then.
template <typename Check, typename Then>
void afterPreviousJob(QObject* owner, Check check, Then then)
{
    auto relay = std::make_shared<Relay>(owner);
    QObject::connect(owner, &QObject::destroyed, [relay] { relay->detach(); });
    startInPool([relay, check, then] {
        if (LVEncryptor* enc = Globals::shared().enc.get(); enc && enc->isBusy()) enc->waitForJob();
        relay->post([then, matches = check()] { then(matches); });
    });
}

} // namespace

swKey* swKey::current() { return g_sheet && !g_sheet->m_finished ? g_sheet.data() : nullptr; }

swKey* swKey::showWithin(wMain* parent, QWidget* focusBefore)
{
    if (current()) return g_sheet;
    auto* sheet = new swKey(parent, focusBefore);
    sheet->show();
    sheet->raise();
    sheet->edKey->setFocus(Qt::OtherFocusReason);
    return sheet;
}

swKey::swKey(wMain* parent, QWidget* focusBefore)
    : QFrame(parent->centralWidget()), m_main(parent), m_focusBefore(focusBefore)
{
    setObjectName(QStringLiteral("swKey"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 110));
    setGraphicsEffect(shadow);
    new SheetModality(this);
    const Preferences& prefs = Preferences::shared();
    Globals& g = Globals::shared();
    m_confirming = prefs.ConfirmKey && g.DoingEncrypt;
    buildControls();
    SharedCommands::install(m_commands, this, SharedCommands::KeySheetCommands);

    // Opening: the size (hung from the top of the window's content, in the middle), the default
    // cipher, the strength meter.
    const QSize size = m_confirming ? QSize(328, 119) : QSize(300, 82);
    setGeometry((parentWidget()->width() - size.width()) / 2, 0, size.width(), size.height());
    if (g.CurrentEncryptionType.empty()) g.CurrentEncryptionType = prefs.DefaultEncryptionType;
    // The open sheet from here on: the meter, placed as it shows, keeps clear of it.
    g_sheet = this;
    if (prefs.ShowPasswordStrength) wPswdStrength::instance()->show();
}

void swKey::buildControls()
{
    const auto place = [](QWidget* w, const char* name, int left, int top, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(left, top, width, height);
    };
    const int shift = m_confirming ? 28 : 0;  // the key row moves right beside "Confirm:"
    const int down = m_confirming ? 37 : 0;   // the bottom row moves below the confirmation

    edConfirm = new QLineEdit(this);
    place(edConfirm, "edConfirm", 88, 43, 220, 22);
    edConfirm->setEchoMode(QLineEdit::Password);
    edConfirm->setVisible(m_confirming);
    stKey = new QLabel(QStringLiteral("Key:"), this);
    place(stKey, "stKey", 20 + shift, 14, 28, 20);
    bOk = new QPushButton(QStringLiteral("OK"), this);
    place(bOk, "bOk", 200 + shift, 47 + down, 80, 20);
    bOk->setDefault(true);
    bCancel = new QPushButton(QStringLiteral("Cancel"), this);
    place(bCancel, "bCancel", 108 + shift, 47 + down, 80, 20);
    bCancel->setAutoDefault(false);
    cbHide = new QCheckBox(QStringLiteral("Hide"), this);
    place(cbHide, "cbHide", 20, 47 + down, 58, 20);
    cbHide->setChecked(true);
    stConfirm = new QLabel(QStringLiteral("Confirm:"), this);
    place(stConfirm, "stConfirm", 20, 44, 56, 20);
    stConfirm->setVisible(m_confirming);
    edKey = new QLineEdit(this);
    place(edKey, "edKey", 60 + shift, 13, 220, 22);
    edKey->setEchoMode(QLineEdit::Password);
    // Tab goes as a person reads: the key, its confirmation, then the bottom row left to right.
    setTabOrder(edKey, edConfirm);
    setTabOrder(edConfirm, cbHide);
    setTabOrder(cbHide, bCancel);
    setTabOrder(bCancel, bOk);

    connect(bOk, &QPushButton::clicked, this, &swKey::bOk_Action);
    connect(bCancel, &QPushButton::clicked, this, &swKey::bCancel_Action);
    connect(cbHide, &QCheckBox::toggled, this, [this](bool hide) {
        const QLineEdit::EchoMode mode = hide ? QLineEdit::Password : QLineEdit::Normal;
        edKey->setEchoMode(mode);
        edConfirm->setEchoMode(mode);
    });
    connect(edKey, &QLineEdit::textChanged, this, [](const QString& text) {
        if (Preferences::shared().ShowPasswordStrength) {
            wPswdStrength* meter = wPswdStrength::instance();
            meter->show();
            meter->Update(text);
        }
    });
}

void swKey::becomeBusy()
{
    if (m_busy) return;
    m_keysHeld = KeyQueue::hold();
    m_busy = true;
    bOk->setEnabled(false);
    bCancel->setEnabled(false);
    edKey->setEnabled(false);
    edConfirm->setEnabled(false);
    setCursor(Qt::BusyCursor);
}

void swKey::bOk_Action()
{
    if (m_busy) return;
    UserDialogs& dialogs = UserDialogs::shared();
    const Preferences& prefs = Preferences::shared();
    const bool encrypting = Globals::shared().DoingEncrypt;
    if (edKey->text().isEmpty()) {
        dialogs.message(EmptyKeyText, UserDialogs::Icon::Caution, this);
        return;
    }
    if (prefs.ConfirmKey && encrypting && edKey->text() != edConfirm->text()) {
        dialogs.message(MismatchText, UserDialogs::Icon::Caution, this);
        return;
    }
    if (!prefs.DestinationFolder.isFolder()) {
        dialogs.message(std::string(MissingFolderPrefix) + prefs.DestinationFolder.shellPath() + MissingFolderSuffix, this);
        return;
    }
    std::string key = edKey->text().toStdString();
    if (encrypting)
        startEncryption(std::move(key));
    else
        checkKeyAndDecrypt(std::move(key));
}

void swKey::startEncryption(std::string key)
{
    const Preferences& prefs = Preferences::shared();
    const FolderItem output = OutputName::firstFree(prefs.DestinationFolder, prefs.DefaultFileName, prefs.DefaultFileExtension);
    if (output.isNull()) {
        UserDialogs::shared().message(BadNameText, this);
        wipe(key);
        return;
    }
    Globals& g = Globals::shared();
    if (prefs.GrowlEnabled) g.PostGrowl(Notices::EncryptionStarted);
    m_main->bEncrypt->setDefault(false);
    becomeBusy();
    auto sharedKey = std::make_shared<std::string>(std::move(key));
    afterPreviousJob(this, [] { return true; }, [this, output, sharedKey](bool) {
        Globals& g = Globals::shared();
        const Preferences& prefs = Preferences::shared();
        JobSettings settings = Globals::jobSettings(prefs);
        settings.outputBaseName = prefs.DefaultFileName;
        settings.outputExtension = prefs.DefaultFileExtension;
        g.enc->Encrypt(g.Items, output, g.CurrentEncryptionType, std::move(*sharedKey), *g.arc,
                       m_main->newJobControls()->controls(), std::move(settings));
        wipe(*sharedKey);
        finish();
    });
}

void swKey::checkKeyAndDecrypt(std::string key)
{
    Globals& g = Globals::shared();
    becomeBusy();
    auto sharedKey = std::make_shared<std::string>(std::move(key));
    // The body's keys are derived beside the digest, so a matching key starts at once.
    auto check = std::make_shared<KeyCheckResult>();
    const FolderItem file = g.Items.front();
    const LVTagger header = *g.Checker;
    afterPreviousJob(this, [sharedKey, check, file, header] {
        *check = checkKeyForDecryption(file, header, *sharedKey);
        return check->matches;
    }, [this, sharedKey, check](bool matches) {
        Globals& g = Globals::shared();
        const Preferences& prefs = Preferences::shared();
        if (!matches) {
            wipe(*sharedKey);
            // The keys typed meanwhile go to the box; it stands over the main window and hands the
            // focus back to it, and the sheet closes before the window resets: keys typed on from
            // the Return that closes the box reach the window, not a sheet about to go.
            wMain* main = m_main;
            m_keysHeld.release();
            UserDialogs::shared().message(KeyCheck::IncorrectKeyText, UserDialogs::Icon::Caution, main);
            finish();
            main->ResetWindow();
            return;
        }
        if (prefs.GrowlEnabled) g.PostGrowl(Notices::DecryptionStarted);
        m_main->bEncrypt->setDefault(false);
        g.enc->Decrypt(g.Items.front(), prefs.DestinationFolder, g.Checker->EncryptionType, std::move(*sharedKey),
                       *g.Checker, *g.arc, m_main->newJobControls()->controls(), Globals::jobSettings(prefs),
                       std::move(check->body));
        wipe(*sharedKey);
        finish();
    });
}

void swKey::bCancel_Action()
{
    if (m_busy) return;
    const QPointer<QWidget> focusBefore = m_focusBefore;
    wMain* main = m_main;
    finish();
    // On the decrypt road the list would show nothing while the encrypted file stays queued, and
    // Encrypt would encrypt it: the window goes back to its drop zone instead.
    if (Globals::shared().DoingEncrypt)
        main->TransitionBack();
    else
        main->ResetWindow();
    // The focus lands where it was before the sheet opened.
    if (focusBefore && focusBefore->isEnabled() && focusBefore->isVisible()) focusBefore->setFocus(Qt::OtherFocusReason);
}

void swKey::finish()
{
    m_finished = true;
    // The key leaves the fields and their undo history.
    edKey->setText(QString());
    edConfirm->setText(QString());
    wPswdStrength::closeIfOpen();
    close();
    m_keysHeld.release();
}

void swKey::keyPressEvent(QKeyEvent* event)
{
    // Return presses OK from any control; Escape presses nothing. No key goes on to the window.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && bOk->isEnabled()) bOk->click();
    event->accept();
}

bool swKey::focusNextPrevChild(bool next)
{
    if (m_finished || !isVisible()) return QFrame::focusNextPrevChild(next);
    // Tab walks the sheet's own controls, round and round.
    QWidget* start = QApplication::focusWidget() && isAncestorOf(QApplication::focusWidget()) ? QApplication::focusWidget() : this;
    for (QWidget* w = start;;) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == start) return true;
        if (isAncestorOf(w) && w->isEnabled() && w->isVisibleTo(this) && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
}

void swKey::paintEvent(QPaintEvent*)
{
    // A panel hung from the menu bar: a shade lighter than the window, edged on its sides and its
    // foot, its shadow falling on the window around it.
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, palette().color(QPalette::Window).lighter(104));
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.drawLine(r.topRight(), r.bottomRight());
    p.drawLine(r.bottomLeft(), r.bottomRight());
}

} // namespace lv
