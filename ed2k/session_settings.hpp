// SPDX-License-Identifier: GPL-3.0-or-later
// Settings of a session, in libed2k's field order and with its defaults.
#pragma once

#include <cstdint>
#include <string>

#include "ed2k/md4_hash.hpp"

namespace ed2k {

struct session_settings {
    int peer_timeout = 120;        // seconds of silence before a peer connection is closed
    int peer_connect_timeout = 7;  // seconds
    int block_request_timeout = 10;
    int max_failcount = 3;
    int min_reconnect_time = 60;
    int connection_speed = 6;
    bool allow_multiple_connections_per_ip = false;
    int recv_socket_buffer_size = 0;
    int send_socket_buffer_size = 0;
    int send_buffer_watermark = 3 * 262144;
    int listen_port = 4662;  // 0 lets the system pick a free port
    std::string client_name = "libed2k";
    std::string mod_name = "libed2k";
    int max_peerlist_size = 4000;
    int max_paused_peerlist_size = 4000;
    int tick_interval = 100;  // milliseconds
    int download_rate_limit = -1;
    int upload_rate_limit = -1;
    int unchoke_slots_limit = 8;
    int half_open_limit = 0;
    int connections_limit = 200;  // incoming peer connections kept at once
    unsigned short m_version = 0x3C;
    int mod_major = 0;
    int mod_minor = 0;
    int mod_build = 0;
    unsigned short m_max_announces_per_call = 198;
    bool m_show_shared_catalogs = true;
    bool m_show_shared_files = true;
    // Left zero, a session makes a random eMule-marked hash of its own: servers drop logins
    // from a hash that many clients share.
    md4_hash user_agent{};
    std::string m_known_file;  // path of known.met; empty means none
    std::string m_collections_directory;
    int alert_queue_size = 1000;
};

}  // namespace ed2k
