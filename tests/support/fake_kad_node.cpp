// SPDX-License-Identifier: GPL-3.0-or-later
// The fake Kad nodes: one io_context thread reads every node's socket, decodes each datagram,
// records it and sends the answer aMule would send (or none, as aMule would not).
#include "fake_kad_node.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

// After <utility>: Boost 1.74's asio uses std::exchange without including it.
#include <boost/asio.hpp>

namespace quillon::testing {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using clock_type = std::chrono::steady_clock;

// ---- wire helpers ----------------------------------------------------------------------------

bytes kad_wire_id(const hash16& id) {
    bytes out(16);
    // Reverses the bytes inside each four-byte word and keeps the words in order: an id that
    // starts 01 02 03 04 05 goes out as 04 03 02 01, then 08's place holds the eighth byte and so
    // on.
    for (std::size_t word = 0; word < 4; ++word)
        for (std::size_t j = 0; j < 4; ++j)
            out[word * 4 + j] = id[word * 4 + 3 - j];
    return out;
}

// The inverse of kad_wire_id. The swap undoes itself, so both directions use the same index
// arithmetic. A span that is not exactly 16 bytes raises wire_error, which handle() turns into a
// malformed record when it comes from a datagram.
hash16 kad_id_from_wire(std::span<const std::uint8_t> wire) {
    if (wire.size() != 16)
        throw wire_error("a Kad id is 16 bytes");
    hash16 id{};
    for (std::size_t word = 0; word < 4; ++word)
        for (std::size_t j = 0; j < 4; ++j)
            id[word * 4 + 3 - j] = wire[word * 4 + j];
    return id;
}

void write_kad_id(wire_writer& out, const hash16& id) {
    out.raw(kad_wire_id(id));
}

hash16 read_kad_id(wire_reader& in) {
    return kad_id_from_wire(in.raw(16));
}

// XOR metric: identical ids give all zeros, and swapping the arguments changes nothing. Callers
// rank contacts by comparing two results with < against the same target.
hash16 kad_distance(const hash16& a, const hash16& b) {
    hash16 d{};
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
    return d;
}

std::string kad_hex(const hash16& id) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : id) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

hash16 kad_md4(std::string_view data) {
    std::uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    bytes message(data.begin(), data.end());
    // Taken from the original length, since the padding below must not count towards it. A 3-byte
    // input gets 0x80, 52 zeros and the 8-byte length, 64 bytes in total; a 56-byte input has no
    // room left for the length and grows to 128.
    std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    message.push_back(0x80);
    while (message.size() % 64 != 56)
        message.push_back(0);
    for (int i = 0; i < 8; ++i)
        message.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));

    auto rotl = [](std::uint32_t v, int s) { return (v << s) | (v >> (32 - s)); };
    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::uint32_t x[16];
        // MD4 reads its words little-endian. Building them by shifts gives the same result
        // whatever the byte order of the host.
        for (std::size_t i = 0; i < 16; ++i)
            x[i] = static_cast<std::uint32_t>(message[block + 4 * i]) |
                   static_cast<std::uint32_t>(message[block + 4 * i + 1]) << 8 |
                   static_cast<std::uint32_t>(message[block + 4 * i + 2]) << 16 |
                   static_cast<std::uint32_t>(message[block + 4 * i + 3]) << 24;
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        auto f = [](std::uint32_t x1, std::uint32_t y, std::uint32_t z) {
            return (x1 & y) | (~x1 & z);
        };
        auto g = [](std::uint32_t x1, std::uint32_t y, std::uint32_t z) {
            return (x1 & y) | (x1 & z) | (y & z);
        };
        auto h = [](std::uint32_t x1, std::uint32_t y, std::uint32_t z) { return x1 ^ y ^ z; };
        static const int r1[4] = {3, 7, 11, 19};
        static const int r2[4] = {3, 5, 9, 13};
        static const int r3[4] = {3, 9, 11, 15};
        static const int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
        // Passes the four registers along instead of renaming them in each call: the new value
        // lands in b and the old b, c and d move on one place. After four steps they are back in
        // their own roles, so after the 16 of a round a still belongs to state[0].
        auto step = [&](std::uint32_t mixed, int s) {
            std::uint32_t t = rotl(a + mixed, s);
            a = d;
            d = c;
            c = b;
            b = t;
        };
        for (int i = 0; i < 16; ++i)
            step(f(b, c, d) + x[i], r1[i % 4]);
        // The second round takes the words column by column: i = 0, 1, 2, 3 picks x[0], x[4],
        // x[8], x[12], and i = 4 starts again at x[1].
        for (int i = 0; i < 16; ++i)
            step(g(b, c, d) + x[(i % 4) * 4 + i / 4] + 0x5A827999, r2[i % 4]);
        for (int i = 0; i < 16; ++i)
            step(h(b, c, d) + x[order3[i]] + 0x6ED9EBA1, r3[i % 4]);
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
    hash16 out{};
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j)
            out[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (8 * j));
    return out;
}

