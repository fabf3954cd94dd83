// SPDX-License-Identifier: GPL-3.0-or-later
// The fake servers' UDP side: one io_context thread waits on every server's socket, decodes each
// datagram, records it and sends the answer the server's flags and faults call for (or none).
#include "fake_udp_server.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

// After <utility>: Boost 1.74's asio uses std::exchange without including it.
#include <boost/asio.hpp>

namespace quillon::testing {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using clock_type = std::chrono::steady_clock;
using error_code = boost::system::error_code;

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// form. The "?" is reached only by a value outside the listed enumerators.
const char* to_string(UdpForm f) {
    switch (f) {
        case UdpForm::status:
            return "status";
        case UdpForm::search_98:
            return "search 0x98";
        case UdpForm::search_92:
            return "search 0x92";
        case UdpForm::search_90:
            return "search 0x90";
        case UdpForm::other:
            return "other";
    }
    return "?";
}

// The texts name the server flag in hex where a refusal hangs on a missing flag. UdpRefusal::none
// reads "taken", because it marks a search or status request the server did not refuse.
const char* to_string(UdpRefusal r) {
    switch (r) {
        case UdpRefusal::none:
            return "taken";
        case UdpRefusal::not_ed2k:
            return "not eD2k";
        case UdpRefusal::unknown_opcode:
            return "unknown opcode";
        case UdpRefusal::bad_status_request:
            return "bad status request";
        case UdpRefusal::needs_ext_getfiles:
            return "needs flag 0x0002";
        case UdpRefusal::needs_large_files:
            return "needs flag 0x0100";
        case UdpRefusal::bad_tag_block:
            return "bad tag block";
        case UdpRefusal::bad_search_tree:
            return "bad search tree";
        case UdpRefusal::unknown_meta_term:
            return "unknown meta term";
    }
    return "?";
}

namespace {

// CT_SERVER_UDPSEARCH_FLAGS, the one tag of a 0x90's tag block, and its one defined bit.
constexpr std::uint8_t kUdpSearchFlagsTag = 0x0E;
constexpr std::uint64_t kUdpSearchLargeFiles = 0x01;
// The id of the made-up tags a flood adds.
constexpr std::uint8_t kJunkTagId = 0xE0;
// ST_UDPFLAGS in server.met.
constexpr std::uint8_t kServerMetUdpFlags = 0x92;
// How many datagrams one socket reads before the others get their turn.
constexpr int kReadsPerTurn = 64;

std::string hex8(std::uint8_t v) {
    // Eight bytes are ample: the longest output is "0xFF" plus the terminating zero.
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v);
    return buf;
}

// Walks the tree depth first, a node before its children, so the words come out in left-to-right
// order. Operators are not looked at: a word is collected whichever kind of node it hangs under.
void collect_words(const search_node& n, std::vector<std::string>& out) {
    if (n.type == search_node::kind::string_term)
        out.push_back(n.text);
    for (const auto& c : n.children)
        collect_words(c, out);
}

// Stops at the first numeric term marked wide, anywhere in the tree. search() uses the result to
// demand the large-files flag even for forms other than 0x90.
bool has_wide_term(const search_node& n) {
    if (n.type == search_node::kind::numeric && n.wide)
        return true;
    return std::any_of(n.children.begin(), n.children.end(), has_wide_term);
}

// Why a strict server does not take this 0x90 tag block, or nothing when it does: exactly one
// integer CT_SERVER_UDPSEARCH_FLAGS tag with no bits but 0x01, in either header form.
std::optional<std::string> tag_block_fault(const std::vector<wire_tag>& tags) {
    // Checked first, because everything below reads tags[0]. An empty block therefore gives "0
    // tags, not 1".
    if (tags.size() != 1)
        return std::to_string(tags.size()) + " tags, not 1";
    const wire_tag& t = tags[0];
    if (!t.name.empty() || t.id != kUdpSearchFlagsTag)
        return "a tag other than CT_SERVER_UDPSEARCH_FLAGS";
    // Must come before as_integer() below, which is only meaningful for an integer tag.
    if (!t.is_integer())
        return "CT_SERVER_UDPSEARCH_FLAGS is not an integer";
    // A value of 0 or 1 passes. With 3, masking out 0x01 leaves 2, so the block is faulted, and
    // the text reports the whole value 3 rather than just the extra bit.
    if (t.as_integer() & ~kUdpSearchLargeFiles)
        return "CT_SERVER_UDPSEARCH_FLAGS has unknown bits " + std::to_string(t.as_integer());
    return std::nullopt;
}

// Builds the reply in wire order and echoes the challenge it is given; a deliberately wrong
// challenge is made by the caller. The short form stops after users and files, 14 bytes in all,
// while the long form runs to 42.
bytes status_answer(std::uint32_t challenge, const UdpServerSetup& s) {
    wire_writer w;
    w.u8(kProtoEdonkey).u8(udp_op::glob_serv_stat_res);
    w.u32(challenge).u32(s.figures.users).u32(s.figures.files);
    if (s.status == UdpStatusAnswer::short_form)
        return w.take();
    w.u32(s.figures.max_users).u32(s.figures.soft_files).u32(s.figures.hard_files);
    w.u32(s.udp_flags).u32(s.figures.low_id_users);
    w.u16(0).u16(0).u32(0);  // no obfuscation ports, no key
    return w.take();
}

// One 0x99 entry without its E3 99: the file as the fake TCP server writes it into an
// OP_SEARCHRESULT, less the result count in front.
bytes result_entry(catalogue_file file, tag_form tags, size_form sizes, const UdpFaults& faults) {
    search_options o;
    o.tags = tags;
    o.sizes = sizes;
    // Borrows the TCP server's encoder for a list of one file and drops the first 4 bytes, the u32
    // result count. Kept as a lambda because it runs twice when junk is asked for: once to
    // measure, once to build.
    auto entry_of = [&o](const catalogue_file& f) {
        bytes p = fake_ed2k_server::search_result_payload({f}, o, std::nullopt);
        return bytes(p.begin() + 4, p.end());
    };
    if (faults.junk_tags > 0) {
        const std::size_t plain = entry_of(file).size();
        // A one-byte integer tag takes 3 bytes in compact form (type, id, value) and 5 in the long
        // form, which adds a two-byte name length.
        const std::size_t per_tag = tags == tag_form::compact ? 3 : 5;
        // The 2 is for the E3 99 in front of the entry. Taking the minimum keeps the unsigned
        // subtraction from wrapping: an entry that already fills the datagram leaves room 0 and
        // gets no junk.
        const std::size_t room = kMaxUdpDatagram - 2 - std::min(plain, kMaxUdpDatagram - 2);
        // A request for more junk than fits is cut down, so the padding by itself never pushes the
        // entry past kMaxUdpDatagram. With 100 bytes of room, compact tags stop at 33 and long
        // ones at 20.
        const std::size_t junk = std::min(faults.junk_tags, room / per_tag);
        for (std::size_t j = 0; j < junk; ++j) {
            file.extra_tags.push_back(
                wire_tag::integer(kJunkTagId, static_cast<std::uint8_t>(j), tagtype::uint8));
        }
    }
    // Encoded again, since file may now carry the junk tags; it was taken by value, so the
    // catalogue's copy stays as it was.
    bytes entry = entry_of(file);
    if (faults.forged_tag_count) {
        // hash 16, client id 4, port 2, then the tag count
        for (std::size_t k = 0; k < 4; ++k)
            entry[22 + k] = static_cast<std::uint8_t>(*faults.forged_tag_count >> (8 * k));
    }
    return entry;
}

// The entries chained into datagrams: at most `per_datagram` each, and never past
// kMaxUdpDatagram unless a single entry is larger.
std::vector<bytes> chain(const std::vector<bytes>& entries, std::size_t per_datagram) {
    // A limit of 0 is treated as 1, so each entry then travels alone.
    per_datagram = std::max<std::size_t>(1, per_datagram);
    std::vector<bytes> out;
    bytes current;
    std::size_t in_current = 0;
    for (const auto& e : entries) {
        // The in_current > 0 test means an empty datagram is never emitted, and it lets an
        // oversized entry start one of its own. Five small entries at two per datagram give
        // datagrams of 2, 2 and 1.
        if (in_current > 0 &&
            (in_current >= per_datagram || current.size() + 2 + e.size() > kMaxUdpDatagram)) {
            out.push_back(std::move(current));
            // A moved-from vector has an unspecified content, so it is cleared before being filled
            // again.
            current.clear();
            in_current = 0;
        }
        // Every entry repeats the two header bytes, not just the first of a datagram, which is why
        // the size test above counts 2 more than the entry.
        current.push_back(kProtoEdonkey);
        current.push_back(udp_op::glob_search_res);
        current.insert(current.end(), e.begin(), e.end());
        ++in_current;
    }
    // Flushes the last, partly filled datagram. With no entries nothing is emitted, and the server
    // then stays silent.
    if (in_current > 0)
        out.push_back(std::move(current));
    return out;
}

// Makes a file whose hash is unique per server and serial: bytes 1 and 2 hold the low 16 bits of
// the server index, bytes 8 to 15 the serial, low byte first. Serial 1 gives "flood 00001.bin"
// with size 1001.
catalogue_file flood_file(int server, std::size_t serial) {
    hash16 h{};
    h[0] = 0xF1;
    h[1] = static_cast<std::uint8_t>(server);
    h[2] = static_cast<std::uint8_t>(server >> 8);
    for (std::size_t k = 0; k < 8; ++k)
        h[8 + k] = static_cast<std::uint8_t>(serial >> (8 * k));
    // Room for the longest case: 6 characters, a 20-digit serial, 4 more characters and the
    // terminating zero make 31.
    char name[32];
    std::snprintf(name, sizeof name, "flood %05zu.bin", serial);
    return catalogue_file::make(h, name, 1000 + serial);
}

}  // namespace

