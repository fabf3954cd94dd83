// SPDX-License-Identifier: GPL-3.0-or-later
// A search-only Kad client: one UDP socket on a network thread of its own, a routing table of
// the nodes it knows, and keyword searches that look up the nodes closest to the key word and
// ask them for files.
//
// It speaks plain Kad 2 only. Everything that arrives is checked: an answer is taken only from
// the address and port a matching request went to, and search results only for the search
// that is running, from nodes that were asked for it. A datagram that cannot be such an answer
// is dropped before it is inflated or read.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ed2k/alert.hpp"
#include "ed2k/alert_types.hpp"
#include "ed2k/kad_packet.hpp"

namespace ed2k::kad {

struct client_settings {
    // A numeric address to bind to, and the UDP port (0: the system picks one).
    std::string listen_address = "0.0.0.0";
    std::uint16_t udp_port = 0;
    // Contacts to start from (nodes.dat files), best first.
    std::vector<contact> known_contacts;
    // "host:port" of nodes asked for contacts with a bootstrap request.
    std::vector<std::string> bootstrap_nodes;
    // The routing table is saved here at the end and every `save_interval`; empty: never.
    std::string nodes_dat_path;
    std::chrono::seconds save_interval{300};
    // Lookup requests in flight at once.
    int alpha = 3;
    // A node that has not answered within this is counted as not answering.
    std::chrono::milliseconds request_timeout{2500};
    // How long a search waits for results after its last search request went out.
    std::chrono::milliseconds result_wait{4000};
    // A search ends after this, whatever is still in flight.
    std::chrono::seconds search_lifetime{30};
    int alert_queue_size = 1000;
};

// Results of one KADEMLIA2_SEARCH_RES for the running search.
class kad_search_result_alert
    : public alert_impl<kad_search_result_alert, alert, alert::server_notification> {
  public:
    const char* what() const override { return "kad search result"; }
    std::string message() const override {
        return std::to_string(m_files.m_collection.size()) + " files";
    }
    std::size_t heap_size() const { return m_files.heap_size(); }
    shared_files_list m_files;
    // The node that answered (IP octets in order in the little-endian bytes, as net_identifier
    // holds server addresses) and the number client::search gave the search.
    net_identifier m_node;
    std::uint32_t m_search_id = 0;
};

// The search has ended: its lookup is done and the nodes asked had their time to answer, or
// its lifetime is over, or another search replaced it.
class kad_search_finished_alert
    : public alert_impl<kad_search_finished_alert, alert, alert::status_notification> {
  public:
    const char* what() const override { return "kad search finished"; }
    std::string message() const override {
        return std::to_string(m_nodes_asked) + " nodes asked, " + std::to_string(m_results) +
               " results, " + std::to_string(m_packets_sent) + " packets sent";
    }
    std::size_t heap_size() const { return 0; }
    std::uint32_t m_search_id = 0;
    std::uint32_t m_nodes_asked = 0;   // nodes sent a search request
    std::uint32_t m_results = 0;       // results taken
    std::uint32_t m_packets_sent = 0;  // datagrams this search sent
};

// The routing table could not be saved, or a bootstrap host could not be resolved.
class kad_error_alert
    : public alert_impl<kad_error_alert, alert, alert::error_notification> {
  public:
    const char* what() const override { return "kad error"; }
    std::string message() const override { return m_message; }
    std::size_t heap_size() const { return heap_bytes(m_message); }
    std::string m_message;
};

class client_impl;

class client {
  public:
    // Binds the socket and starts bootstrapping on the network thread. A socket that cannot be
    // bound gives a kad_error_alert; the client then stays without contacts.
    explicit client(client_settings settings);
    // Saves the routing table (when a path was given) and stops the network thread.
    ~client();

    client(const client&) = delete;
    client& operator=(const client&) = delete;

    // Starts a keyword search for the query and ends the one before it (its late answers are
    // dropped). Returns the search's number (1, 2, ...); 0 when the query has no word Kad
    // indexes (fewer than 3 bytes each) or the socket could not be bound. A search started
    // while no node is known yet waits a little for the first ones, then finishes empty.
    // `filter_terms` is an encoded search tree (sizes, type, extension...) the results must also
    // match; it goes along with the words after the first.
    std::uint32_t search(std::string_view utf8_query, std::vector<std::uint8_t> filter_terms = {});
    // Ends the running search, if any.
    void stop_search();
    // Takes more nodes to start from (a nodes.dat that came later) and asks a few of them for
    // nodes when none answers yet.
    void add_contacts(std::vector<contact> nodes);

    // Saves the routing table now (when a path was given and some node has answered), for a
    // program that is about to end without running destructors. Safe on any thread.
    void save_nodes();
    // Nodes that have answered this client and have not stopped answering since.
    std::size_t live_contacts() const;
    // The bound UDP port; 0 when the socket could not be bound.
    std::uint16_t udp_port() const;
    // The routing table now (for saving and tests).
    std::vector<contact> contacts() const;

    // Every category is queued unless a mask says otherwise.
    void set_alert_mask(std::uint32_t mask);
    std::unique_ptr<alert> pop_alert();
    // Waits until an alert is queued or the time is up; the alert stays queued.
    const alert* wait_for_alert(std::chrono::milliseconds max_wait);
    // As session::set_alert_notify: called when an alert is queued into an empty queue.
    void set_alert_notify(std::function<void()> notify);

  private:
    std::unique_ptr<client_impl> m_impl;
};

}  // namespace ed2k::kad
