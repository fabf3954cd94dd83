// SPDX-License-Identifier: GPL-3.0-or-later
#include "fake_ed2k_server.hpp"

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <cctype>
#include <deque>
#include <future>
#include <map>
#include <thread>

namespace quillon::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Packed packets from clients are small search requests; anything bigger is an error to record.
constexpr std::size_t kInflateCap = 16u * 1024 * 1024;
constexpr auto kHighidAnswerWait = 5s;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bytes hello_payload(const hash16& user_hash, std::uint32_t client_id, std::uint16_t port,
                    const std::vector<wire_tag>& tags, std::uint32_t server_ip,
                    std::uint16_t server_port) {
    wire_writer w;
    w.u8(16).hash(user_hash).u32(client_id).u16(port);
    write_tag_list(w, tags, tag_form::old_form);
    w.u32(server_ip).u16(server_port);
    return w.take();
}

// OP_HELLOANSWER: OP_HELLO without the hash length byte.
hello_record read_hello_answer(std::span<const std::uint8_t> payload) {
    wire_reader in(payload);
    hello_record h;
    h.user_hash = in.hash();
    h.client_id = in.u32();
    h.port = in.u16();
    h.tags = read_tag_list(in);
    h.server_ip = in.u32();
    h.server_port = in.u16();
    return h;
}

bool compare(std::uint64_t have, std::uint8_t op, std::uint64_t want) {
    switch (op) {
        case 0:
            return have == want;
        case 1:
            return have > want;
        case 2:
            return have < want;
        case 3:
            return have >= want;
        case 4:
            return have <= want;
        case 5:
            return have != want;
    }
    return false;
}

std::string extension(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}  // namespace

// ---- one TCP connection, either side ---------------------------------------------------------

class tcp_link : public std::enable_shared_from_this<tcp_link> {
  public:
    explicit tcp_link(asio::io_context& io) : m_socket(io), m_timer(io) {}

    tcp::socket& socket() { return m_socket; }
    bool is_open() const { return !m_closed; }

    std::function<void(std::uint8_t, std::uint8_t, bytes)> on_packet;
    std::function<void(std::string)> on_error;
    std::function<void()> on_closed;
    std::chrono::milliseconds drip{0};

    void start() { read_header(); }

    void send(bytes b) {
        if (m_closed)
            return;
        m_queue.push_back(std::move(b));
        if (!m_writing)
            write_next();
    }

    void close_after_flush() {
        m_close_when_flushed = true;
        if (!m_writing)
            close();
    }

    void close() {
        if (m_closed)
            return;
        m_closed = true;
        error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        m_timer.cancel();
        m_queue.clear();
        if (on_closed) {
            auto notify = std::move(on_closed);
            on_closed = nullptr;
            notify();
        }
    }

  private:
    void fail(std::string what) {
        if (on_error)
            on_error(std::move(what));
        close();
    }

    void read_header() {
        auto self = shared_from_this();
        asio::async_read(m_socket, asio::buffer(m_header), [self](error_code ec, std::size_t) {
            if (ec || self->m_closed)
                return self->close();
            std::uint8_t protocol = self->m_header[0];
            std::uint32_t length = static_cast<std::uint32_t>(self->m_header[1]) |
                                   static_cast<std::uint32_t>(self->m_header[2]) << 8 |
                                   static_cast<std::uint32_t>(self->m_header[3]) << 16 |
                                   static_cast<std::uint32_t>(self->m_header[4]) << 24;
            if (protocol != kProtoEdonkey && protocol != kProtoEmule && protocol != kProtoPacked) {
                return self->fail("bad protocol byte " + hex(std::span(self->m_header)));
            }
            if (length < 1 || length > kMaxPacketLength) {
                return self->fail("bad length field " + std::to_string(length));
            }
            self->m_body.resize(length - 1);
            self->read_body(protocol, self->m_header[5]);
        });
    }

