// SPDX-License-Identifier: GPL-3.0-or-later
// A real aMule daemon (amuled, Debian's amule-daemon) for end-to-end tests, in a home folder the
// test gives it: its settings in ~/.aMule/amule.conf allow external connections on a free
// loopback port with a password, so that amulecmd can ask it what it downloads, and turn off
// everything that would go out to a network (server list, Kad, UPnP, version check, filter and
// server downloads). It listens on loopback only. It is stopped when the object goes away.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillon::testing {

class AmuleDaemon {
  public:
    // One file in the daemon's download queue.
    struct Download {
        QString hash;  // 32 upper-case hex digits
        QString name;
        QString partFile;  // "001.part.met", in ~/.aMule/Temp
    };

    // Writes the settings into `home`/.aMule and starts amuled in `environment` with HOME set to
    // `home`; returns once amulecmd reaches it (or Problem() says why not).
    AmuleDaemon(const QString& home, QProcessEnvironment environment);
    ~AmuleDaemon();

    AmuleDaemon(const AmuleDaemon&) = delete;
    AmuleDaemon& operator=(const AmuleDaemon&) = delete;

    // Why the daemon is not running; empty while it is.
    QString Problem() const { return m_problem; }

    // The download queue as "amulecmd show dl" prints it; nullopt when amulecmd failed.
    std::optional<std::vector<Download>> Downloads();
    // The size of the file a download's part file ("001.part.met") records, nullopt when the
    // file is missing or not a part file.
    std::optional<std::uint64_t> PartFileSize(const QString& partFile) const;

    // Asks the daemon to shut down (again, while it stays) and waits for it to end; true when it
    // ended by itself, false when it had to be terminated.
    bool Stop();
    bool IsRunning() const { return m_process.state() != QProcess::NotRunning; }

    // The end of the daemon's log, for failure messages.
    QString Log() const;

  private:
    bool StartOnce();
    void WriteSettings(std::uint16_t listenPort, std::uint16_t ecPort);
    // Runs amulecmd with one command; its output, or nullopt when it failed.
    std::optional<QString> Command(const QString& command, int timeoutMs = 20000);

    QString m_home;
    QProcessEnvironment m_environment;
    std::uint16_t m_ecPort = 0;
    QString m_password;
    QProcess m_process;
    QString m_problem;
    QString m_lastFailure;  // what the last amulecmd that failed said
};

}  // namespace quillon::testing