const char* to_string(KadOutcome o) {
    // The switch has no default, so a compiler that warns about unhandled enumerators points here
    // when an outcome is added. A value outside the enumeration falls through to "?".
    switch (o) {
        case KadOutcome::answered:
            return "answered";
        case KadOutcome::no_results:
            return "no results";
        case KadOutcome::dead:
            return "dead";
        case KadOutcome::wrong_receiver:
            return "wrong receiver";
        case KadOutcome::flood_dropped:
            return "flood dropped";
        case KadOutcome::obfuscated:
            return "obfuscated";
        case KadOutcome::malformed:
            return "malformed";
        case KadOutcome::bad_expression:
            return "bad expression";
        case KadOutcome::not_a_request:
            return "not a request";
    }
    return "?";
}

namespace {

// Kad writes tags in the old header form: type, a uint16 name length of 1, the id.
void int_tag(wire_writer& out, std::uint8_t id, std::uint64_t v) {
    // The smallest integer type that holds the value, as aMule's CTagVarInt.
    if (v <= 0xFF)
        out.u8(tagtype::uint8).u16(1).u8(id).u8(static_cast<std::uint8_t>(v));
    else if (v <= 0xFFFF)
        out.u8(tagtype::uint16).u16(1).u8(id).u16(static_cast<std::uint16_t>(v));
    else if (v <= 0xFFFFFFFF)
        out.u8(tagtype::uint32).u16(1).u8(id).u32(static_cast<std::uint32_t>(v));
    else
        out.u8(tagtype::uint64).u16(1).u8(id).u64(v);
}

void string_tag(wire_writer& out, std::uint8_t id, std::string_view s) {
    out.u8(tagtype::string).u16(1).u8(id).str16(s);
}

// A contact takes 25 bytes: 16 for the id, 4 for the address, 2 for each port and 1 for the
// version. Bootstrap and KADEMLIA2 answers share this layout, so a change here reaches both.
void write_contact(wire_writer& out, const KadContact& c) {
    write_kad_id(out, c.id);
    out.u32(c.ip).u16(c.udp_port).u16(c.tcp_port).u8(c.version);
}

// A whole datagram: packed (E5) when the payload is over 200 bytes and packing makes it smaller,
// as aMule sends.
bytes datagram(std::uint8_t opcode, const bytes& payload) {
    bytes out;
    if (payload.size() > 200) {
        bytes packed = zlib_compress(payload);
        if (packed.size() < payload.size()) {
            // The opcode stays outside the packed part, so a receiver can read it before
            // inflating. decode_and_answer relies on the same layout when it inflates from the
            // third byte on.
            out = {kKadPacked, opcode};
            out.insert(out.end(), packed.begin(), packed.end());
            return out;
        }
    }
    out = {kKadPlain, opcode};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

bool is_delimiter(char c) {
    // The list is plain ASCII, so the bytes of a multi-byte UTF-8 character do not split a word.
    static const std::string_view delimiters = " ()[]{}<>,._-!?:;\\/\"";
    return delimiters.find(c) != std::string_view::npos;
}

// Words as Kad splits them, ASCII letters lower-cased.
std::vector<std::string> words_of(std::string_view text) {
    // Runs of delimiters yield no empty words: "Ubuntu-22.04 (x64).iso" becomes ubuntu, 22, 04,
    // x64, iso. Repeated words are kept, in the order of the text.
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (is_delimiter(c)) {
            if (!word.empty())
                words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is gathered.
            word.clear();
        } else {
            word += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

// Changes ASCII letters alone and ignores the locale, the same folding as in words_of; other bytes
// pass through as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Why the node cannot evaluate the expression, or nothing when it can.
std::optional<std::string> unevaluable(const search_node& n) {
    using kind = search_node::kind;
    // Walks the tree depth first, left operand before right, and reports the first obstacle found.
    // matches() depends on a tree having passed this check, because it indexes both operands and
    // reads tag ids without testing them.
    switch (n.type) {
        case kind::op_and:
        case kind::op_or:
        case kind::op_not:
            if (n.children.size() != 2)
                return "an operator without two operands";
            for (const auto& c : n.children)
                if (auto why = unevaluable(c))
                    return why;
            return std::nullopt;
        case kind::string_term:
            // A term made of delimiters, such as "--", would match every file in matches(), whose
            // loop over the words would have nothing to reject. It is refused here instead.
            if (words_of(n.text).empty())
                return "a string term without words";
            return std::nullopt;
        case kind::meta_string:
            // Both tags are accepted in their numeric form alone; a tag that carries a name is
            // refused even if its id would fit.
            if (n.tag_name.empty() &&
                (n.tag_id == tagid::file_type || n.tag_id == tagid::file_format))
                return std::nullopt;
            return "a meta term on a tag the node does not know: " + to_string(n);
        case kind::numeric:
            // matches() treats whatever is not 0 to 4 as "not equal", so a comparison of 6 would
            // silently act as 5 if it got past this line.
            if (n.compare > 5)
                return "an unknown comparison: " + to_string(n);
            if (n.tag_name.empty() && (n.tag_id == tagid::file_size || n.tag_id == tagid::sources))
                return std::nullopt;
            return "a numeric term on a tag the node does not know: " + to_string(n);
    }
    return "an unknown node";
}

// Expects a tree for which unevaluable() returned nothing; operators are then sure to have two
// children.
bool matches(const search_node& n, const KadFile& f) {
    using kind = search_node::kind;
    switch (n.type) {
        case kind::op_and:
            return matches(n.children[0], f) && matches(n.children[1], f);
        case kind::op_or:
            return matches(n.children[0], f) || matches(n.children[1], f);
        case kind::op_not:
            // NOT takes two operands and means "left but not right": it keeps files that match the
            // first child and drops those that also match the second.
            return matches(n.children[0], f) && !matches(n.children[1], f);
        case kind::string_term: {
            // Compares whole words, in no particular order. The term "iso ubuntu" matches
            // "Ubuntu-22.04.iso", while "ubu" does not. Words come from the file name alone, not
            // from its type or extra tags.
            auto name_words = words_of(f.name);
            for (const auto& w : words_of(n.text))
                if (std::find(name_words.begin(), name_words.end(), w) == name_words.end())
                    return false;
            return true;
        }
        case kind::meta_string:
            if (n.tag_id == tagid::file_type)
                return lower(n.text) == lower(f.type);
            else {
                // The format is whatever follows the last dot, so "a.tar.gz" has the format gz. A
                // name without a dot matches no format.
                auto dot = f.name.rfind('.');
                return dot != std::string::npos && lower(f.name.substr(dot + 1)) == lower(n.text);
            }
        case kind::numeric: {
            std::uint64_t v = n.tag_id == tagid::file_size ? f.size : f.sources;
            switch (n.compare) {
                case 0:
                    return v == n.number;
                case 1:
                    return v > n.number;
                case 2:
                    return v < n.number;
                case 3:
                    return v >= n.number;
                case 4:
                    return v <= n.number;
                default:
                    return v != n.number;
            }
        }
    }
    return false;
}

// Gathers the text of each string term whole, not split into words, from left to right. Terms on
// the excluded side of a NOT are included, so the list shows what was asked, not what a file must
// contain.
void collect_words(const search_node& n, std::vector<std::string>& out) {
    if (n.type == search_node::kind::string_term)
        out.push_back(n.text);
    for (const auto& c : n.children)
        collect_words(c, out);
}

// The number of requests a node accepts per minute from one address for one opcode; within_limits
// supplies the window. Zero means unlimited, which is what PING gets.
int flood_limit(std::uint8_t opcode) {
    switch (opcode) {
        case kad_op::bootstrap_req:
            return 2;
        case kad_op::hello_req:
            return 3;
        case kad_op::kademlia2_req:
            return 10;
        case kad_op::search_key_req:
            return 3;
        default:
            return 0;  // no limit
    }
}

}  // namespace

// ---- the network -----------------------------------------------------------------------------

struct FakeKadNetwork::Impl {
    // One node's sockets and state. Nodes are held by unique_ptr, so their addresses stay put
    // while the vector grows; a pending receive keeps pointing into buffer and sender. The ids,
    // addresses and ports are set in the constructor of FakeKadNetwork and not changed later, so
    // they are read without the lock.
    struct Node {
        Node(asio::io_context& io) : socket(io), impostor(io) {}
        hash16 id{};
        std::uint32_t ip = kKadLoopback;
        std::uint16_t tcp_port = 0;
        udp::socket socket;
        // A second socket on the same address with another port. It sends answers when the
        // impostor fault is set; no receive is started on it, so datagrams sent to it are not
        // recorded.
        udp::socket impostor;
        std::uint16_t port = 0;
        std::uint16_t impostor_port = 0;
        // Larger than the biggest UDP payload over IPv4, 65507 bytes, so a datagram is not cut
        // short.
        std::array<std::uint8_t, 65536> buffer{};
        udp::endpoint sender;
        // Under the mutex:
        std::vector<KadContact> contacts;
        std::map<hash16, std::vector<KadFile>> store;
        KadFaults faults;
        struct window {
            clock_type::time_point start;
            int count = 0;
        };
        // Keyed by sender address and opcode. The port is left out, so two clients on one address
        // share a count.
        std::map<std::pair<std::uint32_t, std::uint8_t>, window> flood;
    };

    // Declared before the nodes because members are destroyed in reverse order: the sockets must
    // be gone before the io_context they belong to.
    asio::io_context io;
    std::vector<std::unique_ptr<Node>> nodes;
    std::thread thread;

    // Guards records, flood_limits and the part of each node marked as under the mutex. It is not
    // recursive, so code that runs with it held must not call a method that takes it again.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<KadRequest> records;
    bool flood_limits = true;

    // Keeps one receive pending per node; the handler starts the next one itself. That pending
    // work is also what keeps io.run() from returning.
    void receive(int i) {
        Node& n = *nodes[static_cast<std::size_t>(i)];
        n.socket.async_receive_from(asio::buffer(n.buffer), n.sender,
                                    [this, i](boost::system::error_code ec, std::size_t size) {
                                        // An aborted receive ends the chain. Other errors skip
                                        // handle() and listen again, so one failed receive does
                                        // not silence the node.
                                        if (ec == asio::error::operation_aborted)
                                            return;
                                        if (!ec)
                                            handle(i, size);
                                        // The next receive starts after handle() is done, because
                                        // it may overwrite the buffer and the sender that handle()
                                        // reads.
                                        receive(i);
                                    });
    }

    // Runs on the io thread. It decodes and records the datagram under the lock, then sends
    // without it, so a slow send does not hold up a test that reads the records.
    void handle(int i, std::size_t size) {
        Node& n = *nodes[static_cast<std::size_t>(i)];
        KadRequest r;
        r.node = i;
        r.received = clock_type::now();
        r.from = {n.sender.address().to_v4().to_uint(), n.sender.port()};
        r.size = size;
        std::span<const std::uint8_t> data(n.buffer.data(), size);

        std::vector<bytes> answers;
        KadFaults faults;
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex);
            // A copy, so the delay and impostor settings used after the lock is released are the
            // ones in force when the request arrived, even if SetFaults runs in between.
            faults = n.faults;
            try {
                answers = decode_and_answer(n, data, r);
            } catch (const wire_error& e) {
                // The decoder fills r as it reads, so a datagram that fails halfway is still
                // recorded with the fields read up to that point.
                r.outcome = KadOutcome::malformed;
                r.error = e.what();
                answers.clear();
            }
            // A dead node decodes and records as usual and still counts towards the flood limits.
            // Its outcome replaces only that of a request that would have been answered; a wrong
            // receiver or a bad expression keeps its own.
            if (!answers.empty() && faults.dead) {
                r.outcome = KadOutcome::dead;
                answers.clear();
            }
            r.datagrams_sent = answers.size();
            // search_answer has already set the number of results, which no longer holds if the
            // dead fault discarded the datagrams.
            if (answers.empty())
                r.results_sent = 0;
            // Records are appended and not removed, so this index still finds the right one when a
            // delayed answer goes out later. A pointer would not survive the vector growing.
            index = records.size();
            records.push_back(r);
        }
        // Wakes waiters as soon as the request is recorded, before its answer; the send below
        // wakes them again once the answer has gone out.
        changed.notify_all();
        if (answers.empty())
            return;

        // The sender is copied because the next receive on this node overwrites n.sender, possibly
        // before a delayed answer leaves.
        auto send = [this, i, index, answers = std::move(answers), to = n.sender,
                     impostor = faults.impostor] {
            Node& node = *nodes[static_cast<std::size_t>(i)];
            {
                std::lock_guard lock(mutex);
                // Set before the datagrams leave, so a test that has received the answer finds the
                // time already in the record.
                records[index].answered = clock_type::now();
            }
            for (const auto& a : answers) {
                // The error_code overload keeps a failed send from throwing; an exception here
                // would leave io.run() and end the program with the thread.
                boost::system::error_code ec;
                (impostor ? node.impostor : node.socket).send_to(asio::buffer(a), to, 0, ec);
            }
            changed.notify_all();
        };
        if (faults.delay.count() > 0) {
            // Waiting on a timer instead of sleeping lets the single thread go on serving this
            // node and the others. The handler holds the shared pointer, since destroying the
            // timer would cancel the wait.
            auto timer = std::make_shared<asio::steady_timer>(io, faults.delay);
            timer->async_wait([timer, send = std::move(send)](boost::system::error_code ec) {
                if (!ec)
                    send();
            });
        } else {
            send();
        }
    }

    // True when the datagram is within the flood limits (and counts it).
    bool within_limits(Node& n, const KadRequest& r) {
        // With limits off, requests are not counted either, so turning them on again resumes from
        // the old windows.
        int limit = flood_limit(r.opcode);
        if (!flood_limits || limit == 0)
            return true;
        auto& w = n.flood[{r.from.ip, r.opcode}];
        // A count of zero marks an entry that operator[] has just created. The window is fixed,
        // not sliding: it opens with the first request and restarts with the first one at least a
        // minute later.
        if (w.count == 0 || r.received - w.start >= std::chrono::minutes(1)) {
            w.start = r.received;
            w.count = 0;
        }
        // Dropped requests count too but do not move the start. With a limit of 3, HELLO_REQs at
        // 0, 10 and 20 seconds pass, one at 30 is dropped, and one at 60 opens a new window.
        return ++w.count <= limit;
    }

    // Decodes the datagram into `r` and returns what the node sends back. Throws wire_error for
    // what cannot be read. Called under the mutex.
    std::vector<bytes> decode_and_answer(Node& n, std::span<const std::uint8_t> data,
                                         KadRequest& r) {
        if (data.empty())
            throw wire_error("an empty datagram");
        r.protocol = data[0];
        if (r.protocol != kKadPlain && r.protocol != kKadPacked) {
            r.outcome = KadOutcome::obfuscated;
            return {};
        }
        if (data.size() < 2)
            throw wire_error("a Kad datagram without an opcode");
        r.opcode = data[1];
        bytes payload;
        if (r.protocol == kKadPacked) {
            auto inflated = zlib_inflate(data.subspan(2), 65536);
            if (!inflated)
                throw wire_error("a packed datagram that does not inflate");
            payload = std::move(*inflated);
        } else {
            payload.assign(data.begin() + 2, data.end());
        }
        wire_reader in(payload);
        // Bytes left over make the request malformed. The cases below call this before limited(),
        // so a request with a surplus tail uses up none of the sender's allowance.
        auto no_more = [&in](const char* what) {
            if (!in.empty())
                throw wire_error(std::string(what) + " with " + std::to_string(in.remaining()) +
                                 " bytes too many");
        };
        // Returns true when the request must be dropped, with the outcome already set; the caller
        // then returns no datagrams.
        auto limited = [&] {
            if (within_limits(n, r))
                return false;
            r.outcome = KadOutcome::flood_dropped;
            return true;
        };

        switch (r.opcode) {
            case kad_op::bootstrap_req: {
                no_more("a BOOTSTRAP_REQ");
                if (limited())
                    return {};
                wire_writer out;
                write_kad_id(out, n.id);
                out.u16(n.tcp_port).u8(8);
                // Sends the first 20 contacts in the order they were set, without sorting by
                // distance.
                std::size_t count = std::min<std::size_t>(n.contacts.size(), 20);
                out.u16(static_cast<std::uint16_t>(count));
                for (std::size_t k = 0; k < count; ++k)
                    write_contact(out, n.contacts[k]);
                r.outcome = KadOutcome::answered;
                return {datagram(kad_op::bootstrap_res, out.data())};
            }
            case kad_op::hello_req: {
                read_kad_id(in);
                r.sender_port = in.u16();
                in.u8();  // version
                std::uint8_t tags = in.u8();
                // The tags are read just to get past them. Their values are discarded, but a
                // broken one still makes the request malformed.
                for (std::uint8_t k = 0; k < tags; ++k)
                    read_tag(in);
                no_more("a HELLO_REQ");
                if (limited())
                    return {};
                wire_writer out;
                write_kad_id(out, n.id);
                out.u16(n.tcp_port).u8(8).u8(0);
                r.outcome = KadOutcome::answered;
                return {datagram(kad_op::hello_res, out.data())};
            }
            case kad_op::kademlia2_req: {
                r.type = in.u8();
                r.target = read_kad_id(in);
                r.receiver = read_kad_id(in);
                no_more("a KADEMLIA2_REQ");
                if (limited())
                    return {};
                // The low five bits hold the number of contacts wanted, so a type of 0x0B asks for
                // 11 and the highest possible request is 31.
                std::size_t wanted = r.type & 0x1F;
                if (wanted == 0)
                    throw wire_error("a KADEMLIA2_REQ asking for no contacts");
                // Raises the number to 32, one more than a request can ask for. A node that knows
                // 40 contacts and is asked for 2 then sends the 32 closest.
                if (n.faults.all_contacts)
                    wanted = 32;
                // A request meant for another id gets no answer. It has already counted towards
                // the flood limit, and the record keeps both ids for the test's failure message.
                if (r.receiver != n.id) {
                    r.outcome = KadOutcome::wrong_receiver;
                    r.error = "receiver id " + kad_hex(r.receiver) + " is not " + kad_hex(n.id);
                    return {};
                }
                // Sorts a copy, because BOOTSTRAP answers depend on the order in n.contacts. The
                // sort is stable, so contacts at equal distance stay in the order they were added.
                auto closest = n.contacts;
                std::stable_sort(
                    closest.begin(), closest.end(), [&r](const KadContact& a, const KadContact& b) {
                        return kad_distance(a.id, r.target) < kad_distance(b.id, r.target);
                    });
                closest.resize(std::min(closest.size(), wanted));
                wire_writer out;
                write_kad_id(out, r.target);
                out.u8(static_cast<std::uint8_t>(closest.size()));
                for (const auto& c : closest)
                    write_contact(out, c);
                r.outcome = KadOutcome::answered;
                return {datagram(kad_op::kademlia2_res, out.data())};
            }
            case kad_op::search_key_req: {
                r.key = read_kad_id(in);
                std::uint16_t start = in.u16();
                // The top bit says that an expression follows and the other 15 hold the offset of
                // the first result: 0x812C means an expression and a start of 300.
                r.has_expression = (start & 0x8000) != 0;
                r.start = start & 0x7FFF;
                std::optional<search_node> expression;
                if (r.has_expression) {
                    // Caught here so that an unreadable expression is recorded as a bad expression
                    // rather than as a malformed datagram. It returns before the flood check and
                    // so is not counted.
                    try {
                        expression = decode_search_tree(in.rest());
                    } catch (const wire_error& e) {
                        r.outcome = KadOutcome::bad_expression;
                        r.error = std::string("an unreadable expression: ") + e.what();
                        return {};
                    }
                    // Recorded before the flood and evaluation checks, so a request that is then
                    // dropped still shows what it asked for.
                    r.expression = to_string(*expression);
                    collect_words(*expression, r.expression_words);
                }
                no_more("a SEARCH_KEY_REQ without an expression");
                if (limited())
                    return {};
                if (expression) {
                    if (auto why = unevaluable(*expression)) {
                        r.outcome = KadOutcome::bad_expression;
                        r.error = *why;
                        return {};
                    }
                }
                return search_answer(n, r, expression);
            }
            case kad_op::ping: {
                no_more("a PING");
                wire_writer out;
                // The PONG carries the sender's port as this node sees it, which tells a client
                // its outside port.
                out.u16(r.from.port);
                r.outcome = KadOutcome::answered;
                return {datagram(kad_op::pong, out.data())};
            }
            default:
                r.outcome = KadOutcome::not_a_request;
                return {};
        }
    }

    std::vector<bytes> search_answer(Node& n, KadRequest& r,
                                     const std::optional<search_node>& expression) {
        const KadFaults& f = n.faults;
        hash16 key = f.answer_key.value_or(r.key);
        // With answer_key set, the node looks up that key and falls back to the files of the
        // requested key if nothing is stored there. The answer carries answer_key in both cases,
        // so a test can check how a client treats results for a key it did not ask for.
        auto stored = n.store.find(key);
        if (stored == n.store.end() && f.answer_key)
            stored = n.store.find(r.key);
        // Points into the store, which must not change until search_results has written the files
        // out. The mutex held by handle() sees to that.
        std::vector<const KadFile*> found;
        if (stored != n.store.end())
            for (const auto& file : stored->second)
                if (!expression || matches(*expression, file))
                    found.push_back(&file);
        // The offset counts files that passed the expression, not stored files. One past the end
        // is clamped and gives no results.
        std::size_t first = std::min<std::size_t>(r.start, found.size());
        std::size_t last = found.size();
        // One request yields up to 300 files. With 750 matches, a start of 300 sends files 300 to
        // 599, and a start of 600 sends the last 150.
        if (!f.ignore_result_cap)
            last = std::min(last, first + 300);
        if (first == last) {
            r.outcome = KadOutcome::no_results;
            return {};
        }
        std::vector<const KadFile*> chosen(found.begin() + static_cast<std::ptrdiff_t>(first),
                                           found.begin() + static_cast<std::ptrdiff_t>(last));
        r.outcome = KadOutcome::answered;
        r.results_sent = chosen.size();
        // At least 1 per datagram, because a step of zero would keep the loop in search_results
        // from advancing.
        return search_results(n.id, key, chosen, std::max<std::size_t>(1, f.results_per_datagram),
                              f.junk_tags);
    }

    // Uses nothing but its arguments, so SendSearchResult can call it on the test's thread without
    // the lock.
    static std::vector<bytes> search_results(const hash16& sender, const hash16& key,
                                             const std::vector<const KadFile*>& files,
                                             std::size_t per_datagram, std::size_t junk_tags) {
        std::vector<bytes> out;
        // Splits the files over several datagrams, each with its own header and count: 120 files
        // at 50 per datagram make 50, 50 and 20. An empty list makes none.
        for (std::size_t at = 0; at < files.size(); at += per_datagram) {
            std::size_t count = std::min(per_datagram, files.size() - at);
            wire_writer w;
            write_kad_id(w, sender);
            write_kad_id(w, key);
            w.u16(static_cast<std::uint16_t>(count));
            for (std::size_t k = at; k < at + count; ++k) {
                const KadFile& file = *files[k];
                write_kad_id(w, file.hash);
                // Name, size and sources are written for each file, the type if it has one. This
                // sum must agree with the tags written below, or a reader loses its place in the
                // rest of the datagram.
                std::size_t own = 3 + (file.type.empty() ? 0 : 1) + file.extra_tags.size();
                // The tag count is a single byte, so junk fills what is left up to 255: with 4
                // tags of its own and 300 junk tags asked for, a file gets 251.
                std::size_t junk = std::min(junk_tags, own < 255 ? 255 - own : 0);
                w.u8(static_cast<std::uint8_t>(own + junk));
                string_tag(w, tagid::name, file.name);
                int_tag(w, tagid::file_size, file.size);
                if (!file.type.empty())
                    string_tag(w, tagid::file_type, file.type);
                int_tag(w, tagid::sources, file.sources);
                for (const auto& t : file.extra_tags)
                    write_tag(w, t, tag_form::old_form);
                for (std::size_t j = 0; j < junk; ++j)
                    w.u8(tagtype::string).str16("junk" + std::to_string(j)).str16("filler");
            }
            out.push_back(datagram(kad_op::search_res, w.data()));
        }
        return out;
    }

    void post_send(int node, KadEndpoint to, bytes data) {
        // Asio sockets must not be used by two threads at once, so the send is handed to the io
        // thread, which owns them. The call returns before the datagram has left, and a failed
        // send goes unreported.
        asio::post(io, [this, node, to, data = std::move(data)] {
            boost::system::error_code ec;
            nodes[static_cast<std::size_t>(node)]->socket.send_to(
                asio::buffer(data), udp::endpoint(asio::ip::address_v4(to.ip), to.port), 0, ec);
        });
    }

    // Needs no lock: the list of nodes is complete before the thread starts and does not change
    // afterwards. A bad index throws std::out_of_range.
    Node& at(int node) {
        if (node < 0 || static_cast<std::size_t>(node) >= nodes.size())
            throw std::out_of_range("no such fake Kad node");
        return *nodes[static_cast<std::size_t>(node)];
    }
};

std::uint32_t kad_node_address(int node) {
    // Puts the node number in bits 8 to 23, so each node has a /24 network of its own; node 1 sets
    // 0x100 and node 256 sets 0x10000. Addresses stay distinct as long as the base has those bits
    // clear.
    return kKadLoopback | static_cast<std::uint32_t>(node) << 8;
}

FakeKadNetwork::FakeKadNetwork(std::vector<hash16> ids) : m_impl(std::make_unique<Impl>()) {
    // 0x10000 nodes are what the 16 bits in kad_node_address can tell apart.
    if (ids.size() > 0x10000)
        throw std::length_error("more fake Kad nodes than loopback networks to put them on");
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto node = std::make_unique<Impl::Node>(m_impl->io);
        node->id = ids[i];
        node->ip = kad_node_address(static_cast<int>(i));
        node->tcp_port = static_cast<std::uint16_t>(4662 + i);
        const asio::ip::address_v4 address(node->ip);
        node->socket.open(udp::v4());
        // Port 0 lets the system choose a free port, which is read back on the next line because
        // contacts and endpoints must name the real one.
        node->socket.bind(udp::endpoint(address, 0));
        node->port = node->socket.local_endpoint().port();
        node->impostor.open(udp::v4());
        node->impostor.bind(udp::endpoint(address, 0));
        node->impostor_port = node->impostor.local_endpoint().port();
        m_impl->nodes.push_back(std::move(node));
    }
    // The receives are started before the thread, since run() returns at once when there is
    // nothing to wait for. By then the node list is complete too, so handlers can index it freely.
    for (std::size_t i = 0; i < ids.size(); ++i)
        m_impl->receive(static_cast<int>(i));
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

FakeKadNetwork::~FakeKadNetwork() {
    // The thread must have ended before Impl goes, because its handlers use the nodes and records,
    // and destroying a joinable std::thread terminates the program. Answers still waiting on a
    // timer are dropped.
    m_impl->io.stop();
    m_impl->thread.join();
}

int FakeKadNetwork::Size() const {
    return static_cast<int>(m_impl->nodes.size());
}

const hash16& FakeKadNetwork::Id(int node) const {
    return m_impl->at(node).id;
}

std::uint16_t FakeKadNetwork::Port(int node) const {
    return m_impl->at(node).port;
}

std::uint16_t FakeKadNetwork::ImpostorPort(int node) const {
    return m_impl->at(node).impostor_port;
}

std::uint16_t FakeKadNetwork::TcpPort(int node) const {
    return m_impl->at(node).tcp_port;
}

KadContact FakeKadNetwork::Contact(int node) const {
    auto& n = m_impl->at(node);
    return {n.id, n.ip, n.port, n.tcp_port, 8};
}

KadEndpoint FakeKadNetwork::Endpoint(int node) const {
    auto& n = m_impl->at(node);
    return {n.ip, n.port};
}

void FakeKadNetwork::SetContacts(int node, std::vector<KadContact> contacts) {
    auto& n = m_impl->at(node);
    std::lock_guard lock(m_impl->mutex);
    n.contacts = std::move(contacts);
}

void FakeKadNetwork::AddContact(int node, KadContact contact) {
    auto& n = m_impl->at(node);
    std::lock_guard lock(m_impl->mutex);
    n.contacts.push_back(contact);
}

// Builds a chain for a lookup to follow and returns it, farthest node first. With 5 nodes and a
// step of 2, the first knows the second and third, the fourth knows the fifth, and the fifth knows
// none. Contacts set earlier are replaced.
std::vector<int> FakeKadNetwork::WireTowards(const hash16& target, int step) {
    std::vector<int> order(m_impl->nodes.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return kad_distance(Id(a), target) > kad_distance(Id(b), target);
    });
    for (std::size_t p = 0; p < order.size(); ++p) {
        std::vector<KadContact> known;
        for (std::size_t q = p + 1; q < order.size() && q <= p + static_cast<std::size_t>(step);
             ++q)
            known.push_back(Contact(order[q]));
        SetContacts(order[p], std::move(known));
    }
    return order;
}

