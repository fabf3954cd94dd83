// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/global_hot_key.hpp"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QCoreApplication>
#include <cstdlib>

#include "platform/x11_connection.hpp"

namespace {

// NumLock is Mod2 and CapsLock is Lock on every common keyboard map; the grab is made once for
// each of their states so that neither disturbs the shortcut.
constexpr std::uint16_t kNumLock = XCB_MOD_MASK_2;
constexpr std::uint16_t kLockMasks[] = {0, XCB_MOD_MASK_LOCK, kNumLock,
                                        XCB_MOD_MASK_LOCK | kNumLock};
constexpr std::uint16_t kMatchedMods =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

std::uint16_t ToXModifiers(unsigned modifiers) {
    std::uint16_t mask = 0;
    if (modifiers & MOD_ALT)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & MOD_CONTROL)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & MOD_SHIFT)
        mask |= XCB_MOD_MASK_SHIFT;
    return mask;
}

// Letters are grabbed by their lower-case keysym, which is what the key carries unshifted.
xcb_keysym_t ToKeysym(unsigned virtualKey) {
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return virtualKey - 'A' + 'a';
    if (virtualKey >= '0' && virtualKey <= '9')
        return virtualKey;
    return 0;
}

template <typename Fn>
void ForEachRoot(xcb_connection_t* connection, Fn fn) {
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem != 0;
         xcb_screen_next(&it)) {
        fn(it.data->root);
    }
}

// Waits until the server has handled everything sent so far: a released key must be free for
// other programs by the time we return, not merely on its way to the server.
void SyncWithServer(xcb_connection_t* connection) {
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace

CGlobalHotKey::CGlobalHotKey(QObject* parent) : QObject(parent) {
    if (auto* app = QCoreApplication::instance())
        app->installNativeEventFilter(this);
}

CGlobalHotKey::~CGlobalHotKey() {
    for (const Grab& grab : m_grabs)
        Ungrab(grab);
    if (auto* connection = QtX11Connection())
        SyncWithServer(connection);
    // The filter removes itself from the application in the base destructor.
}

void CGlobalHotKey::Ungrab(const Grab& grab) {
    xcb_connection_t* connection = QtX11Connection();
    if (connection == nullptr)
        return;
    ForEachRoot(connection, [&](xcb_window_t root) {
        for (const std::uint16_t lock : kLockMasks) {
            xcb_ungrab_key(connection, grab.keycode, root, grab.modifiers | lock);
        }
    });
}

bool CGlobalHotKey::RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) {
    xcb_connection_t* connection = QtX11Connection();
    const xcb_keysym_t keysym = ToKeysym(virtualKey);
    if (connection == nullptr || keysym == 0)
        return false;

    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    if (symbols == nullptr)
        return false;
    xcb_keycode_t* keycodes = xcb_key_symbols_get_keycode(symbols, keysym);
    xcb_key_symbols_free(symbols);
    if (keycodes == nullptr)
        return false;

    // A keysym may sit on more than one key; each of them is grabbed.
    std::vector<Grab> added;
    for (const xcb_keycode_t* k = keycodes; *k != XCB_NO_SYMBOL; ++k) {
        added.push_back({id, *k, ToXModifiers(modifiers), false});
    }
    std::free(keycodes);

    bool ok = !added.empty();
    for (const Grab& grab : added) {
        ForEachRoot(connection, [&](xcb_window_t root) {
            for (const std::uint16_t lock : kLockMasks) {
                const auto cookie =
                    xcb_grab_key_checked(connection, 1, root, grab.modifiers | lock, grab.keycode,
                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
                if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
                    std::free(error);
                    ok = false;
                }
            }
        });
    }
    if (!ok) {
        // Partial grabs would steal the keys without ever reporting them.
        for (const Grab& grab : added)
            Ungrab(grab);
        SyncWithServer(connection);
        return false;
    }
    m_grabs.insert(m_grabs.end(), added.begin(), added.end());
    return true;
}

bool CGlobalHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (message == nullptr || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;

    // Press and release events share one layout.
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);
    if (type == XCB_KEY_RELEASE) {
        // The modifiers may already be up when the key is released; the key alone counts.
        // Releases are left to Qt as well: they may belong to one of its windows.
        for (Grab& grab : m_grabs) {
            if (grab.keycode == key->detail)
                grab.down = false;
        }
        return false;
    }
    const std::uint16_t state = key->state & kMatchedMods;
    for (Grab& grab : m_grabs) {
        if (grab.keycode != key->detail || grab.modifiers != state)
            continue;
        // Qt asks the server for detectable auto-repeat: a held key sends more presses and
        // no releases in between.
        const bool repeat = grab.down;
        grab.down = true;
        if (!repeat)
            emit hotKey(grab.id);
        return true;
    }
    return false;
}
