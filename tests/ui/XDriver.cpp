/*
 * Drives the built program as a separate process under X, with its own home and XDG folders,
 * sanitizer logs in that home, and standard error sent to program.log. Windows, focus and modality
 * are read with xdotool and obxprop, and keys are typed with xdotool. Evidence for failure
 * messages (screenshots, copies of logs and sanitizer reports) goes into a per-run folder under
 * lockvane-x-failures in the temp folder; when that folder is first made, older runs are pruned.
 * endsWithTheTest ties every child, including BusyLoops' spinning shells, to the test program's
 * life. ProgramUnderX's destructor kills the program, then checks for sanitizer reports.
 */
#include "ui/XDriver.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "app/Preferences.h"
#include "platform/FolderItem.h"

namespace lv::test {

namespace fs = std::filesystem;

// Returns nullopt on a timeout (the process is killed and reaped first), a crash or a nonzero
// exit; otherwise it returns the trimmed standard output.
std::optional<QString> xdotool(const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

namespace {

// Runs `program`; its standard output, or nullopt with what went wrong in `error`.
std::optional<QString> run(const QString& program, const QStringList& arguments, std::string& error)
{
    QProcess process;
    process.start(program, arguments);
    // Each command gets 15 s; the error message carries the command line and its trimmed standard
    // error.
    if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = (program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '))).toStdString() + " failed: " +
                process.readAllStandardError().trimmed().toStdString();
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The failing runs whose pictures, logs and reports lockvane-x-failures keeps, besides those of
// runs that still go on.
constexpr int KeptFailingRuns = 5;

// The process that made `name` in lockvane-x-failures: its name begins with its id.
qint64 processOf(const QString& name)
{
    // Names without a leading "digits-" map to 0, e.g. "4321-x.png" gives 4321 and "notes" gives
    // 0.
    static const QRegularExpression leading(QStringLiteral("^(\\d+)-"));
    const QRegularExpressionMatch match = leading.match(name);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

// Leaves in `all` what the last few failing runs kept, and what runs that still go on keep.
void keepTheLastFailingRuns(const QDir& all)
{
    // Groups every entry by the process id in its name; entries without one all fall under 0.
    std::map<qint64, QDateTime> latest;  // each run's latest item
    for (const QFileInfo& item : all.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        QDateTime& at = latest[processOf(item.fileName())];
        at = std::max(at, item.lastModified());
    }
    std::vector<std::pair<QDateTime, qint64>> runs;
    for (const auto& [pid, at] : latest) runs.emplace_back(at, pid);
    // Sorts newest first by each run's latest change, with ties broken by process id.
    std::sort(runs.rbegin(), runs.rend());
    // Starts at index 4, so the four newest runs stay; the folder this run makes next makes five.
    // Runs whose process still exists also stay, and group 0 is removed once it is old enough.
    for (std::size_t i = KeptFailingRuns - 1; i < runs.size(); ++i) {
        const qint64 pid = runs[i].second;
        // EPERM also means the process exists, so only ESRCH counts as gone.
        if (pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)) continue;
        for (const QFileInfo& item : all.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (processOf(item.fileName()) != pid) continue;
            // A symlink to a folder is removed as a link, not followed into its target.
            if (item.isDir() && !item.isSymLink())
                QDir(item.filePath()).removeRecursively();
            else
                QFile::remove(item.filePath());
        }
    }
}

// Where a failing test keeps what it saw (pictures, logs, reports) for the person reading its
// message: a folder of this test program's own in lockvane-x-failures, made at its first
// failure, when the folders of all but the last few failing runs go.
QString failuresFolder()
{
    // Computed once per test program; if a folder cannot be made, every later caller also gets an
    // empty string and keeps nothing.
    static const QString folder = [] {
        const QDir all(QDir::temp().filePath(QStringLiteral("lockvane-x-failures")));
        if (!QDir().mkpath(all.path())) return QString();
        keepTheLastFailingRuns(all);
        // Named "<pid>-<UTC time>", so processOf() can recover the run that made it.
        const QString own = all.filePath(QStringLiteral("%1-%2").arg(QString::number(QCoreApplication::applicationPid()),
                                                                   QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
        return QDir().mkpath(own) ? own : QString();
    }();
    return folder;
}

// A copy of `file` kept in the failures folder under a name of its own; empty when it could not be
// made.
QString keepCopyOf(const fs::path& file)
{
    const QString folder = failuresFolder();
    if (folder.isEmpty()) return {};
    // The millisecond prefix keeps repeated copies of one file apart; QFile::copy will not
    // overwrite, so a clash within one millisecond gives an empty result.
    const QString copy = QStringLiteral("%1/%2-%3").arg(folder, QString::number(QDateTime::currentMSecsSinceEpoch()),
                                                         QString::fromStdString(file.filename().native()));
    return QFile::copy(QString::fromStdString(file.native()), copy) ? copy : QString();
}

} // namespace

void endsWithTheTest(QProcess& process)
{
    const pid_t test = ::getpid();
    // Runs in the child between fork and exec.
    process.setChildProcessModifier([test] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // sent as the test program goes
        // Covers a test that ended before the prctl took effect: the child is then owned by
        // another parent, so it exits.
        if (::getppid() != test) ::_exit(1);  // the test ended before the line above
    });
}

std::string readyXKeyboard()
{
    // Returns an empty string when X is ready; otherwise it returns a message saying what to
    // change.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return "the platform is \"" + QGuiApplication::platformName().toStdString() +
               "\", not xcb: run under xvfb-run with QT_QPA_PLATFORM=xcb";
    for (const char* tool : {"xdotool", "xset"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return std::string(tool) + " is not installed (./setup.sh installs it)";
    std::string error;
    // Turns auto repeat off, then reads the settings back to confirm X took the change.
    if (!run(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("off")}, error)) return error;
    const std::optional<QString> settings = run(QStringLiteral("xset"), {QStringLiteral("q")}, error);
    if (!settings) return error;
    static const QRegularExpression repeatOff(QStringLiteral("auto repeat:\\s+off"));
    if (!repeatOff.match(*settings).hasMatch()) return "key repeat stayed on: xset q says " + settings->simplified().toStdString();
    return {};
}

QProcessEnvironment withSanitizerReportsIn(QProcessEnvironment env, const fs::path& folder)
{
    fs::create_directories(folder);
    const QString logPath = QStringLiteral("log_path=") + QString::fromStdString((folder / "report").native());
    // Appends log_path to each sanitizer's options and keeps any given ones, e.g. "detect_leaks=1"
    // becomes "detect_leaks=1:log_path=<folder>/report".
    for (const QString& name : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS"), QStringLiteral("LSAN_OPTIONS"),
                               QStringLiteral("TSAN_OPTIONS")}) {
        const QString given = env.value(name);
        env.insert(name, given.isEmpty() ? logPath : given + QLatin1Char(':') + logPath);
    }
    return env;
}

fs::path sanitizerReportsFolder(const fs::path& home) { return home / "sanitizer-reports"; }

std::string sanitizerReportsIn(const fs::path& folder)
{
    std::string reports;
    std::error_code error;
    // The error_code overload makes a missing folder yield no entries instead of throwing.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (!entry.is_regular_file() || entry.file_size() == 0) continue;
        const QString copy = keepCopyOf(entry.path());
        QFile file(QString::fromStdString(entry.path().native()));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        // Shows at most 40 lines per report, under the kept copy's path when a copy was made, else
        // the original path.
        reports += "\n" + (copy.isEmpty() ? entry.path().native() : copy.toStdString()) + ":\n" +
                   lines.mid(0, 40).join(QLatin1Char('\n')).toStdString();
    }
    return reports;
}

void expectNoSanitizerReports(const fs::path& home)
{
    if (const std::string reports = sanitizerReportsIn(sanitizerReportsFolder(home)); !reports.empty())
        ADD_FAILURE() << "the program's sanitizer reported:" << reports;
}

QProcessEnvironment programEnvironment(const fs::path& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each folder is limited to its owner; the XDG base directory rules require this for the
    // runtime folder.
    for (const auto& [name, sub] : {std::pair{"HOME", ""}, {"XDG_CONFIG_HOME", "/config"}, {"XDG_CACHE_HOME", "/cache"},
                                    {"XDG_RUNTIME_DIR", "/runtime"}, {"XDG_DATA_HOME", "/data"},
                                    {"XDG_STATE_HOME", "/state"}}) {
        fs::create_directories(home.native() + sub);
        fs::permissions(home.native() + sub, fs::perms::owner_all);
        env.insert(QString::fromLatin1(name), QString::fromStdString(home.native() + sub));
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QString rules = env.value(QStringLiteral("QT_LOGGING_RULES"));
    // Adds the key-debug category to any given rules; keyFieldText() reads the lines it produces.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), (rules.isEmpty() ? QString() : rules + QLatin1Char(';')) +
                                                       QStringLiteral("lockvane.keys.debug=true"));
    return withSanitizerReportsIn(env, sanitizerReportsFolder(home));
}

bool writeSettings(const fs::path& home, bool confirmKey)
{
    // Writes the file the program reads at start, with Desktop as destination; returns whether
    // writing succeeded.
    Preferences settings;
    settings.useDefaultExtensions();
    settings.ConfirmKey = confirmKey;
    settings.DestinationFolder = FolderItem(home / "Desktop");
    fs::create_directories(home / "Desktop");
    fs::create_directories(home / "config");
    return settings.WritePrefs(FolderItem(home / "config"));
}

QString windowOfProcess(const QProcess& process)
{
    // --sync makes xdotool wait until a visible window of the process exists; only the first id is
    // used.
    const std::optional<QString> found = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                                  QStringLiteral("--pid"), QString::number(process.processId())});
    return found ? found->split(QLatin1Char('\n')).first() : QString();
}

QStringList windowsOf(qint64 pid)
{
    const std::optional<QString> found =
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)});
    // Without --sync this returns at once; any failure gives an empty list.
    return found ? found->split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

