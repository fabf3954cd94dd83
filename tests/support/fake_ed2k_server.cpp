// SPDX-License-Identifier: GPL-3.0-or-later
// The face of the fake server that tests see: it starts and stops the core (server_core.cpp),
// hands out copies of what it recorded and waits for it.
#include "fake_ed2k_server.hpp"

#include "server_core.hpp"

namespace quillon::testing {

// Gives tests a thread-safe view of a server core that does the actual work. Construction starts
// the core and destruction stops it. In between, the record readers copy the core's state under
// its mutex, and the waits call those same readers again until enough has been recorded. Sending
// and misbehaving go through the core's run_on_io.
fake_ed2k_server::fake_ed2k_server(server_options options)
    : m_core(std::make_shared<server_core>(std::move(options))) {
    m_core->start();
}

fake_ed2k_server::~fake_ed2k_server() {
    // Stopped explicitly because each fake_peer holds a shared pointer to the core too, so the
    // core can outlive this object.
    m_core->stop();
}

std::uint16_t fake_ed2k_server::port() const {
    // Read without the mutex, so it relies on the port staying the same after start().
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
    // Runs with the mutex held, so that no other change slips in between reading and writing the
    // options. `change` must not call the server's locking functions, which take the same mutex.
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
        // Opcode numbers are reused across protocols, so the eMule protocol's packets are left
        // out; packed packets still count, under their own opcode.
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
    // `ready` must run without the mutex, since the waits below pass predicates that call the
    // locking readers.
    return wait_for_change(m_core->mutex, m_core->changed, ready, timeout);
}

bool fake_ed2k_server::wait_for_logins(std::size_t count, std::chrono::milliseconds timeout) const {
    // At least `count`, counted since the server started: to wait for one more login, pass the
    // current number plus one.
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
    // The lambda is mutable so that the bytes can be moved out of it again; in a const one the
    // move would turn into a copy.
    return m_core->run_on_io(
        [this, raw = std::move(raw)]() mutable { return m_core->send_to_newest(std::move(raw)); });
}

bool fake_ed2k_server::misbehave(misbehaviour what) {
    return m_core->run_on_io([this, what] { return m_core->misbehave(what); });
}

std::shared_ptr<fake_peer> fake_ed2k_server::connect_peer(std::uint16_t port, peer_identity id) {
    return m_core->connect_peer(port, std::move(id));
}

}  // namespace quillon::testing
