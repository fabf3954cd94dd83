// SPDX-License-Identifier: GPL-3.0-or-later
#include "keyboard_map.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

namespace quillon::testing {

namespace {

// The keysym X gives a Unicode character: Latin-1 keeps its code, the rest are 0x01000000 + code.
xcb_keysym_t KeysymOf(char32_t c) {
    // U+00E9 stays 0xE9, while U+4E2D becomes 0x01004E2D.
    return c < 0x100 ? c : 0x01000000u | c;
}

// Gives false in every case, so a caller can store the reason and leave in one return statement; a
// null `error` drops the reason.
bool Fail(QString* error, const QString& why) {
    if (error)
        *error = why;
    return false;
}

}  // namespace

// Reads the whole map once, then changes one key per missing character. A failure part way leaves
// the keys already changed as they are.
bool MapCharactersToKeys(const QString& display, const QString& text, QString* error) {
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(
        xcb_connect(display.toLocal8Bit().constData(), nullptr), xcb_disconnect);
    // xcb_connect hands back a connection object even when it fails, so the error state has to be
    // asked for as well.
    if (!connection || xcb_connection_has_error(connection.get()))
        return Fail(error, "cannot reach the X server at " + display);
    xcb_connection_t* c = connection.get();

    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_keycode_t first = setup->min_keycode;
    // Both ends are keycodes in use, hence the + 1: 8 to 255 are 248 keys.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, void (*)(void*)> mapping(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr),
        std::free);
    if (!mapping)
        return Fail(error, "no keyboard map");
    const int perKey = mapping->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int length = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    // The loop below indexes up to perKey * count - 1, so a shorter reply must stop here.
    if (perKey <= 0 || length < perKey * count)
        return Fail(error, "a keyboard map of an unexpected shape");

    std::set<xcb_keysym_t> mapped;
    std::vector<xcb_keycode_t> spare;
    for (int key = 0; key < count; ++key) {
        bool empty = true;
        for (int column = 0; column < perKey; ++column) {
            const xcb_keysym_t keysym = keysyms[key * perKey + column];
            if (keysym != 0) {
                mapped.insert(keysym);
                empty = false;
            }
        }
        // A key is spare only when all its columns are 0; one keysym in a Shift column is enough
        // to keep it.
        if (empty)
            spare.push_back(static_cast<xcb_keycode_t>(first + key));
    }

    for (const char32_t character : text.toStdU32String()) {
        const xcb_keysym_t keysym = KeysymOf(character);
        // Covers characters in any column of an existing key and those repeated in `text`, which
        // thus use up one spare key, not two.
        if (mapped.count(keysym))
            continue;
        if (spare.empty())
            return Fail(error, "no spare key left");
        // The same character with and without Shift.
        std::vector<xcb_keysym_t> row(static_cast<std::size_t>(perKey), 0);
        row[0] = keysym;
        if (perKey > 1)
            row[1] = keysym;
        // The checked form lets xcb_request_check wait for the server's verdict, so the change has
        // been handled before the connection closes.
        const xcb_void_cookie_t changed = xcb_change_keyboard_mapping_checked(
            c, 1, spare.back(), static_cast<std::uint8_t>(perKey), row.data());
        if (xcb_generic_error_t* e = xcb_request_check(c, changed)) {
            std::free(e);
            return Fail(error, "the X server refused a key");
        }
        // The key counts as used only once the server has accepted it.
        spare.pop_back();
        mapped.insert(keysym);
    }
    return true;
}

}  // namespace quillon::testing