QRect geometryOf(const QString& id)
{
    const std::optional<QString> shell = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
    QRect r;
    // Parses lines such as "X=10" and "WIDTH=640"; no output leaves an empty rectangle at the
    // origin.
    for (const QString& line : shell.value_or(QString()).split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QLatin1String("X="))) r.moveLeft(value.toInt());
        if (line.startsWith(QLatin1String("Y="))) r.moveTop(value.toInt());
        if (line.startsWith(QLatin1String("WIDTH="))) r.setWidth(value.toInt());
        if (line.startsWith(QLatin1String("HEIGHT="))) r.setHeight(value.toInt());
    }
    return r;
}

std::string describeXWindow(const QString& id)
{
    const QRect r = geometryOf(id);
    // Reads as: id "title" WxH+X+Y, e.g. 12 "Main" 640x480+10+20.
    return id.toStdString() + " \"" + xdotool({QStringLiteral("getwindowname"), id}).value_or(QString()).toStdString() + "\" " +
           std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" + std::to_string(r.y());
}

QString focusedWindow() { return xdotool({QStringLiteral("getwindowfocus")}).value_or(QString()); }

QString screenshotOf(const QString& id)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    // The id is X's window id in decimal.
    const QPixmap shot = screen->grabWindow(id.toULongLong());
    if (shot.isNull()) return {};
    const QString folder = failuresFolder();
    if (folder.isEmpty()) return {};
    const QString file = QStringLiteral("%1/%2-%3.png").arg(folder, QString::number(QDateTime::currentMSecsSinceEpoch()), id);
    return shot.save(file) ? file : QString();
}

