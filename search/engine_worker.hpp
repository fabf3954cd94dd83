// SPDX-License-Identifier: GPL-3.0-or-later
// What one worker of the search engine owns, shared by the worker set-up and the alert reader.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ed2k/asio.hpp"
#include "ed2k/kad_client.hpp"
#include "ed2k/server_udp_client.hpp"
#include "ed2k/session.hpp"
#include "search/search_engine.hpp"

// "a.b.c.d:port" of a server or node address.
std::string ServerAddress(const ed2k::net_identifier& np);

// Everything one worker owns for as long as the engine runs.
struct SearchEngine::Worker {
    std::unique_ptr<ed2k::session> session;
    boost::asio::io_context service;  // the alert timer's, not the session's network loop
    boost::asio::steady_timer timer{service};
    // Keeps the service running between alerts when they are read as they come.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
        serviceGuard;
    std::thread serviceThread;
    std::thread thread;

    std::mutex mutex;
    std::condition_variable stopRequested;
    bool stop = false;

    // The server the slot holds now, touched only by the alert reader once the worker has set
    // it up: the entry of the engine's list, and the host and port its alerts carry, so that
    // alerts still queued from a server the slot has left are told apart.
    std::size_t entry = 0;
    std::string host;
    int port = 0;
    // Connections to it that failed in a row before a login, and whether it is logged in now.
    int failures = 0;
    bool loggedIn = false;
};

// The Kad client and the service thread that reads its alerts the moment they are queued.
struct SearchEngine::KadReader {
    std::unique_ptr<ed2k::kad::client> client;
    boost::asio::io_context service;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
        serviceGuard;
    std::thread serviceThread;
};

// The UDP client, the service thread that reads its alerts the moment they are queued, and the
// timer that saves the list now and then.
struct SearchEngine::UdpReader {
    std::unique_ptr<ed2k::server_udp_client> client;
    boost::asio::io_context service;
    boost::asio::steady_timer saveTimer{service};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
        serviceGuard;
    std::thread serviceThread;
    // Entries the client knows as targets: target i is entry i of the list.
    std::size_t targets = 0;
    // Entries that answered anything in this run.
    std::vector<bool> answered;  // under the engine's resultLock
};
