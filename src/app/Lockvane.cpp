/*
 * Starts the program and ends it. The constructor makes the key queue, hands it the main menu's
 * shortcut test and remembers each window that gets the focus. run passes documents to an instance
 * already running, or starts this one: it reads the settings, makes and shows the main window and
 * queues the documents. Documents open one at a time, each once the window is idle, by what its
 * view allows. Every quit path goes through quitNow, which stops the jobs, closes the other
 * windows and writes the settings once.
 */
#include "app/Lockvane.h"

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <new>

#include "app/DBusNotifier.h"
#include "app/Globals.h"
#include "app/FocusReturn.h"
#include "app/KeyQueue.h"
#include "app/MainMenu.h"
#include "app/MainWindow.h"
#include "app/Preferences.h"
#include "app/QtWindowAttention.h"
#include "app/SingleInstance.h"
#include "app/UnreadableFile.h"
#include "app/UserDialogs.h"
#include "app/X11Focus.h"
#include "engine/JobSettings.h"
#include "engine/KeyCheck.h"
#include "engine/WorkFolder.h"
#include "platform/Exceptions.h"
#include "platform/ItemTexts.h"

namespace lv {

namespace {

// Set by the constructor. The destructor clears it only while it still names the same object, so
// destroying an older object never clears a newer one.
Lockvane* g_app = nullptr;

constexpr const char* QuitQuestion = "Encryption/decryption is in process are you sure you want to quit?";
constexpr const char* QuitExplanation = "Quitting now will cancel the current process.";

// The item a document stands for when its header is read: a link is followed to what it names.
FolderItem resolved(const FolderItem& item)
{
    // An alias whose canonical path can't be found (a dangling link) comes back unchanged, like
    // any other item.
    if (!item.isAlias()) return item;
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(item.path(), error);
    return error ? item : FolderItem(target);
}

bool alreadyQueued(const std::vector<FolderItem>& items, const FolderItem& item)
{
    // Items count as the same when their shell paths match.
    for (const FolderItem& queued : items)
        if (queued.shellPath() == item.shellPath()) return true;
    return false;
}

} // namespace

Lockvane::Lockvane(Globals& globals, Preferences& prefs, WindowFactory makeMainWindow)
    : m_keys(std::make_unique<KeyQueue>()),
      m_boxFocus(std::make_unique<BoxFocusReturn>()),
      m_globals(globals),
      m_prefs(prefs),
      m_makeMainWindow(std::move(makeMainWindow))
{
    g_app = this;
    // A shortcut that the shared menu does not answer in its window is refused, with the rest of
    // its burst, by the key queue.
    m_keys->refuseShortcutsBy([](QWindow* window, QKeyEvent& press) { return MainMenu::shared().refusesShortcut(window, press); });
    m_notifier = new DBusNotifier(this);
    m_attention = new QtWindowAttention(this);
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
            // A null focus (the program lost it) leaves the last window in place, so windowToFocus
            // can return to it.
            if (focused) m_lastFocus = focused;
        });
}

Lockvane::~Lockvane()
{
    // The quit handler goes first, so the menu can't reach this object while it is being torn
    // down. The jobs stop before the window is reset.
    MainMenu::shared().setQuitHandler(nullptr);
    stopJobs();
    m_window.reset();
    m_globals.setNotifier(nullptr);
    m_globals.setAttention(nullptr);
    if (g_app == this) g_app = nullptr;
}

Lockvane* Lockvane::App() { return g_app; }

int Lockvane::run(const std::vector<FolderItem>& documents)
{
    // When a running instance takes the documents within 2000 ms, this one ends at once with 0. An
    // exception while starting shows the error box and returns 1 without entering the event loop.
    if (SingleInstance::handOver(documents, 2000)) return 0;
    listenForDocuments();
    try {
        start(documents);
    } catch (...) {
        UnhandledException(errorNumberOf(std::current_exception()));
        return 1;
    }
    return QApplication::exec();
}

void Lockvane::listenForDocuments()
{
    // A second call keeps the first listener.
    if (m_instance) return;
    m_instance = new SingleInstance(this);
    m_instance->listen();
    connect(m_instance, &SingleInstance::documentsReceived, this, [this](const std::vector<FolderItem>& received) {
        // A later start, with documents or without, brings the running window forward.
        bringWindowForward();
        queueDocuments(received);
    });
}