std::string xFocus()
{
    // "?" stands in when no focus is reported, so the text still names something.
    const QString focus = xdotool({QStringLiteral("getwindowfocus")}).value_or(QStringLiteral("?"));
    std::string text = "X focus on " + describeXWindow(focus);
    if (const std::optional<QString> active = xdotool({QStringLiteral("getactivewindow")}))
        text += ", the window manager's active window " + active->toStdString();
    return text;
}

bool windowManagerRuns()
{
    QProcess obxprop;
    // A running window manager sets this root property to a window, so the output then contains
    // "WINDOW".
    obxprop.start(QStringLiteral("obxprop"), {QStringLiteral("--root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    return obxprop.waitForFinished(15000) && obxprop.readAllStandardOutput().contains("WINDOW");
}

bool settledOn(const QString& id)
{
    // Without a window manager nothing is "active", so only X focus is compared; waits up to 10 s.
    const bool managed = windowManagerRuns();
    return QTest::qWaitFor([&] {
        return focusedWindow() == id && (!managed || xdotool({QStringLiteral("getactivewindow")}).value_or(QString()) == id);
    }, 10000);
}

QStringList keysOf(const QString& text)
{
    // Characters xdotool key cannot take literally get their key names; others pass as they are,
    // e.g. "a.b" gives a, period, b.
    static const std::map<QChar, QString> signs = {{QLatin1Char(' '), QStringLiteral("space")},
                                                   {QLatin1Char('/'), QStringLiteral("slash")},
                                                   {QLatin1Char('.'), QStringLiteral("period")},
                                                   {QLatin1Char('-'), QStringLiteral("minus")},
                                                   {QLatin1Char('_'), QStringLiteral("underscore")}};
    QStringList keys;
    for (const QChar c : text) keys << (signs.count(c) ? signs.at(c) : QString(c));
    return keys;
}

ProgramUnderX::ProgramUnderX(const fs::path& home, const QStringList& documents, const QString& program) : m_home(home)
{
    fs::create_directories(home / "Desktop");
    m_process.setProcessEnvironment(programEnvironment(home));
    // keyFieldText() and windowsAndFocus() read this log.
    m_process.setStandardErrorFile(QString::fromStdString((home / "program.log").native()));
    endsWithTheTest(m_process);
    m_process.start(program.isEmpty() ? QStringLiteral(LOCKVANE_PROGRAM) : program, documents);
}

ProgramUnderX::~ProgramUnderX()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
    // Checked after the process has ended, so the reports are complete.
    expectNoSanitizerReports(m_home);
}

bool ProgramUnderX::ends(int ms)
{
    // The event loop runs while waiting; returns false if the process still runs after `ms`.
    return QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, ms);
}

QString ProgramUnderX::standardError() const
{
    QFile log(QString::fromStdString((m_home / "program.log").native()));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

QString ProgramUnderX::keyFieldText() const
{
    // Rebuilds the key field's text from logged key presses: a new field id restarts it, Backspace
    // removes the last character, and only one-character texts are added, e.g. a, b, Backspace on
    // one field gives "a".
    static const QRegularExpression given(QStringLiteral("gave press (\\S+) \"(.*)\" typed at \\d+ to \\S+ focus (edKey@\\S+)"));
    QString field;
    QString text;
    for (const QString& line : standardError().split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch key = given.match(line);
        if (!key.hasMatch()) continue;
        if (key.captured(3) != field) {  // the key field of a sheet opened anew
            field = key.captured(3);
            text.clear();
        }
        if (key.captured(1) == QLatin1String("Backspace"))
            text.chop(1);
        else if (key.captured(2).size() == 1)
            text += key.captured(2);
    }
    return text;
}

QString ProgramUnderX::windowBesides(const QStringList& known, int ms) const
{
    QString found;
    (void)QTest::qWaitFor([&] {
        // Waits until some window not in `known` shows; if several are new, the last one listed is
        // taken; empty on timeout.
        for (const QString& w : windows())
            if (!known.contains(w)) found = w;
        return !found.isEmpty();
    }, ms);
    return found;
}

QString ProgramUnderX::mainWindowOfWidth(int width, int ms) const
{
    QString main;
    // Counts only when exactly one window shows and it has the given width; two windows keep the
    // wait going.
    const bool came = QTest::qWaitFor([&] {
        const QStringList shown = windows();
        main = shown.size() == 1 ? shown.first() : QString();
        return !main.isEmpty() && geometryOf(main).width() == width;
    }, ms);
    return came ? main : QString();
}

std::string ProgramUnderX::windowsAndFocus() const
{
    std::string text = xFocus() + "; the program's windows:";
    for (const QString& w : windows()) {
        // Each window gets its geometry, a modal flag and, when one could be taken, a screenshot
        // path.
        text += " [" + describeXWindow(w) + (isModal(w) ? ", modal" : "");
        if (const QString shot = screenshotOf(w); !shot.isEmpty()) text += ", seen in " + shot.toStdString();
        text += "]";
    }
    if (const QString log = keepCopyOf(m_home / "program.log"); !log.isEmpty())
        text += "; the keys its queue took and gave are in " + log.toStdString();
    return text;
}

namespace {

// What shows the program's progress at one moment: its window as pictured, and its files.
struct Progress {
    // Hash of the window's pixels; 0 when there is no screen.
    std::size_t picture = 0;
    std::string files;  // each file's path and size, one a line
    bool operator==(const Progress&) const = default;
};

Progress progressOf(const QString& window, const fs::path& home)
{
    Progress now;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Hashes the raw image bytes, so any pixel change gives a new value in practice.
        const QImage image = screen->grabWindow(window.toULongLong()).toImage();
        now.picture = std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(image.constBits()), std::size_t(image.sizeInBytes())));
    }
    std::error_code error;
    // Stops at the first error; entries that are not regular files count as size 0.
    for (auto it = fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::uintmax_t size = it->is_regular_file(error) ? it->file_size(error) : 0;
        now.files += it->path().lexically_relative(home).native() + " " + std::to_string(size) + "\n";
    }
    return now;
}

} // namespace

