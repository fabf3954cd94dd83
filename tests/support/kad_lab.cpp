// SPDX-License-Identifier: GPL-3.0-or-later
#include "kad_lab.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <cctype>
#include <ctime>

#include "md4_reference.hpp"

namespace quillon::testing {

namespace {

// Builds a private Kad network out of real amuled processes and drives it from the test. The
// constructor checks its arguments, plans the nodes' addresses, ports and ids, puts the addresses
// on lo, writes the nodes' files and only then starts the daemons, which load those files as they
// start. After that, WaitReady polls the nodes through amulecmd and WaitRouting asks them over
// UDP, both blocking the caller's thread. The steps share m_problem: the first failure fills it,
// nothing here empties it, and both waits then return false at once. StopAll ends the daemons and
// may run more than once.
constexpr int kShutdownWaitMs = 8000;
constexpr std::uint8_t kKadVersion = 8;  // what aMule 2.3.3 speaks
// The lab's own addresses, for what it tells and asks the nodes; clients use 100.64.200.1 to
// .20. aMule answers at most 10 KADEMLIA2_REQ a minute from one address, so the lab's own
// questions go out from several in turn.
constexpr const char* kLabAddress = "100.64.200.254";
constexpr int kLabProbeAddresses = 12;  // 100.64.200.241 to .252
// The pause between two rounds of WaitRouting. With four nodes all waiting, a round uses four of
// the twelve probe addresses, so the same address comes back to the same node in every third
// round, at least 6 s later: no more than 10 requests a minute. A shorter pause would go over
// aMule's limit.
constexpr int kProbeIntervalMs = 2000;
// How far ahead the expiry times in key_index.dat lie, so that the entries outlive a test run.
constexpr std::uint32_t kOneDay = 24 * 3600;

// Little-endian writes into a file image.
class Writer {
  public:
    void U8(std::uint8_t v) { m_data.append(char(v)); }
    // The low byte goes first whatever the byte order of the host: 0x1234 is stored as 34 12. U32
    // and U64 follow the same pattern.
    void U16(std::uint16_t v) {
        for (int i = 0; i < 2; ++i)
            U8(std::uint8_t(v >> (8 * i)));
    }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            U8(std::uint8_t(v >> (8 * i)));
    }
    void U64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            U8(std::uint8_t(v >> (8 * i)));
    }
    void Bytes(const std::string& s) { m_data.append(s.data(), qsizetype(s.size())); }
    // A 128-bit value as aMule stores and sends it: four uint32 little-endian, most significant
    // first, so MD4 b1 e6 83 2c ... becomes 2c 83 e6 b1 ...
    void U128(const KadHash& h) {
        // The outer loop keeps the order of the four words and the inner one turns round the bytes
        // within each, so h[3], h[2], h[1], h[0] are written first and h[12] last.
        for (int word = 0; word < 4; ++word)
            for (int i = 3; i >= 0; --i)
                U8(h[std::size_t(4 * word + i)]);
    }
    // A tag with a one-byte name, in the form aMule's files use (type, u16 name length, name).
    void TagHeader(std::uint8_t type, std::uint8_t id) {
        U8(type);
        U16(1);
        U8(id);
    }
    // The length counts UTF-8 bytes, not characters: "Café" is written with length 5. It is a u16,
    // so the text has to fit in 65535 bytes.
    void StringTag(std::uint8_t id, const std::string& text) {
        TagHeader(0x02, id);
        U16(std::uint16_t(text.size()));
        Bytes(text);
    }
    void IntegerTag(std::uint8_t id, std::uint64_t value) {
        // Only a value that does not fit in 32 bits takes the eight-byte form. 733421568 goes out
        // as type 0x03 with four bytes, 21474836480 (20 GiB) as type 0x0B with eight.
        if (value > 0xFFFFFFFFu) {
            TagHeader(0x0B, id);
            U64(value);
        } else {
            TagHeader(0x03, id);
            U32(std::uint32_t(value));
        }
    }
    const QByteArray& Data() const { return m_data; }

  private:
    QByteArray m_data;
};

std::uint32_t Ipv4(const std::string& dotted) {
    in_addr a{};
    ::inet_pton(AF_INET, dotted.c_str(), &a);
    return ntohl(a.s_addr);
}

