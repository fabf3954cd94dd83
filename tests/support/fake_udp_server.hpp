// SPDX-License-Identifier: GPL-3.0-or-later
// Fake eD2k servers' UDP side, for tests of global searches and server status pings: each server
// is a UDP socket on 127.0.0.1 with UDP flags of its own and a view of a catalogue of files. All
// servers of a farm share one thread, so a test can run hundreds of them. They answer
// OP_GLOBSERVSTATREQ and the three global search requests as strictly as their flags say, record
// every datagram they receive and misbehave on demand.
//
// Typical use:
//
//   FakeUdpServerFarm farm(200);                          // listening once constructed
//   farm.AddSharedFile(catalogue_file::make(h, "The Matrix 1999.avi", 700'000'000));
//   farm.AddFile(7, catalogue_file::make(h2, "Matrix Reloaded.mkv", 1'400'000'000));
//   farm.SetFlags(3, 0x0000);                             // this one only takes 0x98
//   farm.SetFaults(9, {.dead = true});
//   ASSERT_TRUE(farm.WriteServerMet(dir + "/server.met", "udp server "));
//   ... the client sends its global search ...
//   ASSERT_TRUE(farm.WaitForCount(
//       [](const UdpReceived& r) { return r.is_search() && r.taken(); }, 199));
//   farm.Records(3).back().form;                          // UdpForm::search_98
//
// One server alone, beside a fake TCP server, at the port clients use for it (TCP port + 4):
//
//   fake_ed2k_server tcp;
//   FakeUdpServer udp(UdpServerSetup{.tcp_port = tcp.port()});
//
// The wire code is the fake's own (with fake_wire.hpp's readers, writers, tags and search trees)
// and never the eD2k code under test, and files match exactly as they do on the fake TCP server
// (fake_ed2k_server::matches, the same word_match modes and the same catalogue_file). All public
// functions are safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fake_ed2k_server.hpp"
#include "fake_wire.hpp"

