// SPDX-License-Identifier: GPL-3.0-or-later
#include "amule_daemon.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include "desktop_session.hpp"
#include "quillon_instance.hpp"

namespace quillon::testing {

namespace {

// Runs a real amuled child process in a home folder of its own and talks to it through short-lived
// amulecmd processes. The constructor makes a password and repeats StartOnce, which picks ports,
// writes the settings file, starts the daemon and probes it through Command until it answers.
// Downloads and Stop go through the same Command, so they depend on the port and password that
// start stored. PartFileSize needs no running daemon: it decodes the part file from disk with the
// bounds-checked Reader.
constexpr int kStartAttempts = 3;
constexpr int kReadyTimeoutMs = 30000;
constexpr int kShutdownAttempts = 6;
constexpr int kShutdownWaitMs = 5000;

// A loopback port nobody listens on right now. Another program may take it before amuled
// does; the start is then tried again with new ports.
std::uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    // The zeroed address leaves the port at 0, which asks the kernel to pick a free one;
    // getsockname then tells which it was. A result of 0 means that a step failed.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Little-endian reads that stop at the end of the data.
class Reader {
  public:
    // Holds a reference, so the byte array must outlive the reader. Once a read or skip runs past
    // the end, ok() stays false, so a caller may do several reads and check once afterwards.
    explicit Reader(const QByteArray& data) : m_data(data) {}
    bool ok() const { return m_ok; }
    std::uint64_t Read(int bytes) {
        if (m_position + bytes > m_data.size()) {
            m_ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        // The first byte is the lowest: 0x34 0x12 gives 0x34 | 0x12 << 8 = 0x1234. The cast to an
        // unsigned byte keeps a value such as 0xE0 from being sign-extended over the higher bits.
        for (int i = 0; i < bytes; ++i)
            value |= std::uint64_t(std::uint8_t(m_data[m_position + i])) << (8 * i);
        m_position += bytes;
        return value;
    }
    void Skip(std::uint64_t bytes) {
        // Compares with what is left instead of adding to the position, so a huge length cannot
        // overflow. The position never passes the end, so the difference is never negative.
        if (bytes > std::uint64_t(m_data.size() - m_position)) {
            m_ok = false;
            return;
        }
        m_position += qsizetype(bytes);
    }

  private:
    const QByteArray& m_data;
    qsizetype m_position = 0;
    bool m_ok = true;
};

}  // namespace

// Every attempt takes new ports and rewrites the settings, while the password stays the same. When
// all attempts fail, m_problem keeps the reason of the last one.
AmuleDaemon::AmuleDaemon(const QString& home, QProcessEnvironment environment)
    : m_home(home), m_environment(std::move(environment)) {
    m_environment.insert("HOME", m_home);
    // amulecmd prints names in the locale's encoding.
    m_environment.insert("LC_ALL", "C.UTF-8");
    m_password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (StartOnce())
            return;
    }
}

// Runs while m_process still exists; the destructor of a QProcess would kill a running daemon
// instead of letting it shut down.
AmuleDaemon::~AmuleDaemon() {
    if (IsRunning())
        Stop();
}

void AmuleDaemon::WriteSettings(std::uint16_t listenPort, std::uint16_t ecPort) {
    const QString folder = m_home + "/.aMule";
    QDir().mkpath(folder);
    // The settings hold the MD5 of the password in hex, while Command hands amulecmd the plain
    // password; both come from m_password.
    const QByteArray passwordHash =
        QCryptographicHash::hash(m_password.toUtf8(), QCryptographicHash::Md5).toHex();
    // The two single arg() calls fill %1 and %2. The last call fills %3 and %4 in one pass, so a
    // percent sign in the folder path is not taken for a placeholder.
    const QString settings = QString(
                                 "[eMule]\n"
                                 "Nick=quillon-test\n"
                                 "Address=127.0.0.1\n"
                                 "Port=%1\n"
                                 "UDPEnable=0\n"
                                 "Autoconnect=0\n"
                                 "Reconnect=0\n"
                                 "ConnectToED2K=0\n"
                                 "ConnectToKad=0\n"
                                 "Serverlist=0\n"
                                 "AddServerListFromServer=0\n"
                                 "AddServerListFromClient=0\n"
                                 "UPnPEnabled=0\n"
                                 "NewVersionCheck=0\n"
                                 "GeoIPEnabled=0\n"
                                 "IPFilterAutoLoad=0\n"
                                 "IPFilterURL=\n"
                                 "KadNodesUrl=\n"
                                 "Ed2kServersUrl=\n"
                                 "TempDir=%3/Temp\n"
                                 "IncomingDir=%3/Incoming\n"
                                 "[ExternalConnect]\n"
                                 "AcceptExternalConnections=1\n"
                                 "ECAddress=127.0.0.1\n"
                                 "ECPort=%2\n"
                                 "ECPassword=%4\n"
                                 "UPnPECEnabled=0\n"
                                 "[WebServer]\n"
                                 "Enabled=0\n"
                                 "UPnPWebServerEnabled=0\n")
                                 .arg(listenPort)
                                 .arg(ecPort)
                                 .arg(folder, QString::fromLatin1(passwordHash));
    QFile file(folder + "/amule.conf");
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(settings.toUtf8());
}

bool AmuleDaemon::StartOnce() {
    const std::uint16_t listenPort = FreeLoopbackPort();
    m_ecPort = FreeLoopbackPort();
    // Each lookup closes its socket before returning, so the second may get the number the first
    // one got; the daemon needs two different ports.
    if (listenPort == 0 || m_ecPort == 0 || listenPort == m_ecPort) {
        m_problem = "no free loopback port";
        return false;
    }
    WriteSettings(listenPort, m_ecPort);

    m_process.setProgram("amuled");
    m_process.setProcessEnvironment(m_environment);
    m_process.setWorkingDirectory(m_home);
    m_process.setStandardInputFile(QProcess::nullDevice());
    // Appending keeps the output of earlier attempts in the log.
    m_process.setStandardOutputFile(m_home + "/amuled.log", QIODevice::Append);
    m_process.setStandardErrorFile(m_home + "/amuled.log", QIODevice::Append);
    KillWithParent(m_process);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        m_problem = "amuled did not start (scripts/install-deps.sh installs amule-daemon): " +
                    m_process.errorString();
        return false;
    }
    // The wait also ends as soon as the daemon exits, so a failed start does not use up the whole
    // timeout. That is why a true result alone does not mean ready, and IsRunning() is asked again
    // below.
    const bool ready =
        WaitUntil([&] { return !IsRunning() || Command("status", 5000).has_value(); },
                  std::chrono::milliseconds(kReadyTimeoutMs));
    if (ready && IsRunning()) {
        m_problem.clear();
        return true;
    }
    m_problem = "amuled did not take external connections on port " + QString::number(m_ecPort) +
                ":\n" + Log();
    // The same QProcess serves the next attempt, and it cannot be started while its old process
    // runs.
    m_process.kill();
    m_process.waitForFinished(10000);
    return false;
}