// ---- the farm --------------------------------------------------------------------------------

struct FakeUdpServerFarm::Impl {
    // An answer on its way: its datagrams, where they go and how.
    struct Outgoing {
        // An index into servers rather than a pointer; send() looks the server up again through
        // at().
        int server = 0;
        udp::endpoint to;
        std::vector<bytes> datagrams;
        // Stays empty for datagrams sent on the test's own request, which answer nothing. An index
        // is used because records may reallocate as it grows.
        std::optional<std::size_t> record;  // the record it answers
        bool impostor = false;
        // Each datagram is sent two times in a row, with no gap between the copies.
        bool twice = false;
        // The pause between one datagram and the next of the same answer; zero sends them back to
        // back.
        std::chrono::microseconds gap{0};
    };

    // One fake server. The socket is used by the io thread once the farm runs, and the two ports
    // are fixed by the constructor before that thread starts, so they are read without the mutex.
    struct Server {
        explicit Server(asio::io_context& io) : socket(io) {}
        udp::socket socket;
        std::uint16_t port = 0;
        std::uint16_t tcp_port = 0;
        // Under the mutex:
        std::unique_ptr<udp::socket> impostor;
        std::uint16_t impostor_port = 0;
        UdpServerSetup setup;
        std::vector<catalogue_file> files;
        // Finished answers kept back by the hold_answers fault. They leave by ReleaseHeld or by a
        // later search under release_on_next_search, in the order they were held.
        std::vector<std::shared_ptr<Outgoing>> held;
        // Counts copies too: an answer of 3 datagrams sent twice adds 6.
        std::size_t datagrams_sent = 0;
        // Runs on across searches, so a later flood brings new hashes instead of repeating the
        // earlier ones.
        std::size_t flood_serial = 0;
    };

