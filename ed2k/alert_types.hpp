// SPDX-License-Identifier: GPL-3.0-or-later
// The concrete alerts a session posts.
#pragma once

#include <boost/system/error_code.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ed2k/add_transfer_params.hpp"
#include "ed2k/alert.hpp"
#include "ed2k/md4_hash.hpp"
#include "ed2k/messages.hpp"

namespace ed2k {

// Gives an alert type its category and a copying clone().
template <class Derived, class Base, std::uint32_t Category>
class alert_impl : public Base {
  public:
    // The category is readable from the type alone, without an object; category() returns the same
    // bits at run time.
    static constexpr std::uint32_t static_category = Category;
    using Base::Base;
    int category() const override { return static_cast<int>(Category); }
    // The cast holds because each concrete type passes itself as Derived. A class derived from one
    // of those types without its own alert_impl would be cloned as the parent type and lose its
    // added fields. Strings and vectors held as members are copied too, so the clone does not
    // share them with the original.
    std::unique_ptr<alert> clone() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
    // Each type states what it holds outside itself in a member `heap_size()`; a type that adds
    // nothing inherits its base's.
    std::size_t memory_size() const override {
        // heap_size() is not virtual: the cast to Derived makes the lookup start at the concrete
        // type, so the version nearest to it is called. sizeof(Derived) already covers the string
        // and vector objects themselves, so heap_size() must count only the memory they point to,
        // or it would be counted twice.
        return sizeof(Derived) + static_cast<const Derived&>(*this).heap_size();
    }
};

// Both bits are set in the category of each type declared with ED2K_SERVER_ALERT.
constexpr std::uint32_t kServerCategory = alert::status_notification | alert::server_notification;

// ---- server alerts -------------------------------------------------------------------------

class server_alert : public alert {
  public:
    server_alert() = default;
    // The parameters share the fields' names. Inside the parentheses the name means the parameter,
    // so each string is moved from the argument and not from the member being built.
    server_alert(std::string name, std::string host, int port)
        : name(std::move(name)), host(std::move(host)), port(port) {}
    const char* what() const override { return "server notification"; }
    // With name "A", host "h" and port 4661 the text is "A (h:4661)"; a default-constructed alert
    // gives " (:0)".
    std::string message() const override {
        return name + " (" + host + ":" + std::to_string(port) + ")";
    }

    // A derived type that holds strings of its own hides this function, so it has to call it and
    // add its own share; the port lies inside the object and adds nothing.
    std::size_t heap_size() const { return heap_bytes(name) + heap_bytes(host); }

    std::string name;
    std::string host;
    int port = 0;
};

// T is both the class name and the Derived argument, so the two cannot disagree. alert_impl sits
// between T and server_alert, and the class body follows the macro.
#define ED2K_SERVER_ALERT(T) class T : public alert_impl<T, server_alert, kServerCategory>

ED2K_SERVER_ALERT(server_name_resolved_alert) {
  public:
    // The qualified call keeps the name and host in the sum; without it they would drop out of
    // memory_size().
    std::size_t heap_size() const {
        return server_alert::heap_size() + heap_bytes(endpoint);
    }
    std::string endpoint;  // "ip:port"
};

// Adds only plain integers, so what(), message() and heap_size() all come from server_alert.
ED2K_SERVER_ALERT(server_connection_initialized_alert) {
  public:
    std::uint32_t client_id = 0;
    std::uint32_t tcp_flags = 0;
    std::uint32_t aux_port = 0;
};

ED2K_SERVER_ALERT(server_status_alert) {
  public:
    std::uint32_t files_count = 0;
    std::uint32_t users_count = 0;
};

ED2K_SERVER_ALERT(server_identity_alert) {
  public:
    md4_hash server_hash;
    net_identifier server_address;
    // Four strings are counted in all: name and host through the base, then the two declared here.
    std::size_t heap_size() const {
        return server_alert::heap_size() + heap_bytes(server_name) + heap_bytes(server_descr);
    }
    std::string server_name;
    std::string server_descr;
};

ED2K_SERVER_ALERT(server_message_alert) {
  public:
    const char* what() const override {
        return "server message";
    }
    // Returns the server's text alone; which server sent it has to be read from name and host.
    std::string message() const override {
        return server_message;
    }
    std::size_t heap_size() const {
        return server_alert::heap_size() + heap_bytes(server_message);
    }
    std::string server_message;
};

ED2K_SERVER_ALERT(server_connection_closed) {
  public:
    const char* what() const override {
        return "server connection closed";
    }
    // The text comes from the error's own category and does not name the server, which stays in
    // name and host.
    std::string message() const override {
        return m_error.message();
    }
    boost::system::error_code m_error;
};

#undef ED2K_SERVER_ALERT

// ---- peer alerts ---------------------------------------------------------------------------

class peer_alert : public alert {
  public:
    const char* what() const override { return "peer notification"; }
    std::string message() const override { return "peer " + m_hash.toString(); }
    // The peer types that add no heap data inherit this zero, so their memory_size() is just the
    // size of the object.
    std::size_t heap_size() const { return 0; }