std::optional<QString> AmuleDaemon::Command(const QString& command, int timeoutMs) {
    QProcess amulecmd;
    amulecmd.setProcessEnvironment(m_environment);
    amulecmd.setWorkingDirectory(m_home);
    KillWithParent(amulecmd);
    amulecmd.start("amulecmd", {"-h", "127.0.0.1", "-p", QString::number(m_ecPort), "-P",
                                m_password, "-c", command});
    // Also false when amulecmd could not be started at all.
    if (!amulecmd.waitForFinished(timeoutMs)) {
        amulecmd.kill();
        amulecmd.waitForFinished(5000);
        return std::nullopt;
    }
    const QString out = QString::fromUtf8(amulecmd.readAllStandardOutput());
    // amulecmd ends with 0 also when it could not connect; only this line shows it did.
    if (amulecmd.exitStatus() != QProcess::NormalExit || amulecmd.exitCode() != 0 ||
        !out.contains("Succeeded! Connection established")) {
        // Kept for Log(). The output and the error text go in together, so percent signs in the
        // output are not read as placeholders.
        m_lastFailure = QString("amulecmd -c \"%1\": exit %2\n%3%4")
                            .arg(command)
                            .arg(amulecmd.exitCode())
                            .arg(out, QString::fromUtf8(amulecmd.readAllStandardError()));
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<AmuleDaemon::Download>> AmuleDaemon::Downloads() {
    const std::optional<QString> out = Command("show dl");
    if (!out)
        return std::nullopt;
    // " > <hash> <name>", then " > \t [<done>%] <sources> - <status> - <part file> - <prio>".
    static const QRegularExpression fileLine("^ > ([0-9A-F]{32}) (.*)$");
    static const QRegularExpression partLine(" - (\\d+\\.part\\.met) - ");
    std::vector<Download> downloads;
    for (const QString& line : out->split('\n')) {
        // The detail line has a tab after " > " where this pattern wants the hash, so it cannot be
        // mistaken for a file line.
        const QRegularExpressionMatch file = fileLine.match(line);
        if (file.hasMatch()) {
            downloads.push_back({file.captured(1), file.captured(2), {}});
            continue;
        }
        // A detail line belongs to the file line last seen, and the first part file found is kept.
        // File lines never get here, so a name containing " - 001.part.met - " does no harm.
        const QRegularExpressionMatch part = partLine.match(line);
        if (part.hasMatch() && !downloads.empty() && downloads.back().partFile.isEmpty())
            downloads.back().partFile = part.captured(1);
    }
    return downloads;
}

std::optional<std::uint64_t> AmuleDaemon::PartFileSize(const QString& partFile) const {
    // Only a bare file name is accepted, since it is appended to the Temp folder's path.
    if (partFile.isEmpty() || partFile.contains('/'))
        return std::nullopt;
    QFile file(m_home + "/.aMule/Temp/" + partFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads at most the first mebibyte; if the tags run beyond it, the reader fails and the result
    // is nullopt.
    const QByteArray data = file.read(1024 * 1024);
    // The part file header: version, date, file hash, the part hashes, then the file's tags;
    // tag 0x02 holds the size, tag 0x3A its upper 32 bits for large files.
    Reader in(data);
    const auto version = in.Read(1);
    if (version != 0xE0 && version != 0xE2)
        return std::nullopt;
    in.Skip(4 + 16);
    // A two-byte count, then 16 bytes for each part hash: a count of 3 skips 48 bytes.
    in.Skip(16 * in.Read(2));
    const std::uint64_t tagCount = in.Read(4);
    std::optional<std::uint64_t> size;
    std::uint64_t high = 0;
    // Checking ok() ends the loop at the end of the data, even if a damaged file claims billions
    // of tags.
    for (std::uint64_t i = 0; i < tagCount && in.ok(); ++i) {
        std::uint64_t type = in.Read(1);
        std::uint64_t id = 0;
        // With the high bit set, a one-byte id follows directly: 0x83 is type 0x03 with a short
        // id. Otherwise a name with a two-byte length comes first; a one-byte name serves as the
        // id, and a longer one leaves id at 0, so its value is ignored.
        if (type & 0x80) {
            type &= 0x7F;
            id = in.Read(1);
        } else {
            const std::uint64_t nameLength = in.Read(2);
            if (nameLength == 1)
                id = in.Read(1);
            else
                in.Skip(nameLength);
        }
        // Tag types: 0x01 a hash, 0x02 a string, 0x03, 0x08, 0x09 and 0x0B integers of 4, 2, 1
        // and 8 bytes, 0x04 a float, 0x05 a bool, 0x06 a bool array, 0x07 a blob, 0x11 to 0x20
        // strings of 1 to 16 bytes.
        std::uint64_t value = 0;
        // Values that are not needed must still be consumed at their exact length, or the next tag
        // would be read from the wrong place.
        switch (type) {
            case 0x03:
                value = in.Read(4);
                break;
            case 0x08:
                value = in.Read(2);
                break;
            case 0x09:
                value = in.Read(1);
                break;
            case 0x0B:
                value = in.Read(8);
                break;
            case 0x01:
                in.Skip(16);
                break;
            case 0x02:
                in.Skip(in.Read(2));
                break;
            case 0x04:
                in.Skip(4);
                break;
            case 0x05:
                in.Skip(1);
                break;
            case 0x06:
                in.Skip((in.Read(2) + 7) / 8);
                break;
            case 0x07:
                in.Skip(in.Read(4));
                break;
            default:
                // The length is part of the type: 0x13 means 3 bytes. The length of an unknown
                // type cannot be told, so the rest is unreadable.
                if (type < 0x11 || type > 0x20)
                    return std::nullopt;
                in.Skip(type - 0x10);
        }
        if (id == 0x02)
            size = value;
        else if (id == 0x3A)
            high = value;
    }
    if (!in.ok() || !size)
        return std::nullopt;
    // Without tag 0x3A, high is 0 and the size stands alone. With high 1 and size 0x80000000 the
    // result is 0x180000000, or 6442450944 bytes.
    return *size + (high << 32);
}

bool AmuleDaemon::Stop() {
    // A request can go unheard when the daemon is busy as the connection closes; it is asked
    // again until it goes, and only then made to.
    for (int attempt = 0; attempt < kShutdownAttempts && IsRunning(); ++attempt) {
        // The result is ignored, because only the end of the process counts.
        Command("shutdown");
        if (m_process.waitForFinished(kShutdownWaitMs))
            return true;
    }
    // waitForFinished is also false for a process that had already ended, so the state decides
    // here.
    if (!IsRunning())
        return true;
    // The false returned below tells the caller that the daemon was forced, even though it has
    // ended by then.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    return false;
}

// The last failure may come from a probe sent while the daemon was still starting, as a later
// success does not clear it.
QString AmuleDaemon::Log() const {
    return FileTail(m_home + "/amuled.log", 1000) + "\n~/.aMule/logfile:\n" +
           FileTail(m_home + "/.aMule/logfile", 4000) + "\nlast failed " + m_lastFailure;
}

}  // namespace quillon::testing
