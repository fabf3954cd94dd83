// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/server_udp_client.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "ed2k/alert_queue.hpp"
#include "ed2k/asio.hpp"

namespace ed2k {

namespace asio = boost::asio;
using asio::ip::udp;
using clock = std::chrono::steady_clock;

namespace {

// Asks a list of eD2k servers for their status and for search results over one UDP socket, and
// hands what comes back to the caller as alerts. A single network thread runs the timers that pace
// the sending and the receive loop. Public functions read the shared target table under a mutex or
// post work to that thread. An incoming datagram is matched to a target by its sender and then
// checked against the status request or search that target was sent. Results whose name lacks a
// required word or whose size is out of range are dropped.
bool ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Bytes from 0x80 up pass through unchanged whatever the locale, so UTF-8 sequences stay whole.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Host-order value of the octets.
std::uint32_t host_ip(const std::array<std::uint8_t, 4>& ip) {
    return static_cast<std::uint32_t>(ip[0]) << 24 | static_cast<std::uint32_t>(ip[1]) << 16 |
           static_cast<std::uint32_t>(ip[2]) << 8 | ip[3];
}

// The callers pass the UDP port, not the TCP one, because that is the port an answer comes from.
std::uint64_t endpoint_key(std::uint32_t ip, std::uint16_t port) {
    return static_cast<std::uint64_t>(ip) << 16 | port;
}

// Bytes one kept result counts against its server's byte cap.
std::size_t entry_bytes(const shared_file_entry& e) {
    return sizeof(shared_file_entry) + e.m_list.heap_size();
}

// What the client knows of one target: a few numbers, whatever the server sends.
struct target_state {
    std::uint32_t ip = 0;  // host order
    std::uint16_t tcp_port = 0;
    std::uint16_t udp_port = 0;  // 0: the TCP port has no UDP neighbour
    std::size_t canonical = 0;   // the first target at the same address and port
    std::uint32_t udp_flags = 0;
    bool ask_status = false;      // a status request is still due this run
    std::uint32_t challenge = 0;  // of the status request outstanding; 0 none
    // Means something only while challenge is not 0; the two are set together once a request has
    // gone out.
    clock::time_point status_sent;
    // Search ids start at 1, so the initial 0 matches no search.
    std::uint32_t asked_in = 0;    // the search this server was last sent a datagram for
    std::uint32_t results = 0;     // kept in that search
    std::size_t result_bytes = 0;  // kept in that search
};

struct search_state {
    std::uint32_t id = 0;
    search_request request;
    std::vector<std::string> words;
    std::vector<std::size_t> servers;  // canonical indexes, in asking order
    std::size_t next = 0;              // the next to ask
    // When the latest server had its turn. Once sending is done it stays put and the time for late
    // results is measured from it.
    clock::time_point last_tick;
    bool sending_done = false;
    std::uint32_t servers_asked = 0;
    std::uint32_t skipped = 0;
    std::uint32_t results = 0;
    std::uint32_t packets_sent = 0;
};

}  // namespace

// m_io is declared before the socket and the timers made from it, and so is destroyed after them.
// The target table, the status bookkeeping and m_search change under m_mutex; handlers collect
// their alerts there and post them once it is released.
class server_udp_client_impl {
  public:
    server_udp_client_impl(server_udp_settings s, std::vector<server_udp_target> targets);
    ~server_udp_client_impl();

    void add_targets(const std::vector<server_udp_target>& more);
    void start_search(std::uint32_t id, search_request request, std::vector<std::size_t> servers);
    void end_search();

    server_udp_settings m_settings;
    alert_queue m_alerts;
    asio::io_context m_io;
    // Keeps run() from returning while no handler is waiting, as when the socket could not be
    // opened. It is never reset: the destructor ends run() with stop().
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    udp::socket m_socket{m_io};
    std::atomic<std::uint16_t> m_port{0};
    std::atomic<std::uint32_t> m_last_search_id{0};
    std::atomic<std::uint64_t> m_packets_sent{0};