std::string ProgramUnderX::waitWhileItProgresses(const std::function<bool()>& done, const QString& window, int stallMs,
                                                 int limitMs) const
{
    // waited measures the whole wait and still the time since the last change; polling happens
    // every 250 ms.
    QElapsedTimer waited, still;
    waited.start();
    still.start();
    Progress last = progressOf(window, m_home);
    for (;;) {
        // Checked before each pause, so a condition that already holds returns an empty string at
        // once.
        if (done()) return {};
        QTest::qWait(250);
        const Progress now = progressOf(window, m_home);
        if (!(now == last)) {
            last = now;
            still.restart();
        }
        // E.g. with stallMs 30000, if neither the picture nor the files change for 30 s, the stall
        // message is returned; if they keep changing until limitMs, the other message is returned.
        const bool stalled = still.elapsed() >= stallMs;
        if (stalled || waited.elapsed() >= limitMs) {
            const QString shot = screenshotOf(window);
            return (stalled ? "the program showed no progress for " + std::to_string(still.elapsed() / 1000) + " s"
                            : "the program still showed progress at the end of the wait") +
                " (" + std::to_string(waited.elapsed() / 1000) + " s in all); its window then was " +
                describeXWindow(window) + (shot.isEmpty() ? std::string() : " as seen in " + shot.toStdString()) +
                ", and these files in its home:\n" + last.files;
        }
    }
}