    // The io_context comes first so that it is destroyed last, after every socket.
    asio::io_context io;
    // Keeps io.run() from returning when nothing is pending, for example in a farm of zero
    // servers.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    // Filled by the constructor and not changed afterwards, which is why at() needs no lock to
    // index it.
    std::vector<std::unique_ptr<Server>> servers;
    std::thread thread;
    // Larger than the biggest UDP payload over IPv4, so no datagram is cut short. All servers can
    // share it because handle() copies the bytes out before the next read.
    std::array<std::uint8_t, 65536> buffer{};  // io thread only

    // Guards the records, the shared files and the per-server state marked above. It is not
    // recursive, so code running under it must not call a farm method that locks it again.
    mutable std::mutex mutex;
    // Signalled after a record is added and again before each send, so a wait can be for an
    // answer's send times as well as for a request.
    mutable std::condition_variable changed;
    std::vector<catalogue_file> shared;
    // Only ever appended to, so an index stored in an Outgoing remains valid for the life of the
    // farm.
    std::vector<UdpReceived> records;

    Server& at(int server) const {
        if (server < 0 || static_cast<std::size_t>(server) >= servers.size())
            throw std::out_of_range("no such fake UDP server");
        return *servers[static_cast<std::size_t>(server)];
    }

    // Under the mutex.
    std::uint16_t impostor_port(Server& s) {
        // Created on first need and then kept, so the port stays the same. It is bound to port 0
        // on the same address, letting the system pick: answers come from the right host but the
        // wrong port. Nothing reads from this socket.
        if (!s.impostor) {
            s.impostor = std::make_unique<udp::socket>(io);
            s.impostor->open(udp::v4());
            s.impostor->bind(udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
            s.impostor_port = s.impostor->local_endpoint().port();
        }
        return s.impostor_port;
    }

    // Waits once for the socket to become readable, drains it, then arms itself again. The wait is
    // one-shot, so without the call at the end the server would go deaf after its first batch.
    void wait_readable(int i) {
        at(i).socket.async_wait(udp::socket::wait_read, [this, i](error_code ec) {
            if (ec == asio::error::operation_aborted)
                return;
            Server& s = at(i);
            // Bounded so that a busy socket cannot starve the others; whatever is left makes the
            // next wait complete at once.
            for (int n = 0; n < kReadsPerTurn; ++n) {
                udp::endpoint sender;
                error_code rec;
                std::size_t size = s.socket.receive_from(asio::buffer(buffer), sender, 0, rec);
                // Usually would_block, meaning the socket is drained. This relies on the
                // constructor having made the socket non-blocking; otherwise the read would hang
                // the thread that serves every server.
                if (rec)
                    break;
                handle(i, std::span<const std::uint8_t>(buffer.data(), size), sender);
            }
            wait_readable(i);
        });
    }

    // Takes one datagram from receipt to answer on the io thread. Decoding, recording and the
    // choice of what to hold happen under the mutex; sending happens after it is released, because
    // send() locks it itself.
    void handle(int i, std::span<const std::uint8_t> data, const udp::endpoint& sender) {
        UdpReceived r;
        r.server = i;
        r.received = clock_type::now();
        r.from = {sender.address().to_v4().to_uint(), sender.port()};
        r.datagram.assign(data.begin(), data.end());
        std::vector<std::shared_ptr<Outgoing>> release;
        std::shared_ptr<Outgoing> answer;
        std::chrono::milliseconds delay{0};
        {
            std::lock_guard lock(mutex);
            Server& s = at(i);
            // A copy, so one set of faults governs this datagram from start to end.
            const UdpFaults faults = s.setup.faults;
            // Files and setup are read under this lock, and the answer is fully encoded here. A
            // later change of setup does not alter an answer already delayed or held.
            std::vector<bytes> datagrams = decode_and_answer(i, s, r);
            // The held answers are taken out before the new one can be added below. With both
            // hold_answers and release_on_next_search set, each search frees its predecessors and
            // is itself held.
            if (r.is_search() && faults.release_on_next_search)
                release = std::exchange(s.held, {});
            // The position the record will take when it is pushed at the end of this same locked
            // block.
            const std::size_t index = records.size();
            if (!datagrams.empty() && !faults.dead) {
                answer = std::make_shared<Outgoing>();
                answer->server = i;
                answer->to = sender;
                answer->datagrams = std::move(datagrams);
                answer->record = index;
                answer->impostor = faults.impostor;
                answer->twice = faults.twice;
                answer->gap = faults.gap;
                // Makes sure the socket exists before send() fetches it.
                if (faults.impostor)
                    impostor_port(s);
                if (r.is_search() && faults.hold_answers) {
                    // A held answer leaves answer empty, so neither the delay nor the send below
                    // applies; when released, it goes without the delay.
                    s.held.push_back(std::move(answer));
                    answer.reset();
                }
                delay = faults.delay;
            } else {
                // Covers the dead fault, where results were encoded and counted but none will go
                // out.
                r.results_sent = 0;
            }
            records.push_back(std::move(r));
        }
        changed.notify_all();
        // Earlier answers go first, ahead of the answer to the search that freed them.
        for (auto& o : release)
            send(o, 0);
        if (!answer)
            return;
        if (delay.count() > 0) {
            auto timer = std::make_shared<asio::steady_timer>(io, delay);
            // The handler holds the timer's own shared_ptr: without that the timer would be
            // destroyed on leaving this block and its wait cancelled.
            timer->async_wait([this, timer, answer](error_code ec) {
                if (!ec)
                    send(answer, 0);
            });
        } else {
            send(answer, 0);
        }
    }

    // Sends the answer's datagrams from `next` on (io thread).
    void send(const std::shared_ptr<Outgoing>& o, std::size_t next) {
        Server& s = at(o->server);
        for (; next < o->datagrams.size(); ++next) {
            udp::socket* socket = &s.socket;
            if (o->impostor) {
                // The lock covers only fetching the pointer. The impostor socket is never replaced
                // once made, so the pointer remains good after the lock is dropped.
                std::lock_guard lock(mutex);
                socket = s.impostor.get();
            }
            const int copies = o->twice ? 2 : 1;
            for (int c = 0; c < copies; ++c) {
                // Recorded just before it goes: whoever has received a datagram finds it in the
                // record.
                {
                    std::lock_guard lock(mutex);
                    ++s.datagrams_sent;
                    if (o->record)
                        records[*o->record].sent.push_back(clock_type::now());
                }
                changed.notify_all();
                error_code ec;
                // Passing ec keeps a failed send from throwing on the io thread. The datagram has
                // been counted by then either way.
                socket->send_to(asio::buffer(o->datagrams[next]), o->to, 0, ec);
            }
            // No timer after the last datagram, since there is nothing left to space out.
            if (o->gap.count() > 0 && next + 1 < o->datagrams.size()) {
                auto timer = std::make_shared<asio::steady_timer>(io, o->gap);
                timer->async_wait([this, timer, o, next](error_code ec) {
                    if (!ec)
                        send(o, next + 1);
                });
                return;
            }
        }
    }

    // Decodes the datagram into `r` and returns what the server sends back. Under the mutex.
    std::vector<bytes> decode_and_answer(int i, Server& s, UdpReceived& r) {
        const auto& d = r.datagram;
        // The protocol byte is recorded even from a one-byte datagram, which the length check then
        // refuses.
        if (!d.empty())
            r.protocol = d[0];
        if (d.size() < 2) {
            r.refusal = UdpRefusal::not_ed2k;
            r.why = "a datagram of " + std::to_string(d.size()) + " bytes";
            return {};
        }
        r.opcode = d[1];
        if (r.protocol != kProtoEdonkey) {
            r.refusal = UdpRefusal::not_ed2k;
            r.why = "byte 0 is " + hex8(r.protocol);
            return {};
        }
        std::span<const std::uint8_t> payload(d.data() + 2, d.size() - 2);
        const UdpServerSetup& setup = s.setup;
        switch (r.opcode) {
            case udp_op::glob_serv_stat_req: {
                r.form = UdpForm::status;
                if (payload.size() != 4) {
                    r.refusal = UdpRefusal::bad_status_request;
                    r.why = "a status request with " + std::to_string(payload.size()) +
                            " payload bytes";
                    return {};
                }
                r.challenge = wire_reader(payload).u32();
                // A server set to give no status still leaves the form and challenge in the
                // record, with no refusal.
                if (setup.status == UdpStatusAnswer::none)
                    return {};
                // The wrong_challenge fault answers challenge + 1; the record keeps the challenge
                // that was asked.
                return {status_answer(r.challenge + (setup.faults.wrong_challenge ? 1 : 0), setup)};
            }
            case udp_op::glob_search_req:
                r.form = UdpForm::search_98;
                return search(i, s, r, payload);
            case udp_op::glob_search_req2:
                r.form = UdpForm::search_92;
                return search(i, s, r, payload);
            case udp_op::glob_search_req3:
                r.form = UdpForm::search_90;
                return search(i, s, r, payload);
            default:
                r.form = UdpForm::other;
                r.refusal = UdpRefusal::unknown_opcode;
                r.why = "opcode " + hex8(r.opcode);
                return {};
        }
    }

    // Decodes as far as it can even after a refusal, so the record shows words, tree and matches
    // of a search that gets no answer. Only bytes that cannot be parsed end it early.
    std::vector<bytes> search(int i, Server& s, UdpReceived& r,
                              std::span<const std::uint8_t> payload) {
        const UdpServerSetup& setup = s.setup;
        // The first reason wins. A 0x90 to a server with no flags at all is recorded as lacking
        // 0x0002, not 0x0100.
        auto refuse = [&r](UdpRefusal why, std::string text) {
            if (r.refusal == UdpRefusal::none) {
                r.refusal = why;
                r.why = std::move(text);
            }
        };
        if (r.form != UdpForm::search_98 && !(setup.udp_flags & udp_flag::ext_getfiles)) {
            refuse(UdpRefusal::needs_ext_getfiles,
                   std::string(to_string(r.form)) + " to a server without flag 0x0002");
        }
        if (r.form == UdpForm::search_90 && !(setup.udp_flags & udp_flag::large_files))
            refuse(UdpRefusal::needs_large_files, "search 0x90 to a server without flag 0x0100");

        wire_reader in(payload);
        if (r.form == UdpForm::search_90) {
            try {
                r.udp_tags = read_tag_list(in);
                if (auto fault = tag_block_fault(r.udp_tags))
                    refuse(UdpRefusal::bad_tag_block, *fault);
            } catch (const wire_error& e) {
                // The tree starts where the tag block ends, so an unreadable block leaves no known
                // place to go on from. A readable block with wrong content is refused above, but
                // decoding continues.
                refuse(UdpRefusal::bad_tag_block, e.what());
                r.text = "error: tag block: " + std::string(e.what());
                return {};
            }
        }
        std::optional<search_node> tree;
        try {
            tree = decode_search_tree(in.rest());
            r.text = to_string(*tree);
            collect_words(*tree, r.words);
            r.wide = has_wide_term(*tree);
        } catch (const wire_error& e) {
            r.text = std::string("error: ") + e.what();
            refuse(UdpRefusal::bad_search_tree, e.what());
            return {};
        }
        // Applies to all three forms, since a 64-bit term can be put in any of the trees.
        if (r.wide && !(setup.udp_flags & udp_flag::large_files))
            refuse(UdpRefusal::needs_large_files, "a 64-bit term to a server without flag 0x0100");
        if (setup.search.strict) {
            if (auto unknown = fake_ed2k_server::unknown_meta_term(*tree))
                refuse(UdpRefusal::unknown_meta_term, *unknown);
        }

        // These point into shared and s.files, so they hold only while the mutex is kept; adding a
        // file could move the vectors' contents.
        std::vector<const catalogue_file*> found;
        auto consider = [&](const std::vector<catalogue_file>& files) {
            for (const auto& f : files)
                if (fake_ed2k_server::matches(*tree, f, setup.search.words))
                    found.push_back(&f);
        };
        // Shared files are considered first and so win when max_results cuts the list. A file in
        // both lists is found twice.
        if (setup.sees_shared)
            consider(shared);
        consider(s.files);
        // Stored before the refusal check, so a test can see what a refused search would have
        // found.
        r.matches = found.size();
        if (!r.taken())
            return {};

        // A size form set by the test takes precedence. Otherwise a 0x90 whose tag has bit 0x01
        // gets 64-bit sizes, and every other search gets the 32-bit form with a high part.
        size_form sizes = size_form::u32_and_hi;
        if (setup.search.sizes) {
            sizes = *setup.search.sizes;
        } else if (r.form == UdpForm::search_90 && !r.udp_tags.empty() &&
                   r.udp_tags[0].is_integer() &&
                   (r.udp_tags[0].as_integer() & kUdpSearchLargeFiles)) {
            sizes = size_form::u64;
        }
        std::vector<bytes> entries;
        const std::size_t cap = std::min(found.size(), setup.search.max_results);
        for (std::size_t k = 0; k < cap; ++k)
            entries.push_back(result_entry(*found[k], setup.search.tags, sizes, setup.faults));
        // Flood entries come on top of max_results and are added even when no file matched. With a
        // cap of 10, 50 matches and a flood of 200, the answer has 210 entries.
        for (std::size_t k = 0; k < setup.faults.flood_results; ++k) {
            entries.push_back(result_entry(flood_file(i, ++s.flood_serial), setup.search.tags,
                                           sizes, setup.faults));
        }
        r.results_sent = entries.size();
        return chain(entries, setup.search.per_datagram);
    }

    // The way in for other threads: the send runs on the io thread, so sockets are not used from
    // two threads at once. It returns before anything has been sent.
    void post(std::shared_ptr<Outgoing> o) {
        asio::post(io, [this, o = std::move(o)] { send(o, 0); });
    }
};

namespace {

// Turns a count into the list the main constructor takes. All servers get the same setup, so with
// more than one the ports should be left 0: a second bind to the same port fails.
std::vector<UdpServerSetup> alike(std::size_t count, const UdpServerSetup& common) {
    return std::vector<UdpServerSetup>(count, common);
}

}  // namespace

FakeUdpServerFarm::FakeUdpServerFarm(std::size_t count, const UdpServerSetup& common)
    : FakeUdpServerFarm(alike(count, common)) {}

FakeUdpServerFarm::FakeUdpServerFarm(const std::vector<UdpServerSetup>& setups)
    : m_impl(std::make_unique<Impl>()) {
    const auto loopback = asio::ip::make_address_v4("127.0.0.1");
    for (const auto& setup : setups) {
        auto s = std::make_unique<Impl::Server>(m_impl->io);
        s->setup = setup;
        std::uint16_t want = setup.udp_port;
        // Without an explicit UDP port, the usual eD2k rule of TCP port plus 4 applies: 4661 gives
        // 4665. With both left 0, want stays 0 and the system picks a free port.
        if (want == 0 && setup.tcp_port != 0)
            want = static_cast<std::uint16_t>(setup.tcp_port + 4);
        s->socket.open(udp::v4());
        error_code ec;
        s->socket.bind(udp::endpoint(loopback, want), ec);
        // Thrown before the io thread exists, so unwinding has no thread to join.
        if (ec) {
            throw std::runtime_error("fake UDP server: cannot bind 127.0.0.1:" +
                                     std::to_string(want) + ": " + ec.message());
        }
        s->socket.non_blocking(true);
        s->port = s->socket.local_endpoint().port();
        // The same rule backwards for a port picked by the system: UDP 50004 is reported as TCP
        // 50000.
        s->tcp_port =
            setup.tcp_port != 0 ? setup.tcp_port : static_cast<std::uint16_t>(s->port - 4);
        m_impl->servers.push_back(std::move(s));
    }
    m_impl->work.emplace(m_impl->io.get_executor());
    // Every socket is armed before the thread starts, so the setup needs no lock.
    for (std::size_t i = 0; i < m_impl->servers.size(); ++i)
        m_impl->wait_readable(static_cast<int>(i));
    // Captures the Impl itself, which stays in place on the heap until the destructor has joined
    // the thread.
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

FakeUdpServerFarm::~FakeUdpServerFarm() {
    // Stops the loop without draining it, so delayed, held and posted answers not yet sent are
    // dropped. The join must come before m_impl is destroyed, because the handlers use it.
    m_impl->io.stop();
    m_impl->thread.join();
}

int FakeUdpServerFarm::Size() const {
    return static_cast<int>(m_impl->servers.size());
}

std::uint16_t FakeUdpServerFarm::Port(int server) const {
    return m_impl->at(server).port;
}

std::uint16_t FakeUdpServerFarm::TcpPort(int server) const {
    return m_impl->at(server).tcp_port;
}

// Creates the impostor socket if need be, so a test can learn the port before any fault is set.
std::uint16_t FakeUdpServerFarm::ImpostorPort(int server) const {
    auto& s = m_impl->at(server);
    std::lock_guard lock(m_impl->mutex);
    return m_impl->impostor_port(s);
}

UdpEndpoint FakeUdpServerFarm::Endpoint(int server) const {
    return {kUdpLoopback, Port(server)};
}

std::vector<UdpEndpoint> FakeUdpServerFarm::Endpoints() const {
    std::vector<UdpEndpoint> out;
    for (int i = 0; i < Size(); ++i)
        out.push_back(Endpoint(i));
    return out;
}

// Maps a source port back to its server. An impostor's port counts as that server's too; an
// unknown port gives -1.
int FakeUdpServerFarm::ServerAt(std::uint16_t port) const {
    std::lock_guard lock(m_impl->mutex);
    for (std::size_t i = 0; i < m_impl->servers.size(); ++i) {
        const auto& s = *m_impl->servers[i];
        if (s.port == port || (s.impostor && s.impostor_port == port))
            return static_cast<int>(i);
    }
    return -1;
}

// Like the other setters, this applies to datagrams decoded from now on. The index is checked by
// at() first, so a bad one throws and changes nothing.
void FakeUdpServerFarm::SetFlags(int server, std::uint32_t udp_flags) {
    auto& s = m_impl->at(server);
    std::lock_guard lock(m_impl->mutex);
    s.setup.udp_flags = udp_flags;
}

void FakeUdpServerFarm::SetStatus(int server, UdpStatusAnswer status) {
    auto& s = m_impl->at(server);
    std::lock_guard lock(m_impl->mutex);
    s.setup.status = status;
}

void FakeUdpServerFarm::SetFigures(int server, UdpStatusFigures figures) {
    auto& s = m_impl->at(server);
    std::lock_guard lock(m_impl->mutex);
    s.setup.figures = figures;
}

void FakeUdpServerFarm::SetSearch(int server, UdpSearchOptions search) {
    auto& s = m_impl->at(server);
    std::lock_guard lock(m_impl->mutex);
    s.setup.search = std::move(search);
}

void FakeUdpServerFarm::SetFaults(int server, UdpFaults faults) {
    auto& s = m_impl->at(server);
    std::lock_guard lock(m_impl->mutex);
    s.setup.faults = std::move(faults);
    // The socket is made here, on the caller's thread, so ServerAt knows the port before the first
    // answer leaves it. Clearing the fault later keeps the socket, which answers under way may
    // still need.
    if (s.setup.faults.impostor)
        m_impl->impostor_port(s);
}

void FakeUdpServerFarm::SetSeesShared(int server, bool sees) {
    auto& s = m_impl->at(server);
    std::lock_guard lock(m_impl->mutex);
    s.setup.sees_shared = sees;
}

UdpServerSetup FakeUdpServerFarm::Setup(int server) const {
    auto& s = m_impl->at(server);
    std::lock_guard lock(m_impl->mutex);
    return s.setup;
}

void FakeUdpServerFarm::AddSharedFile(catalogue_file file) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->shared.push_back(std::move(file));
}

void FakeUdpServerFarm::AddFile(int server, catalogue_file file) {
    auto& s = m_impl->at(server);
    std::lock_guard lock(m_impl->mutex);
    s.files.push_back(std::move(file));
}

// Empties the held list under the lock and posts the answers in their old order. The result counts
// answers, not datagrams, and they may not have been sent yet on return.
std::size_t FakeUdpServerFarm::ReleaseHeld(int server) {
    auto& s = m_impl->at(server);
    std::vector<std::shared_ptr<Impl::Outgoing>> held;
    {
        std::lock_guard lock(m_impl->mutex);
        held = std::exchange(s.held, {});
    }
    for (auto& o : held)
        m_impl->post(o);
    return held.size();
}

// Sends results nobody asked for, in the server's tag and size form but with no faults applied.
// Such datagrams belong to no record, though they are counted in DatagramsSent.
void FakeUdpServerFarm::SendResults(int server, UdpEndpoint to,
                                    const std::vector<catalogue_file>& files,
                                    std::size_t per_datagram) {
    auto& s = m_impl->at(server);
    UdpSearchOptions search;
    {
        std::lock_guard lock(m_impl->mutex);
        search = s.setup.search;
    }
    std::vector<bytes> entries;
    for (const auto& f : files) {
        entries.push_back(
            result_entry(f, search.tags, search.sizes.value_or(size_form::u32_and_hi), {}));
    }
    auto o = std::make_shared<Impl::Outgoing>();
    o->server = server;
    o->to = udp::endpoint(asio::ip::address_v4(to.ip), to.port);
    o->datagrams = chain(entries, per_datagram);
    m_impl->post(std::move(o));
}

void FakeUdpServerFarm::SendRaw(int server, UdpEndpoint to, bytes datagram) {
    // Called only for its range check: a bad index throws here, to the caller, instead of later
    // inside send() on the io thread, where nothing would catch it.
    m_impl->at(server);
    auto o = std::make_shared<Impl::Outgoing>();
    o->server = server;
    o->to = udp::endpoint(asio::ip::address_v4(to.ip), to.port);
    o->datagrams.push_back(std::move(datagram));
    m_impl->post(std::move(o));
}

std::size_t FakeUdpServerFarm::DatagramsSent(int server) const {
    auto& s = m_impl->at(server);
    std::lock_guard lock(m_impl->mutex);
    return s.datagrams_sent;
}

std::vector<UdpReceived> FakeUdpServerFarm::Records() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->records;
}