    void read_body(std::uint8_t protocol, std::uint8_t opcode) {
        auto self = shared_from_this();
        asio::async_read(m_socket, asio::buffer(m_body),
                         [self, protocol, opcode](error_code ec, std::size_t) {
                             if (ec || self->m_closed)
                                 return self->close();
                             bytes payload = std::move(self->m_body);
                             self->m_body.clear();
                             if (protocol == kProtoPacked) {
                                 auto inflated = zlib_inflate(payload, kInflateCap);
                                 if (!inflated) {
                                     if (self->on_error)
                                         self->on_error("corrupt 0xD4 packet");
                                     return self->read_header();
                                 }
                                 payload = std::move(*inflated);
                             }
                             if (self->on_packet)
                                 self->on_packet(protocol, opcode, std::move(payload));
                             if (!self->m_closed)
                                 self->read_header();
                         });
    }

    void write_next() {
        if (m_closed)
            return;
        if (m_queue.empty()) {
            m_writing = false;
            if (m_close_when_flushed)
                close();
            return;
        }
        m_writing = true;
        const bytes& front = m_queue.front();
        std::size_t n = drip.count() > 0 ? std::min<std::size_t>(1, front.size() - m_offset)
                                         : front.size() - m_offset;
        auto self = shared_from_this();
        asio::async_write(m_socket, asio::buffer(front.data() + m_offset, n),
                          [self, n](error_code ec, std::size_t) {
                              if (ec || self->m_closed)
                                  return self->close();
                              self->m_offset += n;
                              if (self->m_offset >= self->m_queue.front().size()) {
                                  self->m_queue.pop_front();
                                  self->m_offset = 0;
                              }
                              if (self->drip.count() > 0 && !self->m_queue.empty()) {
                                  self->m_timer.expires_after(self->drip);
                                  self->m_timer.async_wait([self](error_code tec) {
                                      if (!tec)
                                          self->write_next();
                                  });
                              } else {
                                  self->write_next();
                              }
                          });
    }

    tcp::socket m_socket;
    asio::steady_timer m_timer;
    std::array<std::uint8_t, 6> m_header{};
    bytes m_body;
    std::deque<bytes> m_queue;
    std::size_t m_offset = 0;
    bool m_writing = false;
    bool m_close_when_flushed = false;
    bool m_closed = false;
};

// ---- the server's state, shared with its peers -----------------------------------------------

class server_core : public std::enable_shared_from_this<server_core> {
  public:
    // The io_context comes first so that it is destroyed last, after every socket.
    asio::io_context io;

    explicit server_core(server_options o) : acceptor(io), options(std::move(o)) {}

    ~server_core() {
        clients.clear();
        probes.clear();
    }

    void start() {
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
        acceptor.open(ep.protocol());
        acceptor.bind(ep);
        acceptor.listen();
        port = acceptor.local_endpoint().port();
        work.emplace(io.get_executor());
        accept();
        thread = std::thread([this] { io.run(); });
    }

    void stop() {
        run_on_io([this] {
            error_code ignored;
            acceptor.close(ignored);
            // Closing a link erases it from these containers: close copies.
            std::vector<std::shared_ptr<tcp_link>> open = probes;
            for (auto& [id, c] : clients)
                open.push_back(c.conn);
            for (auto& l : open)
                l->close();
            std::vector<std::shared_ptr<fake_peer>> live;
            {
                std::lock_guard lock(mutex);
                for (auto& w : peers) {
                    if (auto p = w.lock())
                        live.push_back(std::move(p));
                }
            }
            for (auto& p : live) {
                std::shared_ptr<tcp_link> l;
                {
                    std::lock_guard lock(p->m_mutex);
                    l = std::move(p->m_link);
                }
                if (l)
                    l->close();
            }
            return true;
        });
        work.reset();
        io.stop();
        if (thread.joinable())
            thread.join();
    }

    // Runs `f` on the server thread and returns its result.
    template <class F>
    auto run_on_io(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        asio::post(io, [&task] { task(); });
        return result.get();
    }

    void notify() {
        {
            std::lock_guard lock(mutex);
            ++version;
        }
        changed.notify_all();
    }