    // The targets are read by the public functions and changed on the network thread.
    mutable std::mutex m_mutex;
    std::vector<target_state> m_targets;
    // From address and UDP port to the canonical index. Targets without a UDP port are not in it.
    std::unordered_map<std::uint64_t, std::size_t> m_by_endpoint;

    std::thread m_thread;

  private:
    using alerts = std::vector<std::unique_ptr<alert>>;

    void receive_next();
    void on_datagram(const udp::endpoint& from, std::span<const std::uint8_t> bytes);
    void on_status(std::size_t server, std::span<const std::uint8_t> bytes, alerts& out);
    void on_results(std::size_t server, std::span<const std::uint8_t> bytes, alerts& out);
    bool send(const target_state& t, const std::vector<std::uint8_t>& datagram);

    void schedule_status(clock::time_point at);
    void on_status_tick();
    void schedule_search_tick();
    void on_search_tick();
    void finish_search(alerts& out);
    void post_all(alerts& out);

    // Larger than any UDP payload, so no datagram is cut. One buffer and one m_sender are enough
    // because a new receive starts only after the last datagram was handled.
    std::array<std::uint8_t, 65536> m_buffer{};
    udp::endpoint m_sender;
    asio::steady_timer m_status_timer{m_io};
    asio::steady_timer m_search_timer{m_io};
    bool m_status_scheduled = false;
    std::size_t m_status_next = 0;  // targets before it had their turn
    std::optional<clock::time_point> m_last_status_sent;
    std::optional<search_state> m_search;
};

server_udp_client_impl::server_udp_client_impl(server_udp_settings s,
                                               std::vector<server_udp_target> targets)
    : m_settings(std::move(s)),
      m_alerts(static_cast<std::size_t>(std::max(m_settings.alert_queue_size, 1))) {
    m_alerts.set_mask(alert::all_categories);
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(m_settings.listen_address, ec);
    // An IPv6 address parses well but cannot be bound to the v4 socket. Each step runs only while
    // ec is clear, so the alert tells of the first failure.
    if (!ec && !address.is_v4())
        ec = asio::error::address_family_not_supported;
    if (!ec)
        m_socket.open(udp::v4(), ec);
    if (!ec)
        m_socket.bind({address, m_settings.udp_port}, ec);
    if (ec) {
        auto a = std::make_unique<server_udp_error_alert>();
        a->m_message = "Server UDP: cannot listen on " + m_settings.listen_address + ":" +
                       std::to_string(m_settings.udp_port) + ": " + ec.message();
        m_alerts.post(std::move(a));
        boost::system::error_code ignored;
        // From here on the closed socket and m_port left at 0 mark a client that cannot send: no
        // status timer starts and search returns 0.
        m_socket.close(ignored);
    } else {
        // Read back from the socket, since with port 0 in the settings the system picks one.
        m_port = m_socket.local_endpoint().port();
        // Two hundred servers may answer at once, each with up to 255 results; what the kernel
        // holds for us is all that stands between them and a dropped answer.
        m_socket.set_option(udp::socket::receive_buffer_size(1 << 20), ec);
    }
    // The thread does not exist yet, so add_targets posts nothing itself; the handler below makes
    // the first schedule.
    add_targets(targets);
    m_work.emplace(m_io.get_executor());
    if (m_socket.is_open()) {
        asio::post(m_io, [this] {
            receive_next();
            std::lock_guard lock(m_mutex);
            schedule_status(clock::now());
        });
    }
    // Started last, when the targets, the work guard and the first handler are in place.
    m_thread = std::thread([this] { m_io.run(); });
}

// The thread is joined before any member goes away, as its handlers use them all through this.
// Handlers still queued are not run, so a search under way gets no finished alert.
server_udp_client_impl::~server_udp_client_impl() {
    m_io.stop();
    if (m_thread.joinable())
        m_thread.join();
    boost::system::error_code ignored;
    m_socket.close(ignored);
}

// Runs on the caller's thread. Each target gets the next index, repeats included, so the caller
// can count along and use its own numbering.
void server_udp_client_impl::add_targets(const std::vector<server_udp_target>& more) {
    std::lock_guard lock(m_mutex);
    for (const server_udp_target& in : more) {
        target_state t;
        t.ip = host_ip(in.ip);
        t.tcp_port = in.tcp_port;
        t.udp_port = server_udp_port(in.tcp_port).value_or(0);
        t.udp_flags = in.udp_flags;
        t.canonical = m_targets.size();
        if (t.udp_port != 0) {
            // try_emplace leaves an earlier entry alone. If targets 0 and 3 share an address and
            // port, the map keeps 0 and target 3 gets canonical 0.
            const auto [at, fresh] =
                m_by_endpoint.try_emplace(endpoint_key(t.ip, t.udp_port), m_targets.size());
            t.canonical = at->second;
            // A repeat can still ask for a status on behalf of the first target, but not after
            // that one's turn: m_status_next does not go back.
            if (fresh)
                t.ask_status = in.ask_status;
            else if (in.ask_status && at->second >= m_status_next)
                m_targets[at->second].ask_status = true;  // one request, under the first index
        }
        // This may move the whole table, so a reference to a target holds only while the lock is
        // kept.
        m_targets.push_back(t);
    }
    // The timer is handled on the network thread, so the scheduling is posted. The flag is tested
    // again there because another posted call may have come first.
    if (m_socket.is_open() && m_thread.joinable() && !m_status_scheduled)
        asio::post(m_io, [this] {
            std::lock_guard lock(m_mutex);
            // Waits out the interval since the last request, so targets added in quick succession
            // do not speed up the sending. A time already past fires at once.
            if (!m_status_scheduled)
                schedule_status(m_last_status_sent
                                    ? *m_last_status_sent + m_settings.status_interval
                                    : clock::now());
        });
}

// Called with m_mutex released, so whatever posting sets off does not run under it.
void server_udp_client_impl::post_all(alerts& out) {
    for (auto& a : out)
        m_alerts.post(std::move(a));
    out.clear();
}

// A failed send is not counted. The status tick then goes on to the next target; a search counts
// the server as neither asked nor skipped.
bool server_udp_client_impl::send(const target_state& t,
                                  const std::vector<std::uint8_t>& datagram) {
    boost::system::error_code ec;
    m_socket.send_to(asio::buffer(datagram), udp::endpoint(asio::ip::address_v4(t.ip), t.udp_port),
                     0, ec);
    if (ec)
        return false;
    ++m_packets_sent;
    return true;
}

// ---- status requests ---------------------------------------------------------------------------

void server_udp_client_impl::schedule_status(clock::time_point at) {
    // Nothing due: the timer rests until add_targets brings more.
    bool due = false;
    for (std::size_t i = m_status_next; i < m_targets.size() && !due; ++i)
        due = m_targets[i].ask_status;
    if (!due)
        return;
    // The caller holds m_mutex. While this is set, add_targets starts no second wait.
    m_status_scheduled = true;
    m_status_timer.expires_at(at);
    m_status_timer.async_wait([this](const boost::system::error_code& ec) {
        if (!ec)
            on_status_tick();
    });
}

void server_udp_client_impl::on_status_tick() {
    alerts out;
    {
        std::lock_guard lock(m_mutex);
        // Cleared first, so that when nothing more is due it stays false and add_targets can start
        // the timer again.
        m_status_scheduled = false;
        // One tick sends at most one request, and targets not due or failing to send cost no
        // interval. If target 0 is not due, 1 fails and 2 is sent, the next tick starts at 3.
        while (m_status_next < m_targets.size()) {
            target_state& t = m_targets[m_status_next++];
            if (!t.ask_status)
                continue;
            t.ask_status = false;
            const std::uint32_t challenge = make_server_status_challenge();
            if (!send(t, make_server_status_request(challenge)))
                continue;
            // Stored only after a successful send. Answers are handled on this same thread, so
            // none can be looked at before the challenge is in place.
            t.challenge = challenge;
            t.status_sent = clock::now();
            m_last_status_sent = t.status_sent;
            auto a = std::make_unique<server_udp_status_request_alert>();
            a->m_server = static_cast<std::size_t>(&t - m_targets.data());
            out.push_back(std::move(a));
            break;
        }
        schedule_status(clock::now() + m_settings.status_interval);
    }
    post_all(out);
}

// ---- searches ----------------------------------------------------------------------------------

void server_udp_client_impl::start_search(std::uint32_t id, search_request request,
                                          std::vector<std::size_t> servers) {
    alerts out;
    {
        std::lock_guard lock(m_mutex);
        // A new search replaces the running one, whose finished alert is posted before the new
        // search sends anything.
        if (m_search)
            finish_search(out);
        m_search.emplace();
        m_search->id = id;
        // Must come before the request is moved away on the next line.
        m_search->words = required_name_words(request);
        m_search->request = std::move(request);
        m_search->servers = std::move(servers);
    }
    post_all(out);
    // The first server is asked at once, without waiting an interval. The lock is released by now,
    // as on_search_tick takes it again and std::mutex cannot be locked twice by one thread.
    on_search_tick();
}

void server_udp_client_impl::end_search() {
    alerts out;
    {
        std::lock_guard lock(m_mutex);
        if (m_search)
            finish_search(out);
    }
    post_all(out);
}

void server_udp_client_impl::schedule_search_tick() {
    // The handler keeps the id because cancelling cannot call back one already queued; without the
    // check, a tick of a replaced search would advance the new one.
    const std::uint32_t id = m_search->id;
    // Setting the time also cancels an earlier wait. After the last server the same timer runs for
    // result_wait, and its tick finishes the search.
    m_search_timer.expires_after(m_search->sending_done ? m_settings.result_wait
                                                        : m_settings.search_interval);
    m_search_timer.async_wait([this, id](const boost::system::error_code& ec) {
        if (ec)
            return;
        {
            std::lock_guard lock(m_mutex);
            if (!m_search || m_search->id != id)
                return;
        }
        on_search_tick();
    });
}

void server_udp_client_impl::on_search_tick() {
    alerts out;
    {
        std::lock_guard lock(m_mutex);
        if (!m_search)
            return;
        search_state& s = *m_search;
        if (s.sending_done) {
            finish_search(out);
        } else {
            // The index stays in range: search refuses an empty list, sending_done is set as soon
            // as next reaches the end, and targets are never removed. With three servers, ticks
            // one to three ask and the fourth finishes.
            target_state& t = m_targets[s.servers[s.next++]];
            s.last_tick = clock::now();
            // Built anew for each server, with the flags as they are now: a status answer may have
            // changed them since the search began.
            auto request = make_global_search_request(s.request, t.udp_flags);
            if (!request) {
                ++s.skipped;
            } else if (send(t, request->datagram)) {
                // Opens the door for on_results and starts the server's caps afresh. A failed send
                // leaves the old id, so answers from that server are ignored.
                t.asked_in = s.id;
                t.results = 0;
                t.result_bytes = 0;
                ++s.servers_asked;
                ++s.packets_sent;
            }
            // Must be set before the timer, which picks its wait by it.
            s.sending_done = s.next >= s.servers.size();
            schedule_search_tick();
        }
    }
    post_all(out);
}

// The caller holds m_mutex and has made sure that m_search is set. The totals are copied out
// before the reset destroys them.
void server_udp_client_impl::finish_search(alerts& out) {
    auto a = std::make_unique<server_udp_search_finished_alert>();
    a->m_search_id = m_search->id;
    a->m_servers_asked = m_search->servers_asked;
    a->m_skipped = m_search->skipped;
    a->m_results = m_search->results;
    a->m_packets_sent = m_search->packets_sent;
    m_search.reset();
    m_search_timer.cancel();
    out.push_back(std::move(a));
}

// ---- what comes in -----------------------------------------------------------------------------

void server_udp_client_impl::receive_next() {
    m_socket.async_receive_from(
        asio::buffer(m_buffer), m_sender,
        [this](const boost::system::error_code& ec, std::size_t n) {
            // Stopping or closing ends the chain. Any other error is passed over, and the next
            // receive is started all the same.
            if (ec == asio::error::operation_aborted || !m_socket.is_open())
                return;
            // on_datagram is done with the bytes when it returns; the next receive overwrites both
            // m_buffer and m_sender.
            if (!ec)
                on_datagram(m_sender, std::span<const std::uint8_t>(m_buffer.data(), n));
            receive_next();
        });
}

void server_udp_client_impl::on_datagram(const udp::endpoint& from,
                                         std::span<const std::uint8_t> bytes) {
    // to_v4 below throws for an address of another family.
    if (!from.address().is_v4())
        return;
    // Foreign datagrams are dropped here, before the lock is taken. An empty optional differs from
    // both opcodes, so *opcode is valid further down.
    const std::optional<std::uint8_t> opcode = server_udp_opcode(bytes);
    if (opcode != OP_GLOBSERVSTATRES && opcode != OP_GLOBSEARCHRES)
        return;
    alerts out;
    {
        std::lock_guard lock(m_mutex);
        const auto it =
            m_by_endpoint.find(endpoint_key(from.address().to_v4().to_uint(), from.port()));
        if (it == m_by_endpoint.end())
            return;
        if (*opcode == OP_GLOBSERVSTATRES)
            on_status(it->second, bytes, out);
        else
            on_results(it->second, bytes, out);
    }
    post_all(out);
}

void server_udp_client_impl::on_status(std::size_t server, std::span<const std::uint8_t> bytes,
                                       alerts& out) {
    target_state& t = m_targets[server];
    const auto now = clock::now();
    if (t.challenge == 0)
        return;
    // A late answer closes the request, so the ping reported stays below status_timeout.
    if (now - t.status_sent >= m_settings.status_timeout) {
        t.challenge = 0;
        return;
    }
    const std::optional<server_udp_status> status = read_server_status_answer(bytes);
    // A wrong challenge leaves the request open, and the true answer can still come.
    if (!status || status->challenge != t.challenge)
        return;
    // A second copy of the same answer now finds nothing outstanding.
    t.challenge = 0;
    // A short answer without the flags field leaves what server.met said.
    if (bytes.size() >= 2 + 28)
        t.udp_flags = status->udp_flags;
    auto a = std::make_unique<server_udp_status_alert>();
    a->m_server = server;
    a->m_status = *status;
    a->m_ping_ms = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - t.status_sent).count());
    out.push_back(std::move(a));
}

