/*
 * Implements the shared dialog fixture and its helpers. SetUp saves the process-wide preferences
 * and the next job's cipher. It then installs fresh defaults with the default extensions and a
 * destination inside the test's own temporary folder, sets the cipher to "Blowfish" and resets the
 * scripted user. TearDown closes the four dialogs it knows before putting those values back. The
 * helpers rely on Qt's deferred deletion, which they run on demand.
 */
#include "DialogTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "app/Globals.h"
#include "qtsupport/ScriptedDialogs.h"
#include "ui/dialogs/wAbout.h"
#include "ui/dialogs/wChangeEncryption.h"
#include "ui/dialogs/wPrefs.h"
#include "ui/dialogs/wPswdStrength.h"

namespace lv::test {

void DialogTest::SetUp()
{
    // This is held in an optional so it has a value only after SetUp; TearDown dereferences it.
    m_savedPrefs = Preferences::shared();
    m_savedCipher = Globals::shared().CurrentEncryptionType;
    Preferences fresh;
    fresh.useDefaultExtensions();
    fresh.DestinationFolder = FolderItem(m_dir.path());
    // Assigning the whole object means no setting changed by an earlier test carries over.
    Preferences::shared() = fresh;
    Globals::shared().CurrentEncryptionType = "Blowfish";
    ScriptedDialogs::installed().reset();
}

void DialogTest::TearDown()
{
    // Each `current()` may be null when that dialog was never opened; closing and flushing leaves
    // each of them null for the next test.
    closeAndFlush(wPrefs::current());
    closeAndFlush(wAbout::current());
    closeAndFlush(wChangeEncryption::current());
    closeAndFlush(wPswdStrength::current());
    Preferences::shared() = *m_savedPrefs;
    Globals::shared().CurrentEncryptionType = m_savedCipher;
    ScriptedDialogs::installed().reset();
}

// `deleteLater` only queues a DeferredDelete event. Sending posted events of that type to every
// receiver runs those deletions now instead of waiting for the event loop.
void flushDeletions() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

void closeAndFlush(QWidget* window)
{
    // A null window is allowed, but pending deletions are flushed either way.
    if (window) window->close();
    flushDeletions();
}

bool showActive(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

QString scaleSuffix()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The ratio is rounded, so 1.5 gives "@2x" and 1 gives no suffix; with no primary screen the
    // scale is taken as 1.
    const int scale = screen ? qRound(screen->devicePixelRatio()) : 1;
    return scale > 1 ? QStringLiteral("@%1x").arg(scale) : QString();
}

void saveScreenshot(const QImage& image, const QString& name)
{
    // The build folder comes from a compile-time macro joined to the literal. `mkpath` creates
    // missing folders and succeeds if they already exist.
    const QString folder = QStringLiteral(LOCKVANE_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + scaleSuffix() + QStringLiteral(".png"))) << name.toStdString();
}

} // namespace lv::test