    // ---- client connections (server thread only) ----

    void accept() {
        auto l = std::make_shared<tcp_link>(io);
        acceptor.async_accept(l->socket(), [this, l](error_code ec) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open())
                return;
            if (!ec)
                on_accepted(l);
            accept();
        });
    }

    void on_accepted(const std::shared_ptr<tcp_link>& l) {
        int id;
        {
            std::lock_guard lock(mutex);
            id = ++connection_count;
            ++open_count;
        }
        l->on_packet = [this, id](std::uint8_t protocol, std::uint8_t opcode, bytes payload) {
            on_client_packet(id, protocol, opcode, std::move(payload));
        };
        l->on_error = [this, id](std::string what) {
            record_error("connection " + std::to_string(id) + ": " + what);
        };
        l->on_closed = [this, id] {
            clients.erase(id);
            {
                std::lock_guard lock(mutex);
                --open_count;
            }
            notify();
        };
        clients[id] = client{l, {}, 0, false};
        newest = id;
        notify();
        l->start();
    }

    void record_error(std::string what) {
        {
            std::lock_guard lock(mutex);
            errors.push_back(std::move(what));
        }
        notify();
    }

    void send_to(int id, bytes b) {
        auto it = clients.find(id);
        if (it == clients.end())
            return;
        {
            std::lock_guard lock(mutex);
            it->second.conn->drip = options.drip_delay;
        }
        it->second.conn->send(std::move(b));
    }

    server_options current_options() const {
        std::lock_guard lock(mutex);
        return options;
    }

    void on_client_packet(int id, std::uint8_t protocol, std::uint8_t opcode, bytes payload) {
        {
            std::lock_guard lock(mutex);
            received.push_back({id, protocol, opcode, payload, std::chrono::steady_clock::now()});
        }
        notify();
        if (current_options().strict && opcode != op::login_request && !id_change_sent(id)) {
            return refuse(id, "opcode " + std::to_string(opcode) + " before OP_IDCHANGE");
        }
        if (protocol == kProtoEmule)
            return;
        switch (opcode) {
            case op::login_request:
                return on_login(id, payload);
            case op::search_request:
                return on_search(id, protocol, payload);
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

    void on_login(int id, const bytes& payload) {
        login_record rec;
        rec.connection = id;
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
        {
            std::lock_guard lock(mutex);
            logins.push_back(rec);
        }
        notify();

        login_options o = current_options().login;
        if (o.mode == login_mode::ignore)
            return;
        if (o.mode == login_mode::close) {
            if (auto it = clients.find(id); it != clients.end())
                it->second.conn->close();
            return;
        }
        auto answer = [this, id, o](std::uint32_t client_id) {
            for (login_step step : o.steps) {
                if (step == login_step::id_change) {
                    if (auto it = clients.find(id); it != clients.end())
                        it->second.id_change_sent = true;
                }
                send_to(id, login_packet(step, o, client_id));
            }
        };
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
            auto timer = std::make_shared<asio::steady_timer>(io, o.delay);
            timer->async_wait([timer, answer_after_check](error_code ec) {
                if (!ec)
                    answer_after_check();
            });
        } else {
            answer_after_check();
        }
    }

    bytes login_packet(login_step step, const login_options& o, std::uint32_t client_id) {
        wire_writer w;
        switch (step) {
            case login_step::message:
                // Strict servers write the text as a C string and count its NUL.
                w.str16(current_options().strict ? o.message + '\0' : o.message);
                return frame(kProtoEdonkey, op::server_message, w.data());
            case login_step::id_change:
                w.u32(client_id).u32(o.tcp_flags);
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

    static bytes server_list_payload(const login_options& o) {
        wire_writer w;
        w.u8(static_cast<std::uint8_t>(o.server_list.size()));
        for (auto [ip, p] : o.server_list)
            w.u32(ip).u16(p);
        return w.take();
    }

    // Connects to the client's listen port with OP_HELLO and waits for OP_HELLOANSWER.
    void check_highid(std::uint16_t client_port, const login_options& o,
                      std::function<void(bool)> done) {
        struct probe_state {
            std::shared_ptr<tcp_link> l;
            asio::steady_timer timer;
            highid_check_record rec;
            std::function<void(bool)> done;
            bool finished = false;
            explicit probe_state(asio::io_context& io) : timer(io) {}
        };
        auto st = std::make_shared<probe_state>(io);
        st->l = std::make_shared<tcp_link>(io);
        st->rec.port = client_port;
        st->done = std::move(done);
        probes.push_back(st->l);
        std::weak_ptr<probe_state> weak = st;

        auto finish = [this, weak] {
            auto s = weak.lock();
            if (!s || s->finished)
                return;
            s->finished = true;
            s->timer.cancel();
            {
                std::lock_guard lock(mutex);
                highid_checks.push_back(s->rec);
            }
            notify();
            auto l = s->l;
            std::erase(probes, l);
            l->on_closed = nullptr;
            l->close();
            s->done(s->rec.answer.has_value());
        };
        st->l->on_packet = [this, weak, finish](std::uint8_t, std::uint8_t opcode, bytes payload) {
            auto s = weak.lock();
            if (!s || opcode != op::hello_answer)
                return;
            try {
                s->rec.answer = read_hello_answer(payload);
            } catch (const wire_error& e) {
                record_error("hello answer: " + std::string(e.what()));
            }
            finish();
        };
        st->l->on_closed = finish;
        st->timer.expires_after(kHighidAnswerWait);
        // The probe state lives as long as the timer's handler.
        st->timer.async_wait([st, finish](error_code) { finish(); });

        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), client_port);
        st->l->socket().async_connect(ep, [this, weak, o, finish](error_code ec) {
            auto s = weak.lock();
            if (!s || s->finished)
                return;
            if (ec)
                return finish();
            s->rec.connected = true;
            s->l->start();
            std::vector<wire_tag> tags = {wire_tag::text(tagid::name, o.server_name),
                                          wire_tag::integer(tagid::version, 0x3C)};
            s->l->send(
                frame(kProtoEdonkey, op::hello,
                      hello_payload(o.server_hash, kLoopbackId, port, tags, kLoopbackId, port)));
        });
    }

    void on_search(int id, std::uint8_t protocol, const bytes& payload) {
        search_record rec;
        rec.connection = id;
        rec.protocol = protocol;
        rec.payload = payload;
        std::vector<catalogue_file> found;
        try {
            rec.tree = decode_search_tree(payload);
            rec.text = to_string(*rec.tree);
            std::lock_guard lock(mutex);
            for (const auto& f : catalogue) {
                if (fake_ed2k_server::matches(*rec.tree, f))
                    found.push_back(f);
            }
        } catch (const wire_error& e) {
            rec.text = std::string("error: ") + e.what();
        }
        rec.matches = found.size();
        bool decoded = rec.tree.has_value();
        {
            std::lock_guard lock(mutex);
            searches.push_back(std::move(rec));
        }
        notify();
        if (!decoded)
            return;
        auto it = clients.find(id);
        if (it == clients.end())
            return;
        it->second.pending = std::move(found);
        it->second.next = 0;
        send_results(id);
    }

    // The next batch of the connection's pending results (an empty one when none are left).
    void send_results(int id) {
        auto it = clients.find(id);
        if (it == clients.end())
            return;
        client& c = it->second;
        search_options o = current_options().search;
        if (current_options().strict)
            o.sizes = size_form::u64;
        std::size_t n = std::min(o.results_per_packet, c.pending.size() - c.next);
        std::vector<catalogue_file> batch(
            c.pending.begin() + static_cast<std::ptrdiff_t>(c.next),
            c.pending.begin() + static_cast<std::ptrdiff_t>(c.next + n));
        c.next += n;
        std::optional<bool> more;
        if (o.more == more_flag::automatic)
            more = c.next < c.pending.size();
        bytes payload = fake_ed2k_server::search_result_payload(batch, o, more);
        send_to(id, o.packed ? frame_packed(op::search_result, payload)
                             : frame(kProtoEdonkey, op::search_result, payload));
    }

    bool misbehave(misbehaviour what) {
        auto it = clients.find(newest);
        if (it == clients.end())
            return false;
        int id = it->first;
        auto l = it->second.conn;
        switch (what) {
            case misbehaviour::garbage:
                send_to(id, bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.',
                                  '0', '\r', '\n', '\r', '\n'});
                break;
            case misbehaviour::oversized_length: {
                wire_writer w;
                w.u8(kProtoEdonkey).u32(kMaxPacketLength + 1).u8(op::server_message);
                w.raw(bytes(64, 'x'));
                send_to(id, w.take());
                break;
            }
            case misbehaviour::truncated_then_close: {
                wire_writer w;
                w.u8(kProtoEdonkey).u32(201).u8(op::server_message).u16(198);
                w.raw(bytes(18, 'y'));
                send_to(id, w.take());
                l->close_after_flush();
                break;
            }
            case misbehaviour::zlib_bomb: {
                static const bytes bomb = zlib_bomb(kZlibBombSize);
                send_to(id, frame(kProtoPacked, op::server_message, bomb));
                break;
            }
            case misbehaviour::invalid_tag_in_result: {
                wire_writer w;
                w.u32(1).hash(hash16{1, 2, 3}).u32(kLoopbackId).u16(4662).u32(2);
                write_tag(w, wire_tag::text(tagid::name, "bad tag.avi"), tag_form::compact);
                w.u8(0x8C).u8(tagid::file_size).u32(1234);  // type 0x0C does not exist
                send_to(id, frame(kProtoEdonkey, op::search_result, w.data()));
                break;
            }
            case misbehaviour::too_many_results: {
                auto f = catalogue_file::make({9, 9, 9}, "one of many.avi", 1000);
                bytes one = fake_ed2k_server::search_result_payload({f}, {}, std::nullopt);
                one[0] = 0x01;  // count 262,145 = 0x00040001, little-endian
                one[1] = 0x00;
                one[2] = 0x04;
                one[3] = 0x00;
                send_to(id, frame(kProtoEdonkey, op::search_result, one));
                break;
            }
            case misbehaviour::close:
                l->close();
                break;
        }
        return true;
    }

    struct client {
        std::shared_ptr<tcp_link> conn;
        std::vector<catalogue_file> pending;  // matches of the last search
        std::size_t next = 0;                 // the first one not sent yet
        bool id_change_sent = false;          // the login has been answered
    };

    bool id_change_sent(int id) const {
        auto it = clients.find(id);
        return it != clients.end() && it->second.id_change_sent;
    }

    // What a strict server says and does about a packet it will not take: it closes the connection.
    void refuse(int id, const std::string& why) {
        record_error("malformed tcp packet: " + why);
        if (auto it = clients.find(id); it != clients.end())
            it->second.conn->close();
    }

    // Why a strict server refuses these login tags, or nothing when it takes them.
    static std::optional<std::string> strict_login_fault(const std::vector<wire_tag>& tags) {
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

    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;
    tcp::acceptor acceptor;
    std::uint16_t port = 0;

    // Server thread only.
    std::map<int, client> clients;
    int newest = 0;
    std::vector<std::shared_ptr<tcp_link>> probes;

    // Guarded by `mutex`.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::uint64_t version = 0;
    server_options options;
    std::vector<catalogue_file> catalogue;
    std::size_t connection_count = 0;
    std::size_t open_count = 0;
    std::vector<received_packet> received;
    std::vector<login_record> logins;
    std::vector<search_record> searches;
    std::vector<highid_check_record> highid_checks;
    std::vector<std::string> errors;
    std::vector<std::weak_ptr<fake_peer>> peers;
};

