// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11_connection.hpp"

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

// Hands out the X connection that Qt opened and still owns, and asks the X server for atoms over
// it.
xcb_connection_t* QtX11Connection() {
    auto* app = qGuiApp;
    if (app == nullptr)
        return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
    const auto cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    // Waits for the server's answer. xcb allocates the reply with malloc, so it is freed here once
    // the atom is copied out.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}
