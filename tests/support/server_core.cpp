// SPDX-License-Identifier: GPL-3.0-or-later
// The fake server's core: it accepts client connections, answers their logins (checking them in
// strict mode) and searches, and misbehaves on demand.
#include "server_core.hpp"

#include <algorithm>

namespace quillon::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

server_core::server_core(server_options o) : options(std::move(o)), acceptor(io) {}

// The links are built on io. The body runs before any member is destroyed, so these references to
// them are gone while io still exists.
server_core::~server_core() {
    clients.clear();
    probes.clear();
}

// Port 0 lets the system choose a free port, which is read back after the bind. The thread starts
// last, with the first accept already queued, so no handler runs while the members are still being
// set up.
void server_core::start() {
    tcp::endpoint ep(asio::ip::make_address(options.listen_address), 0);
    acceptor.open(ep.protocol());
    acceptor.bind(ep);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    // Keeps io.run() from returning in moments when no operation is pending; stop() takes it away
    // again.
    work.emplace(io.get_executor());
    accept();
    thread = std::thread([this] { io.run(); });
}

void server_core::stop() {
    run_on_io([this] {
        error_code ignored;
        acceptor.close(ignored);
        // Closing a link erases it from these containers: close copies.
        std::vector<std::shared_ptr<tcp_link>> open = probes;
        for (auto& [id, c] : clients)
            open.push_back(c.conn);
        for (auto& l : open)
            l->close();
        // The strong references are gathered under the mutex, which also keeps the peers alive,
        // but the links are closed after it is released: close callbacks may take the same mutex,
        // as the on_closed set in on_accepted does, and it is not recursive.
        std::vector<std::shared_ptr<fake_peer>> live;
        {
            std::lock_guard lock(mutex);
            for (auto& w : peers) {
                if (auto p = w.lock())
                    live.push_back(std::move(p));
            }
        }
        for (auto& p : live) {
            if (auto l = p->take_link())
                l->close();
        }
        return true;
    });
    // This comes after the links were closed through run_on_io, which needs io still running. Once
    // io is stopped the thread leaves run() and can be joined.
    work.reset();
    io.stop();
    if (thread.joinable())
        thread.join();
}

// Call this without holding the mutex, which is locked here to raise the version and would
// deadlock. Waiters are woken after the unlock, so they can take the mutex at once.
void server_core::notify() {
    {
        std::lock_guard lock(mutex);
        ++version;
    }
    changed.notify_all();
}

void server_core::record_error(std::string what) {
    {
        std::lock_guard lock(mutex);
        errors.push_back(std::move(what));
    }
    notify();
}

// Returns a copy, so a caller can go on using it while another thread changes the options. The
// mutex must not be held by the caller.
server_options server_core::current_options() const {
    std::lock_guard lock(mutex);
    return options;
}

// ---- client connections (server thread only) -------------------------------------------------

void server_core::accept() {
    // The link exists before the connection does, because its socket is what the accept fills. The
    // handler's copy of the pointer keeps it alive until then.
    auto l = std::make_shared<tcp_link>(io);
    acceptor.async_accept(l->socket(), [this, l](error_code ec) {
        // A closed acceptor ends the chain of accepts. Any other error just drops this link, and
        // the next accept is started.
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            return;
        if (!ec)
            on_accepted(l);
        accept();
    });
}

void server_core::on_accepted(const std::shared_ptr<tcp_link>& l) {
    int id;
    {
        std::lock_guard lock(mutex);
        id = ++connection_count;
        ++open_count;
    }
    // The callbacks carry the id, not a reference to the map entry, so one that comes after the
    // entry is gone finds nothing and does no harm to the map.
    l->on_packet = [this, id](std::uint8_t protocol, std::uint8_t opcode, bytes payload) {
        on_client_packet(id, protocol, opcode, std::move(payload));
    };
    l->on_error = [this, id](std::string what) {
        record_error("connection " + std::to_string(id) + ": " + what);
    };
    // Closing a link erases its entry in clients. Iterators and references to that entry must not
    // be used after a close, and loops that close links need a copy of the container.
    l->on_closed = [this, id] {
        clients.erase(id);
        {
            std::lock_guard lock(mutex);
            --open_count;
        }
        notify();
    };
    // The entry must be in place before l->start(): on_client_packet ignores a packet, apart from
    // recording it, when its id is not in the map.
    clients[id].conn = l;
    newest = id;
    notify();
    l->start();
}