namespace {

bool poll(std::mutex& mutex, std::condition_variable& changed, const std::function<bool()>& ready,
          std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (ready())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 20ms);
    }
}

}  // namespace

// ---- fake_peer -------------------------------------------------------------------------------

fake_peer::fake_peer(std::shared_ptr<server_core> core, peer_identity id)
    : m_core(std::move(core)), m_id(std::move(id)) {}

fake_peer::~fake_peer() {
    std::shared_ptr<tcp_link> l;
    {
        std::lock_guard lock(m_mutex);
        l = std::move(m_link);
    }
    if (l)
        asio::post(m_core->io, [l] { l->close(); });
}

bool fake_peer::wait(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    return poll(m_mutex, m_changed, ready, timeout);
}

bool fake_peer::wait_connected(std::chrono::milliseconds timeout) {
    return wait([this] { return connected() || closed(); }, timeout) && connected();
}

bool fake_peer::connected() const {
    std::lock_guard lock(m_mutex);
    return m_connected;
}

bool fake_peer::closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

bool fake_peer::wait_closed(std::chrono::milliseconds timeout) {
    return wait([this] { return closed(); }, timeout);
}

void fake_peer::on_connected(bool ok) {
    {
        std::lock_guard lock(m_mutex);
        m_connected = ok;
        if (!ok)
            m_closed = true;
    }
    m_changed.notify_all();
}

