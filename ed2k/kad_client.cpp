// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/kad_client.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "ed2k/address_scope.hpp"
#include "ed2k/alert_queue.hpp"
#include "ed2k/asio.hpp"
#include "ed2k/kad_keywords.hpp"
#include "ed2k/kad_routing_table.hpp"
#include "ed2k/nodes_dat.hpp"

namespace ed2k::kad {

namespace asio = boost::asio;
using asio::ip::udp;
using clock = std::chrono::steady_clock;

namespace {

constexpr auto kTick = std::chrono::milliseconds(200);
// Nodes of the lookup whose answers decide when it is done: Kademlia's k.
constexpr std::size_t kLookupWidth = routing_table::bucket_size;
// Nodes a lookup remembers; those beyond are further away than anything it will ask.
constexpr std::size_t kMaxCandidates = 100;
// Nodes one search asks for files, and what it takes from each of them.
constexpr std::size_t kMaxKeyedNodes = 20;
constexpr std::uint32_t kMaxResultsPerNode = 300;
constexpr std::size_t kMaxResultBytesPerNode = 1024 * 1024;
// A node is in a keyword's neighbourhood when the top 32 bits of its distance are at most this.
constexpr std::uint32_t kSearchTolerance = 1u << 24;
// Checks of new nodes sent per tick, and bootstrap requests per round.
constexpr std::size_t kChecksPerTick = 2;
constexpr std::size_t kBootstrapsPerRound = 3;
constexpr auto kBootstrapRetry = std::chrono::seconds(60);

// What an aMule node takes from one address in a minute before it drops and then bans it. We
// stay within it for every node (an address and port: two nodes may share an address).
struct flood_limit {
    std::uint8_t opcode;
    int per_minute;
};
constexpr std::array<flood_limit, 5> kFloodLimits{{
    {KADEMLIA2_BOOTSTRAP_REQ, 2},
    {KADEMLIA2_HELLO_REQ, 3},
    {KADEMLIA2_REQ, 10},
    {KADEMLIA2_SEARCH_KEY_REQ, 3},
    {KADEMLIA2_PING, 3},  // not limited by aMule; a check a minute is plenty
}};

std::uint32_t top_bits(const kad_id& id) {
    return static_cast<std::uint32_t>(id.data[0]) << 24 |
           static_cast<std::uint32_t>(id.data[1]) << 16 |
           static_cast<std::uint32_t>(id.data[2]) << 8 | id.data[3];
}

kad_id random_id() {
    std::random_device rd;
    kad_id id;
    for (auto& b : id.data)
        b = static_cast<std::uint8_t>(rd());
    return id;
}

net_identifier node_identifier(std::uint32_t ip, std::uint16_t port) {
    // net_identifier keeps the octets in order in its little-endian bytes.
    return {__builtin_bswap32(ip), port};
}

// A request sent and not answered yet: only its answer, from its address, is taken.
struct pending_request {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    std::uint8_t answer = 0;  // the opcode that answers it
    kad_id target;            // KADEMLIA2_REQ only
    clock::time_point deadline;
};
// A node a lookup knows of, and how far it has got with it.
enum class candidate_state { fresh, asked, answered, failed };
struct candidate {
    contact node;
    kad_id distance;
    candidate_state state = candidate_state::fresh;
    bool keyed = false;  // sent the search request
    std::uint32_t results = 0;
    std::size_t result_bytes = 0;
};
// The one search that runs.
struct search_state {
    std::uint32_t id = 0;
    kad_id key;
    std::vector<std::uint8_t> expression;
    std::vector<candidate> candidates;  // closest first
    clock::time_point started;
    clock::time_point last_activity;
    bool lookup_done = false;
    std::uint32_t nodes_asked = 0;
    std::uint32_t results = 0;
    std::uint32_t packets_sent = 0;
};

}  // namespace

class client_impl {
  public:
    explicit client_impl(client_settings s);
    ~client_impl();

    void start_search(std::uint32_t id, const kad_id& key, std::vector<std::uint8_t> expression);
    void end_search();
    // Locks the table itself, so any thread may save. `final`: no alert on failure.
    void save_table(bool final);
    // Nodes from the user's own lists: taken whatever network they are in.
    void add_known(const std::vector<contact>& nodes);

