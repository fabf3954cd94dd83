// SPDX-License-Identifier: GPL-3.0-or-later
// The application's own X connection, for the few things Qt has no API for.
#pragma once

#include <xcb/xcb.h>

// Qt's connection to the X server, or nullptr when the program does not run on X (another
// Qt platform, or no application object yet).
xcb_connection_t* QtX11Connection();

// The atom for `name`, created if needed; XCB_ATOM_NONE on error.
xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name);