// True only when the whole of `data` was taken and flushed. QFile buffers its writes, so without
// the flush a failure such as a full disk could show up only on closing, after the result was
// returned. Truncate drops what an earlier lab left in the same folder.
bool WriteFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(data) == data.size() && file.flush();
}

// Text for failure messages, so a file that cannot be opened becomes a note instead of an error.
// The cut is made by bytes and can fall inside a UTF-8 character, which then shows as a
// replacement character at the start.
QString Tail(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(no " + path + ")";
    if (file.size() > bytes)
        file.seek(file.size() - bytes);
    return QString::fromUtf8(file.readAll());
}

// The kernel kills the child when the thread that started it ends.
void KillWithParentThread(QProcess& process) {
    // Has to be called before start(): the modifier runs in the child between fork and exec. The
    // parent's pid is taken here, before the fork, so the child has something to compare with.
    process.setChildProcessModifier([parent = getpid()] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, its death signal will not come any more;
        // the changed parent pid reveals that. _exit leaves without running the exit handlers the
        // child inherited from the test.
        if (getppid() != parent)
            _exit(127);
    });
}

// Runs a short program to its end; its exit code, or -1 when it did not run or end.
int Run(const QString& program, const QStringList& args, QString* output = nullptr) {
    QProcess process;
    KillWithParentThread(process);
    // Error text joins the normal output, so the caller's message can say why the program failed.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return -1;
    // Qt collects the output during this wait, so a program that prints a lot does not block on a
    // full pipe. A program that takes longer than 20 s is killed and counts as not run.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    // `output` is set only here, after the program ended; on the earlier returns it keeps what it
    // held before the call.
    if (output)
        *output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace

// What the lab keeps for one daemon. The constructor fills in everything but `process` and
// `connected` before any file is written, because each node's nodes.dat needs the others' ids,
// addresses and ports. QProcess cannot be copied, so the nodes are held by pointer.
struct KadLab::Node {
    QString folder;
    std::string address;
    std::uint16_t tcpPort = 0;
    std::uint16_t udpPort = 0;
    std::uint16_t ecPort = 0;
    KadHash id{};
    QProcess process;
    bool connected = false;  // amulecmd says "Kad: Connected (ok)"
};

// Lengths are in bytes and repeated words are kept: "Matrix matrix" gives "matrix" twice. The
// constructor uses it to check keywords and WriteNodeFiles to choose the keys, so both agree on
// what a word is.
std::vector<std::string> KadLab::Words(const std::string& text) {
    static const std::string separators = " ()[]{}<>,._-!?:;\\/\"";
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (word.size() >= 3)
            words.push_back(word);
        word.clear();
    };
    for (const char c : text) {
        if (separators.find(c) != std::string::npos) {
            flush();
            continue;
        }
        // The cast matters for UTF-8: where char is signed, a byte above 0x7F would reach tolower
        // as a negative number, which is undefined behaviour.
        word.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    }
    // The last word has no separator after it, so it is stored here.
    flush();
    return words;
}

