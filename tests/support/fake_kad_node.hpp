// SPDX-License-Identifier: GPL-3.0-or-later
// Fake Kad 2 nodes for tests: each node is a UDP socket on a loopback address of its own, in a
// /24 of its own (node 0 on 127.0.0.1, node 1 on 127.0.1.1, ...), as real nodes are spread over
// the internet; it has an id of its own, a list of contacts it knows and files stored per keyword
// hash. All nodes of a network share one
// thread. They answer plain Kad requests as strictly as aMule does, record every datagram they
// receive and misbehave on demand.
//
// Typical use:
//
//   FakeKadNetwork net({id_a, id_b, id_c});           // listening once constructed
//   hash16 key = kad_md4("matrix");
//   auto order = net.WireTowards(key, 2);              // lookups must iterate towards the key
//   net.Store(order.back(), key, KadFile::Make(file_hash, "The Matrix 1999.avi", 700'000'000));
//   ... give the client net.Contact(order.front()) as its only contact ...
//   ASSERT_TRUE(net.WaitForRequests(
//       [](const KadRequest& r) { return r.opcode == kad_op::search_key_req; }, 1));
//   net.MaxInFlight([](const KadRequest& r) { return r.opcode == kad_op::kademlia2_req; },
//                   2400ms);  // never more than the client had in flight: at most its alpha
//
// Ids, targets and keys are given and recorded in MD4 byte order (byte 0 most significant); on
// the wire they travel as four little-endian uint32, most significant first. The wire code is
// the fake's own (with fake_wire.hpp's readers, writers, tags and expression trees) and never the
// Kad code under test, so an encoding mistake of the client is not mirrored here. All public
// functions are safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fake_wire.hpp"

namespace quillon::testing {

namespace kad_op {
inline constexpr std::uint8_t bootstrap_req = 0x01;
inline constexpr std::uint8_t bootstrap_res = 0x09;
inline constexpr std::uint8_t hello_req = 0x11;
inline constexpr std::uint8_t hello_res = 0x19;
inline constexpr std::uint8_t kademlia2_req = 0x21;
inline constexpr std::uint8_t kademlia2_res = 0x29;
inline constexpr std::uint8_t search_key_req = 0x33;
inline constexpr std::uint8_t search_res = 0x3B;
inline constexpr std::uint8_t ping = 0x60;
inline constexpr std::uint8_t pong = 0x61;
}  // namespace kad_op

inline constexpr std::uint8_t kKadPlain = 0xE4;
inline constexpr std::uint8_t kKadPacked = 0xE5;
// 127.0.0.1 as Kad writes an IPv4 address: the host-order value.
inline constexpr std::uint32_t kKadLoopback = 0x7F000001;
// The address of node `node` of a network: 127.<node / 256>.<node % 256>.1.
std::uint32_t kad_node_address(int node);

// An id in MD4 order as it goes on the wire (four LE uint32, most significant first), and back.
bytes kad_wire_id(const hash16& id);
hash16 kad_id_from_wire(std::span<const std::uint8_t> wire);
// Writes and reads a 128-bit value in wire order.
void write_kad_id(wire_writer& out, const hash16& id);
hash16 read_kad_id(wire_reader& in);
// XOR distance, compared as a big-endian number.
hash16 kad_distance(const hash16& a, const hash16& b);
// "b1e6832c..." for failure messages.
std::string kad_hex(const hash16& id);
// MD4 (RFC 1320) of the bytes, in MD4 order: the hash of a keyword's UTF-8 bytes is the key
// its files are stored under (kad_md4("matrix") = b1e6832c7b5a1326cb61268d4f6a9944).
hash16 kad_md4(std::string_view data);

struct KadEndpoint {
    std::uint32_t ip = kKadLoopback;  // host-order value
    std::uint16_t port = 0;
    bool operator==(const KadEndpoint&) const = default;
};

struct KadContact {
    hash16 id{};
    std::uint32_t ip = kKadLoopback;
    std::uint16_t udp_port = 0;
    std::uint16_t tcp_port = 0;
    std::uint8_t version = 8;
    bool operator==(const KadContact&) const = default;
};

// A file a node has stored under a keyword.
struct KadFile {
    hash16 hash{};  // MD4 order
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t sources = 1;
    std::string type;                  // FT_FILETYPE ("Video", ...); not sent when empty
    std::vector<wire_tag> extra_tags;  // sent after the standard tags (old header form)

    static KadFile Make(hash16 hash, std::string name, std::uint64_t size) {
        KadFile f;
        f.hash = hash;
        f.name = std::move(name);
        f.size = size;
        return f;
    }
};

// What became of a datagram a node received.
enum class KadOutcome {
    answered,        // an answer went out (or is waiting for the node's delay)
    no_results,      // a search that matched nothing: aMule sends nothing then
    dead,            // the node is dead and answers nothing
    wrong_receiver,  // a KADEMLIA2_REQ for another node's id: refused, not answered
    flood_dropped,   // over the per-IP limit for its opcode: dropped
    obfuscated,      // first byte not E4/E5: dropped
    malformed,       // a Kad datagram that could not be read (sizes, zlib, type 0): dropped
    bad_expression,  // a search expression the node cannot evaluate: refused
    not_a_request,   // a Kad opcode a node does not answer (answers sent to it, unknowns)
};
const char* to_string(KadOutcome o);

// One datagram a node received, decoded as far as its opcode goes.
struct KadRequest {
    int node = -1;  // index in the network
    std::chrono::steady_clock::time_point received;
    // When the (first datagram of the) answer went out; unset while none did.
    std::optional<std::chrono::steady_clock::time_point> answered;
    KadEndpoint from;
    std::size_t size = 0;       // datagram bytes as received
    std::uint8_t protocol = 0;  // byte 0
    std::uint8_t opcode = 0;    // byte 1 (0 when the datagram is shorter)
    KadOutcome outcome = KadOutcome::malformed;
    std::string error;  // why it was refused, for failure messages