void Lockvane::start(const std::vector<FolderItem>& documents)
{
    MainMenu::shared().setQuitHandler([this] { requestQuit(); });
    Open();
    m_window = m_makeMainWindow();
    m_attention->setWindow(m_window->widget());
    m_window->widget()->show();
    if (!m_keptLeftovers.empty()) {
        // The box waits until the window is idle, and takes its own list, since m_keptLeftovers is
        // cleared right after.
        m_window->runWhenIdle([this, kept = std::move(m_keptLeftovers)] {
            UserDialogs::shared().message(keptLeftoversBox(kept), UserDialogs::Icon::Caution, m_window->widget());
        });
        m_keptLeftovers.clear();
    }
    queueDocuments(documents);
}

void Lockvane::Open()
{
    m_prefs.ReadPrefs();
    m_globals.createWorkers();
    m_globals.setNotifier(m_notifier);
    m_globals.setAttention(m_attention);
    // Leftovers from earlier runs are removed here. Those kept are returned for the box that start
    // shows.
    m_keptLeftovers = removeStaleWorkFiles();
    if (QAction* remove = MainMenu::shared().item(QStringLiteral("FileRemoveItem"))) remove->setEnabled(false);
    m_globals.CurrentEncryptionType = m_prefs.DefaultEncryptionType;
}

void Lockvane::Close()
{
    // Runs once, however many quit paths reach it. The settings are written before the work files
    // are deleted.
    if (m_closed) return;
    m_closed = true;
    m_prefs.WritePrefs();  // a settings file that can't be written is lost quietly
    deleteWorkFiles();
}

bool Lockvane::CancelClose()
{
    // Without a window, or in any status but 3, there is nothing to ask and quitting goes on.
    if (!m_window || m_window->WindowStatus() != 3) return false;
    UserDialogs::Request request;
    request.message = QuitQuestion;
    request.explanation = QuitExplanation;
    request.buttons = {"Quit", "Cancel"};
    request.defaultButton = 0;
    request.cancelButton = 1;
    const int pressed = UserDialogs::shared().message(request, UserDialogs::Icon::Caution, m_window->widget());
    // True only for Cancel (button 1). Quit (0) is the default.
    return pressed == 1;
}

std::string Lockvane::unhandledExceptionText(int errorNumber)
{
    return "There was an error! Error code: #UE" + std::to_string(errorNumber) +
           ". Please report this code to Tarnwick. The program must now quit.";
}

int Lockvane::errorNumberOf(const std::exception_ptr& error)
{
    try {
        // Rethrows to sort by type. A RuntimeException brings its own number, a failed allocation
        // the number of OutOfMemoryException, anything else 0.
        std::rethrow_exception(error);
    } catch (const RuntimeException& e) {
        return e.errorNumber();
    } catch (const std::bad_alloc&) {
        return OutOfMemoryException().errorNumber();
    } catch (...) {
        return 0;
    }
}

bool Lockvane::UnhandledException(int errorNumber)
{
    // Static, so one flag serves every object. A failure raised from the box's own event loop
    // shows no second box.
    static bool showing = false;
    if (showing) return true;  // one box, even when the box itself fails
    showing = true;
    UserDialogs::shared().message(unhandledExceptionText(errorNumber), m_window ? m_window->widget() : nullptr);
    showing = false;
    // The box says the program quits: it does, by the normal path.
    QTimer::singleShot(0, this, [this] {
        if (!m_quitting) quitNow();
    });
    return true;
}

void Lockvane::OpenDocument(const FolderItem& item)
{
    if (!m_window || !item.exists()) return;
    Globals& g = m_globals;
    switch (m_window->view()) {
    case MainWindow::View::JobView:
    case MainWindow::View::DecryptQuestion:
        // A pending job or decryption keeps its file and its header.
        return;
    case MainWindow::View::ItemList:
        // Queued to encrypt, like a drop on the list: one row, none twice, nothing that can't be read.
        if (alreadyQueued(g.Items, item) || UnreadableFile::refuse(item, m_window->widget())) return;
        g.Items.push_back(item);
        m_window->Transition();
        return;
    case MainWindow::View::DropZone:
        break;
    }
    // Only the drop zone gets here. For a link to a tagged file, the named file is queued and the
    // decryption question shows. Anything else is queued as given, link included, and goes to
    // Transition.
    const FolderItem target = resolved(item);
    if (UnreadableFile::refuse(target, m_window->widget())) return;
    LVTagger header;
    if (target.isFile() && header.CheckTag(target)) {
        // A header written by a later version is refused with a message, and nothing is queued.
        if (KeyCheck::isLaterVersion(header)) {
            UserDialogs::shared().message(KeyCheck::LaterVersionText, m_window->widget());
            return;
        }
        *g.Checker = header;
        g.Items.push_back(target);
        m_window->DecryptTransition();
        return;
    }
    g.Items.push_back(item);
    m_window->Transition();
}

