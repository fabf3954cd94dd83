// SPDX-License-Identifier: GPL-3.0-or-later
// A session: one network thread with one server connection, a listener for incoming peers,
// and the queue of alerts that tells the program what happened.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ed2k/add_transfer_params.hpp"
#include "ed2k/alert.hpp"
#include "ed2k/search_request.hpp"
#include "ed2k/server_connection_parameters.hpp"
#include "ed2k/session_settings.hpp"

namespace ed2k {

// Kept for libed2k's constructor shape; it carries nothing.
struct fingerprint {};

class session_impl;

class session {
  public:
    // Starts the network thread and listens on `listen_interface` (a numeric address; null means
    // "0.0.0.0") at settings.listen_port. A port in use gives a listen_failed_alert naming it, and
    // the session listens on a free port of the system's choice instead; when even that fails it
    // works on without listening and its login names no port (0).
    session(const fingerprint& id, const char* listen_interface, const session_settings& s);
    // Stops the network thread and closes every socket.
    ~session();

    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // Alerts whose category has no bit in the mask are not queued. Default: errors only.
    void set_alert_mask(std::uint32_t mask);
    void set_alert_queue_size_limit(std::size_t limit);
    // The oldest alert, or null when the queue is empty.
    std::unique_ptr<alert> pop_alert();
    // Waits until an alert is queued or the time is up; the alert stays queued.
    const alert* wait_for_alert(std::chrono::milliseconds max_wait);
    // Called whenever an alert is queued while the queue was empty, on whichever thread queued
    // it (usually the network thread), so an owner can read alerts as soon as they come instead
    // of polling. It must return quickly and must not pop alerts itself: it only tells the owner
    // to come and read, and the owner reads until the queue is empty. Null turns it off.
    void set_alert_notify(std::function<void()> notify);

    // Drops any current server connection and starts a new one: resolve, connect, login.
    void server_connect(const server_connection_parameters& params);
    // Closes the server connection; it is not reconnected.
    void server_disconnect();
    // True once the server has answered the login with OP_IDCHANGE.
    bool server_connection_established() const;

    // Sends the request as one OP_SEARCHREQUEST. A request posted before the login is done is
    // kept (the newest one only) and sent right after the login, unless the operations timeout
    // has passed by then. Returns the search's number in this session (1, 2, ...): the answers
    // to it carry the same number in shared_files_alert::m_search_id, so an owner can tell
    // them from the answers to an earlier search.
    std::uint32_t post_search_request(const search_request& request);
    void post_search_more_result_request();

    // Records a transfer (nothing is downloaded). Throws libed2k_exception(duplicate_transfer)
    // for a known hash when params.duplicate_is_error, and returns the existing handle otherwise.
    transfer_handle add_transfer(const add_transfer_params& params);
    std::vector<transfer_handle> get_transfers() const;

    bool is_listening() const;
    // The port the listener is bound to and the login names: the system's choice when settings
    // asked for 0 or the port asked for was taken; 0 when the session is not listening.
    std::uint16_t listen_port() const;
    const session_settings& settings() const;

  private:
    std::unique_ptr<session_impl> m_impl;
};

}  // namespace ed2k
