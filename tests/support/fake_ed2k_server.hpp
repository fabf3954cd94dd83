// SPDX-License-Identifier: GPL-3.0-or-later
// A small eD2k server for tests: it listens on 127.0.0.1 at a port the system picks, runs on a
// thread of its own, answers logins and keyword searches from a catalogue of files, records
// everything it receives and misbehaves on demand.
//
// Typical use:
//
//   fake_ed2k_server server;                      // listening once constructed
//   server.add_file(catalogue_file::make(h, "Ubuntu 24.04.iso", 5'000'000'000));
//   ... point the client at 127.0.0.1:server.port() ...
//   ASSERT_TRUE(server.wait_for_logins(1));
//   server.logins()[0].port;                      // what the client said in its login
//   server.misbehave(misbehaviour::garbage);      // acts on the newest client connection
//
// It has its own wire code (fake_wire.hpp) and never uses the eD2k library under test, so it
// checks the library's encoders and decoders independently. All public functions are safe to
// call from any thread. Destroying the server closes every connection and joins its thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_wire.hpp"

namespace quillon::testing {

using namespace std::chrono_literals;
using steady_time = std::chrono::steady_clock::time_point;

// ---- configuration ---------------------------------------------------------------------------

// One file the server can find.
struct catalogue_file {
    hash16 hash{};
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t sources = 1;
    std::uint32_t complete_sources = 1;
    std::string file_type;  // sent as FT_FILETYPE and matched by type terms when not empty
    std::uint32_t source_id = kLoopbackId;
    std::uint16_t source_port = 4662;
    std::vector<wire_tag> extra_tags;  // sent after the standard tags

    static catalogue_file make(hash16 hash, std::string name, std::uint64_t size) {
        catalogue_file f;
        f.hash = hash;
        f.name = std::move(name);
        f.size = size;
        return f;
    }
};

// How a search result carries a file's size.
enum class size_form {
    u32,         // FT_FILESIZE uint32 (the low 32 bits only)
    u32_and_hi,  // FT_FILESIZE uint32 low bits, plus FT_FILESIZE_HI uint32 when the size needs it
    u64,         // FT_FILESIZE uint64
};

enum class more_flag {
    omit,       // no trailing byte
    automatic,  // a trailing byte: 1 while results are held back for OP_QUERY_MORE_RESULT, else 0
};

// How string terms find words in a file name.
enum class word_match {
    // The term's words, in order and next to each other, are whole words of the name (words are
    // runs of letters and digits, of any script; spaces, punctuation, control characters and bytes
    // that are no UTF-8 part them), as a server matching names with SQLite full-text search does:
    // "o" finds nothing in "one two.avi".
    whole_words,
    // The term is a part of the name anywhere, as a server matching with SQL LIKE '%term%' does:
    // "o" finds every name with an o in it.
    substrings,
};

struct search_options {
    tag_form tags = tag_form::compact;
    // Unset: one uint64 FT_FILESIZE from a strict server, u32_and_hi from a lenient one.
    std::optional<size_form> sizes;
    word_match words = word_match::whole_words;
    bool packed = false;  // send OP_SEARCHRESULT as a 0xD4 packet
    more_flag more = more_flag::automatic;
    // Matches beyond this wait for OP_QUERY_MORE_RESULT.
    std::size_t results_per_packet = 300;
    // False: searches are recorded but never answered, as by a server too busy to search.
    bool answer = true;
    // Each search is answered this long after it arrived, and never before the answer to the
    // search before it: a busy server still answers in the order it was asked.
    std::chrono::milliseconds delay{0};
};

// The packets a server sends after a login, in the order listed.
enum class login_step { message, id_change, status, ident, server_list };

enum class login_mode {
    answer,  // send the login steps
    ignore,  // never answer (the client's login timeout runs out)
    close,   // close the connection as soon as the login arrives
};

struct login_options {
    login_mode mode = login_mode::answer;
    std::vector<login_step> steps = {login_step::message, login_step::id_change, login_step::status,
                                     login_step::ident, login_step::server_list};
    std::chrono::milliseconds delay{0};  // wait this long before answering

