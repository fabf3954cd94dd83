// SPDX-License-Identifier: GPL-3.0-or-later
// Alerts: what a session reports, queued until the program pops them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ed2k {

class alert {
  public:
    enum category_t : std::uint32_t {
        error_notification = 0x1,
        peer_notification = 0x2,
        port_mapping_notification = 0x4,
        storage_notification = 0x8,
        tracker_notification = 0x10,
        debug_notification = 0x20,
        status_notification = 0x40,
        progress_notification = 0x80,
        ip_block_notification = 0x100,
        performance_warning = 0x200,
        server_notification = 0x400,
        dht_notification = 0x400,
        stats_notification = 0x800,
        all_categories = 0xFFFFFFFF,
    };

    alert() : m_timestamp(std::chrono::steady_clock::now()) {}
    virtual ~alert() = default;

    std::chrono::steady_clock::time_point timestamp() const { return m_timestamp; }
    virtual int category() const = 0;
    virtual const char* what() const = 0;
    virtual std::string message() const = 0;
    virtual std::unique_ptr<alert> clone() const = 0;
    // Roughly how many bytes the alert takes, itself and what it holds: what the alert queue
    // counts against its byte budget.
    virtual std::size_t memory_size() const { return sizeof(alert); }

  private:
    std::chrono::steady_clock::time_point m_timestamp;
};

// Tells an alert's type: the alert as T, or null when it is another type.
template <class T>
T* alert_cast(alert* a) {
    return dynamic_cast<T*>(a);
}
template <class T>
const T* alert_cast(const alert* a) {
    return dynamic_cast<const T*>(a);
}

}  // namespace ed2k
