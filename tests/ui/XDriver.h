#pragma once
// Driving the program as a person does, through a real X server: keys and clicks sent by xdotool
// (XTest), windows found and watched from outside, and the program itself started in a home of
// its own. For the suites run under xvfb-run on the xcb platform.

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lv::test {

// Runs xdotool; its standard output, trimmed; nullopt when it failed.
std::optional<QString> xdotool(const QStringList& arguments, int timeoutMs = 15000);
// Makes `process`, once started, end when the test program does, however that ends (a kill
// included).
void endsWithTheTest(QProcess& process);
// Readies the X server to take keys as a keyboard gives them: with key repeat off. A keyboard
// repeats a key only while a person holds it down, but xdotool, late on a busy machine, may hold
// a key down between its press and its release long enough for the server to repeat it. Says why
// keys can't be sent through the X server here ("" when they can): the platform is not xcb,
// xdotool or xset is not installed, or key repeat stayed on.
std::string readyXKeyboard();

// The environment of the program started in `home` (its settings, work folders and running-
// instance socket apart from the test's), on the xcb platform, its key queue logging every key
// (to its standard error) and its sanitizers, in a sanitizer build, reporting into
// sanitizerReportsFolder(home).
QProcessEnvironment programEnvironment(const std::filesystem::path& home);
// `env` with the reports of the sanitizers (AddressSanitizer, UndefinedBehaviorSanitizer,
// LeakSanitizer, ThreadSanitizer) written into `folder`, one file per process, instead of to the
// standard error nobody reads.
QProcessEnvironment withSanitizerReportsIn(QProcessEnvironment env, const std::filesystem::path& folder);
// Where programEnvironment(home) has the sanitizers write.
std::filesystem::path sanitizerReportsFolder(const std::filesystem::path& home);
// Every report in `folder`, each named by a copy kept under the temporary folder and quoted from
// its start; empty when there is none.
std::string sanitizerReportsIn(const std::filesystem::path& folder);
// Fails the test, quoting them, when the sanitizers of a program started with
// programEnvironment(home) reported anything.
void expectNoSanitizerReports(const std::filesystem::path& home);
// A settings file in `home`'s config folder: key confirmation as given, the Desktop as the
// destination. False when it could not be written.
bool writeSettings(const std::filesystem::path& home, bool confirmKey);

// The X id of the first visible window of `process`, once it shows one; empty when none came.
QString windowOfProcess(const QProcess& process);
// The visible windows of process `pid`, as X window ids.
QStringList windowsOf(qint64 pid);
// Where window `id` lies on the screen.
QRect geometryOf(const QString& id);
// Window `id` as the X server has it, for a failure message: its id, title and place.
std::string describeXWindow(const QString& id);
// Window `id` as it shows on the screen, saved under the temporary folder for a failure message:
// the file's path, or empty when it could not be taken.
QString screenshotOf(const QString& id);
// The window with the X focus.
QString focusedWindow();
// Where the X focus and a window manager's active window are, for a failure message.
std::string xFocus();
// True when a window manager has taken the screen.
bool windowManagerRuns();
// Waits until the X focus is on window `id` and a window manager, if one runs, has it as its
// active window too: a focus change of its own, still pending, would otherwise land later.
bool settledOn(const QString& id);

// The xdotool names of the keys that type `text` (letters, digits, spaces and the signs of a path).
QStringList keysOf(const QString& text);

// The program itself, started in `home` with `documents` and driven only through the X server:
// keys go wherever the X server has the focus, as a person's do. Killed when it goes; a report
// its sanitizers wrote meanwhile fails the test, naming it; it ends with the test program too,
// however that ends. `program` stands in for the program
// when given.
class ProgramUnderX {
public:
    ProgramUnderX(const std::filesystem::path& home, const QStringList& documents, const QString& program = {});
    ~ProgramUnderX();
    ProgramUnderX(const ProgramUnderX&) = delete;
    ProgramUnderX& operator=(const ProgramUnderX&) = delete;

    QStringList windows() const { return windowsOf(m_process.processId()); }
    // Waits for a shown window of the program that is none of `known`; empty when none came.
    QString windowBesides(const QStringList& known, int ms = 20000) const;
    // Waits for the program to end by itself; false when it still runs.
    bool ends(int ms = 30000);
    // Waits until `done`, for as long as the program shows progress: its window `window` changes
    // as pictured (its status text, its progress bar) or the files in its home change (its work
    // files grow, its key log). "" once done; else, once nothing has changed for `stallMs` or
    // `limitMs` have passed in all, what it was showing then: the picture of the window, its
    // files and their sizes.
    std::string waitWhileItProgresses(const std::function<bool()>& done, const QString& window, int stallMs,
                                      int limitMs) const;
    // The main window, once it is `width` wide (the menu bar adds to its height); empty when it
    // did not come.
    QString mainWindowOfWidth(int width, int ms = 20000) const;
    // Every window of the program as the X server has it, where the X focus is, and the keys its
    // queue took and gave (kept under the temporary folder), for a failure message.
    std::string windowsAndFocus() const;
    // What the program wrote to its standard error so far: its key log among it.
    QString standardError() const;
    // The text the key field of the last key sheet got, replayed from the key log: the letters
    // given to it, less those a BackSpace took back.
    QString keyFieldText() const;
    // A box or chooser of the program once it holds the X focus (Qt marks a modal window so for
    // window managers); empty when none did.
    QString modalWindowWithTheFocus(int ms = 30000) const;
    static bool isModal(const QString& window);

    // Gives `window` the focus, as a click into it would, with the pointer put to rest outside
    // every window afterwards.
    static void focus(const QString& window);
    // Types `keys` as a fast person does, 10 ms apart, to whatever has the focus.
    static bool type(const QStringList& keys);

private:
    std::filesystem::path m_home;
    QProcess m_process;
};

// Busy loops, one process each, running beside the program for as long as this lives (and not
// after the test program has ended, however it ended): a machine that runs the program late.
class BusyLoops {
public:
    explicit BusyLoops(int count);
    ~BusyLoops();
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

    // True while every loop runs.
    bool running() const;

private:
    std::vector<std::unique_ptr<QProcess>> m_loops;
};

} // namespace lv::test