void server_core::send_to(int id, bytes b) {
    auto it = clients.find(id);
    if (it == clients.end())
        return;
    {
        // The drip delay is read again for each send, so a changed option also affects connections
        // that are already open.
        std::lock_guard lock(mutex);
        it->second.conn->drip = options.drip_delay;
    }
    it->second.conn->send(std::move(b));
}

// A packet is recorded and announced before any check, so tests also see those that are then
// refused or ignored. The checks follow in order: connection still usable, login completed,
// packing agreed, and last the choice by opcode.
void server_core::on_client_packet(int id, std::uint8_t protocol, std::uint8_t opcode,
                                   bytes payload) {
    {
        std::lock_guard lock(mutex);
        received.push_back({id, protocol, opcode, payload, std::chrono::steady_clock::now()});
    }
    notify();
    if (auto it = clients.find(id); it == clients.end() || it->second.refused)
        return;
    // Until the login answer has included an ID change, a strict server accepts nothing but a
    // login. A login answer set up without that step therefore gets the client's next request
    // refused.
    if (current_options().strict && opcode != op::login_request && !id_change_sent(id)) {
        return refuse(id, "opcode " + std::to_string(opcode) + " before OP_IDCHANGE");
    }
    if (current_options().strict && protocol == kProtoPacked) {
        if (auto fault = strict_packed_fault(id))
            return refuse(id, "opcode " + std::to_string(opcode) + ": " + *fault);
    }
    if (protocol == kProtoEmule)
        return;
    switch (opcode) {
        case op::login_request:
            return on_login(id, payload);
        case op::search_request:
            return on_search(id, protocol, payload);
        // Asks for no new search: send_results goes on from where the last batch ended.
        case op::query_more_result:
            return send_results(id);
        case op::get_server_list:
            if (current_options().answer_get_server_list) {
                send_to(id, frame(kProtoEdonkey, op::server_list,
                                  server_list_payload(current_options().login)));
            }
            return;
        default:
            return;
    }
}

// ---- logins ----------------------------------------------------------------------------------

void server_core::on_login(int id, const bytes& payload) {
    login_record rec;
    rec.connection = id;
    // A login that cannot be decoded, or has bytes left over, ends up in errors and not in logins,
    // and gets no answer.
    try {
        wire_reader in(payload);
        rec.user_hash = in.hash();
        rec.client_id = in.u32();
        rec.port = in.u16();
        rec.tags = read_tag_list(in);
        if (!in.empty())
            throw wire_error("bytes after the login tags");
    } catch (const wire_error& e) {
        record_error("login: " + std::string(e.what()));
        return;
    }
    if (current_options().strict) {
        if (auto fault = strict_login_fault(rec.tags))
            return refuse(id, "login: " + *fault);
    }
    // A missing or non-integer flags tag counts as 0, meaning nothing announced. The strict checks
    // of later packets rely on this value.
    if (auto it = clients.find(id); it != clients.end()) {
        const wire_tag* flags = find_tag(rec.tags, tagid::server_flags);
        it->second.client_flags =
            flags && flags->is_integer() ? static_cast<std::uint32_t>(flags->as_integer()) : 0;
    }
    {
        std::lock_guard lock(mutex);
        logins.push_back(rec);
    }
    notify();

    // This copy is handed on to the lambdas below, so a delayed answer keeps the mode, steps and
    // ids set when the login came in.
    login_options o = current_options().login;
    if (o.mode == login_mode::ignore)
        return;
    if (o.mode == login_mode::close) {
        if (auto it = clients.find(id); it != clients.end())
            it->second.conn->close();
        return;
    }
    // Sends the configured steps in their given order. The ID change is noted together with the
    // flags it tells the client, as strict mode later judges requests by exactly those flags.
    auto answer = [this, id, o](std::uint32_t client_id) {
        for (login_step step : o.steps) {
            if (step == login_step::id_change) {
                if (auto it = clients.find(id); it != clients.end()) {
                    it->second.id_change_sent = true;
                    it->second.server_flags = o.tcp_flags;
                }
            }
            send_to(id, login_packet(step, o, client_id));
        }
    };
    // With the check on, the id depends on whether the client's port could be reached: kLoopbackId
    // if so, else the configured one. The result may come after on_login has returned, so
    // everything is captured by value.
    auto answer_after_check = [this, o, port = rec.port, answer] {
        if (o.highid_check) {
            check_highid(port, o, [answer, o](bool reached) {
                answer(reached ? kLoopbackId : o.client_id);
            });
        } else {
            answer(o.client_id);
        }
    };
    if (o.delay.count() > 0) {
        // The handler holds the timer itself. Without that copy the timer would be destroyed at
        // the end of this block, which cancels the wait, and the login would go unanswered.
        auto timer = std::make_shared<asio::steady_timer>(io, o.delay);
        timer->async_wait([timer, answer_after_check](error_code ec) {
            if (!ec)
                answer_after_check();
        });
    } else {
        answer_after_check();
    }
}