KadLab::KadLab(const QString& workDir, std::vector<LabFile> files,
               std::vector<std::string> keywords, int nodes)
    : m_workDir(workDir), m_files(std::move(files)), m_keywords(std::move(keywords)) {
    // Has to be set before WriteNodeFiles, which gives the daemons its MD5; Command later hands
    // amulecmd the plain text.
    m_password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The node number goes into the third part of the address as i + 1, so 99 nodes stay clear of
    // the 200 used for clients and the lab. With a single node, nodes.dat would hold no contact at
    // all.
    if (nodes < 2 || nodes > 99) {
        m_problem = "a lab has 2 to 99 nodes";
        return;
    }
    if (m_keywords.size() > std::size_t(nodes)) {
        m_problem = "more keywords than nodes: each keyword needs a storing node of its own";
        return;
    }
    for (const std::string& keyword : m_keywords) {
        // A valid keyword comes out of Words as exactly itself. "Matrix" comes back in lower case,
        // "ab" gives no word and "the matrix" gives two, so all three are refused.
        if (Words(keyword) != std::vector<std::string>{keyword}) {
            m_problem = QString::fromStdString(
                "not a keyword (lower case, 3 bytes or more, no "
                "separators): \"" +
                keyword + "\"");
            return;
        }
    }
    for (int i = 0; i < nodes; ++i) {
        auto node = std::make_unique<Node>();
        node->folder = QString("%1/node%2").arg(m_workDir).arg(i);
        node->address = "100.64." + std::to_string(i + 1) + ".1";
        // Each node gets a block of ten ports, three of them used: node 2 has TCP 20020, UDP 20021
        // and 20022 for amulecmd.
        node->tcpPort = std::uint16_t(20000 + 10 * i);
        node->udpPort = std::uint16_t(20001 + 10 * i);
        node->ecPort = std::uint16_t(20002 + 10 * i);
        if (std::size_t(i) < m_keywords.size()) {
            // In the keyword's neighbourhood: the top 32 bits are the keyword hash's, the rest
            // differs, so the node id is not the key itself.
            node->id = ReferenceMd4(m_keywords[std::size_t(i)]);
            // For "matrix" the hash starts b1 e6 83 2c 7b, so the id starts b1 e6 83 2c 21: four
            // bytes kept, and 7b XOR 5a is 21.
            for (std::size_t b = 4; b < 16; ++b)
                node->id[b] ^= 0x5A;
        } else {
            node->id = ReferenceMd4("kad lab node " + std::to_string(i));
        }
        m_nodes.push_back(std::move(node));
    }
    if (!SetUpNetwork())
        return;
    // A loop of its own: every node's files are in place before the first daemon runs.
    for (int i = 0; i < nodes; ++i) {
        if (!WriteNodeFiles(i))
            return;
    }
    for (int i = 0; i < nodes; ++i) {
        // When one daemon fails to start, those already running are stopped at once; the ones
        // after it were not started, and StopAll passes over them.
        if (!StartNode(i)) {
            StopAll();
            return;
        }
    }
}

KadLab::~KadLab() {
    StopAll();
}

bool KadLab::SetUpNetwork() {
    // Never change the addresses of a namespace other programs live in.
    // (/proc/self/net/dev lists the devices of this process's namespace; /sys/class/net would
    // show those of whoever mounted /sys.)
    QStringList devices;
    QFile deviceList("/proc/self/net/dev");
    if (deviceList.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : deviceList.readAll().split('\n')) {
            const qsizetype colon = line.indexOf(':');
            // The heading lines of this table have no colon and are skipped. In a device line the
            // name stands before the colon, padded with spaces.
            if (colon > 0)
                devices << QString::fromLatin1(line.left(colon).trimmed());
        }
    }
    // Anything but exactly "lo" is refused. If the table could not be opened the list is empty and
    // the lab refuses as well.
    if (devices != QStringList{"lo"}) {
        m_problem =
            "the lab needs a private network namespace (run the test under unshare -n); "
            "network devices here: " +
            devices.join(' ');
        return false;
    }
    QString output;
    if (Run("ip", {"link", "set", "lo", "up"}, &output) != 0) {
        m_problem = "ip link set lo up failed (root needed): " + output;
        return false;
    }
    QStringList addresses;
    for (const auto& node : m_nodes)
        addresses << QString::fromStdString(node->address) + "/24";
    for (int i = 0; i < kClientAddresses; ++i)
        addresses << QString::fromStdString(ClientAddress(i)) + "/24";
    addresses << QString(kLabAddress) + "/24";
    for (int i = 0; i < kLabProbeAddresses; ++i)
        addresses << QString("100.64.200.%1/24").arg(241 + i);
    for (const QString& address : addresses) {
        // "replace" also succeeds when the address is already there, so another lab can be set up
        // in the same namespace, where "add" would fail. With four nodes this makes 37 runs of ip:
        // 4 nodes, 20 clients, the lab's own address and 12 for probes.
        if (Run("ip", {"addr", "replace", address, "dev", "lo"}, &output) != 0) {
            m_problem = "ip addr replace " + address + " dev lo failed: " + output;
            return false;
        }
    }
    return true;
}