    client_settings m_settings;
    alert_queue m_alerts;
    asio::io_context m_io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    udp::socket m_socket{m_io};
    asio::steady_timer m_tick{m_io};
    std::atomic<std::uint16_t> m_port{0};
    std::atomic<std::uint32_t> m_last_search_id{0};

    mutable std::mutex m_table_mutex;  // the table is changed on the network thread only
    routing_table m_table;

    std::thread m_thread;

  private:
    void receive_next();
    void on_datagram(const udp::endpoint& from, std::span<const std::uint8_t> bytes);
    void on_tick();
    void schedule_tick();
    void bootstrap(clock::time_point now);
    void resolve_bootstrap_nodes();
    void check_new_nodes(clock::time_point now);
    void expire_requests(clock::time_point now);

    // Sends the datagram unless the node has had its share of this kind of request this minute.
    bool send_request(std::uint32_t ip, std::uint16_t port, std::vector<std::uint8_t> datagram,
                      std::uint8_t answer, const kad_id& target = {});
    bool within_flood_limit(std::uint32_t ip, std::uint16_t port, std::uint8_t opcode,
                            clock::time_point now);
    // Whether a datagram with this opcode from this node may answer a request of ours: a
    // request of that kind to it is pending, or it was asked for files by the running search and
    // has not sent all it may.
    bool awaited(std::uint32_t ip, std::uint16_t port, std::uint8_t opcode);
    // Takes the pending request this answer belongs to; false when no such request was made.
    bool take_pending(std::uint32_t ip, std::uint16_t port, std::uint8_t answer,
                      const kad_id* target = nullptr);
    // A node named by another node: taken when its address is usable from where the teller is.
    bool learned_node_usable(const contact& c, std::uint32_t teller_ip) const;
    void node_answered(const contact& sender);
    void node_failed(std::uint32_t ip, std::uint16_t port);

    void on_bootstrap(std::uint32_t ip, std::uint16_t port, const bootstrap_res& m);
    void on_pong(std::uint32_t ip, std::uint16_t port);
    void on_nodes(std::uint32_t ip, std::uint16_t port, const kademlia2_res& m);
    void on_results(std::uint32_t ip, std::uint16_t port, search_res& m);

    void add_candidates(const std::vector<contact>& nodes, std::uint32_t teller_ip);
    candidate* find_candidate(std::uint32_t ip, std::uint16_t port);
    void send_key_request(candidate& c);
    void pump_lookup(clock::time_point now);
    void finish_search();
    void post_error(std::string message);

