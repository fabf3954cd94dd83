// SPDX-License-Identifier: GPL-3.0-or-later
// Another program's window can be shown inside one of ours: the other program sends its
// window's id and ours, and we make its window a borderless child filling ours.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QtGui/qwindowdefs.h>
#include <functional>

#include <xcb/xcb.h>

// The request code carried by embedding requests.
constexpr int WM_EMBEDWINDOW = 0x0FBA;

// Makes native window `guest` a borderless tool child of native window `host`, shown at (0,0)
// with host's width and height. Bad ids are ignored (X errors never abort the program); does
// nothing when the program does not run on X.
void EmbedNativeWindow(WId guest, WId host);

// Watches for embedding requests from other programs: X ClientMessages sent to one of our
// windows whose message type is the atom "_QUILLON_EMBEDWINDOW", format 32, with data32[0] =
// WM_EMBEDWINDOW, data32[1] = the guest window and data32[2] = the host window. Other
// messages pass on untouched.
class CEmbedRequestFilter : public QAbstractNativeEventFilter {
  public:
    using Handler = std::function<void(WId guest, WId host)>;

    // Watches messages sent to `target` (a native window of this program: X delivers such
    // messages to the window's owner) and installs itself on the application, which must
    // exist. `handler` runs on the GUI thread, from the event loop, after the message has been
    // taken. Without an X connection it watches nothing. Destroying the filter uninstalls it.
    CEmbedRequestFilter(WId target, Handler handler);
    ~CEmbedRequestFilter() override;

    CEmbedRequestFilter(const CEmbedRequestFilter&) = delete;
    CEmbedRequestFilter& operator=(const CEmbedRequestFilter&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message,
                           qintptr* result) override;

  private:
    xcb_window_t m_target;
    xcb_atom_t m_requestAtom = XCB_ATOM_NONE;
    Handler m_handler;
};