bool KadLab::WriteNodeFiles(int index) {
    Node& node = *m_nodes[std::size_t(index)];
    // mkpath creates missing parents too, so node.folder itself comes into being here.
    if (!QDir().mkpath(node.folder + "/Temp") || !QDir().mkpath(node.folder + "/Incoming")) {
        m_problem = "cannot create " + node.folder;
        return false;
    }
    const QByteArray passwordHash =
        QCryptographicHash::hash(m_password.toUtf8(), QCryptographicHash::Md5).toHex();
    const QString address = QString::fromStdString(node.address);
    // Each arg() call fills the lowest marker left, so the calls below must stay in the order %1
    // to %5. The folder and the password hash go in with one call, which keeps a "%7" inside the
    // folder's path from being replaced.
    const QString settings = QString(
                                 "[eMule]\n"
                                 "AppVersion=2.3.3\n"
                                 "Nick=kad-lab-%1\n"
                                 "Address=%2\n"
                                 "Port=%3\n"
                                 "UDPPort=%4\n"
                                 "UDPEnable=1\n"
                                 "Autoconnect=1\n"
                                 "Reconnect=1\n"
                                 "ConnectToKad=1\n"
                                 "ConnectToED2K=0\n"
                                 "Serverlist=0\n"
                                 "AddServerListFromServer=0\n"
                                 "AddServerListFromClient=0\n"
                                 "UPnPEnabled=0\n"
                                 "NewVersionCheck=0\n"
                                 "GeoIPEnabled=0\n"
                                 "IPFilterAutoLoad=0\n"
                                 "IPFilterURL=\n"
                                 "FilterLanIPs=0\n"
                                 "ParanoidFiltering=0\n"
                                 "KadNodesUrl=\n"
                                 "Ed2kServersUrl=\n"
                                 "TempDir=%6/Temp\n"
                                 "IncomingDir=%6/Incoming\n"
                                 "OSDirectory=%6/\n"
                                 "[ExternalConnect]\n"
                                 "AcceptExternalConnections=1\n"
                                 "ECAddress=%2\n"
                                 "ECPort=%5\n"
                                 "ECPassword=%7\n"
                                 "UPnPECEnabled=0\n"
                                 "[WebServer]\n"
                                 "Enabled=0\n"
                                 "UPnPWebServerEnabled=0\n")
                                 .arg(index)
                                 .arg(address)
                                 .arg(node.tcpPort)
                                 .arg(node.udpPort)
                                 .arg(node.ecPort)
                                 .arg(node.folder, QString::fromLatin1(passwordHash));

    // preferencesKad.dat: IP, u16 0, the node's Kad id, u8 0.
    Writer prefs;
    prefs.U32(Ipv4(node.address));
    prefs.U16(0);
    prefs.U128(node.id);
    prefs.U8(0);

    // nodes.dat version 2: u32 0, u32 2, u32 count, then per contact id, IP, UDP port, TCP
    // port, Kad version, UDP key (key, IP; none), verified.
    Writer contacts;
    contacts.U32(0);
    contacts.U32(2);
    // Has to equal the number of contacts the loop writes, which leaves out the node itself.
    contacts.U32(std::uint32_t(m_nodes.size() - 1));
    for (std::size_t j = 0; j < m_nodes.size(); ++j) {
        if (int(j) == index)
            continue;
        const Node& other = *m_nodes[j];
        contacts.U128(other.id);
        contacts.U32(Ipv4(other.address));
        contacts.U16(other.udpPort);
        contacts.U16(other.tcpPort);
        contacts.U8(kKadVersion);
        contacts.U32(0);
        contacts.U32(0);
        contacts.U8(1);
    }

    bool ok = WriteFile(node.folder + "/amule.conf", settings.toUtf8()) &&
              WriteFile(node.folder + "/preferencesKad.dat", prefs.Data()) &&
              WriteFile(node.folder + "/nodes.dat", contacts.Data());

    if (std::size_t(index) < m_keywords.size()) {
        // key_index.dat: every file under every keyword of its name. Version 3, which adds to
        // version 2 the names and publishers aMule tracks per entry; without them aMule 2.3.3
        // fails assertions for every entry it loads (it takes the publisher's address to be 0)
        // and stops answering for minutes. aMule keeps an entry only with a name, a size above 0
        // and at least one more tag: the sources.
        const std::uint32_t now = std::uint32_t(std::time(nullptr));
        const std::uint32_t until = now + kOneDay;
        // Every word of every file becomes a key, not only this node's keyword: "The Matrix 1999
        // DVDRip.avi" is filed under the, matrix, 1999, dvdrip and avi. The pointers refer to
        // m_files, which does not change while they are in use.
        std::vector<std::pair<std::string, std::vector<const LabFile*>>> keys;
        for (const LabFile& file : m_files) {
            for (const std::string& word : Words(file.name)) {
                auto key = std::find_if(keys.begin(), keys.end(),
                                        [&](const auto& k) { return k.first == word; });
                if (key == keys.end()) {
                    keys.push_back({word, {}});
                    // push_back may move the elements, so the iterator is taken anew.
                    key = keys.end() - 1;
                }
                // A word that occurs twice in one name must not list the file twice.
                if (std::find(key->second.begin(), key->second.end(), &file) == key->second.end())
                    key->second.push_back(&file);
            }
        }
        Writer index_;
        index_.U32(3);
        index_.U32(until);
        index_.U128(node.id);
        index_.U32(std::uint32_t(keys.size()));
        for (const auto& [word, files] : keys) {
            index_.U128(ReferenceMd4(word));
            index_.U32(std::uint32_t(files.size()));
            for (const LabFile* file : files) {
                index_.U128(file->hash);
                index_.U32(1);  // one entry (name) for this file
                index_.U32(until);
                // The names the entry was published under (u16 length + UTF-8, popularity)
                // and who published it (IP, when): one of each. The first name is the one a
                // search result carries.
                index_.U32(1);
                index_.U16(std::uint16_t(file->name.size()));
                index_.Bytes(file->name);
                index_.U32(1);
                index_.U32(1);
                index_.U32(Ipv4(kLabAddress));
                index_.U32(now);
                // The number of tags that follow: name, size and sources, plus the type when there
                // is one. It has to change together with the writes below.
                index_.U8(file->type.empty() ? 3 : 4);
                index_.StringTag(0x01, file->name);
                index_.IntegerTag(0x02, file->size);
                if (!file->type.empty())
                    index_.StringTag(0x03, file->type);
                index_.IntegerTag(0x15, file->sources);
            }
        }
        // Skipped when an earlier file failed, so `ok` stays false and the message below is set.
        ok = ok && WriteFile(node.folder + "/key_index.dat", index_.Data());
    }
    if (!ok)
        m_problem = "cannot write the files of " + node.folder;
    return ok;
}