    std::array<std::uint8_t, 65536> m_buffer{};
    udp::endpoint m_sender;
    std::vector<pending_request> m_pending;
    // What went to each node in the last minute, by kind; nodes with nothing recent are pruned.
    std::map<std::pair<std::uint32_t, std::uint16_t>,
             std::array<std::deque<clock::time_point>, kFloodLimits.size()>>
        m_sent;
    std::vector<udp::endpoint> m_bootstrap_endpoints;
    udp::resolver m_resolver{m_io};
    std::optional<clock::time_point> m_last_bootstrap;
    clock::time_point m_last_save = clock::now();
    std::optional<search_state> m_search;
};

client_impl::client_impl(client_settings s)
    : m_settings(std::move(s)),
      m_alerts(static_cast<std::size_t>(std::max(m_settings.alert_queue_size, 1))),
      m_table(random_id()) {
    m_alerts.set_mask(alert::all_categories);
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(m_settings.listen_address, ec);
    if (!ec)
        m_socket.open(address.is_v6() ? udp::v6() : udp::v4(), ec);
    if (!ec)
        m_socket.bind({address, m_settings.udp_port}, ec);
    if (ec) {
        post_error("Kad: cannot listen on " + m_settings.listen_address + ":" +
                   std::to_string(m_settings.udp_port) + ": " + ec.message());
        boost::system::error_code ignored;
        m_socket.close(ignored);
    } else {
        m_port = m_socket.local_endpoint().port();
    }
    add_known(m_settings.known_contacts);
    m_work.emplace(m_io.get_executor());
    if (m_socket.is_open()) {
        asio::post(m_io, [this] {
            receive_next();
            resolve_bootstrap_nodes();
            bootstrap(clock::now());
            schedule_tick();
        });
    }
    m_thread = std::thread([this] { m_io.run(); });
}

client_impl::~client_impl() {
    m_io.stop();
    if (m_thread.joinable())
        m_thread.join();
    boost::system::error_code ignored;
    m_socket.close(ignored);
    save_table(true);
}

void client_impl::add_known(const std::vector<contact>& nodes) {
    bool bootstrapNow = false;
    {
        std::lock_guard lock(m_table_mutex);
        for (const contact& c : nodes) {
            if (scope_of(c.ip) != address_scope::unusable)
                m_table.add(c);
        }
        bootstrapNow = m_table.live() == 0 && m_socket.is_open() && m_thread.joinable();
    }
    if (bootstrapNow)
        bootstrap(clock::now());
}

void client_impl::post_error(std::string message) {
    auto a = std::make_unique<kad_error_alert>();
    a->m_message = std::move(message);
    m_alerts.post(std::move(a));
}

void client_impl::save_table(bool final) {
    if (m_settings.nodes_dat_path.empty())
        return;
    std::vector<contact> nodes;
    {
        std::lock_guard lock(m_table_mutex);
        // A table in which no node ever answered says nothing new, and writing it could replace
        // a good file with a list of dead nodes (or with none).
        if (m_table.live() == 0)
            return;
        // Only nodes that have answered: a node somebody named is nobody's to vouch for.
        nodes = m_table.verified();
    }
    std::string error;
    if (!save_nodes_dat(m_settings.nodes_dat_path, nodes, &error) && !final)
        post_error(error);
}

void client_impl::receive_next() {
    m_socket.async_receive_from(
        asio::buffer(m_buffer), m_sender,
        [this](const boost::system::error_code& ec, std::size_t n) {
            if (ec == asio::error::operation_aborted || !m_socket.is_open())
                return;
            if (!ec)
                on_datagram(m_sender, std::span<const std::uint8_t>(m_buffer.data(), n));
            receive_next();
        });
}

void client_impl::schedule_tick() {
    m_tick.expires_after(kTick);
    m_tick.async_wait([this](const boost::system::error_code& ec) {
        if (!ec)
            on_tick();
    });
}

void client_impl::on_tick() {
    const auto now = clock::now();
    expire_requests(now);
    check_new_nodes(now);
    std::size_t live;
    {
        std::lock_guard lock(m_table_mutex);
        live = m_table.live();
    }
    if (live == 0 && (!m_last_bootstrap || now - *m_last_bootstrap >= kBootstrapRetry))
        bootstrap(now);
    if (m_search) {
        pump_lookup(now);
        if (m_search &&
            ((m_search->lookup_done && now - m_search->last_activity >= m_settings.result_wait) ||
             now - m_search->started >= m_settings.search_lifetime))
            finish_search();
    }
    std::erase_if(m_sent, [&](const auto& entry) {
        for (const auto& times : entry.second) {
            if (!times.empty() && now - times.back() < std::chrono::minutes(1))
                return false;
        }
        return true;
    });
    if (now - m_last_save >= m_settings.save_interval) {
        m_last_save = now;
        save_table(false);
    }
    schedule_tick();
}

void client_impl::resolve_bootstrap_nodes() {
    for (const std::string& hostPort : m_settings.bootstrap_nodes) {
        const auto colon = hostPort.rfind(':');
        if (colon == std::string::npos) {
            post_error("Kad: bootstrap node \"" + hostPort + "\" is not host:port");
            continue;
        }
        std::string host = hostPort.substr(0, colon);
        std::string port = hostPort.substr(colon + 1);
        m_resolver.async_resolve(
            udp::v4(), host, port, asio::ip::resolver_base::numeric_service,
            [this, hostPort](const boost::system::error_code& ec, udp::resolver::results_type r) {
                if (ec || r.empty()) {
                    post_error("Kad: cannot resolve bootstrap node " + hostPort + ": " +
                               ec.message());
                    return;
                }
                const udp::endpoint ep = r.begin()->endpoint();
                if (ep.port() == 0 ||
                    scope_of(ep.address().to_v4().to_uint()) == address_scope::unusable) {
                    post_error("Kad: bootstrap node " + hostPort + " is not a usable address");
                    return;
                }
                m_bootstrap_endpoints.push_back(ep);
                send_request(ep.address().to_v4().to_uint(), ep.port(), make_bootstrap_req(),
                             KADEMLIA2_BOOTSTRAP_RES);
            });
    }
}

void client_impl::bootstrap(clock::time_point now) {
    m_last_bootstrap = now;
    std::vector<contact> nodes;
    {
        std::lock_guard lock(m_table_mutex);
        nodes = m_table.closest(m_table.own_id(), kBootstrapsPerRound);
    }
    for (const contact& c : nodes)
        send_request(c.ip, c.udp_port, make_bootstrap_req(), KADEMLIA2_BOOTSTRAP_RES);
    for (const udp::endpoint& ep : m_bootstrap_endpoints)
        send_request(ep.address().to_v4().to_uint(), ep.port(), make_bootstrap_req(),
                     KADEMLIA2_BOOTSTRAP_RES);
}

void client_impl::check_new_nodes(clock::time_point) {
    std::vector<contact> nodes;
    {
        std::lock_guard lock(m_table_mutex);
        nodes = m_table.take_unchecked(kChecksPerTick);
    }
    // A ping, not a hello: aMule answers a plain hello only obfuscated, which a plain client
    // cannot read, but it answers a plain ping in plain.
    for (const contact& c : nodes) {
        if (!send_request(c.ip, c.udp_port, make_ping(), KADEMLIA2_PONG))
            node_failed(c.ip, c.udp_port);
    }
}

bool client_impl::within_flood_limit(std::uint32_t ip, std::uint16_t port, std::uint8_t opcode,
                                     clock::time_point now) {
    for (std::size_t i = 0; i < kFloodLimits.size(); ++i) {
        if (kFloodLimits[i].opcode != opcode)
            continue;
        auto& times = m_sent[{ip, port}][i];
        while (!times.empty() && now - times.front() >= std::chrono::minutes(1))
            times.pop_front();
        if (times.size() >= static_cast<std::size_t>(kFloodLimits[i].per_minute))
            return false;
        times.push_back(now);
        return true;
    }
    return true;
}

bool client_impl::send_request(std::uint32_t ip, std::uint16_t port,
                               std::vector<std::uint8_t> datagram, std::uint8_t answer,
                               const kad_id& target) {
    const auto now = clock::now();
    if (datagram.size() < 2 || !within_flood_limit(ip, port, datagram[1], now))
        return false;
    boost::system::error_code ec;
    m_socket.send_to(asio::buffer(datagram), udp::endpoint(asio::ip::address_v4(ip), port), 0, ec);
    if (ec)
        return false;
    if (m_search)
        ++m_search->packets_sent;
    if (answer != 0)
        m_pending.push_back({ip, port, answer, target, now + m_settings.request_timeout});
    return true;
}

bool client_impl::take_pending(std::uint32_t ip, std::uint16_t port, std::uint8_t answer,
                               const kad_id* target) {
    auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](const pending_request& p) {
        return p.ip == ip && p.port == port && p.answer == answer &&
               (!target || p.target == *target);
    });
    if (it == m_pending.end())
        return false;
    m_pending.erase(it);
    return true;
}