    std::string message = "server version 17.15 (fake)\r\nWelcome to the fake server";
    std::uint32_t client_id = 42;  // a LowID
    // OP_IDCHANGE flags: compression, new tags, unicode, large files.
    std::uint32_t tcp_flags = 0x0001 | 0x0008 | 0x0010 | 0x0100;
    std::optional<std::uint32_t> aux_port;  // a third uint32 in OP_IDCHANGE when set
    std::uint32_t users = 1234;
    std::uint32_t files = 567890;
    hash16 server_hash = {0x5E, 0x4F, 0x3D, 0x2C, 0x1B, 0x0A, 0x99, 0x88,
                          0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x01};
    std::string server_name = "Fake Server";
    std::string server_description = "a server for tests";
    std::vector<std::pair<std::uint32_t, std::uint16_t>> server_list = {{kLoopbackId, 4661},
                                                                        {kLoopbackId, 4242}};
    // Before answering, connect to the port of the login with OP_HELLO, as servers do to tell a
    // HighID. An OP_HELLOANSWER makes the client id kLoopbackId; otherwise `client_id` is sent.
    bool highid_check = false;
};

struct server_options {
    // The address it listens on: loopback, or one a private network namespace gave the loopback
    // device (tests of what is taken only from the internet).
    std::string listen_address = "127.0.0.1";
    login_options login;
    search_options search;
    // When non-zero every byte to a client goes out alone, this far apart.
    std::chrono::milliseconds drip_delay{0};
    bool answer_get_server_list = true;  // OP_GETSERVERLIST gets an OP_SERVERLIST
    // Behave as real servers do, built against eMule's and aMule's clients. A strict server
    // refuses (records "malformed tcp packet: ..." and closes the connection):
    //  - a login whose tags are compact, whose integer tags are not uint32, whose port tag is not
    //    uint16 or that carries a tag the server does not know;
    //  - any packet but the login before OP_IDCHANGE;
    //  - a packed (0xD4) packet, unless the client announced zlib (CT_SERVER_FLAGS 0x0001) in its
    //    login and the server announced compression (OP_IDCHANGE flag 0x0001): a server reads
    //    packed packets only from clients that said they write them;
    //  - a search with a 64-bit (0x08) numeric term, unless the server announced large files
    //    (OP_IDCHANGE flag 0x0100) and the client did in its login (CT_SERVER_FLAGS 0x0100):
    //    eMule and aMule send 64-bit terms only to servers with that flag;
    //  - a search with a meta term the server does not evaluate (see `matches`);
    //  - a search beyond `searches_per_second`.
    // It also sends a result's size as one uint64 FT_FILESIZE unless `search.sizes` says
    // otherwise, and counts a trailing NUL in the welcome message's length.
    // Lenient (false): everything that decodes is taken, unknown meta terms count as true.
    bool strict = true;
    // How many OP_SEARCHREQUESTs a strict server takes from one client: a bucket of this many,
    // filled again at this many a second; a search that finds the bucket empty drops the client.
    // OP_QUERY_MORE_RESULT is not counted. 0: no limit. The figure and the way it is applied are
    // ed2kd's (github.com/gureedo/ed2kd, the C server with SQLite full-text matching):
    // ed2kd.conf.dist "maximum number of client's search requests per second",
    // max_searches_limit = 10; src/client.c starts each client's token bucket full with it and
    // deletes the client when an OP_SEARCHREQUEST finds no token.
    std::size_t searches_per_second = 10;
};

// ---- records ---------------------------------------------------------------------------------

struct received_packet {
    int connection = 0;         // 1 for the first client connection, then 2, ...; 0 for peers
    std::uint8_t protocol = 0;  // as on the wire: 0xD4 for packed packets
    std::uint8_t opcode = 0;
    bytes payload;  // inflated
    steady_time when;
};

struct login_record {
    int connection = 0;
    hash16 user_hash{};
    std::uint32_t client_id = 0;
    std::uint16_t port = 0;
    std::vector<wire_tag> tags;
};

struct search_record {
    int connection = 0;
    std::uint8_t protocol = 0;  // 0xE3 or 0xD4
    bytes payload;              // inflated
    std::optional<search_node> tree;
    std::string text;  // to_string(tree), or "error: ..." when the payload did not decode
    std::size_t matches = 0;
    std::string refused;  // why a strict server refused it (and closed); empty when taken
};

// An OP_HELLO or OP_HELLOANSWER.
struct hello_record {
    hash16 user_hash{};
    std::uint32_t client_id = 0;
    std::uint16_t port = 0;
    std::vector<wire_tag> tags;
    std::uint32_t server_ip = 0;
    std::uint16_t server_port = 0;
};

struct highid_check_record {
    std::uint16_t port = 0;  // where the server connected to
    bool connected = false;
    std::optional<hello_record> answer;  // the OP_HELLOANSWER, when one came
};

// ---- misbehaviour ----------------------------------------------------------------------------

enum class misbehaviour {
    garbage,                // bytes that are not an eD2k header
    oversized_length,       // a header whose length field is kMaxPacketLength + 1
    truncated_then_close,   // a header promising 200 bytes, 20 of them, then the socket closes
    zlib_bomb,              // a 0xD4 OP_SERVERMESSAGE of ~100 KB that inflates to 100 MB
    invalid_tag_in_result,  // an OP_SEARCHRESULT whose file has a tag of type 0x0C
    too_many_results,       // an OP_SEARCHRESULT declaring 262,145 files (one follows)
    // One packed OP_SEARCHRESULT of about 2 KB that inflates to about 2 MB: three files with
    // about 233,000 three-byte tags each, or about 80,000 files without tags.
    result_tag_flood,
    result_entry_flood,
    close,  // close the connection
};

// The size a zlib bomb inflates to.
inline constexpr std::size_t kZlibBombSize = 100u * 1024 * 1024;

// ---- peers -----------------------------------------------------------------------------------

// Who a fake peer claims to be in its OP_HELLO.
struct peer_identity {
    hash16 user_hash = {0x10, 0x20, 0x30, 0x40, 0x50, 14,   0x70, 0x80,
                        0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 111,  0xF0};
    std::string name = "fake peer";
    std::uint32_t client_id = kLoopbackId;
    std::uint16_t port = 4662;
    std::uint32_t misc_options2 = 0x0C10;  // chat captcha, source exchange 2, large files
};

class server_core;
class tcp_link;

// A client connection from the test to a listening eD2k client (the session under test). Made
// by fake_ed2k_server::connect_peer and run on the server's thread; once the server is destroyed
// it is closed and sends nothing more.
class fake_peer {
  public:
    ~fake_peer();

