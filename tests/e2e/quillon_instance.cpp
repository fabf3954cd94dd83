// SPDX-License-Identifier: GPL-3.0-or-later
#include "quillon_instance.hpp"

#include <sys/stat.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "keyboard_map.hpp"
#include "painted_text.hpp"
#include "server_met_file.hpp"

namespace quillon::testing {

namespace {

// What the embedded browser needs on a desktop without a GPU, and what keeps it from calling
// home: a test must not depend on the internet.
const char kBrowserFlags[] =
    "--disable-gpu --no-sandbox --disable-background-networking --disable-component-update "
    "--disable-sync --no-first-run";

// xdotool waits this long between keys and clicks, as a quick typist would.
const char kKeyDelayMs[] = "60";

// The search sessions listen on ports the system picks, so test programs running side by side
// and a user's program never fight over the usual 4668-4679.
const char kListenAnywhere[] = "[OPTIONS]\r\nListenPort=0\r\n";

const QColor kStatusRed(255, 80, 80);
const QColor kListBackground(228, 241, 247);

}  // namespace

QString FileTail(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The cut is made in bytes and can fall inside a UTF-8 character, so the first character of
    // the tail may come out as a replacement mark.
    if (file.size() > bytes)
        file.seek(file.size() - bytes);
    return QString::fromUtf8(file.readAll());
}

QString StatusOn(const QImage& client) {
    const TextReading reading = ReadPaintedText(client.copy(StatusArea(client.size())), kStatusRed,
                                                StatusLineFont(), kStatuses);
    // A close second means the picture is not one of the known texts.
    return ClearReading(reading, kStatuses, 0.5, 0.1);
}

std::optional<int> RowCountOn(const QImage& client, int most) {
    QStringList candidates;
    // The candidates run from 0 upwards without a gap, so the index of the winner is itself the
    // number of rows, which the return below relies on.
    for (int n = 0; n <= most; ++n)
        candidates << QString::fromUtf8("本页搜索结果: %1个").arg(n);
    const QRect area(10, client.height() - 20, 180, 20);
    const TextReading reading =
        ReadPaintedText(client.copy(area), Qt::white, StatusLineFont(), candidates);
    // Numbers differ in a few pixels only; the same font draws the same pixels, so the right one
    // matches all but perfectly.
    if (reading.index >= 0 && reading.score > 0.9 && reading.score - reading.runnerUp > 0.01)
        return reading.index;
    return std::nullopt;
}

double RowInk(const QImage& client) {
    const QImage row = client.copy(FirstRowArea(client.size()));
    int ink = 0;
    for (int y = 0; y < row.height(); ++y) {
        for (int x = 0; x < row.width(); ++x) {
            const QRgb p = row.pixel(x, y);
            // The sum is taken before the comparison, so each pixel adds 0 or 1. A pixel of (224,
            // 237, 243) differs by 4 + 4 + 4 = 12 and still counts as background; a difference of
            // 13 is ink.
            ink += std::abs(qRed(p) - kListBackground.red()) +
                       std::abs(qGreen(p) - kListBackground.green()) +
                       std::abs(qBlue(p) - kListBackground.blue()) >
                   12;
        }
    }
    const int total = row.width() * row.height();
    return total > 0 ? double(ink) / total : 0;
}

// The steps build on each other: the folders must exist before files go into them, and the servers
// must exist before server.met can name them. A failure of the desktop or the folders leaves
// m_problem set and the server list empty, so callers look at Problem() first.
QuillonInstance::QuillonInstance(const std::function<void(int, server_options&)>& shapeServer) {
    if (!m_desktop.IsRunning()) {
        m_problem = "no private desktop: " + m_desktop.Error();
        return;
    }
    if (!m_root.isValid()) {
        m_problem = "no temporary folder";
        return;
    }
    for (const char* folder : {"home", "config/Lorvane", "runtime", "work"}) {
        if (!QDir(m_root.path()).mkpath(folder)) {
            m_problem = QString("cannot make %1").arg(folder);
            return;
        }
    }
    // Programs refuse a runtime folder others may read.
    chmod(QFile::encodeName(m_root.filePath("runtime")).constData(), 0700);

    for (int i = 0; i < 12; ++i) {
        server_options options;
        if (shapeServer)
            shapeServer(i, options);
        m_servers.push_back(std::make_unique<fake_ed2k_server>(options));
    }
    WriteServerMet();
    // With no text of its own, config.ini holds just the [OPTIONS] section with ListenPort=0.
    WriteSettings({});
}

// The processes are ended here, in the body, while the desktop, the servers and the temporary
// folder still exist; those members go afterwards, in reverse order of declaration. Each kill is
// waited for, up to 10 seconds, so that a program is not still writing into the folder when it is
// removed.
QuillonInstance::~QuillonInstance() {
    for (auto& helper : m_helpers) {
        if (helper->state() != QProcess::NotRunning) {
            helper->kill();
            helper->waitForFinished(10000);
        }
    }
    for (auto& process : m_processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
}

QString QuillonInstance::Problem() const {
    return m_problem;
}

QString QuillonInstance::HomeFolder() const {
    return m_root.filePath("home");
}

QString QuillonInstance::ConfigFolder() const {
    return m_root.filePath("config");
}

QString QuillonInstance::SettingsFolder() const {
    return ConfigFolder() + "/Lorvane";
}

void QuillonInstance::WriteServerMet() {
    write_loopback_server_met((SettingsFolder() + "/server.met").toStdString(), m_servers, "fake ");
}

// Replaces the whole file. The port section goes at the end on a line of its own: "[A]\nB=1"
// becomes "[A]\nB=1\r\n[OPTIONS]\r\nListenPort=0\r\n". The text "ListenPort=" in any letter case
// keeps it from being added.
void QuillonInstance::WriteSettings(const QString& configIni) {
    QFile file(SettingsFolder() + "/config.ini");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_problem = "cannot write config.ini";
        return;
    }
    QString text = configIni;
    if (!text.isEmpty() && !text.endsWith('\n'))
        text += "\r\n";
    if (!text.contains("ListenPort=", Qt::CaseInsensitive))
        text += kListenAnywhere;
    file.write(text.toUtf8());
}

// Reads the file anew on each call and returns the first match, ignoring the case of section and
// key. A key with nothing after its '=' gives an empty string, while nullopt means that the key or
// the file is not there.
std::optional<QString> QuillonInstance::Setting(const QString& section, const QString& key) const {
    QFile file(SettingsFolder() + "/config.ini");
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QString current;
    for (QString line : QString::fromUtf8(file.readAll()).split('\n')) {
        line = line.trimmed();
        // A byte order mark in front of "[" would keep the first line from being taken for a
        // section header.
        if (line.startsWith(QChar(0xFEFF)))
            line.remove(0, 1);
        if (line.startsWith('[') && line.endsWith(']')) {
            current = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // Lines without '=' or with nothing before it are passed over. The split is at the first
        // '=', so "Dir = a=b" has the key "Dir" and the value "a=b".
        if (equals > 0 && current.compare(section, Qt::CaseInsensitive) == 0 &&
            line.left(equals).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(equals + 1).trimmed();
    }
    return std::nullopt;
}

void QuillonInstance::SetEnvironment(const QString& name, const QString& value) {
    m_extraEnvironment.insert(name, value);
}

// Built anew on each call, so a later SetEnvironment() does not touch programs already running.
// The order decides who wins: the desktop's variables, then the private folders, then the test's
// own additions.
QProcessEnvironment QuillonInstance::Environment() const {
    QProcessEnvironment env = m_desktop.Environment();
    const QString home = HomeFolder();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", ConfigFolder());
    env.insert("XDG_RUNTIME_DIR", m_root.filePath("runtime"));
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_STATE_HOME", home + "/.local/state");
    env.insert("QTWEBENGINE_CHROMIUM_FLAGS", kBrowserFlags);
    // Without this the program could register with the session manager of the desktop the tests
    // are run from.
    env.remove("SESSION_MANAGER");
    env.insert(m_extraEnvironment);
    return env;
}

QProcess& QuillonInstance::Start(const QString& program) {
    const QProcessEnvironment env = Environment();
    // The log is numbered by the processes started so far, and log and process are appended
    // together below, so Log(n) and Process(n) speak of the same run.
    const QString log = m_root.filePath(QString("quillon-%1.log").arg(m_processes.size()));
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setWorkingDirectory(m_root.filePath("work"));
    process->setProcessEnvironment(env);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(log);
    // Both streams share one file; opening it for appending keeps the error stream from emptying
    // it.
    process->setStandardErrorFile(log, QIODevice::Append);
    KillWithParent(*process);
    process->start();
    // The result is not looked at: a program that did not start is stored all the same, and the
    // caller sees it from the state of the returned process.
    process->waitForStarted(30000);
    m_logs.push_back(log);
    m_processes.push_back(std::move(process));
    // The reference stays valid when more programs are started, because the vector moves its
    // pointers and not the processes they own.
    return *m_processes.back();
}

// Helpers have a list of their own, so starting one does not shift the indices of Process() and
// Log(). Their output is not sent to a file and stays readable through the returned QProcess.
QProcess& QuillonInstance::StartHelper(const QString& program, const QStringList& args) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(args);
    process->setProcessEnvironment(Environment());
    process->setStandardInputFile(QProcess::nullDevice());
    KillWithParent(*process);
    process->start();
    process->waitForStarted(30000);
    m_helpers.push_back(std::move(process));
    return *m_helpers.back();
}

QString QuillonInstance::Log(int index) const {
    return index < m_logs.size() ? FileTail(m_logs[index]) : QString();
}

std::optional<QRect> QuillonInstance::Geometry(const QString& id) {
    const ToolResult shell = m_desktop.Xdotool({"getwindowgeometry", "--shell", id});
    if (!shell.ok())
        return std::nullopt;
    // The output is one KEY=value per line. Width and height start at -1 to show that they were
    // not reported; x and y cannot serve for that, as a window may lie at a negative position.
    int x = 0, y = 0, width = -1, height = -1;
    for (const QString& line : shell.text().split('\n')) {
        const QString value = line.section('=', 1);
        if (line.startsWith("X="))
            x = value.toInt();
        else if (line.startsWith("Y="))
            y = value.toInt();
        else if (line.startsWith("WIDTH="))
            width = value.toInt();
        else if (line.startsWith("HEIGHT="))
            height = value.toInt();
    }
    if (width < 0 || height < 0)
        return std::nullopt;
    return QRect(x, y, width, height);
}

bool QuillonInstance::IsViewable(const QString& id) {
    const ToolResult info = m_desktop.Run("xwininfo", {"-id", id});
    return info.ok() && info.out.contains("Map State: IsViewable");
}

std::vector<ShownWindow> QuillonInstance::Windows(const QString& name, bool onlyVisible) {
    QStringList args = {"search"};
    if (onlyVisible)
        args << "--onlyvisible";
    args << "--name" << name;
    std::vector<ShownWindow> windows;
    const ToolResult found = m_desktop.Xdotool(args);
    for (const QString& id : found.text().split('\n', Qt::SkipEmptyParts)) {
        // A window can close between the search and this query; it has no geometry then and is
        // left out.
        if (const auto geometry = Geometry(id.trimmed()))
            windows.push_back({id.trimmed(), *geometry});
    }
    return windows;
}

std::optional<ShownWindow> QuillonInstance::WaitForWindow(const QString& name, QSize size,
                                                          std::chrono::milliseconds timeout) {
    std::optional<ShownWindow> window;
    Eventually(
        [&] {
            for (const ShownWindow& w : Windows(name)) {
                // The default QSize is empty and accepts a window of any size. Otherwise the size
                // must match exactly, which tells apart windows that share a title.
                if (size.isEmpty() || w.geometry.size() == size) {
                    window = w;
                    return true;
                }
            }
            return false;
        },
        timeout);
    // Still without a value when the time ran out.
    return window;
}

std::optional<ShownWindow> QuillonInstance::WaitForMainWindow(std::chrono::milliseconds timeout) {
    return WaitForWindow("^Quillon$", QSize(1280, 800), timeout);
}

QImage QuillonInstance::Shot(const ShownWindow& window) {
    const QImage screen = m_desktop.Screenshot();
    // Cut from a picture of the whole screen, so another window lying over this one shows up in
    // the result.
    return screen.isNull() ? screen : screen.copy(window.geometry);
}

void QuillonInstance::SaveArtefact(const QImage& image, const QString& name) const {
    QDir().mkpath(E2E_ARTEFACT_DIR);
    image.save(QString(E2E_ARTEFACT_DIR "/%1.png").arg(name));
}

bool QuillonInstance::MovePointer(QPoint at) {
    // xdotool waits for a pointer motion that never comes when the pointer is there already,
    // until its own time runs out, so a pointer in place stays.
    const ToolResult where = m_desktop.Xdotool({"getmouselocation", "--shell"});
    // If the output lacks a coordinate, -1 stays and does not pass for a place on the screen, so
    // the pointer is moved.
    int x = -1, y = -1;
    for (const QString& line : where.text().split('\n')) {
        if (line.startsWith("X="))
            x = line.mid(2).toInt();
        else if (line.startsWith("Y="))
            y = line.mid(2).toInt();
    }
    if (where.ok() && x == at.x() && y == at.y())
        return true;
    return m_desktop
        .Xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())})
        .ok();
}