    net_identifier m_np;  // the peer's address and port (for search results: the server's)
    md4_hash m_hash;      // the peer's user hash (for search results: the server's hash)
};

// Works like the server macro, but with the peer category alone; shared_files_alert needs two
// categories and is therefore written out.
#define ED2K_PEER_ALERT(T) class T : public alert_impl<T, peer_alert, alert::peer_notification>

ED2K_PEER_ALERT(peer_connected_alert) {
  public:
    bool m_active = false;
};

ED2K_PEER_ALERT(peer_disconnected_alert) {
  public:
    boost::system::error_code m_ec;
};

ED2K_PEER_ALERT(peer_message_alert) {
  public:
    // Replaces the "peer <hash>" text by the message itself, so the sender is known only from
    // m_hash and m_np.
    std::string message() const override {
        return m_strMessage;
    }
    // The base's share is zero, so unlike the server types this does not add it.
    std::size_t heap_size() const {
        return heap_bytes(m_strMessage);
    }
    std::string m_strMessage;
};

ED2K_PEER_ALERT(peer_captcha_request_alert) {
  public:
    // Counts capacity, not size, because the whole allocated block is held; the elements are
    // single bytes, so no factor is needed.
    std::size_t heap_size() const {
        return m_captcha.capacity();
    }
    std::vector<std::uint8_t> m_captcha;  // the picture file's bytes
};

ED2K_PEER_ALERT(peer_captcha_result_alert) {
  public:
    std::uint8_t m_nResult = 0;
};

// The empty braces close the class the macro opens: the type itself is the whole message, and the
// peer is told by the inherited fields.
ED2K_PEER_ALERT(shared_files_access_denied){};

ED2K_PEER_ALERT(shared_directories_alert) {
  public:
    std::size_t heap_size() const {
        // The vector's block holds one string object per slot, used or not: three folders in a
        // capacity of four count as four objects. The loop then adds what each string keeps
        // outside its object.
        std::size_t n = m_dirs.capacity() * sizeof(std::string);
        for (const auto& d : m_dirs)
            n += heap_bytes(d);
        return n;
    }
    std::vector<std::string> m_dirs;
};

#undef ED2K_PEER_ALERT

// One OP_SEARCHRESULT packet of the server.
class shared_files_alert
    : public alert_impl<shared_files_alert, peer_alert,
                        alert::server_notification | alert::peer_notification> {
  public:
    const char* what() const override { return "search result"; }
    // Counts the entries held in the collection itself, so an empty result reads "0 files".
    std::string message() const override {
        return std::to_string(m_files.m_collection.size()) + " files";
    }
    // The entries and every tag of them: a result list is by far the largest alert.
    std::size_t heap_size() const { return m_files.heap_size(); }
    shared_files_list m_files;
    bool m_more = false;
    // The session's number of the search this answers (session::post_search_request).
    std::uint32_t m_search_id = 0;
};

// ---- transfer, storage and session alerts --------------------------------------------------

class transfer_params_alert
    : public alert_impl<transfer_params_alert, alert, alert::status_notification> {
  public:
    const char* what() const override { return "transfer parameters"; }
    // An error takes precedence: the path is shown only while m_ec is clear, and a caller that
    // needs it after a failure must read m_atp.
    std::string message() const override { return m_ec ? m_ec.message() : m_atp.file_path; }
    // Of the parameters only the path is counted, so another large member put to use there would
    // have to be added here.
    std::size_t heap_size() const { return heap_bytes(m_atp.file_path); }
    add_transfer_params m_atp;
    boost::system::error_code m_ec;
};

class added_transfer_alert
    : public alert_impl<added_transfer_alert, alert, alert::status_notification> {
  public:
    const char* what() const override { return "added transfer"; }
    std::string message() const override { return m_handle.hash.toString(); }
    std::size_t heap_size() const { return 0; }
    transfer_handle m_handle;
};

class save_resume_data_alert
    : public alert_impl<save_resume_data_alert, alert, alert::storage_notification> {
  public:
    const char* what() const override { return "save resume data"; }
    std::string message() const override { return m_handle.hash.toString(); }
    std::size_t heap_size() const { return 0; }
    transfer_handle m_handle;
};

// Carries the storage bit of save_resume_data_alert and the error bit as well, so its category
// tells the failure apart from the success.
class save_resume_data_failed_alert
    : public alert_impl<save_resume_data_failed_alert, alert,
                        alert::storage_notification | alert::error_notification> {
  public:
    const char* what() const override { return "save resume data failed"; }
    // Gives only the reason; the transfer it concerns is in m_handle.
    std::string message() const override { return error.message(); }
    std::size_t heap_size() const { return 0; }
    boost::system::error_code error;
    transfer_handle m_handle;
};

class listen_failed_alert
    : public alert_impl<listen_failed_alert, alert,
                        alert::status_notification | alert::error_notification> {
  public:
    const char* what() const override { return "listen failed"; }
    // Puts the endpoint before the reason, as in "ip:port: reason", since the error text alone
    // would not say which listener failed.
    std::string message() const override { return endpoint + ": " + error.message(); }
    std::size_t heap_size() const { return heap_bytes(endpoint); }
    std::string endpoint;  // "ip:port"
    boost::system::error_code error;
};

}  // namespace ed2k
