// The real program on a private desktop, in a private home: its own X server and session bus,
// its own settings, runtime and working folders, and twelve fake eD2k servers in this process
// named by the server.met in its settings folder, so it never reaches the internet. Helpers drive
// it the way a person would (xdotool) and look at it (screenshots).
#pragma once

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "desktop_session.hpp"
#include "fake_ed2k_server.hpp"

namespace quillon::testing {

using namespace std::chrono_literals;

// Polls `ready` while this thread's Qt events flow; false when the time ran out.
bool Eventually(const std::function<bool()>& ready, std::chrono::milliseconds timeout = 60s);

// A top-level window as X sees it.
struct ShownWindow {
    QString id;
    QRect geometry;  // on the screen

    QPoint ToScreen(QPoint client) const { return geometry.topLeft() + client; }
};

class QuillonInstance {
  public:
    // Sets up the folders and the servers; `shapeServer` adjusts each server's options.
    explicit QuillonInstance(const std::function<void(int, server_options&)>& shapeServer = {});
    ~QuillonInstance();

    QuillonInstance(const QuillonInstance&) = delete;
    QuillonInstance& operator=(const QuillonInstance&) = delete;

    // Why the world could not be set up; empty when it is ready.
    QString Problem() const;

    DesktopSession& Desktop() { return m_desktop; }
    std::vector<std::unique_ptr<fake_ed2k_server>>& Servers() { return m_servers; }

    // $XDG_CONFIG_HOME/Lorvane
    QString SettingsFolder() const;
    void WriteSettings(const QString& configIni);
    // The value of `key` in [section] of config.ini as the program left it.
    std::optional<QString> Setting(const QString& section, const QString& key) const;

    // Starts the program once more, in the working folder; its output goes to a log of its own.
    QProcess& Start();
    QProcess& Process(int index = 0) { return *m_processes.at(static_cast<std::size_t>(index)); }
    // The program's output so far (the end of it).
    QString Log(int index = 0) const;

    // Windows whose title matches the regular expression `name`.
    std::vector<ShownWindow> Windows(const QString& name, bool onlyVisible = true);
    std::optional<ShownWindow> WaitForWindow(const QString& name, QSize size = {},
                                             std::chrono::milliseconds timeout = 90s);
    // The program's main window: 1280×800, titled "Quillon".
    std::optional<ShownWindow> WaitForMainWindow(std::chrono::milliseconds timeout = 90s);
    std::optional<QRect> Geometry(const QString& id);
    bool IsViewable(const QString& id);

    // The window's pixels as they are on the screen now; null when no screenshot could be had.
    QImage Shot(const ShownWindow& window);
    void SaveArtefact(const QImage& image, const QString& name) const;

    // Input as from a person: the pointer moves there first, keys go to the focused window.
    bool Click(const ShownWindow& window, QPoint client, int clicks = 1);
    bool Focus(const ShownWindow& window);
    // xdotool key names, several separated by spaces: "alt+a", "Return Return".
    bool Key(const QString& keys);
    bool Type(const QString& text);

  private:
    void WriteServerMet();

    DesktopSession m_desktop;
    QTemporaryDir m_root;
    QString m_problem;
    std::vector<std::unique_ptr<fake_ed2k_server>> m_servers;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QStringList m_logs;
};

}  // namespace quillon::testing