namespace quillon::testing {

namespace udp_op {
inline constexpr std::uint8_t glob_search_req3 = 0x90;  // tag block, then the search tree
inline constexpr std::uint8_t glob_search_req2 = 0x92;  // the search tree
inline constexpr std::uint8_t glob_serv_stat_req = 0x96;
inline constexpr std::uint8_t glob_serv_stat_res = 0x97;
inline constexpr std::uint8_t glob_search_req = 0x98;  // the search tree
inline constexpr std::uint8_t glob_search_res = 0x99;
}  // namespace udp_op

// UDP flags a server announces in its OP_GLOBSERVSTATRES.
namespace udp_flag {
inline constexpr std::uint32_t ext_getsources = 0x0001;
inline constexpr std::uint32_t ext_getfiles = 0x0002;  // takes 0x92 (and 0x90 with large_files)
inline constexpr std::uint32_t new_tags = 0x0008;
inline constexpr std::uint32_t unicode = 0x0010;
inline constexpr std::uint32_t ext_getsources2 = 0x0020;
inline constexpr std::uint32_t large_files = 0x0100;  // takes 64-bit terms (and 0x90)
inline constexpr std::uint32_t udp_obfuscation = 0x0200;
inline constexpr std::uint32_t tcp_obfuscation = 0x0400;
}  // namespace udp_flag

// The largest UDP payload over IPv4.
inline constexpr std::size_t kMaxUdpDatagram = 65507;
// 127.0.0.1 as a host-order value.
inline constexpr std::uint32_t kUdpLoopback = 0x7F000001;

struct UdpEndpoint {
    std::uint32_t ip = kUdpLoopback;  // host-order value
    std::uint16_t port = 0;
    bool operator==(const UdpEndpoint&) const = default;
};

// ---- configuration ---------------------------------------------------------------------------

enum class UdpStatusAnswer {
    full,        // the whole 42-byte OP_GLOBSERVSTATRES
    short_form,  // only challenge, users and files: 12 payload bytes, a 14-byte datagram
    none,        // status requests are recorded and never answered
};

struct UdpStatusFigures {
    std::uint32_t users = 1500;
    std::uint32_t files = 250000;
    std::uint32_t max_users = 5000;
    std::uint32_t soft_files = 1000;
    std::uint32_t hard_files = 1500;
    std::uint32_t low_id_users = 300;
};

struct UdpSearchOptions {
    word_match words = word_match::whole_words;  // as on the fake TCP server
    tag_form tags = tag_form::compact;
    // Unset: one uint64 FT_FILESIZE when the request was a 0x90 whose tag block announced
    // 64-bit sizes (CT_SERVER_UDPSEARCH_FLAGS bit 0x01), else FT_FILESIZE plus FT_FILESIZE_HI.
    std::optional<size_form> sizes{};
    // Results chained into one datagram (E3 99 entry E3 99 entry ...); 1 = one per datagram.
    // A datagram never grows past kMaxUdpDatagram: the next entry then starts a new one.
    std::size_t per_datagram = 1;
    std::size_t max_results = 255;  // eNode's cap per request
    // Strict: a search with a meta term fake_ed2k_server::matches does not evaluate is refused
    // (and not answered), as the strict TCP server refuses it. Lenient: such terms count as true.
    bool strict = true;
};

// Misbehaviour of one server.
struct UdpFaults {
    bool dead = false;                   // records, never answers anything
    std::chrono::milliseconds delay{0};  // every answer goes out this late
    bool impostor = false;               // answers go out from ImpostorPort, not Port
    bool twice = false;                  // every answer datagram goes out twice
    bool wrong_challenge = false;        // status answers echo the challenge plus one
    // Every taken search is also answered with this many made-up files ("flood 00001.bin", ...),
    // past max_results.
    std::size_t flood_results = 0;
    // Every result carries this many made-up uint8 tags after its own (fewer when the entry would
    // not fit into one datagram otherwise).
    std::size_t junk_tags = 0;
    // Every result's tag count says this, whatever follows.
    std::optional<std::uint32_t> forged_tag_count{};
    // Search answers are held back: sent by ReleaseHeld, or, with release_on_next_search, just
    // before the next search to this server is handled (which is then held in turn).
    bool hold_answers = false;
    bool release_on_next_search = false;
    // The datagrams of one answer go out this far apart (0: back to back).
    std::chrono::microseconds gap{0};
};

struct UdpServerSetup {
    // 0: tcp_port + 4 when tcp_port is set, else a port the system picks.
    std::uint16_t udp_port = 0;
    // The TCP port the server is "for" (written to server.met); 0: udp port - 4.
    std::uint16_t tcp_port = 0;
    // Default: every flag but obfuscation (the key is 0 anyway).
    std::uint32_t udp_flags = udp_flag::ext_getsources | udp_flag::ext_getfiles |
                              udp_flag::new_tags | udp_flag::unicode | udp_flag::ext_getsources2 |
                              udp_flag::large_files;
    UdpStatusAnswer status = UdpStatusAnswer::full;
    UdpStatusFigures figures{};
    UdpSearchOptions search{};
    UdpFaults faults{};
    bool sees_shared = true;  // matches the farm's shared catalogue as well as its own files
};

// ---- records ---------------------------------------------------------------------------------

enum class UdpForm {
    status,     // 0x96
    search_98,  // OP_GLOBSEARCHREQ
    search_92,  // OP_GLOBSEARCHREQ2
    search_90,  // OP_GLOBSEARCHREQ3
    other,      // anything else (see refusal)
};
const char* to_string(UdpForm f);

enum class UdpRefusal {
    none,                // taken
    not_ed2k,            // byte 0 is not 0xE3 (obfuscated, packed, garbage) or no opcode
    unknown_opcode,      // not a request a server takes
    bad_status_request,  // a 0x96 whose payload is not exactly a 4-byte challenge
    needs_ext_getfiles,  // a 0x92 or 0x90 to a server without flag 0x0002
    needs_large_files,   // a 0x90, or a search with a 64-bit term, to a server without 0x0100
    bad_tag_block,       // a 0x90 whose tag block does not read or holds other tags
    bad_search_tree,     // a search tree that does not decode
    unknown_meta_term,   // strict: a meta term the server does not evaluate
};
const char* to_string(UdpRefusal r);

// One datagram a server received, decoded as far as its form goes.
struct UdpReceived {
    int server = -1;  // index in the farm
    std::chrono::steady_clock::time_point received;
    UdpEndpoint from;
    bytes datagram;             // as received
    std::uint8_t protocol = 0;  // byte 0
    std::uint8_t opcode = 0;    // byte 1 (0 when the datagram is shorter)
    UdpForm form = UdpForm::other;
    UdpRefusal refusal = UdpRefusal::none;
    std::string why;  // what was refused, for failure messages

    std::uint32_t challenge = 0;  // status requests

    // Searches: the tree as fake_wire's to_string writes it ("error: ..." when it did not
    // decode), its string terms' texts in order, whether it has a 64-bit (0x08) term.
    std::string text;
    std::vector<std::string> words;
    bool wide = false;
    std::vector<wire_tag> udp_tags;  // 0x90: the tag block
    std::size_t matches = 0;         // catalogue files the tree matched

    std::size_t results_sent = 0;  // 0x99 entries in the answer (flood files included)
    // When each answer datagram went out (a datagram sent twice counts twice), recorded just
    // before it is sent, so a datagram a test has received is always in here; empty while none
    // went, and for held answers until they are released.
    std::vector<std::chrono::steady_clock::time_point> sent;

    bool taken() const { return refusal == UdpRefusal::none; }
    bool is_search() const {
        return form == UdpForm::search_98 || form == UdpForm::search_92 ||
               form == UdpForm::search_90;
    }
};

// ---- the servers -----------------------------------------------------------------------------

class FakeUdpServerFarm {
  public:
    // `count` servers set up alike, each on its own port.
    explicit FakeUdpServerFarm(std::size_t count, const UdpServerSetup& common = {});
    // One server per setup. Throws when a port cannot be bound.
    explicit FakeUdpServerFarm(const std::vector<UdpServerSetup>& setups);
    ~FakeUdpServerFarm();
    FakeUdpServerFarm(const FakeUdpServerFarm&) = delete;
    FakeUdpServerFarm& operator=(const FakeUdpServerFarm&) = delete;

