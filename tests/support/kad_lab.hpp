// SPDX-License-Identifier: GPL-3.0-or-later
// A private Kad network of real aMule daemons (Debian's amuled 2.3.3) for tests.
//
// The lab runs in the network namespace of the test process, which must be a private one (the
// test is started under `unshare -n`; the lab refuses to touch a namespace that has any device
// besides `lo`). It brings `lo` up and gives it one address per node, 100.64.<i+1>.1/24, plus
// the client addresses 100.64.200.1 ... 100.64.200.20, from which a test talks to the nodes
// (aMule limits requests per source address, so a test spreads its requests over them). The lab
// itself uses 100.64.200.241 ... 100.64.200.254.
//
// Every node has a config folder of its own in `workDir`/node<i>: amule.conf (Kad on, eD2k off,
// nothing fetched from a network, external connections with a password for amulecmd),
// preferencesKad.dat with a chosen Kad id, and nodes.dat listing the other nodes. For each
// keyword the test names, one node (node 0 for the first keyword, node 1 for the second ...) is
// given an id whose top 32 bits are those of the keyword's hash, and a key_index.dat written
// before it starts: every file under every keyword of its name. Such a node answers a keyword
// search at once, without waiting for anything to be published. Nodes that do not store keep
// ids of their own, far from the keywords.
//
//   KadLab lab(dir, {{"The Matrix 1999.avi", 733421568, hash, 12, "Video"}}, {"matrix"});
//   ASSERT_TRUE(lab.WaitReady(90000)) << lab.Problem().toStdString() << lab.Log().toStdString();
//   ... send Kad datagrams to lab.NodeEndpoints() from lab.ClientAddress(0) ...
//
// Create it on the main thread: the daemons are killed by the kernel when the thread that
// started them ends, so a crashed test leaves none behind. The destructor shuts them all down.
#pragma once

#include <QProcess>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillon::testing {

using KadHash = std::array<std::uint8_t, 16>;  // most significant byte first, as MD4 prints it

// One file the storing nodes know.
struct LabFile {
    std::string name;  // UTF-8
    std::uint64_t size = 0;
    KadHash hash{};  // the file's eD2k hash in MD4 byte order
    std::uint32_t sources = 1;
    std::string type;  // "Video", "Audio", "Doc", ...; empty for none
};

class KadLab {
  public:
    static constexpr int kClientAddresses = 20;

    // Sets up the network and the config folders and starts every node; Problem() says what
    // went wrong. `keywords` are words of the file names (lower case, at least 3 bytes); there
    // must be no more of them than nodes.
    KadLab(const QString& workDir, std::vector<LabFile> files, std::vector<std::string> keywords,
           int nodes = 4);
    ~KadLab();

    KadLab(const KadLab&) = delete;
    KadLab& operator=(const KadLab&) = delete;

    // Why the lab is not running or not ready; empty while it runs.
    QString Problem() const { return m_problem; }

    // Waits until every node's amulecmd says "Kad: Connected (ok)", telling each node meanwhile
    // that peers could reach it: a few seconds. Nodes then answer BOOTSTRAP_REQ with the other
    // nodes, PING, and (storing nodes) keyword searches. False (and Problem() says which node
    // and why) when time ran out.
    bool WaitReady(int timeoutMs);
    // Waits until every node lists at least `contacts` others in its KADEMLIA2_RES to a
    // find-node request. aMule lists only contacts that have answered it since it started,
    // which takes a minute or more; until then a KADEMLIA2_RES comes with no contacts.
    bool WaitRouting(int contacts, int timeoutMs);

    // Tells every node again that peers reached it; aMule rechecks that every hour.
    void KeepOpen();

    int NodeCount() const { return int(m_nodes.size()); }
    std::string NodeAddress(int node) const;  // "100.64.1.1"
    std::uint16_t NodeUdpPort(int node) const;
    std::uint16_t NodeTcpPort(int node) const;
    KadHash NodeId(int node) const;
    // "100.64.1.1:20001", the node's Kad (UDP) endpoint.
    std::string BootstrapEndpoint(int node = 0) const;
    std::vector<std::string> NodeEndpoints() const;
    // The node in whose neighbourhood `keyword` is and that holds the files; -1 for none.
    int StoringNode(const std::string& keyword) const;

    // 100.64.200.(1 + i), for i in [0, kClientAddresses).
    std::string ClientAddress(int i) const;

    // What "amulecmd -c status" printed for a node; empty when amulecmd failed.
    QString Status(int node);

    // The ends of the nodes' logs, for failure messages.
    QString Log() const;

    // The words of a file name as a Kad keyword search sees them: split at spaces and
    // punctuation, words of at least 3 bytes, lower case.
    static std::vector<std::string> Words(const std::string& text);

  private:
    struct Node;

    bool SetUpNetwork();
    bool WriteNodeFiles(int node);
    bool StartNode(int node);
    void StopAll();
    void SendFirewallConfirmations(int node);
    // How many contacts a node lists in its answer to a find-node request; -1 for no answer.
    int ContactsListed(int node);
    QString Command(int node, const QString& command, int timeoutMs);

    QString m_workDir;
    std::vector<LabFile> m_files;
    std::vector<std::string> m_keywords;
    std::vector<std::unique_ptr<Node>> m_nodes;
    QString m_password;
    QString m_problem;
    int m_probes = 0;
};

}  // namespace quillon::testing