void fake_peer::on_closed() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

void fake_peer::on_packet(std::uint8_t protocol, std::uint8_t opcode, bytes payload) {
    {
        std::lock_guard lock(m_mutex);
        m_received.push_back(
            {0, protocol, opcode, std::move(payload), std::chrono::steady_clock::now()});
    }
    m_changed.notify_all();
}

void fake_peer::post_send(bytes raw) {
    std::shared_ptr<tcp_link> l;
    {
        std::lock_guard lock(m_mutex);
        l = m_link;
    }
    if (!l)
        return;
    asio::post(m_core->io, [l, raw = std::move(raw)]() mutable { l->send(std::move(raw)); });
}

void fake_peer::send_hello() {
    std::vector<wire_tag> tags = {
        wire_tag::text(tagid::name, m_id.name),
        wire_tag::integer(tagid::version, 0x3C),
        wire_tag::integer(tagid::emule_udp_ports, 0),
        wire_tag::integer(tagid::emule_misc_options1, 0x10000000),
        wire_tag::integer(tagid::emule_misc_options2, m_id.misc_options2),
        wire_tag::integer(tagid::emule_version, 0x03000000),
    };
    post_send(frame(kProtoEdonkey, op::hello,
                    hello_payload(m_id.user_hash, m_id.client_id, m_id.port, tags, 0, 0)));
}