void client_impl::expire_requests(clock::time_point now) {
    std::vector<pending_request> expired;
    std::erase_if(m_pending, [&](const pending_request& p) {
        if (p.deadline > now)
            return false;
        expired.push_back(p);
        return true;
    });
    for (const pending_request& p : expired) {
        node_failed(p.ip, p.port);
        if (p.answer == KADEMLIA2_RES && m_search) {
            if (candidate* c = find_candidate(p.ip, p.port);
                c && c->state == candidate_state::asked)
                c->state = candidate_state::failed;
        }
    }
}

void client_impl::node_answered(const contact& sender) {
    std::lock_guard lock(m_table_mutex);
    m_table.add(sender);
    m_table.answered(sender.ip, sender.udp_port);
}

void client_impl::node_failed(std::uint32_t ip, std::uint16_t port) {
    std::lock_guard lock(m_table_mutex);
    m_table.failed(ip, port);
}

// A node may name nodes on the internet, or in its own kind of network: a node on the internet
// cannot turn our requests on the machine itself or on the local network.
bool client_impl::learned_node_usable(const contact& c, std::uint32_t teller_ip) const {
    const address_scope scope = scope_of(c.ip);
    if (scope == address_scope::unusable || c.udp_port == 0)
        return false;
    return scope == address_scope::internet || scope == scope_of(teller_ip);
}

