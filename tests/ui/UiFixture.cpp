/*
 * Gives each UI test a fresh program: scripted dialog answers are cleared, shared preferences and
 * globals are reset, and a Lockvane application is started whose window factory records the main
 * window. Tests then drive that window with synthetic drops and clicks, waiting through settle()
 * and waitFor(), which run the event loop. TearDown removes any open key sheet, runs pending
 * deletions, and only then destroys the application.
 */
#include "ui/UiFixture.h"

#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include "ui/dialogs/DialogTestSupport.h"
#include "engine/LVTagger.h"
#include "ui/dialogs/swKey.h"
#include "ui/main/CalcSize.h"
#include "ui/main/Canvases.h"
#include "ui/main/Resize.h"

namespace lv::test {

namespace fs = std::filesystem;

void UiFixture::SetUp()
{
    // Clears answers left from an earlier test, so each test scripts its own dialogs.
    dialogs().reset();
    Preferences& p = prefs();
    // Assigns defaults into the shared instance itself, because the application is handed this
    // same object.
    p = Preferences();
    globals().Items.clear();
    globals().DoingEncrypt = false;
    globals().CurrentEncryptionType.clear();
    // The application owns the window it makes, so m_window stays valid only while m_app lives.
    m_app = std::make_unique<Lockvane>(globals(), p, [this] {
        auto w = std::make_unique<wMain>();
        m_window = w.get();
        return w;
    });
    m_app->start({});
    destination = dir / "Desktop";
    fs::create_directories(destination);
    // Set after start(), so the destination points into this test's temporary folder.
    p.DestinationFolder = FolderItem(destination);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    m_window->activateWindow();
    QApplication::setActiveWindow(m_window);
    (void)QTest::qWaitForWindowActive(m_window, 2000);  // without a window manager X may not say so
}

void UiFixture::TearDown()
{
    // Only scheduled for deletion here; settle() then delivers DeferredDelete, so the sheet goes
    // before the application does.
    if (swKey* sheet = swKey::current()) sheet->deleteLater();
    settle();
    // The application is destroyed first, then CalcSize work is stopped and leftover events run;
    // dialogs are reset last.
    m_app.reset();
    CalcSize::stopAll();
    QApplication::processEvents();
    dialogs().reset();
}

bool UiFixture::waitFor(const std::function<bool()>& done, int ms)
{
    return QTest::qWaitFor(done, ms);
}

void UiFixture::settle()
{
    // Runs five rounds, since an event handled in one round can start an animation or post another
    // deletion; a round that waits the full 5 s is not treated as an error.
    for (int i = 0; i < 5; ++i) {
        (void)QTest::qWaitFor([] { return !Resize::animating(); }, 5000);
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

fs::path UiFixture::encryptedNote(const QString& key)
{
    writeFile(dir / "note.txt", "a note");
    drop(window().cBack, {dir / "note.txt"});
    window().bEncrypt->click();
    // Uses the default 30 s limit; returns an empty path so the caller's checks fail on it.
    if (!waitFor([] { return swKey::current() != nullptr; })) {
        ADD_FAILURE() << "no key sheet";
        return {};
    }
    swKey::current()->edKey->setText(key);
    swKey::current()->edConfirm->setText(key);
    swKey::current()->bOk->click();
    // bCancel reads "OK" once the job has ended; clicking it closes the progress view.
    EXPECT_TRUE(waitFor([&] { return window().bCancel->text() == "OK"; }, 60000));
    window().bCancel->click();
    settle();
    return destination / "EncryptedFile.cdx";
}

void UiFixture::drop(QWidget* target, const std::vector<fs::path>& items, bool link)
{
    // One MIME object serves both events; it can be deleted afterwards because sendEvent delivers
    // them synchronously.
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const fs::path& item : items) urls << QUrl::fromLocalFile(QString::fromStdString(item.native()));
    data->setUrls(urls);
    const Qt::DropAction action = link ? Qt::LinkAction : Qt::CopyAction;
    // Drops at the target's centre, e.g. (150, 100) on a 300×200 widget.
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    // The enter event goes first, as in a real drag.
    QDragEnterEvent enter(at.toPoint(), action, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent event(at, action, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    delete data;
    settle();
}

void UiFixture::writeHeaderOnlyFile(const fs::path& file, int version)
{
    std::string header = LVTagger::headerBytes("AES", std::string(64, 'd'));
    if (version != 1) {
        // Relies on the version-1 header containing this text; e.g. version 3 turns it into
        // "<FileTypeVersion>3<".
        const std::string from = "<FileTypeVersion>1<";
        header.replace(header.find(from), from.size(), "<FileTypeVersion>" + std::to_string(version) + "<");
    }
    writeFile(file, header + "body");
}

void UiFixture::screenshot(QWidget* widget, const std::string& name)
{
    const QString folder = QStringLiteral(LOCKVANE_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    // scaleSuffix() keeps pictures taken at different scales apart, e.g. "@2x".
    widget->grab().save(folder + "/" + QString::fromStdString(name) + scaleSuffix() + ".png");
}

} // namespace lv::test