bytes server_core::login_packet(login_step step, const login_options& o, std::uint32_t client_id) {
    wire_writer w;
    switch (step) {
        case login_step::message:
            // Strict servers write the text as a C string and count its NUL.
            w.str16(current_options().strict ? o.message + '\0' : o.message);
            return frame(kProtoEdonkey, op::server_message, w.data());
        case login_step::id_change:
            w.u32(client_id).u32(o.tcp_flags);
            // The third number is left out altogether when not set, so the payload has either two
            // or three 32-bit fields.
            if (o.aux_port)
                w.u32(*o.aux_port);
            return frame(kProtoEdonkey, op::id_change, w.data());
        case login_step::status:
            w.u32(o.users).u32(o.files);
            return frame(kProtoEdonkey, op::server_status, w.data());
        case login_step::ident:
            w.hash(o.server_hash).u32(kLoopbackId).u16(port);
            write_tag_list(w,
                           {wire_tag::text(tagid::name, o.server_name),
                            wire_tag::text(tagid::description, o.server_description)},
                           tag_form::old_form);
            return frame(kProtoEdonkey, op::server_ident, w.data());
        case login_step::server_list:
            return frame(kProtoEdonkey, op::server_list, server_list_payload(o));
    }
    return {};
}

bytes server_core::server_list_payload(const login_options& o) {
    wire_writer w;
    // The count is a single byte, so the list may hold at most 255 servers; 256 would be written
    // as 0.
    w.u8(static_cast<std::uint8_t>(o.server_list.size()));
    for (auto [ip, p] : o.server_list)
        w.u32(ip).u16(p);
    return w.take();
}

// Connects to the client's listen port with OP_HELLO and waits for OP_HELLOANSWER.

// ---- strict mode -----------------------------------------------------------------------------

bool server_core::id_change_sent(int id) const {
    auto it = clients.find(id);
    return it != clients.end() && it->second.id_change_sent;
}

// Marks the connection before closing it, so packets that still arrive while queued data goes out
// are recorded but not acted on.
void server_core::refuse(int id, const std::string& why) {
    record_error("malformed tcp packet: " + why);
    if (auto it = clients.find(id); it != clients.end()) {
        it->second.refused = true;
        it->second.conn->close_after_flush();
    }
}

// Returns the first fault found. Only tags that are present are judged: an empty list passes, and
// a missing name or port is no fault.
std::optional<std::string> server_core::strict_login_fault(const std::vector<wire_tag>& tags) {
    for (const auto& t : tags) {
        const std::string which = "tag " + std::to_string(t.id);
        if (!t.name.empty())
            return "unknown tag \"" + t.name + "\"";
        if (t.compact)
            return which + " in compact form";
        switch (t.id) {
            case tagid::name:
                if (!t.is_text())
                    return which + " is not a string";
                break;
            case tagid::version:
            case tagid::server_flags:
            case tagid::emule_version:
                if (t.type != tagtype::uint32)
                    return which + " is not a uint32";
                break;
            case tagid::port:
                if (t.type != tagtype::uint16)
                    return which + " is not a uint16";
                break;
            default:
                return "unknown " + which;
        }
    }
    return std::nullopt;
}

// The client's login and the server's OP_IDCHANGE flags for zlib and large files.
constexpr std::uint32_t kFlagZlib = 0x0001;
constexpr std::uint32_t kFlagLargeFiles = 0x0100;