void server_udp_client_impl::on_results(std::size_t server, std::span<const std::uint8_t> bytes,
                                        alerts& out) {
    if (!m_search)
        return;
    search_state& s = *m_search;
    target_state& t = m_targets[server];
    // UDP answers carry no search number: a server asked in this search is the only hint that an
    // answer belongs to it.
    if (t.asked_in != s.id)
        return;
    // The finishing tick may run late; the clock closes the window on time even then.
    if (s.sending_done && clock::now() - s.last_tick > m_settings.result_wait)
        return;
    // Tested before decoding, so a server at its cap costs no more work. It also makes the
    // subtraction below start from a value under the limit.
    if (t.results >= m_settings.max_results_per_server ||
        t.result_bytes >= m_settings.max_bytes_per_server)
        return;
    std::optional<global_search_answer> answer = read_global_search_answer(bytes);
    if (!answer)
        return;
    auto a = std::make_unique<server_udp_result_alert>();
    for (shared_file_entry& e : answer->entries) {
        if (t.results >= m_settings.max_results_per_server)
            break;
        // Dropped results count against neither cap.
        if (!plausible_result(e, s.words))
            continue;
        const std::size_t cost = entry_bytes(e);
        // result_bytes never passes the cap, so this cannot wrap. With a cap of 1000 and 900 used,
        // a result of 150 ends this datagram, while a smaller one in a later datagram may still
        // fit.
        if (cost > m_settings.max_bytes_per_server - t.result_bytes)
            break;
        t.result_bytes += cost;
        ++t.results;
        a->m_files.m_collection.push_back(std::move(e));
    }
    if (a->m_files.m_collection.empty())
        return;
    // Alerts can wait in the queue for long, so spare room left by growing is given back first.
    a->m_files.m_collection.shrink_to_fit();
    a->m_files.m_size = static_cast<std::uint32_t>(a->m_files.m_collection.size());
    a->m_np = {__builtin_bswap32(t.ip), t.tcp_port};
    a->m_server = server;
    a->m_search_id = s.id;
    s.results += a->m_files.m_size;
    out.push_back(std::move(a));
}