void fake_peer::send_chat(std::string_view text) {
    wire_writer w;
    w.str16(text);
    post_send(frame(kProtoEdonkey, op::message, w.data()));
}

void fake_peer::send_captcha(std::span<const std::uint8_t> picture,
                             const std::vector<wire_tag>& tags) {
    wire_writer w;
    w.u8(static_cast<std::uint8_t>(tags.size()));
    for (const auto& t : tags)
        write_tag(w, t, tag_form::old_form);
    w.raw(picture);
    post_send(frame(kProtoEmule, op::chat_captcha_request, w.data()));
}

void fake_peer::send_packet(std::uint8_t protocol, std::uint8_t opcode,
                            std::span<const std::uint8_t> payload) {
    post_send(frame(protocol, opcode, payload));
}

void fake_peer::send_raw(bytes raw) {
    post_send(std::move(raw));
}

void fake_peer::close() {
    std::shared_ptr<tcp_link> l;
    {
        std::lock_guard lock(m_mutex);
        l = m_link;
    }
    if (l)
        asio::post(m_core->io, [l] { l->close(); });
}

std::vector<received_packet> fake_peer::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::optional<hello_record> fake_peer::wait_hello_answer(std::chrono::milliseconds timeout) {
    if (!wait_for_opcode(op::hello_answer, 1, timeout))
        return std::nullopt;
    for (const auto& p : received()) {
        if (p.opcode != op::hello_answer || p.protocol == kProtoEmule)
            continue;
        try {
            return read_hello_answer(p.payload);
        } catch (const wire_error&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool fake_peer::wait_for_opcode(std::uint8_t opcode, std::size_t count,
                                std::chrono::milliseconds timeout) {
    return wait(
        [&] {
            auto r = received();
            return static_cast<std::size_t>(std::count_if(
                       r.begin(), r.end(), [&](auto& p) { return p.opcode == opcode; })) >= count;
        },
        timeout);
}

// ---- fake_ed2k_server ------------------------------------------------------------------------

fake_ed2k_server::fake_ed2k_server(server_options options)
    : m_core(std::make_shared<server_core>(std::move(options))) {
    m_core->start();
}

fake_ed2k_server::~fake_ed2k_server() {
    m_core->stop();
}

std::uint16_t fake_ed2k_server::port() const {
    return m_core->port;
}

server_options fake_ed2k_server::options() const {
    return m_core->current_options();
}

void fake_ed2k_server::set_options(server_options options) {
    std::lock_guard lock(m_core->mutex);
    m_core->options = std::move(options);
}

void fake_ed2k_server::update_options(const std::function<void(server_options&)>& change) {
    std::lock_guard lock(m_core->mutex);
    change(m_core->options);
}

void fake_ed2k_server::add_file(catalogue_file file) {
    std::lock_guard lock(m_core->mutex);
    m_core->catalogue.push_back(std::move(file));
}

std::size_t fake_ed2k_server::connection_count() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->connection_count;
}

std::size_t fake_ed2k_server::open_connections() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->open_count;
}

std::vector<received_packet> fake_ed2k_server::received() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->received;
}