bool QuillonInstance::Click(const ShownWindow& window, QPoint client, int clicks, int button) {
    // When the pointer cannot be moved the click is not sent, as it would land on whatever is
    // under the pointer. Repeated clicks come 120 ms apart.
    return MovePointer(window.ToScreen(client)) &&
           m_desktop
               .Xdotool({"click", "--repeat", QString::number(clicks), "--delay", "120",
                         QString::number(button)})
               .ok();
}

bool QuillonInstance::Focus(const ShownWindow& window) {
    // There is no window manager: the pointer over the window and the focus set directly is
    // what a click would have done.
    MovePointer(window.geometry.center());
    return m_desktop.Xdotool({"windowfocus", window.id}).ok();
}

bool QuillonInstance::Key(const QString& keys) {
    // Each name becomes an argument of its own: "Return Return" is two presses, while "alt+a"
    // stays one chord.
    return m_desktop
        .Xdotool(QStringList{"key", "--delay", kKeyDelayMs} + keys.split(' ', Qt::SkipEmptyParts))
        .ok();
}

bool QuillonInstance::Type(const QString& text) {
    QString error;
    // The characters need keys on the private display before xdotool types them; if the mapping
    // fails, nothing is typed.
    if (!MapCharactersToKeys(m_desktop.Display(), text, &error)) {
        std::fprintf(stderr, "cannot type \"%s\": %s\n", qPrintable(text), qPrintable(error));
        return false;
    }
    return m_desktop.Xdotool({"type", "--delay", kKeyDelayMs, text}).ok();
}

std::string SearchTexts(fake_ed2k_server& server) {
    std::string texts;
    for (const auto& search : server.searches())
        texts += (texts.empty() ? "" : "|") + search.text;
    return texts;
}

// Compares what each server has received so far and does not wait, so it suits Eventually(). With
// no servers left, as after CloseServers(), it is true at once.
bool EveryServerSearched(QuillonInstance& instance, std::size_t count) {
    for (const auto& server : instance.Servers()) {
        if (server->searches().size() < count)
            return false;
    }
    return true;
}

}  // namespace quillon::testing