// ---- the public face ---------------------------------------------------------------------------

server_udp_client::server_udp_client(server_udp_settings settings,
                                     std::vector<server_udp_target> targets)
    : m_impl(std::make_unique<server_udp_client_impl>(std::move(settings), std::move(targets))) {}

// Defined here, where server_udp_client_impl is complete, as unique_ptr needs that to delete it.
server_udp_client::~server_udp_client() = default;

void server_udp_client::add_targets(std::vector<server_udp_target> more) {
    m_impl->add_targets(more);
}

std::uint32_t server_udp_client::search(const search_request& request,
                                        std::vector<std::size_t> servers) {
    // 0x0102 is EXT_GETFILES with LARGEFILES. The trial build runs on the caller's thread, so an
    // exception from the encoder would surface here and not on the network thread.
    if (request.empty() || udp_port() == 0 || !make_global_search_request(request, 0x0102))
        return 0;
    std::vector<std::size_t> order;
    {
        std::lock_guard lock(m_impl->m_mutex);
        const auto& targets = m_impl->m_targets;
        std::vector<bool> taken(targets.size(), false);
        for (std::size_t i : servers) {
            // Unknown indexes and targets without a UDP port are left out rather than failing the
            // search.
            if (i >= targets.size() || targets[i].udp_port == 0)
                continue;
            // Repeats fall together on the first index: if target 3 repeats target 0, a list of 3,
            // 0, 5 becomes 0, 5.
            const std::size_t c = targets[i].canonical;
            if (taken[c])
                continue;
            taken[c] = true;
            order.push_back(c);
        }
    }
    if (order.empty())
        return 0;
    // Counted up only for an accepted search, from 1 on, which leaves 0 free to mean refused.
    const std::uint32_t id = ++m_impl->m_last_search_id;
    // The request is copied, so the caller may drop its own. The bare pointer holds because the
    // destructor stops and joins the thread first.
    asio::post(m_impl->m_io, [impl = m_impl.get(), id, request, o = std::move(order)]() mutable {
        impl->start_search(id, std::move(request), std::move(o));
    });
    return id;
}

