// SPDX-License-Identifier: GPL-3.0-or-later
// The server datagram client: status pings and global keyword searches sent to eD2k servers the
// client is not logged in to, from one UDP socket on a network thread of its own.
//
// A global search asks one server per tick (750 ms by default), never two in a burst, each once,
// in the request form the server's UDP flags allow. Everything that comes back is checked before
// it is believed: only plain `E3` datagrams, only from the exact address and port (TCP port + 4)
// of a server this client sent to, a status answer only with the challenge of the one request
// outstanding, results only for the running search from servers already asked in it, and only as
// many per server as the caps allow. What the client keeps per server is a few numbers, whatever
// a server sends.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ed2k/alert.hpp"
#include "ed2k/alert_types.hpp"
#include "ed2k/messages.hpp"
#include "ed2k/search_request.hpp"
#include "ed2k/server_udp.hpp"

namespace ed2k {

struct server_udp_target {
    std::array<std::uint8_t, 4> ip{};  // octets in order
    std::uint16_t tcp_port = 0;        // datagrams go to tcp_port + 4 (server_udp_port)
    std::uint32_t udp_flags = 0;       // from an earlier status answer (server.met); 0 unknown
    bool ask_status = true;            // send it one status request this run
};

struct server_udp_settings {
    std::string listen_address = "0.0.0.0";
    std::uint16_t udp_port = 0;                       // 0: the system picks
    std::chrono::milliseconds search_interval{750};   // one search datagram per tick
    std::chrono::milliseconds status_interval{5000};  // one status request per tick
    // A status request left unanswered this long is dropped: a later answer to it is not taken.
    std::chrono::milliseconds status_timeout{30000};
    // Answers are taken this long after the last search datagram; then the search ends.
    std::chrono::milliseconds result_wait{5000};
    std::size_t max_results_per_server = 1000;   // per search (TCP's cap for one answer)
    std::size_t max_bytes_per_server = 1 << 20;  // per search, bytes of kept entries
    int alert_queue_size = 1000;                 // plus a 4 MiB byte budget as Kad's queue
};

// Results of one OP_GLOBSEARCHRES datagram for the running search.
class server_udp_result_alert
    : public alert_impl<server_udp_result_alert, alert, alert::server_notification> {
  public:
    const char* what() const override { return "server udp result"; }
    std::string message() const override {
        return std::to_string(m_files.m_collection.size()) + " files";
    }
    std::size_t heap_size() const { return m_files.heap_size(); }
    shared_files_list m_files;
    // The server's address (octets in order in the little-endian bytes, as net_identifier holds
    // server addresses) and TCP port.
    net_identifier m_np;
    std::size_t m_server = 0;  // index in the targets
    std::uint32_t m_search_id = 0;
};

// A server answered its status request.
class server_udp_status_alert
    : public alert_impl<server_udp_status_alert, alert, alert::status_notification> {
  public:
    const char* what() const override { return "server udp status"; }
    std::string message() const override {
        return std::to_string(m_status.users) + " users, " + std::to_string(m_status.files) +
               " files, " + std::to_string(m_ping_ms) + " ms";
    }
    std::size_t heap_size() const { return 0; }
    std::size_t m_server = 0;
    server_udp_status m_status;
    std::uint32_t m_ping_ms = 0;
};

// A status request went out: one more failure of the server until an answer comes.
class server_udp_status_request_alert
    : public alert_impl<server_udp_status_request_alert, alert, alert::status_notification> {
  public:
    const char* what() const override { return "server udp status request"; }
    std::string message() const override {
        return "status request to server " + std::to_string(m_server);
    }
    std::size_t heap_size() const { return 0; }
    std::size_t m_server = 0;
};

// A global search has ended: its answers had their time after its last datagram, or another
// search replaced it, or it was stopped.
class server_udp_search_finished_alert
    : public alert_impl<server_udp_search_finished_alert, alert, alert::status_notification> {
  public:
    const char* what() const override { return "server udp search finished"; }
    std::string message() const override {
        return std::to_string(m_servers_asked) + " servers asked, " + std::to_string(m_results) +
               " results, " + std::to_string(m_packets_sent) + " packets sent";
    }
    std::size_t heap_size() const { return 0; }
    std::uint32_t m_search_id = 0;
    std::uint32_t m_servers_asked = 0;  // servers sent the search
    std::uint32_t m_skipped = 0;        // servers the request could not go to
    std::uint32_t m_results = 0;        // results taken
    std::uint32_t m_packets_sent = 0;   // search datagrams sent
};

// The socket could not be bound.
class server_udp_error_alert
    : public alert_impl<server_udp_error_alert, alert, alert::error_notification> {
  public:
    const char* what() const override { return "server udp error"; }
    std::string message() const override { return m_message; }
    std::size_t heap_size() const { return heap_bytes(m_message); }
    std::string m_message;
};

class server_udp_client_impl;

class server_udp_client {
  public:
    // Binds the socket (failure: server_udp_error_alert, then the client does nothing) and starts
    // the status requests: one per status_interval (the first at once), each target with
    // ask_status once, in order.
    server_udp_client(server_udp_settings settings, std::vector<server_udp_target> targets);
    // Stops the network thread.
    ~server_udp_client();

