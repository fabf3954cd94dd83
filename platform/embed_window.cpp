// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/embed_window.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <cstdint>
#include <cstdlib>

#include "platform/x11_connection.hpp"

namespace {

// Each step is checked and its error dropped here, so a bad id costs nothing but a round trip
// and never reaches Qt's error handler. True when the step worked.
bool Check(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    std::free(error);
    return error == nullptr;
}

// The Motif hints a window manager reads for decorations: flags, functions, decorations,
// input mode, status.
constexpr std::uint32_t kMwmHintsDecorations = 1U << 1;

}  // namespace

void EmbedNativeWindow(WId guest, WId host) {
    xcb_connection_t* connection = QtX11Connection();
    if (connection == nullptr)
        return;
    // Ids come from other programs: anything not fitting an X id is not one.
    const auto guestWindow = static_cast<xcb_window_t>(guest);
    const auto hostWindow = static_cast<xcb_window_t>(host);
    if (guestWindow != guest || hostWindow != host)
        return;
    if (guestWindow == XCB_WINDOW_NONE || hostWindow == XCB_WINDOW_NONE)
        return;

    // A first reparent that fails means the ids are bad (gone, not windows, or the host inside
    // the guest): then nothing else is touched, so a bad host never gets the guest shown at
    // the top level.
    if (!Check(connection,
               xcb_reparent_window_checked(connection, guestWindow, hostWindow, 0, 0))) {
        return;
    }

    const xcb_atom_t motifHints = InternAtom(connection, "_MOTIF_WM_HINTS");
    if (motifHints != XCB_ATOM_NONE) {
        const std::uint32_t hints[5] = {kMwmHintsDecorations, 0, 0, 0, 0};
        Check(connection,
              xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, guestWindow,
                                          motifHints, motifHints, 32, 5, hints));
    }
    const xcb_atom_t windowType = InternAtom(connection, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t utility = InternAtom(connection, "_NET_WM_WINDOW_TYPE_UTILITY");
    if (windowType != XCB_ATOM_NONE && utility != XCB_ATOM_NONE) {
        Check(connection,
              xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, guestWindow,
                                          windowType, XCB_ATOM_ATOM, 32, 1, &utility));
    }

    Check(connection, xcb_map_window_checked(connection, guestWindow));

    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, hostWindow), nullptr);
    if (geometry != nullptr) {
        const std::uint32_t values[4] = {0, 0, geometry->width, geometry->height};
        std::free(geometry);
        Check(connection,
              xcb_configure_window_checked(connection, guestWindow,
                                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                               XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                           values));
    }

    // Once more, in case a window manager took the mapped window back to the top level.
    Check(connection, xcb_reparent_window_checked(connection, guestWindow, hostWindow, 0, 0));
    xcb_flush(connection);
}

CEmbedRequestFilter::CEmbedRequestFilter(WId target, Handler handler)
    : m_target(static_cast<xcb_window_t>(target)), m_handler(std::move(handler)) {
    if (xcb_connection_t* connection = QtX11Connection()) {
        m_requestAtom = InternAtom(connection, "_QUILLON_EMBEDWINDOW");
    }
    if (auto* app = QCoreApplication::instance())
        app->installNativeEventFilter(this);
}

CEmbedRequestFilter::~CEmbedRequestFilter() = default;

bool CEmbedRequestFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (m_requestAtom == XCB_ATOM_NONE || message == nullptr)
        return false;
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;

    const auto* request = static_cast<const xcb_client_message_event_t*>(message);
    if (request->window != m_target || request->type != m_requestAtom)
        return false;
    if (request->format != 32 || request->data.data32[0] != WM_EMBEDWINDOW)
        return false;

    const WId guest = request->data.data32[1];
    const WId host = request->data.data32[2];
    // Run from the event loop, not inside X event dispatch: the handler may well talk to the
    // X server itself.
    if (m_handler) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [handler = m_handler, guest, host] { handler(guest, host); }, Qt::QueuedConnection);
    }
    return true;
}