void FakeKadNetwork::Store(int node, const hash16& key, KadFile file) {
    auto& n = m_impl->at(node);
    std::lock_guard lock(m_impl->mutex);
    // Adds to what is under the key, so storing the same file twice makes it appear twice in the
    // results.
    n.store[key].push_back(std::move(file));
}

void FakeKadNetwork::SetFaults(int node, KadFaults faults) {
    auto& n = m_impl->at(node);
    std::lock_guard lock(m_impl->mutex);
    n.faults = std::move(faults);
}

void FakeKadNetwork::SetFloodLimits(bool on) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->flood_limits = on;
}

void FakeKadNetwork::SendRaw(int node, KadEndpoint to, bytes data) {
    // Called for its range check: a bad index throws here, in the caller, whereas post_send would
    // use it unchecked on the io thread.
    m_impl->at(node);
    m_impl->post_send(node, to, std::move(data));
}

void FakeKadNetwork::SendSearchResult(int node, KadEndpoint to, const hash16& key,
                                      const std::vector<KadFile>& files) {
    std::vector<const KadFile*> all;
    for (const auto& f : files)
        all.push_back(&f);
    // Sends results nobody asked for, 50 files per datagram and without junk tags. They leave no
    // trace in the records, and Id() checks the node number first.
    for (auto& d : Impl::search_results(Id(node), key, all, 50, 0))
        m_impl->post_send(node, to, std::move(d));
}