// Both sides must have announced packing. The client is checked first, so its fault is the one
// reported when neither did. A connection already gone has no fault.
std::optional<std::string> server_core::strict_packed_fault(int id) const {
    auto it = clients.find(id);
    if (it == clients.end())
        return std::nullopt;
    if (!(it->second.client_flags & kFlagZlib))
        return "packed, but the client's login did not announce zlib";
    if (!(it->second.server_flags & kFlagZlib))
        return "packed, but the server did not announce compression";
    return std::nullopt;
}

namespace {

// Searches the whole tree, since a wide number can sit below any depth of operators.
bool has_wide_term(const search_node& n) {
    if (n.type == search_node::kind::numeric && n.wide)
        return true;
    return std::any_of(n.children.begin(), n.children.end(), has_wide_term);
}

}  // namespace

// The rate limit comes before the look at the tree, so a search that could not be decoded uses up
// a token as well.
std::optional<std::string> server_core::strict_search_fault(int id, const search_record& rec) {
    auto it = clients.find(id);
    if (it == clients.end())
        return std::nullopt;
    client& c = it->second;
    if (const std::size_t limit = current_options().searches_per_second; limit > 0) {
        const auto now = std::chrono::steady_clock::now();
        // A bucket of tokens, full at the first search. With a limit of 2, two searches at once
        // leave about 0 and a third is refused; half a second brings back one token. The cap at
        // the limit keeps a long pause from saving up more. A limit of 0 turns this off.
        double tokens = static_cast<double>(limit);
        if (c.search_tokens) {
            const std::chrono::duration<double> since = now - c.tokens_counted;
            tokens =
                std::min(tokens, *c.search_tokens + since.count() * static_cast<double>(limit));
        }
        // The time moves on together with the token count, on a refusal too; otherwise the same
        // interval would be credited twice.
        c.tokens_counted = now;
        if (tokens < 1.0) {
            c.search_tokens = tokens;
            return "search limit of " + std::to_string(limit) + " a second reached";
        }
        c.search_tokens = tokens - 1.0;
    }
    if (!rec.tree)
        return std::nullopt;
    if (has_wide_term(*rec.tree)) {
        if (!(c.server_flags & kFlagLargeFiles))
            return "64-bit term, but the server did not announce large files";
        if (!(c.client_flags & kFlagLargeFiles))
            return "64-bit term, but the client's login did not announce large files";
    }
    if (auto term = fake_ed2k_server::unknown_meta_term(*rec.tree))
        return "meta term " + *term + " not known";
    return std::nullopt;
}

// ---- searches --------------------------------------------------------------------------------

void server_core::on_search(int id, std::uint8_t protocol, const bytes& payload) {
    search_record rec;
    rec.connection = id;
    rec.protocol = protocol;
    rec.payload = payload;
    std::vector<catalogue_file> found;
    // One snapshot for strictness, matching and answering, so a change made by a test meanwhile
    // cannot split a search between two settings. It hides the member of the same name, which
    // needs the mutex.
    const server_options options = current_options();
    try {
        rec.tree = decode_search_tree(payload);
        rec.text = to_string(*rec.tree);
    } catch (const wire_error& e) {
        rec.text = std::string("error: ") + e.what();
    }
    if (options.strict) {
        if (auto fault = strict_search_fault(id, rec))
            rec.refused = *fault;
    }
    // A refused or undecodable search skips the catalogue and is recorded with 0 matches.
    if (rec.tree && rec.refused.empty()) {
        std::lock_guard lock(mutex);
        for (const auto& f : catalogue) {
            if (fake_ed2k_server::matches(*rec.tree, f, options.search.words))
                found.push_back(f);
        }
    }
    rec.matches = found.size();
    // Both values are taken out now because rec is moved into searches below.
    const bool decoded = rec.tree.has_value();
    const std::string refused = rec.refused;
    {
        std::lock_guard lock(mutex);
        searches.push_back(std::move(rec));
    }
    notify();
    if (!refused.empty())
        return refuse(id, "search: " + refused);
    if (!decoded || !options.search.answer)
        return;
    auto it = clients.find(id);
    if (it == clients.end())
        return;
    const auto delay = current_options().search.delay;
    // A search also queues when its own delay is 0 but earlier ones still wait. If the first has
    // 500 ms and the delay is then set to 0, the second answer still comes after the first.
    if (delay.count() > 0 || !it->second.delayed.empty()) {
        it->second.delayed.emplace_back(std::chrono::steady_clock::now() + delay, std::move(found));
        // Only the entry that finds the queue empty starts the timer. For later ones
        // answer_delayed calls itself again after each answer; starting it here too would move the
        // expiry and cancel the running wait.
        if (it->second.delayed.size() == 1)
            answer_delayed(id);
        return;
    }
    // Replaces what an earlier search still had to send, so a later request for more results
    // continues this search.
    it->second.pending = std::move(found);
    it->second.next = 0;
    send_results(id);
}