    int Size() const;
    std::uint16_t Port(int server) const;
    std::uint16_t TcpPort(int server) const;  // the port it is "for": usually Port - 4
    // The second socket impostor answers come from (opened on first use).
    std::uint16_t ImpostorPort(int server) const;
    UdpEndpoint Endpoint(int server) const;
    std::vector<UdpEndpoint> Endpoints() const;
    // The server whose Port or ImpostorPort this is, or -1.
    int ServerAt(std::uint16_t port) const;

    // Changes apply to datagrams received after the call.
    void SetFlags(int server, std::uint32_t udp_flags);
    void SetStatus(int server, UdpStatusAnswer status);
    void SetFigures(int server, UdpStatusFigures figures);
    void SetSearch(int server, UdpSearchOptions search);
    void SetFaults(int server, UdpFaults faults);
    void SetSeesShared(int server, bool sees);
    UdpServerSetup Setup(int server) const;

    // The catalogue every server sees (unless told otherwise), and files only one server has.
    void AddSharedFile(catalogue_file file);
    void AddFile(int server, catalogue_file file);

    // Sends held answers now; returns how many answers were released.
    std::size_t ReleaseHeld(int server);
    // Datagrams a server sends on its own: well-formed results nobody asked for (chained as
    // `per_datagram` says), or anything.
    void SendResults(int server, UdpEndpoint to, const std::vector<catalogue_file>& files,
                     std::size_t per_datagram = 1);
    void SendRaw(int server, UdpEndpoint to, bytes datagram);
    // How many datagrams of answers, and of SendResults and SendRaw, have gone out.
    std::size_t DatagramsSent(int server) const;

    // Everything every server received, in arrival order, or one server's.
    std::vector<UdpReceived> Records() const;
    std::vector<UdpReceived> Records(int server) const;
    std::size_t Count(const std::function<bool(const UdpReceived&)>& which) const;
    // Waits until `pred` holds for the records (checked at once and after every change). `pred`
    // runs with the records locked: it must not call the farm.
    bool WaitFor(const std::function<bool(const std::vector<UdpReceived>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until at least `count` records match `which`.
    bool WaitForCount(const std::function<bool(const UdpReceived&)>& which, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // A server.met naming every server at 127.0.0.1 with its TCP port: header 0x0E, a uint32
    // count, per server the address, the port and its tags: the name (`name_prefix` followed by
    // its index) and, when `with_udp_flags`, ST_UDPFLAGS (0x92) with its flags. True when the
    // whole file was written.
    bool WriteServerMet(const std::string& path, const std::string& name_prefix,
                        bool with_udp_flags = false) const;
    // The bytes WriteServerMet writes.
    bytes ServerMet(const std::string& name_prefix, bool with_udp_flags = false) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// One server: a farm of one, with the server index left out.
class FakeUdpServer {
  public:
    explicit FakeUdpServer(const UdpServerSetup& setup = {});

    FakeUdpServerFarm& farm() { return m_farm; }

    std::uint16_t Port() const { return m_farm.Port(0); }
    std::uint16_t TcpPort() const { return m_farm.TcpPort(0); }
    std::uint16_t ImpostorPort() const { return m_farm.ImpostorPort(0); }
    UdpEndpoint Endpoint() const { return m_farm.Endpoint(0); }

    void SetFlags(std::uint32_t udp_flags) { m_farm.SetFlags(0, udp_flags); }
    void SetStatus(UdpStatusAnswer status) { m_farm.SetStatus(0, status); }
    void SetFigures(UdpStatusFigures figures) { m_farm.SetFigures(0, figures); }
    void SetSearch(UdpSearchOptions search) { m_farm.SetSearch(0, std::move(search)); }
    void SetFaults(UdpFaults faults) { m_farm.SetFaults(0, std::move(faults)); }
    void AddFile(catalogue_file file) { m_farm.AddFile(0, std::move(file)); }

    std::size_t ReleaseHeld() { return m_farm.ReleaseHeld(0); }
    void SendResults(UdpEndpoint to, const std::vector<catalogue_file>& files,
                     std::size_t per_datagram = 1) {
        m_farm.SendResults(0, to, files, per_datagram);
    }
    void SendRaw(UdpEndpoint to, bytes datagram) { m_farm.SendRaw(0, to, std::move(datagram)); }

    std::vector<UdpReceived> Records() const { return m_farm.Records(); }
    bool WaitFor(const std::function<bool(const std::vector<UdpReceived>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return m_farm.WaitFor(pred, timeout);
    }
    bool WaitForCount(const std::function<bool(const UdpReceived&)>& which, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return m_farm.WaitForCount(which, count, timeout);
    }

  private:
    FakeUdpServerFarm m_farm;
};

}  // namespace quillon::testing