    bool wait_connected(std::chrono::milliseconds timeout = 10s);
    bool connected() const;
    // True once the other side closed (or the connection failed).
    bool closed() const;
    bool wait_closed(std::chrono::milliseconds timeout = 10s);

    void send_hello();
    // OP_MESSAGE: uint16 length and the text.
    void send_chat(std::string_view text);
    // OP_CHATCAPTCHAREQ (0xC5): uint8 tag count, the tags (old form), the picture bytes.
    void send_captcha(std::span<const std::uint8_t> picture,
                      const std::vector<wire_tag>& tags = {});
    void send_packet(std::uint8_t protocol, std::uint8_t opcode,
                     std::span<const std::uint8_t> payload);
    void send_raw(bytes raw);
    void close();

    std::vector<received_packet> received() const;
    // The first OP_HELLOANSWER, waiting for it when none has come yet.
    std::optional<hello_record> wait_hello_answer(std::chrono::milliseconds timeout = 10s);
    // Waits until `count` packets with this opcode have arrived.
    bool wait_for_opcode(std::uint8_t opcode, std::size_t count = 1,
                         std::chrono::milliseconds timeout = 10s);

  private:
    friend class server_core;
    fake_peer(std::shared_ptr<server_core> core, peer_identity id);
    void on_packet(std::uint8_t protocol, std::uint8_t opcode, bytes payload);
    void on_connected(bool ok);
    void on_closed();
    // Leaves the peer without its link, for whoever closes it.
    std::shared_ptr<tcp_link> take_link();
    void post_send(bytes raw);
    bool wait(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

    std::shared_ptr<server_core> m_core;
    peer_identity m_id;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::shared_ptr<tcp_link> m_link;
    bool m_connected = false;
    bool m_closed = false;
    std::vector<received_packet> m_received;
};

// ---- the server ------------------------------------------------------------------------------

class fake_ed2k_server {
  public:
    explicit fake_ed2k_server(server_options options = {});
    ~fake_ed2k_server();