void server_udp_client::stop_search() {
    // Takes effect when the network thread gets to it, and ends whichever search is current then;
    // results may still be posted in the meantime.
    asio::post(m_impl->m_io, [impl = m_impl.get()] { impl->end_search(); });
}

std::uint16_t server_udp_client::udp_port() const {
    return m_impl->m_port;
}

std::uint32_t server_udp_client::udp_flags(std::size_t server) const {
    std::lock_guard lock(m_impl->m_mutex);
    if (server >= m_impl->m_targets.size())
        return 0;
    // A status answer updates the canonical target alone, so a repeat has to look there.
    return m_impl->m_targets[m_impl->m_targets[server].canonical].udp_flags;
}

std::uint64_t server_udp_client::packets_sent() const {
    return m_impl->m_packets_sent;
}

std::size_t server_udp_client::state_bytes() const {
    std::lock_guard lock(m_impl->m_mutex);
    // An unordered_map node holds the pair and a link; its bucket array a pointer per bucket.
    return m_impl->m_targets.capacity() * sizeof(target_state) +
           m_impl->m_by_endpoint.size() *
               (sizeof(std::pair<const std::uint64_t, std::size_t>) + sizeof(void*)) +
           m_impl->m_by_endpoint.bucket_count() * sizeof(void*);
}