// Waits for the front entry's time, sends its first batch and goes on with the next entry. A time
// already past makes the timer fire without further delay.
void server_core::answer_delayed(int id) {
    auto it = clients.find(id);
    if (it == clients.end() || it->second.delayed.empty())
        return;
    client& c = it->second;
    if (!c.delay_timer)
        c.delay_timer = std::make_shared<asio::steady_timer>(io);
    c.delay_timer->expires_at(c.delayed.front().first);
    // The connection may close during the wait, so the entry is looked up again by id. The
    // captured pointer keeps the timer alive even after its client is erased.
    c.delay_timer->async_wait([this, id, timer = c.delay_timer](error_code ec) {
        auto it = clients.find(id);
        if (ec || it == clients.end() || it->second.delayed.empty())
            return;
        it->second.pending = std::move(it->second.delayed.front().second);
        it->second.next = 0;
        it->second.delayed.pop_front();
        send_results(id);
        answer_delayed(id);
    });
}

void server_core::send_results(int id) {
    auto it = clients.find(id);
    if (it == clients.end())
        return;
    client& c = it->second;
    search_options o = current_options().search;
    // An explicit choice of size form wins; the default depends on strict mode.
    if (!o.sizes)
        o.sizes = current_options().strict ? size_form::u64 : size_form::u32_and_hi;
    // With 250 results and 100 a packet, the batches hold 100, 100 and 50. A further request gives
    // n = 0 and still gets an answer, with an empty list.
    std::size_t n = std::min(o.results_per_packet, c.pending.size() - c.next);
    std::vector<catalogue_file> batch(c.pending.begin() + static_cast<std::ptrdiff_t>(c.next),
                                      c.pending.begin() + static_cast<std::ptrdiff_t>(c.next + n));
    c.next += n;
    // Worked out after next has moved on, so the last batch says false: for 250 results the three
    // packets carry true, true, false. In the other modes it stays unset, and the payload builder
    // has just the options to go by.
    std::optional<bool> more;
    if (o.more == more_flag::automatic)
        more = c.next < c.pending.size();
    bytes payload = fake_ed2k_server::search_result_payload(batch, o, more);
    send_to(id, o.packed ? frame_packed(op::search_result, payload)
                         : frame(kProtoEdonkey, op::search_result, payload));
}

// ---- actions on the newest client connection -------------------------------------------------

bool server_core::send_to_newest(bytes raw) {
    // The bytes go out as they are, without a frame. False when the newest connection has closed;
    // an older one that is still open does not take its place.
    if (!clients.contains(newest))
        return false;
    send_to(newest, std::move(raw));
    return true;
}