// The index is compared, not checked, so a server that does not exist gives an empty list rather
// than an exception.
std::vector<UdpReceived> FakeUdpServerFarm::Records(int server) const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<UdpReceived> out;
    for (const auto& r : m_impl->records)
        if (r.server == server)
            out.push_back(r);
    return out;
}

// The callback runs with the mutex held, so it must not call back into the farm's locking methods;
// the same goes for the wait predicates below.
std::size_t FakeUdpServerFarm::Count(const std::function<bool(const UdpReceived&)>& which) const {
    std::lock_guard lock(m_impl->mutex);
    return static_cast<std::size_t>(
        std::count_if(m_impl->records.begin(), m_impl->records.end(), which));
}

bool FakeUdpServerFarm::WaitFor(const std::function<bool(const std::vector<UdpReceived>&)>& pred,
                                std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    // The predicate is tried at once, after each notification and a last time at the timeout, so
    // records already present count and a false result means it still did not hold.
    return m_impl->changed.wait_for(lock, timeout, [&] { return pred(m_impl->records); });
}

bool FakeUdpServerFarm::WaitForCount(const std::function<bool(const UdpReceived&)>& which,
                                     std::size_t count, std::chrono::milliseconds timeout) const {
    return WaitFor(
        [&](const std::vector<UdpReceived>& all) {
            return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), which)) >= count;
        },
        timeout);
}