std::vector<received_packet> fake_ed2k_server::received(std::uint8_t opcode) const {
    std::lock_guard lock(m_core->mutex);
    std::vector<received_packet> out;
    for (const auto& p : m_core->received) {
        if (p.opcode == opcode && p.protocol != kProtoEmule)
            out.push_back(p);
    }
    return out;
}

std::vector<login_record> fake_ed2k_server::logins() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->logins;
}

std::vector<search_record> fake_ed2k_server::searches() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->searches;
}

std::vector<highid_check_record> fake_ed2k_server::highid_checks() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->highid_checks;
}

std::vector<std::string> fake_ed2k_server::client_errors() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->errors;
}

bool fake_ed2k_server::wait_until(const std::function<bool()>& ready,
                                  std::chrono::milliseconds timeout) const {
    return poll(m_core->mutex, m_core->changed, ready, timeout);
}

bool fake_ed2k_server::wait_for_logins(std::size_t count, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return logins().size() >= count; }, timeout);
}

bool fake_ed2k_server::wait_for_opcode(std::uint8_t opcode, std::size_t count,
                                       std::chrono::milliseconds timeout) const {
    return wait_until([&] { return received(opcode).size() >= count; }, timeout);
}

bool fake_ed2k_server::wait_for_searches(std::size_t count,
                                         std::chrono::milliseconds timeout) const {
    return wait_until([&] { return searches().size() >= count; }, timeout);
}

bool fake_ed2k_server::wait_for_highid_checks(std::size_t count,
                                              std::chrono::milliseconds timeout) const {
    return wait_until([&] { return highid_checks().size() >= count; }, timeout);
}

bool fake_ed2k_server::send_packet(std::uint8_t protocol, std::uint8_t opcode,
                                   std::span<const std::uint8_t> payload) {
    return send_raw(frame(protocol, opcode, payload));
}

bool fake_ed2k_server::send_raw(bytes raw) {
    return m_core->run_on_io([this, raw = std::move(raw)]() mutable {
        if (!m_core->clients.contains(m_core->newest))
            return false;
        m_core->send_to(m_core->newest, std::move(raw));
        return true;
    });
}

bool fake_ed2k_server::misbehave(misbehaviour what) {
    return m_core->run_on_io([this, what] { return m_core->misbehave(what); });
}