bool client_impl::awaited(std::uint32_t ip, std::uint16_t port, std::uint8_t opcode) {
    switch (opcode) {
        case KADEMLIA2_BOOTSTRAP_RES:
        case KADEMLIA2_RES:
        case KADEMLIA2_PONG:
            return std::any_of(m_pending.begin(), m_pending.end(), [&](const pending_request& p) {
                return p.ip == ip && p.port == port && p.answer == opcode;
            });
        case KADEMLIA2_SEARCH_RES: {
            const candidate* c = find_candidate(ip, port);
            return c && c->keyed && c->results < kMaxResultsPerNode &&
                   c->result_bytes < kMaxResultBytesPerNode;
        }
        default:
            return false;  // a hello answer among them: this client sends no hello
    }
}

void client_impl::on_datagram(const udp::endpoint& from, std::span<const std::uint8_t> bytes) {
    if (!from.address().is_v4() || bytes.size() < 2)
        return;
    const std::uint32_t ip = from.address().to_v4().to_uint();
    const std::uint16_t port = from.port();
    // A packed datagram of a few hundred bytes inflates to 256 KiB, which takes milliseconds to
    // inflate and read: only what may answer a request of ours is worth it, and anything else
    // is dropped unread.
    if (!awaited(ip, port, bytes[1]))
        return;
    std::optional<kad_message> message = parse_datagram(bytes);
    if (!message)
        return;
    std::visit(
        [&](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, bootstrap_res>)
                on_bootstrap(ip, port, m);
            else if constexpr (std::is_same_v<T, pong>)
                on_pong(ip, port);
            else if constexpr (std::is_same_v<T, kademlia2_res>)
                on_nodes(ip, port, m);
            else if constexpr (std::is_same_v<T, search_res>)
                on_results(ip, port, m);
        },
        *message);
}

void client_impl::on_bootstrap(std::uint32_t ip, std::uint16_t port, const bootstrap_res& m) {
    if (!take_pending(ip, port, KADEMLIA2_BOOTSTRAP_RES))
        return;
    node_answered({m.sender, ip, port, m.tcp_port, m.version});
    std::lock_guard lock(m_table_mutex);
    for (const contact& c : m.contacts) {
        if (learned_node_usable(c, ip))
            m_table.add(c);
    }
}

void client_impl::on_pong(std::uint32_t ip, std::uint16_t port) {
    if (!take_pending(ip, port, KADEMLIA2_PONG))
        return;
    std::lock_guard lock(m_table_mutex);
    m_table.answered(ip, port);
}

void client_impl::on_nodes(std::uint32_t ip, std::uint16_t port, const kademlia2_res& m) {
    if (!take_pending(ip, port, KADEMLIA2_RES, &m.target))
        return;
    {
        std::lock_guard lock(m_table_mutex);
        m_table.answered(ip, port);
        for (const contact& c : m.contacts) {
            if (learned_node_usable(c, ip))
                m_table.add(c);
        }
    }
    if (!m_search || m.target != m_search->key)
        return;
    candidate* c = find_candidate(ip, port);
    if (!c)
        return;
    c->state = candidate_state::answered;
    if (top_bits(c->distance) <= kSearchTolerance)
        send_key_request(*c);
    add_candidates(m.contacts, ip);
    pump_lookup(clock::now());
}