void Lockvane::queueDocuments(const std::vector<FolderItem>& documents)
{
    for (const FolderItem& item : documents) m_documents.push_back(item);
    // The window comes forward only when some document waits, including ones still queued from
    // before.
    if (!m_documents.empty()) bringWindowForward();
    openNextDocument();
}

void Lockvane::bringWindowForward()
{
    if (!m_window) return;
    QWidget* window = m_window->widget();
    // A minimised window is restored before it is raised, and the focus goes to the window
    // windowToFocus picks, so an open box keeps it.
    if (window->isMinimized()) window->showNormal();
    window->raise();
    QWidget* focus = windowToFocus();
    if (focus != window) focus->raise();
    focus->activateWindow();
    X11Focus::giveTo(focus);
}

QWidget* Lockvane::windowToFocus() const
{
    QWidget* main = m_window->widget();
    // The order is: a visible modal box; else the shown, unminimised, non-popup window that last
    // had the focus; else the main window. m_window must exist, since it is dereferenced first.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) return modal;
    if (!m_lastFocus) return main;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowHandle() == m_lastFocus && w->isVisible() && !w->isMinimized() && w->windowType() != Qt::Popup)
            return w;
    return main;
}

void Lockvane::openNextDocument()
{
    // One document at a time, each once the window has finished the view change of the last.
    if (m_openingDocument || m_documents.empty() || !m_window) return;
    // The flag stays set until the queued work has opened the front document. Calls made meanwhile
    // only append. With three documents received, the first opens at idle, and its work then
    // queues the second for the next idle.
    m_openingDocument = true;
    m_window->runWhenIdle([this] {
        const FolderItem item = m_documents.front();
        m_documents.pop_front();
        OpenDocument(item);
        m_openingDocument = false;
        openNextDocument();
    });
}

bool Lockvane::requestQuit()
{
    // A quit already under way answers true without asking again. Only Cancel returns false.
    if (m_quitting) return true;
    if (CancelClose()) return false;
    quitNow();
    return true;
}

void Lockvane::quitNow()
{
    // Set first, so the quit queued by UnhandledException and a later requestQuit do nothing more.
    m_quitting = true;
    // Every way of quitting keeps the window's position, as closing it does.
    if (m_window && m_window->widget()->isVisible()) {
        // Kept only while the window shows.
        m_prefs.pLeft = m_window->Left();
        m_prefs.pTop = m_window->Top();
    }
    stopJobs();
    // The other windows close first: what they store as they close reaches the settings file.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (!m_window || w != m_window->widget())) w->close();
    Close();
    QApplication::quit();
}

void Lockvane::stopJobs()
{
    // Every thread of a job ends before the windows it reports to go.
    if (m_globals.enc) {
        // A busy encryptor is killed, and in either case it is waited for until idle.
        if (m_globals.enc->isBusy()) m_globals.enc->Kill();
        m_globals.enc->waitUntilIdle();
    }
    if (m_globals.arc) m_globals.arc->Cancel();
    if (m_globals.arch) m_globals.arch->wait();
}

void Lockvane::deleteWorkFiles() { removeStaleWorkFiles(nullptr); }

UserDialogs::Request Lockvane::keptLeftoversBox(const std::vector<KeptLeftover>& kept)
{
    // The wording follows the count. With two items it reads "Jobs ... items", "they are" and
    // "them". Each leftover gets its own paragraph, folder or file, followed by a blank line.
    const bool one = kept.size() == 1;
    UserDialogs::Request box;
    box.message = one ? "A job that was cut short left an item that Lockvane did not delete."
                      : "Jobs that were cut short left items that Lockvane did not delete.";
    for (const KeptLeftover& item : kept)
        box.explanation += (item.folder ? "The hidden folder " + quotedPath(item.path) +
                                              " may hold plain text of the files a decryption was writing."
                                        : "The hidden file " + quotedPath(item.path) +
                                              " may be a copy of an encrypted file that was being saved.") +
            "\n\n";
    box.explanation += std::string("Lockvane could not be sure ") + (one ? "it is" : "they are") +
        " only its own (others may change the folder, or it changed since), so it left " + (one ? "it" : "them") +
        " as " + (one ? "it is" : "they are") + ". Look into " + (one ? "it" : "them") +
        ", then delete what you do not need.";
    return box;
}

} // namespace lv