std::shared_ptr<fake_peer> fake_ed2k_server::connect_peer(std::uint16_t port, peer_identity id) {
    std::shared_ptr<fake_peer> peer(new fake_peer(m_core, std::move(id)));
    auto l = std::make_shared<tcp_link>(m_core->io);
    std::weak_ptr<fake_peer> weak = peer;
    l->on_packet = [weak](std::uint8_t protocol, std::uint8_t opcode, bytes payload) {
        if (auto p = weak.lock())
            p->on_packet(protocol, opcode, std::move(payload));
    };
    l->on_closed = [weak] {
        if (auto p = weak.lock())
            p->on_closed();
    };
    peer->m_link = l;
    {
        std::lock_guard lock(m_core->mutex);
        m_core->peers.push_back(peer);
    }
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    asio::post(m_core->io, [l, ep, weak] {
        l->socket().async_connect(ep, [l, weak](error_code ec) {
            auto p = weak.lock();
            if (ec) {
                if (p)
                    p->on_connected(false);
                l->on_closed = nullptr;
                l->close();
                return;
            }
            if (p)
                p->on_connected(true);
            l->start();
        });
    });
    return peer;
}

bytes fake_ed2k_server::search_result_payload(const std::vector<catalogue_file>& files,
                                              const search_options& options,
                                              std::optional<bool> more) {
    wire_writer w;
    w.u32(static_cast<std::uint32_t>(files.size()));
    for (const auto& f : files) {
        w.hash(f.hash).u32(f.source_id).u16(f.source_port);
        std::vector<wire_tag> tags = {wire_tag::text(tagid::name, f.name)};
        switch (options.sizes) {
            case size_form::u32:
                tags.push_back(wire_tag::integer(tagid::file_size, f.size & 0xFFFFFFFFu));
                break;
            case size_form::u32_and_hi:
                tags.push_back(wire_tag::integer(tagid::file_size, f.size & 0xFFFFFFFFu));
                if (f.size >> 32)
                    tags.push_back(wire_tag::integer(tagid::file_size_hi, f.size >> 32));
                break;
            case size_form::u64:
                tags.push_back(wire_tag::integer(tagid::file_size, f.size, tagtype::uint64));
                break;
        }
        tags.push_back(wire_tag::integer(tagid::sources, f.sources));
        tags.push_back(wire_tag::integer(tagid::complete_sources, f.complete_sources));
        if (!f.file_type.empty())
            tags.push_back(wire_tag::text(tagid::file_type, f.file_type));
        tags.insert(tags.end(), f.extra_tags.begin(), f.extra_tags.end());
        write_tag_list(w, tags, options.tags);
    }
    if (more)
        w.u8(*more ? 1 : 0);
    return w.take();
}

bool fake_ed2k_server::matches(const search_node& n, const catalogue_file& f) {
    using kind = search_node::kind;
    switch (n.type) {
        case kind::op_and:
            return matches(n.children[0], f) && matches(n.children[1], f);
        case kind::op_or:
            return matches(n.children[0], f) || matches(n.children[1], f);
        case kind::op_not:
            return matches(n.children[0], f) && !matches(n.children[1], f);
        case kind::string_term:
            return lower(f.name).find(lower(n.text)) != std::string::npos;
        case kind::meta_string:
            if (!n.tag_name.empty())
                return true;
            if (n.tag_id == tagid::file_type)
                return lower(f.file_type) == lower(n.text);
            if (n.tag_id == tagid::file_format)
                return lower(extension(f.name)) == lower(n.text);
            return true;
        case kind::numeric:
            if (!n.tag_name.empty())
                return true;
            if (n.tag_id == tagid::file_size)
                return compare(f.size, n.compare, n.number);
            if (n.tag_id == tagid::sources)
                return compare(f.sources, n.compare, n.number);
            if (n.tag_id == tagid::complete_sources) {
                return compare(f.complete_sources, n.compare, n.number);
            }
            return true;
    }
    return false;
}

}  // namespace quillon::testing