void FakeKadNetwork::SendKademliaRes(int node, KadEndpoint to, const hash16& target,
                                     const std::vector<KadContact>& contacts) {
    m_impl->at(node);
    wire_writer out;
    write_kad_id(out, target);
    // The count is one byte, so the list must stay within 255 contacts for the count to agree with
    // what follows. Unlike an answer to a request, the contacts go out in the given order,
    // unsorted.
    out.u8(static_cast<std::uint8_t>(contacts.size()));
    for (const auto& c : contacts)
        write_contact(out, c);
    m_impl->post_send(node, to, datagram(kad_op::kademlia2_res, out.data()));
}

std::vector<KadRequest> FakeKadNetwork::Requests() const {
    std::lock_guard lock(m_impl->mutex);
    // Returns a copy, in order of arrival across the nodes, so the io thread can go on adding
    // records while the caller reads.
    return m_impl->records;
}

std::vector<KadRequest> FakeKadNetwork::Requests(int node) const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<KadRequest> out;
    for (const auto& r : m_impl->records)
        if (r.node == node)
            out.push_back(r);
    return out;
}

std::size_t FakeKadNetwork::CountRequests(
    const std::function<bool(const KadRequest&)>& which) const {
    // The predicate runs with the mutex held, so it must not call a method of this class that
    // locks it; that would deadlock.
    std::lock_guard lock(m_impl->mutex);
    return static_cast<std::size_t>(
        std::count_if(m_impl->records.begin(), m_impl->records.end(), which));
}

