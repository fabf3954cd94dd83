// SPDX-License-Identifier: GPL-3.0-or-later
// A second X client for the platform tests: it owns the windows they embed and plays the
// other programs, over its own connection to the test's private display.
#pragma once

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

// Speaks raw xcb to the X server, so a test can create windows and read back their state without
// going through Qt. The constructor connects, and Ok() should be checked before anything else,
// since the other methods assume a working connection. The queries each send one request and block
// for its reply, giving a neutral value when none comes. SendClientMessage only flushes, so a test
// pairs it with WaitUntil, which keeps this process's Qt event loop running until the effect
// shows.
class OtherClient {
  public:
    // xcb_connect never returns null; a failure is recorded in the connection object, which still
    // has to be passed to xcb_disconnect.
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr)) {
        if (!Ok()) return;
        // Takes the first screen's root, whichever screen the display name prefers.
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~OtherClient() { xcb_disconnect(m_connection); }

    // A copy would disconnect the same connection twice.
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    bool Ok() const { return xcb_connection_has_error(m_connection) == 0; }
    xcb_connection_t* Connection() const { return m_connection; }
    xcb_window_t Root() const { return m_root; }

    xcb_window_t CreateWindow(xcb_window_t parent, int x, int y, int width, int height,
                              bool map) {
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, parent,
                          static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (map) xcb_map_window(m_connection, window);
        // The server keeps no order between connections, so without this round trip another client
        // could use the id before the window exists.
        Sync();
        return window;
    }

    // A round trip: everything sent before has been carried out by the server.
    void Sync() {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection),
                                            nullptr));
    }

    xcb_atom_t Atom(const char* name) {
        const auto cookie =
            xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    xcb_window_t Parent(xcb_window_t window) {
        xcb_query_tree_reply_t* reply =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
        const xcb_window_t parent =
            reply != nullptr ? reply->parent : xcb_window_t{XCB_WINDOW_NONE};
        std::free(reply);
        return parent;
    }

    struct Geometry {
        // Sizes from the server are unsigned, so a width of -1 means there was no reply; an x or y
        // of -1 can be real.
        int x = -1, y = -1, width = -1, height = -1;
    };
    Geometry GetGeometry(xcb_window_t window) {
        Geometry g;
        xcb_get_geometry_reply_t* reply =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        if (reply != nullptr) g = {reply->x, reply->y, reply->width, reply->height};
        std::free(reply);
        return g;
    }

    bool IsMapped(xcb_window_t window) {
        xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        // A mapped window under an unmapped ancestor is unviewable, and counts as mapped here.
        const bool mapped = reply != nullptr && reply->map_state != XCB_MAP_STATE_UNMAPPED;
        std::free(reply);
        return mapped;
    }

    // The 32-bit items of a property, empty when it is not set.
    std::vector<uint32_t> Property32(xcb_window_t window, xcb_atom_t property) {
        std::vector<uint32_t> items;
        // The length is in 32-bit units, so at most 64 items are read and a longer property is
        // cut.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
            nullptr);
        if (reply != nullptr && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            // The value length is in bytes: 8 bytes give 2 items.
            items.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return items;
    }

    void SendClientMessage(xcb_window_t target, xcb_atom_t type, uint8_t format,
                           const std::vector<uint32_t>& data32) {
        xcb_client_message_event_t event;
        // Items the caller leaves out go over the wire as zeros.
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = format;
        event.window = target;
        event.type = type;
        // A client message carries 20 bytes, five 32-bit items; further ones are dropped.
        for (std::size_t i = 0; i < data32.size() && i < 5; ++i) event.data.data32[i] = data32[i];
        // With an empty event mask the server delivers the event to the client that created the
        // target window.
        xcb_send_event(m_connection, 0, target, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(m_connection);
    }

  private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};

// Runs the event loop until `ready` holds; generous for a loaded machine.
inline bool WaitUntil(const std::function<bool()>& ready, int timeoutMs = 30000) {
    return QTest::qWaitFor(ready, timeoutMs);
}