std::size_t server_udp_client::queued_alert_bytes() const {
    return m_impl->m_alerts.queued_bytes();
}

void server_udp_client::set_alert_mask(std::uint32_t mask) {
    m_impl->m_alerts.set_mask(mask);
}

std::unique_ptr<alert> server_udp_client::pop_alert() {
    return m_impl->m_alerts.pop();
}

const alert* server_udp_client::wait_for_alert(std::chrono::milliseconds max_wait) {
    return m_impl->m_alerts.wait(max_wait);
}

void server_udp_client::set_alert_notify(std::function<void()> notify) {
    m_impl->m_alerts.set_notify(std::move(notify));
}

// ---- the name check ----------------------------------------------------------------------------

std::vector<std::string> required_name_words(const search_request& request) {
    std::vector<std::string> words;
    // The operand slots still to fill in the prefix-order tree, each with whether the path from
    // the root to it is AND all the way.
    std::vector<bool> slots{true};
    // For AND "big buck" (OR "a" "b"), AND opens two required slots and "big buck" takes one,
    // giving big and buck. OR takes the other and opens two that are not required, so a and b are
    // left out.
    for (const search_request_entry& e : request) {
        if (e.is_bracket())
            continue;
        // The tree is complete; entries after it have no place in it.
        if (slots.empty())
            break;
        const bool required = slots.back();
        slots.pop_back();
        if (e.is_operator()) {
            // Under any operator but AND a word may be missing from a right answer, so both sides
            // stop being required.
            const bool child = required && e.type() == search_request_entry::kind::op_and;
            slots.push_back(child);
            slots.push_back(child);
            continue;
        }
        if (!required || e.type() != search_request_entry::kind::string_term)
            continue;
        const std::string& text = e.text();
        std::size_t i = 0;
        while (i < text.size()) {
            const auto c = static_cast<unsigned char>(text[i]);
            // ASCII punctuation and blanks split words: "Foo-bar_2" gives foo, bar and 2.
            if (c < 0x80 && !ascii_alnum(c)) {
                ++i;
                continue;
            }
            std::size_t end = i;
            bool high = false;
            while (end < text.size()) {
                const auto d = static_cast<unsigned char>(text[end]);
                if (d < 0x80 && !ascii_alnum(d))
                    break;
                high = high || d >= 0x80;
                ++end;
            }
            // A word with bytes outside ASCII is left out whole, since its letters may differ in
            // case in ways ascii_lower cannot level. "Café au lait" gives au and lait.
            if (!high) {
                std::string w = text.substr(i, end - i);
                std::transform(w.begin(), w.end(), w.begin(), ascii_lower);
                if (std::find(words.begin(), words.end(), w) == words.end())
                    words.push_back(std::move(w));
            }
            i = end;
        }
    }
    return words;
}

bool plausible_result(const shared_file_entry& e, const std::vector<std::string>& words) {
    const std::string name = e.m_list.getStringTagByNameId(FT_FILENAME);
    if (name.empty() || !name_has_words(name, words))
        return false;
    // The high tag holds the bits above 32: a high part of 1 and a low part of 5 make
    // 4,294,967,301 bytes.
    const std::uint64_t size = e.m_list.getIntTagByNameId(FT_FILESIZE) +
                               (e.m_list.getIntTagByNameId(FT_FILESIZE_HI) << 32);
    return size >= 1 && size <= MAX_RESULT_FILE_SIZE;
}

// Matches anywhere in the name, so cat is found in Concatenate. Only the name is lowered here, so
// the words must come in lower case; with no words, any name passes.
bool name_has_words(std::string_view name, const std::vector<std::string>& words) {
    for (const std::string& w : words) {
        const auto at = std::search(name.begin(), name.end(), w.begin(), w.end(),
                                    [](char a, char b) { return ascii_lower(a) == b; });
        if (at == name.end())
            return false;
    }
    return true;
}

}  // namespace ed2k