// Acts on the newest connection and returns false if that is gone. True means the action was
// carried out here, not that the client has received anything.
bool server_core::misbehave(misbehaviour what) {
    auto it = clients.find(newest);
    if (it == clients.end())
        return false;
    int id = it->first;
    // A pointer of its own, because closing the link erases the map entry that holds the other
    // one.
    auto l = it->second.conn;
    switch (what) {
        case misbehaviour::garbage:
            send_to(id, bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '0',
                              '\r', '\n', '\r', '\n'});
            break;
        case misbehaviour::oversized_length: {
            wire_writer w;
            // The header announces one byte more than the allowed maximum, but just 64 bytes of
            // text follow, so the client has to judge by the length field alone.
            w.u8(kProtoEdonkey).u32(kMaxPacketLength + 1).u8(op::server_message);
            w.raw(bytes(64, 'x'));
            send_to(id, w.take());
            break;
        }
        case misbehaviour::truncated_then_close: {
            wire_writer w;
            // The length of 201 counts the opcode (1), the text length (2) and 198 bytes of text.
            // With 18 bytes of text sent, 21 of the 201 arrive before the close.
            w.u8(kProtoEdonkey).u32(201).u8(op::server_message).u16(198);
            w.raw(bytes(18, 'y'));
            send_to(id, w.take());
            l->close_after_flush();
            break;
        }
        case misbehaviour::zlib_bomb: {
            // Static, so the bomb is built at the first use and shared by later calls.
            static const bytes bomb = zlib_bomb(kZlibBombSize);
            send_to(id, frame(kProtoPacked, op::server_message, bomb));
            break;
        }
        case misbehaviour::invalid_tag_in_result: {
            wire_writer w;
            // One result that promises two tags: a valid name, then one of an unknown type. The
            // client thus meets the fault in the middle of an entry.
            w.u32(1).hash(hash16{1, 2, 3}).u32(kLoopbackId).u16(4662).u32(2);
            write_tag(w, wire_tag::text(tagid::name, "bad tag.avi"), tag_form::compact);
            w.u8(0x8C).u8(tagid::file_size).u32(1234);  // type 0x0C does not exist
            send_to(id, frame(kProtoEdonkey, op::search_result, w.data()));
            break;
        }
        case misbehaviour::too_many_results: {
            auto f = catalogue_file::make({9, 9, 9}, "one of many.avi", 1000);
            // A valid payload with one file, whose leading count is then overwritten; the data for
            // the other 262,144 files is not there.
            bytes one = fake_ed2k_server::search_result_payload({f}, {}, std::nullopt);
            one[0] = 0x01;  // count 262,145 = 0x00040001, little-endian
            one[1] = 0x00;
            one[2] = 0x04;
            one[3] = 0x00;
            send_to(id, frame(kProtoEdonkey, op::search_result, one));
            break;
        }
        case misbehaviour::result_tag_flood: {
            // 3 files x 233,000 compact uint8 tags (0x89, id, value) = about 2 MB.
            constexpr std::uint32_t kFiles = 3;
            constexpr std::uint32_t kTags = 233'000;
            wire_writer w;
            w.u32(kFiles);
            // Each tag takes 3 bytes, so the tags come to 3 x 233,000 x 3 = 2,097,000 bytes. Being
            // so repetitive, they pack into a far smaller frame.
            for (std::uint32_t f = 0; f < kFiles; ++f) {
                w.hash(hash16{0xF1, static_cast<std::uint8_t>(f)}).u32(kLoopbackId).u16(4662);
                w.u32(kTags);
                for (std::uint32_t t = 0; t < kTags; ++t)
                    w.u8(0x89).u8(0x15).u8(1);
            }
            send_to(id, frame_packed(op::search_result, w.data()));
            break;
        }
        case misbehaviour::result_entry_flood: {
            // 80,000 files of 26 bytes each, no tags = about 2 MB.
            constexpr std::uint32_t kFiles = 80'000;
            wire_writer w;
            // An entry is a hash (16), an id (4), a port (2) and a tag count (4): 80,000 x 26 plus
            // the leading count gives 2,080,004 bytes before packing.
            w.u32(kFiles);
            for (std::uint32_t f = 0; f < kFiles; ++f)
                w.hash(hash16{0xF2}).u32(kLoopbackId).u16(4662).u32(0);
            send_to(id, frame_packed(op::search_result, w.data()));
            break;
        }
        case misbehaviour::close:
            l->close();
            break;
    }
    return true;
}

// ---- waiting ---------------------------------------------------------------------------------

bool wait_for_change(std::mutex& mutex, std::condition_variable& changed,
                     const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Called without the mutex, so the condition may lock it itself. It is tested before the
        // deadline, so even a timeout of 0 tests it once, and a change during the last wait still
        // counts.
        if (ready())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // A change between the test above and this lock sends its wake-up too early to be heard.
        // The short wait bounds the loss: the condition is tested again within about 20 ms. The
        // whole call can overrun its timeout by about as much.
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 20ms);
    }
}

}  // namespace quillon::testing