bytes FakeUdpServerFarm::ServerMet(const std::string& name_prefix, bool with_udp_flags) const {
    wire_writer w;
    w.u8(0x0E).u32(static_cast<std::uint32_t>(Size()));
    for (int i = 0; i < Size(); ++i) {
        const UdpServerSetup setup = Setup(i);
        w.u8(127).u8(0).u8(0).u8(1).u16(TcpPort(i));
        // Must agree with the number of tags written below: the name alone, or the name and the
        // UDP flags.
        w.u32(with_udp_flags ? 2 : 1);
        w.u8(tagtype::string).u16(1).u8(tagid::name).str16(name_prefix + std::to_string(i));
        if (with_udp_flags)
            w.u8(tagtype::uint32).u16(1).u8(kServerMetUdpFlags).u32(setup.udp_flags);
    }
    return w.take();
}

bool FakeUdpServerFarm::WriteServerMet(const std::string& path, const std::string& name_prefix,
                                       bool with_udp_flags) const {
    const bytes met = ServerMet(name_prefix, with_udp_flags);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(met.data()), static_cast<std::streamsize>(met.size()));
    // False when the file could not be opened or the stream has failed; writing to an unopened
    // stream does nothing and leaves it failed.
    return static_cast<bool>(out);
}

// A farm of one, so its only server has index 0.
FakeUdpServer::FakeUdpServer(const UdpServerSetup& setup)
    : m_farm(std::vector<UdpServerSetup>{setup}) {}

}  // namespace quillon::testing