bool KadLab::StartNode(int index) {
    Node& node = *m_nodes[std::size_t(index)];
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", node.folder);
    // Command and WaitReady search amulecmd's text for fixed English phrases, so the locale is set
    // here and there instead of being taken from the test's environment.
    environment.insert("LC_ALL", "C.UTF-8");
    node.process.setProgram("amuled");
    node.process.setArguments({"--config-dir=" + node.folder});
    node.process.setProcessEnvironment(environment);
    node.process.setWorkingDirectory(node.folder);
    node.process.setStandardInputFile(QProcess::nullDevice());
    // Output and errors share one file, opened for appending so that neither overwrites the other.
    // Log() shows its end.
    node.process.setStandardOutputFile(node.folder + "/amuled.log", QIODevice::Append);
    node.process.setStandardErrorFile(node.folder + "/amuled.log", QIODevice::Append);
    KillWithParentThread(node.process);
    node.process.start();
    // Success means only that the program was launched; WaitReady finds out whether the node has
    // joined Kad.
    if (!node.process.waitForStarted(10000)) {
        m_problem = "amuled did not start (scripts/install-deps.sh installs amule-daemon): " +
                    node.process.errorString();
        return false;
    }
    return true;
}

QString KadLab::Command(int index, const QString& command, int timeoutMs) {
    const Node& node = *m_nodes[std::size_t(index)];
    QProcess amulecmd;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", node.folder);
    environment.insert("LC_ALL", "C.UTF-8");
    amulecmd.setProcessEnvironment(environment);
    KillWithParentThread(amulecmd);
    amulecmd.start("amulecmd", {"-h", QString::fromStdString(node.address), "-p",
                                QString::number(node.ecPort), "-P", m_password, "-c", command});
    // Also false when amulecmd could not be started; the caller gets an empty string in either
    // case.
    if (!amulecmd.waitForFinished(timeoutMs)) {
        amulecmd.kill();
        amulecmd.waitForFinished(5000);
        return {};
    }
    const QString out = QString::fromUtf8(amulecmd.readAllStandardOutput());
    // amulecmd ends with 0 also when it could not connect; only this line shows it did.
    if (amulecmd.exitStatus() != QProcess::NormalExit ||
        !out.contains("Succeeded! Connection established"))
        return {};
    return out;
}

QString KadLab::Status(int node) {
    if (node < 0 || node >= NodeCount())
        return {};
    return Command(node, "status", 10000);
}