bool FakeKadNetwork::WaitForRequests(
    const std::function<bool(const std::vector<KadRequest>&)>& pred,
    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    // Checks the predicate at once and again at each notification, which covers both a new record
    // and an answer sent. The result is its last value, so false means it still did not hold at
    // the timeout. It too runs under the lock.
    return m_impl->changed.wait_for(lock, timeout, [&] { return pred(m_impl->records); });
}

bool FakeKadNetwork::WaitForRequests(const std::function<bool(const KadRequest&)>& which,
                                     std::size_t count, std::chrono::milliseconds timeout) const {
    return WaitForRequests(
        [&](const std::vector<KadRequest>& all) {
            return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), which)) >= count;
        },
        timeout);
}

int FakeKadNetwork::MaxInFlight(const std::function<bool(const KadRequest&)>& which,
                                std::chrono::milliseconds unanswered_hold) const {
    std::vector<std::pair<clock_type::time_point, int>> events;
    {
        std::lock_guard lock(m_impl->mutex);
        for (const auto& r : m_impl->records) {
            if (!which(r))
                continue;
            events.emplace_back(r.received, +1);
            // A request without an answer counts as in flight for unanswered_hold after its
            // arrival, standing in for the time a client would wait before giving up. A delayed
            // answer not yet sent is treated the same way.
            events.emplace_back(r.answered.value_or(r.received + unanswered_hold), -1);
        }
    }
    // An answer that went out at the moment another request arrived ends first.
    std::sort(events.begin(), events.end());
    int now = 0;
    int most = 0;
    // Sweeps over the sorted times with a running count. Requests received at 0 and 10 and
    // answered at 15 and 20 give 1, 2, 1, 0, so the result is 2.
    for (const auto& e : events) {
        now += e.second;
        most = std::max(most, now);
    }
    return most;
}

}  // namespace quillon::testing