    fake_ed2k_server(const fake_ed2k_server&) = delete;
    fake_ed2k_server& operator=(const fake_ed2k_server&) = delete;

    // The listening port, on server_options::listen_address.
    std::uint16_t port() const;

    // Options apply to whatever happens after the call, on every connection.
    server_options options() const;
    void set_options(server_options options);
    void update_options(const std::function<void(server_options&)>& change);
    void add_file(catalogue_file file);

    // ---- what happened (copies, so they are safe to keep) ----
    std::size_t connection_count() const;  // client connections accepted so far
    std::size_t open_connections() const;
    std::vector<received_packet> received() const;
    std::vector<received_packet> received(std::uint8_t opcode) const;
    std::vector<login_record> logins() const;
    std::vector<search_record> searches() const;
    std::vector<highid_check_record> highid_checks() const;
    // Things clients sent that the server could not read (bad headers, corrupt zlib, ...) or, in
    // strict mode, refused.
    std::vector<std::string> client_errors() const;

    // Polls `ready` (called without any lock held) until it is true or the time is up.
    bool wait_until(const std::function<bool()>& ready,
                    std::chrono::milliseconds timeout = 10s) const;
    bool wait_for_logins(std::size_t count, std::chrono::milliseconds timeout = 10s) const;
    bool wait_for_opcode(std::uint8_t opcode, std::size_t count = 1,
                         std::chrono::milliseconds timeout = 10s) const;
    bool wait_for_searches(std::size_t count, std::chrono::milliseconds timeout = 10s) const;
    bool wait_for_highid_checks(std::size_t count, std::chrono::milliseconds timeout = 10s) const;

    // ---- actions on the newest open client connection; false when there is none ----
    bool send_packet(std::uint8_t protocol, std::uint8_t opcode,
                     std::span<const std::uint8_t> payload);
    bool send_raw(bytes raw);
    bool misbehave(misbehaviour what);

    // Connects to 127.0.0.1:port as an eD2k peer. Nothing is sent until the test says so.
    std::shared_ptr<fake_peer> connect_peer(std::uint16_t port, peer_identity id = {});

    // The OP_SEARCHRESULT payload the server would send for these files.
    static bytes search_result_payload(const std::vector<catalogue_file>& files,
                                       const search_options& options, std::optional<bool> more);
    // Whether a file matches a decoded search tree: string terms are found in the name,
    // case-insensitively (ASCII), as `words` says; FT_FILETYPE, FT_FILEFORMAT (the name's
    // extension), FT_FILESIZE, FT_SOURCES and FT_COMPLETE_SOURCES terms are evaluated, and
    // FT_MEDIA_LENGTH, FT_MEDIA_BITRATE and FT_MEDIA_CODEC against the file's extra tags (a file
    // without the tag does not match); other meta terms count as true.
    static bool matches(const search_node& tree, const catalogue_file& file,
                        word_match words = word_match::whole_words);
    // The first meta term of the tree that `matches` does not evaluate, as to_string writes it.
    static std::optional<std::string> unknown_meta_term(const search_node& tree);

  private:
    std::shared_ptr<server_core> m_core;
};

}  // namespace quillon::testing