void KadLab::SendFirewallConfirmations(int index) {
    // An empty KADEMLIA_FIREWALLED_ACK_RES (E4 59) counts as a peer that reached the node over
    // TCP; two of them keep it from thinking itself firewalled until the next hourly check.
    const Node& node = *m_nodes[std::size_t(index)];
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(Ipv4(kLabAddress));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(Ipv4(node.address));
    to.sin_port = htons(node.udpPort);
    const unsigned char ack[2] = {0xE4, 0x59};
    // Binding fixes the source address while the kernel picks the port. Nothing is read back and
    // errors pass silently; WaitReady repeats the call each round for the nodes that are not
    // connected yet.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0) {
        for (int i = 0; i < 2; ++i)
            ::sendto(fd, ack, sizeof ack, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ::close(fd);
}

int KadLab::ContactsListed(int index) {
    // KADEMLIA2_REQ (E4 21): type 0x0B (find node: up to 11 contacts), a target, the receiver's
    // own id. The answer, KADEMLIA2_RES (E4 29, or E5 29 packed), holds the target and a count
    // of contacts. A node lists only contacts that answered it, which takes about a minute
    // after the start.
    const Node& node = *m_nodes[std::size_t(index)];
    // The counter is shared by all nodes: probe 0 goes out from .241, probe 11 from .252, and
    // probe 12 from .241 again.
    const std::string from = "100.64.200." + std::to_string(241 + m_probes++ % kLabProbeAddresses);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(Ipv4(from));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(Ipv4(node.address));
    to.sin_port = htons(node.udpPort);
    Writer request;
    request.U8(0xE4);
    request.U8(0x21);
    request.U8(0x0B);
    request.U128(ReferenceMd4("kad lab routing probe"));
    request.U128(node.id);
    int listed = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::sendto(fd, request.Data().data(), std::size_t(request.Data().size()), 0,
                 reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) {
        QElapsedTimer timer;
        timer.start();
        while (listed < 0 && timer.elapsed() < 1000) {
            pollfd p{fd, POLLIN, 0};
            // The time left is worked out anew for each wait, so a stray datagram does not start
            // the second over.
            if (::poll(&p, 1, int(1000 - timer.elapsed())) <= 0)
                break;
            unsigned char buffer[2048];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 2 || buffer[1] != 0x29)
                continue;
            // Two header bytes, the 16-byte target and the count make 19 bytes, which puts the
            // count at index 18.
            if (buffer[0] == 0xE4 && n >= 2 + 17) {
                listed = buffer[2 + 16];
            } else if (buffer[0] == 0xE5) {
                unsigned char payload[4096];
                uLongf length = sizeof payload;
                // The packed form keeps the two header bytes plain, so unpacking starts after them
                // and the count is at index 16. At 25 bytes a contact, 11 contacts and 17 bytes
                // before them make 292, well within the 4096.
                if (uncompress(payload, &length, buffer + 2, uLong(n - 2)) == Z_OK && length >= 17)
                    listed = payload[16];
            }
        }
    }
    ::close(fd);
    return listed;
}

void KadLab::KeepOpen() {
    for (int i = 0; i < NodeCount(); ++i)
        SendFirewallConfirmations(i);
}

bool KadLab::WaitReady(int timeoutMs) {
    if (!m_problem.isEmpty())
        return false;
    QElapsedTimer timer;
    timer.start();
    while (true) {
        int waitingFor = -1;
        QString lastStatus;
        for (int i = 0; i < NodeCount(); ++i) {
            Node& node = *m_nodes[std::size_t(i)];
            if (node.process.state() == QProcess::NotRunning) {
                m_problem = QString("node %1 (amuled) ended:\n%2").arg(i).arg(Log());
                return false;
            }
            // Once seen connected, a node is not asked again, which keeps later rounds short.
            if (node.connected)
                continue;
            const QString status = Status(i);
            if (status.contains("Kad: Connected (ok)")) {
                node.connected = true;
                continue;
            }
            SendFirewallConfirmations(i);
            if (waitingFor < 0) {
                waitingFor = i;
                lastStatus = status.isEmpty() ? "(no answer)" : status;
            }
        }
        if (waitingFor < 0)
            return true;
        // Looked at only after a full pass, so every waiting node is asked at least once, and the
        // call can run past timeoutMs by the time the status commands take. The text stored here
        // makes the failure final: later waits return false without trying again.
        if (timer.elapsed() > timeoutMs) {
            m_problem = QString("node %1 not connected after %2 ms; amulecmd status said:\n%3")
                            .arg(waitingFor)
                            .arg(timeoutMs)
                            .arg(lastStatus);
            return false;
        }
        QThread::msleep(500);
    }
}

