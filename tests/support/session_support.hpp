// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for tests that drive an ed2k::session against the fake server: sessions on loopback
// with a system-chosen port, an alert log that waits for alerts of a type, a fake server with a
// session that logs in to it, and the process's peak memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "ed2k/alert_types.hpp"
#include "ed2k/session.hpp"
#include "fake_ed2k_server.hpp"

namespace quillon::testing {

// Settings for a test session: the system picks the listen port.
inline ed2k::session_settings test_settings() {
    ed2k::session_settings s;
    s.listen_port = 0;
    return s;
}

// A session listening on 127.0.0.1 that queues every alert.
inline std::unique_ptr<ed2k::session> make_session(
    const ed2k::session_settings& settings = test_settings()) {
    auto s = std::make_unique<ed2k::session>(ed2k::fingerprint{}, "127.0.0.1", settings);
    s->set_alert_mask(ed2k::alert::all_categories);
    return s;
}

// Durations in seconds; 0 means never.
inline ed2k::server_connection_parameters server_params(std::uint16_t port,
                                                        int operations_timeout = 2,
                                                        int keep_alive_timeout = 0,
                                                        int reconnect_timeout = 1) {
    return ed2k::server_connection_parameters("New server", "127.0.0.1", port, operations_timeout,
                                              keep_alive_timeout, reconnect_timeout, 0, 0);
}

// Every alert a session posted, popped as they come. Alerts are looked up by type and taken one
// at a time, so a test can wait for "the next server_connection_closed" in any server order.
class alert_log {
  public:
    explicit alert_log(ed2k::session& s) : m_session(s) {}

    // The first alert of type T not taken yet for which `match` holds; null when none came in
    // time. The alert stays owned by the log.
    template <class T>
    const T* wait_for(std::chrono::milliseconds timeout = 10s,
                      const std::function<bool(const T&)>& match = {}) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            drain();
            for (std::size_t i = 0; i < m_alerts.size(); ++i) {
                if (m_taken[i])
                    continue;
                const T* a = ed2k::alert_cast<T>(m_alerts[i].get());
                if (a && (!match || match(*a))) {
                    m_taken[i] = true;
                    return a;
                }
            }
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return nullptr;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            m_session.wait_for_alert(std::min(left, std::chrono::milliseconds(100)));
        }
    }

    // Every alert of type T seen so far, taken or not.
    template <class T>
    std::vector<const T*> all() {
        drain();
        std::vector<const T*> out;
        for (const auto& a : m_alerts) {
            if (auto t = ed2k::alert_cast<T>(a.get()))
                out.push_back(t);
        }
        return out;
    }

    // Pops whatever is queued now.
    void drain() {
        while (auto a = m_session.pop_alert()) {
            m_alerts.push_back(std::move(a));
            m_taken.push_back(false);
        }
    }

    // One line per alert, for failure messages.
    std::string dump() {
        drain();
        std::string out;
        for (const auto& a : m_alerts) {
            out += std::string(a->what()) + ": " + a->message() + "\n";
        }
        return out;
    }

  private:
    ed2k::session& m_session;
    std::vector<std::unique_ptr<ed2k::alert>> m_alerts;
    std::vector<bool> m_taken;
};

// A server connection's durations in seconds (0: never), named for the tests that set them:
// `t.log_in({.keep_alive = 3})`.
struct connection_timeouts {
    int operations = 2;
    int keep_alive = 0;
    int reconnect = 1;
};

// A fake server, a session and the session's alerts: what most session tests start with.
// Nothing connects until the test says so, so it can look at the session first.
//
//   logged_in_session t(options);                 // server options, then session settings
//   ASSERT_TRUE(t.log_in());
//   t.server.received(...); t.session->...; t.alerts.wait_for<...>();
struct logged_in_session {
    explicit logged_in_session(server_options options = {},
                               const ed2k::session_settings& settings = test_settings())
        : server(std::move(options)), session(make_session(settings)), alerts(*session) {}

    // Starts connecting to the server.
    void connect(connection_timeouts t = {}) {
        session->server_connect(
            server_params(server.port(), t.operations, t.keep_alive, t.reconnect));
    }

    // Connects and waits until the server has received the login.
    ::testing::AssertionResult send_login(connection_timeouts t = {}) {
        const std::size_t before = server.logins().size();
        connect(t);
        if (server.wait_for_logins(before + 1))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the server got no login\n" << alerts.dump();
    }

    // Connects and waits until the server has answered the login: the session's
    // server_connection_initialized_alert, kept in `initialized`.
    ::testing::AssertionResult log_in(connection_timeouts t = {}) {
        connect(t);
        initialized = alerts.wait_for<ed2k::server_connection_initialized_alert>();
        if (initialized)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << alerts.dump();
    }

    // Destroyed in reverse: the alert log, the session, then the server.
    fake_ed2k_server server;
    std::unique_ptr<ed2k::session> session;
    alert_log alerts;
    const ed2k::server_connection_initialized_alert* initialized = nullptr;
};

// The process's resident memory now, in bytes.
inline std::size_t current_rss_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    if (!statm || resident == 0)
        ADD_FAILURE() << "/proc/self/statm is not readable: memory cannot be measured";
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Starts a new peak for peak_rss_bytes() (Linux 4.0 and later; elsewhere the old peak stays).
inline void reset_peak_rss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// The process's peak resident memory (VmHWM) in bytes. Without /proc the test fails: a bound
// that cannot be measured is not met.
inline std::size_t peak_rss_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) != 0)
            continue;
        const std::size_t kib = std::strtoull(line.c_str() + 6, nullptr, 10);
        if (kib == 0)
            ADD_FAILURE() << "VmHWM reads as 0: memory cannot be measured";
        return kib * 1024;
    }
    ADD_FAILURE() << "/proc/self/status has no VmHWM: memory cannot be measured";
    return 0;
}

// Whether the peak since reset_peak_rss() stayed below `before` (current_rss_bytes() taken
// before the reset) plus `bound`. A peak or a start that cannot be measured is no bound met.
inline ::testing::AssertionResult peak_rss_within(std::size_t before, std::size_t bound) {
    const std::size_t peak = peak_rss_bytes();
    if (before == 0 || peak == 0) {
        return ::testing::AssertionFailure() << "memory cannot be measured: resident " << before
                                             << " bytes before, peak " << peak << " bytes";
    }
    if (peak >= before + bound) {
        return ::testing::AssertionFailure()
               << "peak " << peak << " bytes is " << peak - before << " above the " << before
               << " before; bound " << bound;
    }
    return ::testing::AssertionSuccess() << "peak " << peak << " bytes, " << before << " before";
}

inline std::uint64_t file_size_of(const ed2k::shared_file_entry& e) {
    return e.m_list.getIntTagByNameId(ed2k::FT_FILESIZE) +
           (e.m_list.getIntTagByNameId(ed2k::FT_FILESIZE_HI) << 32);
}

inline ed2k::md4_hash to_md4(const hash16& h) {
    ed2k::md4_hash m;
    m.data = h;
    return m;
}

}  // namespace quillon::testing