void client_impl::on_results(std::uint32_t ip, std::uint16_t port, search_res& m) {
    if (!m_search || m.key != m_search->key)
        return;
    candidate* c = find_candidate(ip, port);
    if (!c || !c->keyed || c->results >= kMaxResultsPerNode ||
        c->result_bytes >= kMaxResultBytesPerNode)
        return;
    auto a = std::make_unique<kad_search_result_alert>();
    const std::size_t take =
        std::min<std::size_t>(m.results.size(), kMaxResultsPerNode - c->results);
    m.results.resize(take);
    a->m_files.m_collection = std::move(m.results);
    a->m_files.m_size = static_cast<std::uint32_t>(take);
    a->m_node = node_identifier(ip, port);
    a->m_search_id = m_search->id;
    c->results += static_cast<std::uint32_t>(take);
    c->result_bytes += a->memory_size();
    m_search->results += static_cast<std::uint32_t>(take);
    m_search->last_activity = clock::now();
    if (take > 0)
        m_alerts.post(std::move(a));
}

candidate* client_impl::find_candidate(std::uint32_t ip, std::uint16_t port) {
    if (!m_search)
        return nullptr;
    for (candidate& c : m_search->candidates) {
        if (c.node.ip == ip && c.node.udp_port == port)
            return &c;
    }
    return nullptr;
}

void client_impl::add_candidates(const std::vector<contact>& nodes, std::uint32_t teller_ip) {
    auto& list = m_search->candidates;
    // A lookup holds only a few nodes of one address or /24 network, as the table does: a node
    // that answers with many made-up nodes on one machine cannot turn the lookup on its ports.
    auto has_room = [&list](std::uint32_t ip) {
        std::size_t at_ip = 0, in_subnet = 0;
        for (const candidate& c : list) {
            at_ip += c.node.ip == ip;
            in_subnet += (c.node.ip >> 8) == (ip >> 8);
        }
        return at_ip < routing_table::max_per_ip && in_subnet < routing_table::max_per_subnet;
    };
    for (const contact& n : nodes) {
        if (teller_ip != 0 && !learned_node_usable(n, teller_ip))
            continue;
        if (n.id == m_table.own_id() || find_candidate(n.ip, n.udp_port) || !has_room(n.ip))
            continue;
        candidate c{n, kad_distance(n.id, m_search->key)};
        auto at = std::lower_bound(
            list.begin(), list.end(), c,
            [](const candidate& a, const candidate& b) { return a.distance < b.distance; });
        list.insert(at, c);
    }
    if (list.size() > kMaxCandidates)
        list.resize(kMaxCandidates);
}

void client_impl::send_key_request(candidate& c) {
    if (c.keyed || m_search->nodes_asked >= kMaxKeyedNodes)
        return;
    if (!send_request(c.node.ip, c.node.udp_port,
                      make_search_key_req(m_search->key, m_search->expression), 0))
        return;
    c.keyed = true;
    ++m_search->nodes_asked;
    m_search->last_activity = clock::now();
}

void client_impl::pump_lookup(clock::time_point now) {
    search_state& s = *m_search;
    if (s.lookup_done)
        return;
    if (s.candidates.empty()) {
        // A search that started before any node was known takes the first ones that come in
        // from the bootstrap nodes, and waits for them a little.
        std::vector<contact> nodes;
        {
            std::lock_guard lock(m_table_mutex);
            nodes = m_table.closest(s.key, kMaxCandidates);
        }
        add_candidates(nodes, 0);
        if (s.candidates.empty() && now - s.started < 2 * m_settings.request_timeout)
            return;
    }
    std::size_t inFlight = 0;
    for (const candidate& c : s.candidates)
        inFlight += c.state == candidate_state::asked;
    bool freshLeft = false;
    std::size_t considered = 0;
    for (candidate& c : s.candidates) {
        if (considered >= kLookupWidth)
            break;
        if (c.state == candidate_state::failed)
            continue;
        ++considered;
        if (c.state != candidate_state::fresh)
            continue;
        if (inFlight >= static_cast<std::size_t>(std::max(m_settings.alpha, 1))) {
            freshLeft = true;
            continue;
        }
        if (send_request(c.node.ip, c.node.udp_port,
                         make_kademlia2_req(KADEMLIA_FIND_VALUE, s.key, c.node.id), KADEMLIA2_RES,
                         s.key)) {
            c.state = candidate_state::asked;
            ++inFlight;
        } else {
            c.state = candidate_state::failed;  // over its request share this minute
        }
    }
    if (freshLeft || inFlight > 0)
        return;
    s.lookup_done = true;
    s.last_activity = std::max(s.last_activity, now);
    if (s.nodes_asked == 0) {
        // No node close enough to the key answered: the closest ones that did are the best
        // chance left.
        std::size_t asked = 0;
        for (candidate& c : s.candidates) {
            if (asked >= 3)
                break;
            if (c.state == candidate_state::answered) {
                send_key_request(c);
                ++asked;
            }
        }
    }
}