QString ProgramUnderX::modalWindowWithTheFocus(int ms) const
{
    QString box;
    const bool came = QTest::qWaitFor([&] {
        const QString focus = focusedWindow();
        // The focused window counts only if it belongs to the program and is modal.
        box = windows().contains(focus) && isModal(focus) ? focus : QString();
        return !box.isEmpty();
    }, ms);
    return came ? box : QString();
}

bool ProgramUnderX::isModal(const QString& window)
{
    QProcess obxprop;
    // Modal windows carry this atom in their _NET_WM_STATE.
    obxprop.start(QStringLiteral("obxprop"), {QStringLiteral("--id"), window, QStringLiteral("_NET_WM_STATE")});
    return obxprop.waitForFinished(15000) && obxprop.readAllStandardOutput().contains("_NET_WM_STATE_MODAL");
}

void ProgramUnderX::focus(const QString& window)
{
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("1279"), QStringLiteral("1023")});
}

bool ProgramUnderX::type(const QStringList& keys)
{
    // Keys go 10 ms apart; true when xdotool exits with 0.
    return xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("10")} + keys).has_value();
}

// Starts `count` shells that spin forever, each tied to the test's life; waitForStarted lets
// running() see them at once.
BusyLoops::BusyLoops(int count)
{
    for (int i = 0; i < count; ++i) {
        auto loop = std::make_unique<QProcess>();
        endsWithTheTest(*loop);
        loop->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        loop->waitForStarted();
        m_loops.push_back(std::move(loop));
    }
}

BusyLoops::~BusyLoops()
{
    for (const std::unique_ptr<QProcess>& loop : m_loops) {
        // Each loop is killed and reaped before the next.
        loop->kill();
        loop->waitForFinished();
    }
}

bool BusyLoops::running() const
{
    // False as soon as any loop has stopped; with no loops it is true.
    for (const std::unique_ptr<QProcess>& loop : m_loops)
        if (loop->state() != QProcess::Running) return false;
    return true;
}

} // namespace lv::test
