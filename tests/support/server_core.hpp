// SPDX-License-Identifier: GPL-3.0-or-later
// The fake server's state and its work on the server thread, shared by fake_ed2k_server (the face
// tests see) and the fake peers it makes. server_core.cpp accepts clients and answers their
// logins and searches; fake_peer.cpp holds everything that talks to a client as a peer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// After <utility>: Boost 1.74's asio uses std::exchange without including it.
#include <boost/asio.hpp>

#include "fake_ed2k_server.hpp"
#include "tcp_link.hpp"

namespace quillon::testing {

class server_core : public std::enable_shared_from_this<server_core> {
  public:
    // The io_context comes first so that it is destroyed last, after every socket.
    boost::asio::io_context io;

    explicit server_core(server_options o);
    ~server_core();

    // Listens on 127.0.0.1 at a port the system picks and starts the server thread.
    void start();
    // Closes every connection and joins the server thread.
    void stop();

    // Runs `f` on the server thread and returns its result.
    template <class F>
    auto run_on_io(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        boost::asio::post(io, [&task] { task(); });
        return result.get();
    }

    // Wakes whoever waits for a change of the records.
    void notify();
    void record_error(std::string what);
    server_options current_options() const;

    // ---- the newest client connection (server thread only); false when none is open ----
    bool send_to_newest(bytes raw);
    bool misbehave(misbehaviour what);

    // ---- peer talk (fake_peer.cpp) ----
    // Any thread: the peer connects on the server thread.
    std::shared_ptr<fake_peer> connect_peer(std::uint16_t port, peer_identity id);

    // Set by start().
    std::uint16_t port = 0;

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

  private:
    struct client {
        std::shared_ptr<tcp_link> conn;
        std::vector<catalogue_file> pending;  // matches of the last search
        std::size_t next = 0;                 // the first one not sent yet
        bool id_change_sent = false;          // the login has been answered
        bool refused = false;                 // closing: nothing more it sends is taken
        std::uint32_t client_flags = 0;       // CT_SERVER_FLAGS of the login
        std::uint32_t server_flags = 0;       // the flags of the OP_IDCHANGE sent
        // The strict search limit's bucket: tokens left when last counted.
        std::optional<double> search_tokens;
        steady_time tokens_counted;
        // Answers of delayed searches, in the order the searches came.
        std::deque<std::pair<steady_time, std::vector<catalogue_file>>> delayed;
        std::shared_ptr<boost::asio::steady_timer> delay_timer;
    };

    // ---- client connections (server thread only; server_core.cpp) ----
    void accept();
    void on_accepted(const std::shared_ptr<tcp_link>& l);
    void send_to(int id, bytes b);
    void on_client_packet(int id, std::uint8_t protocol, std::uint8_t opcode, bytes payload);
    void on_login(int id, const bytes& payload);
    bytes login_packet(login_step step, const login_options& o, std::uint32_t client_id);
    static bytes server_list_payload(const login_options& o);
    void on_search(int id, std::uint8_t protocol, const bytes& payload);
    // The next batch of the connection's pending results (an empty one when none are left).
    void send_results(int id);
    // Answers the oldest delayed search of the connection once it is due, then the next.
    void answer_delayed(int id);
    bool id_change_sent(int id) const;
    // What a strict server says and does about a packet it will not take: it closes the
    // connection once what it sent before has gone out, and takes nothing more from it.
    void refuse(int id, const std::string& why);
    // Why a strict server refuses these login tags, or nothing when it takes them.
    static std::optional<std::string> strict_login_fault(const std::vector<wire_tag>& tags);
    // Why a strict server refuses this packed packet, or nothing when it inflates it.
    std::optional<std::string> strict_packed_fault(int id) const;
    // Why a strict server refuses this search, or nothing when it answers it. Takes a token of
    // the connection's search limit.
    std::optional<std::string> strict_search_fault(int id, const search_record& rec);

    // ---- the HighID check (server thread only; fake_peer.cpp) ----
    // Connects to the client's listen port with OP_HELLO and waits for OP_HELLOANSWER; `done`
    // learns whether one came.
    void check_highid(std::uint16_t client_port, const login_options& o,
                      std::function<void(bool)> done);

    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::thread thread;
    boost::asio::ip::tcp::acceptor acceptor;

    // Server thread only.
    std::map<int, client> clients;
    int newest = 0;
    std::vector<std::shared_ptr<tcp_link>> probes;  // links of HighID checks under way
};

// Polls `ready` (called without the lock held) until it is true or the time is up, waking
// whenever `changed` is notified and at least every 20 ms.
bool wait_for_change(std::mutex& mutex, std::condition_variable& changed,
                     const std::function<bool()>& ready, std::chrono::milliseconds timeout);

}  // namespace quillon::testing