    std::uint8_t type = 0;                      // KADEMLIA2_REQ: the contact count byte
    hash16 target{};                            // KADEMLIA2_REQ
    hash16 receiver{};                          // KADEMLIA2_REQ: the receiver id the sender gave
    hash16 key{};                               // SEARCH_KEY_REQ
    std::uint16_t start = 0;                    // SEARCH_KEY_REQ, without the 0x8000 bit
    bool has_expression = false;                // SEARCH_KEY_REQ: the 0x8000 bit
    std::string expression;                     // as fake_wire's to_string(search_node)
    std::vector<std::string> expression_words;  // string terms' texts, in order
    std::uint16_t sender_port = 0;              // HELLO_REQ: the TCP port it gave

    std::size_t results_sent = 0;    // SEARCH_RES entries sent for it
    std::size_t datagrams_sent = 0;  // answer datagrams sent for it
};

// Misbehaviour of one node.
struct KadFaults {
    bool dead = false;                   // records, never answers
    std::chrono::milliseconds delay{0};  // every answer goes out this late
    bool impostor = false;               // answers go out from ImpostorPort, not Port
    // KADEMLIA2_RES names every contact the node knows (at most 32), however few were asked for.
    bool all_contacts = false;
    // Search answers: every match (not at most 300), this many per datagram, this many made-up
    // tags after each result's own (the tag count is a byte: at most 255 tags in all).
    bool ignore_result_cap = false;
    std::size_t results_per_datagram = 50;
    std::size_t junk_tags = 0;
    // Search answers carry this key and the files stored under it (when it has none, those of
    // the key asked for).
    std::optional<hash16> answer_key;
};

class FakeKadNetwork {
  public:
    // One node per id, node i on kad_node_address(i) and a port of its own, with TCP port
    // 4662 + i. At most 65536 nodes.
    explicit FakeKadNetwork(std::vector<hash16> ids);
    ~FakeKadNetwork();
    FakeKadNetwork(const FakeKadNetwork&) = delete;
    FakeKadNetwork& operator=(const FakeKadNetwork&) = delete;

    int Size() const;
    const hash16& Id(int node) const;
    std::uint16_t Port(int node) const;
    std::uint16_t ImpostorPort(int node) const;
    std::uint16_t TcpPort(int node) const;
    KadContact Contact(int node) const;  // how others list this node
    KadEndpoint Endpoint(int node) const;

    // The contacts a node knows (answers KADEMLIA2_REQ and BOOTSTRAP_REQ from them).
    void SetContacts(int node, std::vector<KadContact> contacts);
    void AddContact(int node, KadContact contact);
    // Every node knows the `step` nodes just closer to `target` than itself (the closest know
    // none), so a lookup started at the farthest must iterate. Returns the nodes farthest first.
    std::vector<int> WireTowards(const hash16& target, int step);

    void Store(int node, const hash16& key, KadFile file);
    void SetFaults(int node, KadFaults faults);
    // aMule's per-IP flood limits (per minute: BOOTSTRAP 2, HELLO 3, KADEMLIA2_REQ 10,
    // SEARCH_KEY 3); on by default.
    void SetFloodLimits(bool on);

    // Datagrams a node sends on its own: anything, or well-formed answers nobody asked for.
    void SendRaw(int node, KadEndpoint to, bytes datagram);
    void SendSearchResult(int node, KadEndpoint to, const hash16& key,
                          const std::vector<KadFile>& files);
    void SendKademliaRes(int node, KadEndpoint to, const hash16& target,
                         const std::vector<KadContact>& contacts);

    // Everything received by every node, in arrival order, or by one node.
    std::vector<KadRequest> Requests() const;
    std::vector<KadRequest> Requests(int node) const;
    std::size_t CountRequests(const std::function<bool(const KadRequest&)>& which) const;
    // Waits until `pred` holds for the record (checked at once and after every change).
    bool WaitForRequests(const std::function<bool(const std::vector<KadRequest>&)>& pred,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until at least `count` recorded datagrams match `which`.
    bool WaitForRequests(const std::function<bool(const KadRequest&)>& which, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The most requests matching `which` that were in flight at once, across all nodes: each from
    // its arrival to its answer, or to `unanswered_hold` after arrival when none went out. The
    // nodes see a request later and its answer sooner than the client does, so this is never more
    // than the client had in flight, as long as `unanswered_hold` is a little shorter than the
    // client's own request timeout.
    int MaxInFlight(const std::function<bool(const KadRequest&)>& which,
                    std::chrono::milliseconds unanswered_hold) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace quillon::testing