void client_impl::start_search(std::uint32_t id, const kad_id& key,
                               std::vector<std::uint8_t> expression) {
    if (m_search)
        finish_search();
    m_search.emplace();
    m_search->id = id;
    m_search->key = key;
    m_search->expression = std::move(expression);
    m_search->started = m_search->last_activity = clock::now();
    std::vector<contact> nodes;
    {
        std::lock_guard lock(m_table_mutex);
        nodes = m_table.closest(key, kMaxCandidates);
    }
    add_candidates(nodes, 0);
    pump_lookup(clock::now());
}

void client_impl::end_search() {
    if (m_search)
        finish_search();
}

void client_impl::finish_search() {
    auto a = std::make_unique<kad_search_finished_alert>();
    a->m_search_id = m_search->id;
    a->m_nodes_asked = m_search->nodes_asked;
    a->m_results = m_search->results;
    a->m_packets_sent = m_search->packets_sent;
    m_search.reset();
    // Answers to the lookup that are still on their way are no longer wanted.
    std::erase_if(m_pending, [](const pending_request& p) { return p.answer == KADEMLIA2_RES; });
    m_alerts.post(std::move(a));
}

// ---- the public face -----------------------------------------------------------------------

client::client(client_settings settings)
    : m_impl(std::make_unique<client_impl>(std::move(settings))) {}

client::~client() = default;

std::uint32_t client::search(std::string_view utf8_query, std::vector<std::uint8_t> filter_terms) {
    std::vector<std::string> words = kad_keywords(utf8_query);
    if (words.empty() || udp_port() == 0)
        return 0;
    const std::uint32_t id = ++m_impl->m_last_search_id;
    const kad_id key = kad_keyword_hash(words.front());
    std::vector<std::uint8_t> expression = kad_search_expression(words);
    if (!filter_terms.empty()) {
        // Both are whole trees in prefix order: an AND in front joins them.
        std::vector<std::uint8_t> both;
        if (!expression.empty())
            both = {0x00, 0x00};
        both.insert(both.end(), expression.begin(), expression.end());
        both.insert(both.end(), filter_terms.begin(), filter_terms.end());
        expression = std::move(both);
    }
    asio::post(m_impl->m_io, [impl = m_impl.get(), id, key, e = std::move(expression)]() mutable {
        impl->start_search(id, key, std::move(e));
    });
    return id;
}

void client::add_contacts(std::vector<contact> nodes) {
    asio::post(m_impl->m_io, [impl = m_impl.get(), n = std::move(nodes)] { impl->add_known(n); });
}

void client::stop_search() {
    asio::post(m_impl->m_io, [impl = m_impl.get()] { impl->end_search(); });
}

void client::save_nodes() {
    m_impl->save_table(true);
}

std::size_t client::live_contacts() const {
    std::lock_guard lock(m_impl->m_table_mutex);
    return m_impl->m_table.live();
}

std::uint16_t client::udp_port() const {
    return m_impl->m_port;
}

std::vector<contact> client::contacts() const {
    std::lock_guard lock(m_impl->m_table_mutex);
    return m_impl->m_table.all();
}

void client::set_alert_mask(std::uint32_t mask) {
    m_impl->m_alerts.set_mask(mask);
}

std::unique_ptr<alert> client::pop_alert() {
    return m_impl->m_alerts.pop();
}

const alert* client::wait_for_alert(std::chrono::milliseconds max_wait) {
    return m_impl->m_alerts.wait(max_wait);
}

void client::set_alert_notify(std::function<void()> notify) {
    m_impl->m_alerts.set_notify(std::move(notify));
}

}  // namespace ed2k::kad