bool KadLab::WaitRouting(int contacts, int timeoutMs) {
    if (!m_problem.isEmpty())
        return false;
    QElapsedTimer timer;
    timer.start();
    // -1 stands for no answer yet, so even contacts = 0 waits until each node has replied once.
    // One answer holds at most 11 contacts, so a larger number runs into the timeout.
    std::vector<int> listed(m_nodes.size(), -1);
    while (true) {
        int waitingFor = -1;
        for (int i = 0; i < NodeCount(); ++i) {
            if (listed[std::size_t(i)] >= contacts)
                continue;
            listed[std::size_t(i)] = ContactsListed(i);
            if (listed[std::size_t(i)] < contacts && waitingFor < 0)
                waitingFor = i;
        }
        if (waitingFor < 0)
            return true;
        if (timer.elapsed() > timeoutMs) {
            m_problem = QString("node %1 lists %2 contacts after %3 ms, not %4")
                            .arg(waitingFor)
                            .arg(listed[std::size_t(waitingFor)])
                            .arg(timeoutMs)
                            .arg(contacts);
            return false;
        }
        QThread::msleep(kProbeIntervalMs);
    }
}

void KadLab::StopAll() {
    // All nodes are told to shut down before any is waited for, so they close side by side rather
    // than one after another.
    for (int i = 0; i < NodeCount(); ++i) {
        if (m_nodes[std::size_t(i)]->process.state() != QProcess::NotRunning)
            Command(i, "shutdown", 5000);
    }
    for (auto& node : m_nodes) {
        if (node->process.state() == QProcess::NotRunning)
            continue;
        // A node that has not ended within kShutdownWaitMs gets SIGTERM, and SIGKILL 5 s after
        // that.
        if (node->process.waitForFinished(kShutdownWaitMs))
            continue;
        node->process.terminate();
        if (!node->process.waitForFinished(5000)) {
            node->process.kill();
            node->process.waitForFinished(5000);
        }
    }
}

std::string KadLab::NodeAddress(int node) const {
    // at() throws std::out_of_range for a bad number; a negative one turns into a huge index and
    // throws too.
    return m_nodes.at(std::size_t(node))->address;
}

std::uint16_t KadLab::NodeUdpPort(int node) const {
    return m_nodes.at(std::size_t(node))->udpPort;
}

std::uint16_t KadLab::NodeTcpPort(int node) const {
    return m_nodes.at(std::size_t(node))->tcpPort;
}

KadHash KadLab::NodeId(int node) const {
    return m_nodes.at(std::size_t(node))->id;
}

std::string KadLab::BootstrapEndpoint(int node) const {
    return NodeAddress(node) + ":" + std::to_string(NodeUdpPort(node));
}

std::vector<std::string> KadLab::NodeEndpoints() const {
    std::vector<std::string> endpoints;
    for (int i = 0; i < NodeCount(); ++i)
        endpoints.push_back(BootstrapEndpoint(i));
    return endpoints;
}

int KadLab::StoringNode(const std::string& keyword) const {
    // Works because the constructor gives keyword i to node i.
    for (std::size_t i = 0; i < m_keywords.size(); ++i) {
        if (m_keywords[i] == keyword)
            return int(i);
    }
    return -1;
}

std::string KadLab::ClientAddress(int i) const {
    if (i < 0 || i >= kClientAddresses)
        return {};
    return "100.64.200." + std::to_string(1 + i);
}

QString KadLab::Log() const {
    QString log;
    for (int i = 0; i < NodeCount(); ++i) {
        const Node& node = *m_nodes[std::size_t(i)];
        // The number goes in first and the three texts together in one call, so a "%4" inside a
        // daemon's output is left as it is.
        log +=
            QString("\n--- node %1 (%2) amuled output:\n%3\n--- its logfile:\n%4")
                .arg(i)
                .arg(QString::fromStdString(node.address), Tail(node.folder + "/amuled.log", 800),
                     Tail(node.folder + "/logfile", 2500));
    }
    return log;
}

}  // namespace quillon::testing