    server_udp_client(const server_udp_client&) = delete;
    server_udp_client& operator=(const server_udp_client&) = delete;

    // Adds targets (a list that came later); their indexes follow the existing ones. Those with
    // ask_status get their status requests after the ones still due.
    void add_targets(std::vector<server_udp_target> more);

    // Starts a global search that asks the targets with these indexes, in this order, one
    // datagram per search_interval (the first at once), each server once, in the request form its
    // flags allow. A target the request cannot go to (a 64-bit term, a server without
    // LARGEFILES) is skipped: its tick sends nothing. Indexes out of range, repeated ones and
    // targets with no UDP port are left out. Ends the search before it: its late answers are
    // dropped. Returns the search's number (1, 2, ...); 0 when there is nothing to ask, the
    // request is empty or the socket is not bound.
    std::uint32_t search(const search_request& request, std::vector<std::size_t> servers);
    // Ends the running search, if any.
    void stop_search();

    // The bound UDP port; 0 when the socket could not be bound.
    std::uint16_t udp_port() const;
    // The UDP flags known now for a target (0 for an index out of range).
    std::uint32_t udp_flags(std::size_t server) const;
    // Every datagram sent, status and search.
    std::uint64_t packets_sent() const;
    // Bytes of the client's own per-target state, and bytes of alerts queued now.
    std::size_t state_bytes() const;
    std::size_t queued_alert_bytes() const;

    // Every category is queued unless a mask says otherwise.
    void set_alert_mask(std::uint32_t mask);
    std::unique_ptr<alert> pop_alert();
    // Waits until an alert is queued or the time is up; the alert stays queued.
    const alert* wait_for_alert(std::chrono::milliseconds max_wait);
    // Called when an alert is queued into an empty queue.
    void set_alert_notify(std::function<void()> notify);

  private:
    std::unique_ptr<server_udp_client_impl> m_impl;
};

// The words every file name in a server's answer must hold, for the request: the string terms
// reached from the root through AND only, split into runs of ASCII letters and digits, lowered.
// Words with a byte of 0x80 or more are left out, as servers fold such letters differently.
std::vector<std::string> required_name_words(const search_request& request);
// Whether the name holds every word (ASCII letters compared case-insensitively, as parts).
bool name_has_words(std::string_view name, const std::vector<std::string>& words);

// Largest file size a result may state (256 GiB), as aMule takes.
constexpr std::uint64_t MAX_RESULT_FILE_SIZE = std::uint64_t{1} << 38;
// A result worth a row: a name that holds every word, and a size of 1 byte to
// MAX_RESULT_FILE_SIZE. Anyone can answer a search with files that match nothing.
bool plausible_result(const shared_file_entry& e, const std::vector<std::string>& words);

}  // namespace ed2k
