// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/global_hot_key.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb_keysyms.h>

#include <QSignalSpy>
#include <QStringList>
#include <cstdlib>

#include "desktop_session.hpp"
#include "tests/platform/x11_test_util.hpp"

namespace {

using quillon::testing::DesktopSession;
using quillon::testing::X11TestSession;

// Drives CGlobalHotKey with synthetic key presses and counts the hotKey signals it emits. Presses
// are made by xdotool in the test desktop session, pass through the X server and end up in a
// QSignalSpy that the tests poll with WaitUntil. A separate X client, m_other, takes or probes key
// grabs from outside, which shows what a registration holds and what it gives back. Because a
// missing signal cannot be waited for, the tests wait for an expected one, process the remaining
// events and then compare the exact count.
constexpr int kHotKeyId = 7;

class GlobalHotKey : public ::testing::Test {
  protected:
    void SetUp() override {
        m_desktop = X11TestSession();
        ASSERT_NE(m_desktop, nullptr);
        ASSERT_TRUE(m_other.Ok());
    }

    // All names go into one xdotool call, which plays them from left to right; "alt+a" is a single
    // chord. A failed ASSERT returns only from this helper, so the failure is recorded but the
    // calling test carries on.
    void Keys(const QStringList& keys) {
        QStringList args{"key"};
        args += keys;
        const auto result = m_desktop->Xdotool(args);
        ASSERT_TRUE(result.ok()) << result.err.toStdString();
    }

    // Whether the other client can grab the combination on the root window (then it lets go).
    bool OtherCanGrab(uint16_t modifiers, char key) {
        xcb_connection_t* c = m_other.Connection();
        const xcb_keycode_t keycode = KeycodeOf(key);
        // The checked request waits for the server's verdict: null means the grab was granted. X
        // answers with an error when another client already holds the same key and modifiers, and
        // the caller has to free that error.
        auto error = xcb_request_check(
            c, xcb_grab_key_checked(c, 1, m_other.Root(), modifiers, keycode,
                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error != nullptr) {
            std::free(error);
            return false;
        }
        // The probe must not keep the grab, or a later RegisterHotKey for the same combination
        // would be refused.
        xcb_ungrab_key(c, keycode, m_other.Root(), modifiers);
        m_other.Sync();
        return true;
    }

    // The first key carrying the character's (unshifted) keysym.
    xcb_keycode_t KeycodeOf(char key) {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_other.Connection());
        // For printable ASCII the keysym equals the character code, so 'b' (0x62) can be cast
        // directly.
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, static_cast<xcb_keysym_t>(key));
        // The list is null when no key carries the keysym, and 0 is returned then. Passing null to
        // free is allowed.
        const xcb_keycode_t code = codes != nullptr ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(symbols);
        return code;
    }

    // Not owned: the pointer comes from X11TestSession() and is not deleted here.
    DesktopSession* m_desktop = nullptr;
    OtherClient m_other;
};

TEST_F(GlobalHotKey, FiresOncePerPressOfItsCombinationOnly) {
    CGlobalHotKey hotKey;
    ASSERT_TRUE(hotKey.RegisterHotKey(kHotKeyId, MOD_ALT, 'A'));
    QSignalSpy spy(&hotKey, &CGlobalHotKey::hotKey);

    Keys({"alt+a"});
    // Stops the test on a timeout, since spy.at(0) needs a recorded signal.
    ASSERT_TRUE(WaitUntil([&] { return spy.count() >= 1; }));
    EXPECT_EQ(spy.at(0).at(0).toInt(), kHotKeyId);

    // Near misses, then the real thing once more as a marker: X delivers in order, so once the
    // marker is in, anything the near misses (or a repeat of the first press) fired is too.
    Keys({"a", "ctrl+a", "alt+b", "alt+shift+a", "alt+a"});
    ASSERT_TRUE(WaitUntil([&] { return spy.count() >= 2; }));
    QCoreApplication::processEvents();
    // One signal from the first press plus one from the marker; a single near miss that fired
    // would make it 3.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toInt(), kHotKeyId);
}

TEST_F(GlobalHotKey, ReleasingTheModifierFirstStillEndsThePress) {
    CGlobalHotKey hotKey;
    ASSERT_TRUE(hotKey.RegisterHotKey(kHotKeyId, MOD_ALT, 'A'));
    QSignalSpy spy(&hotKey, &CGlobalHotKey::hotKey);

    // Alt comes up before A, so A's release carries no Alt; the next press is a new one.
    const auto held = m_desktop->Xdotool({"keydown", "alt", "keydown", "a", "keyup", "alt",
                                          "keyup", "a"});
    ASSERT_TRUE(held.ok()) << held.err.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return spy.count() >= 1; }));
    // If the first press still counted as held, this one could pass for its repeat and the count
    // would stay at 1.
    Keys({"alt+a"});
    EXPECT_TRUE(WaitUntil([&] { return spy.count() >= 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(GlobalHotKey, NumLockAndCapsLockDoNotDisturbIt) {
    CGlobalHotKey hotKey;
    ASSERT_TRUE(hotKey.RegisterHotKey(kHotKeyId, MOD_ALT, 'A'));
    QSignalSpy spy(&hotKey, &CGlobalHotKey::hotKey);

    int expected = 0;
    // X matches a grab against the exact modifier state, and the locks are part of that state.
    // Alt+A therefore has to be caught in each lock combination, including both at once.
    for (const QStringList& locks : {QStringList{"Num_Lock"}, QStringList{"Caps_Lock"},
                                     QStringList{"Num_Lock", "Caps_Lock"}}) {
        Keys(locks);  // on
        Keys({"alt+a"});
        ++expected;
        EXPECT_TRUE(WaitUntil([&] { return spy.count() >= expected; }))
            << locks.join('+').toStdString();
        // Lock state lives in the X server and not in the test, so leaving it on would carry over
        // into the next round and the next test.
        Keys(locks);  // off again
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), expected);
}

TEST_F(GlobalHotKey, HeldByAnotherProgramOrUnknownKeyFails) {
    const uint16_t ctrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
    const xcb_keycode_t keycodeB = KeycodeOf('b');
    // Keycode 0 means any key in a grab request, which would make the grab below far too wide.
    ASSERT_NE(keycodeB, 0);
    xcb_connection_t* c = m_other.Connection();
    // Only plain Ctrl+Shift+B is taken. The variants with lock bits stay free, so a registration
    // could obtain some of its grabs before failing on this one.
    auto error = xcb_request_check(
        c, xcb_grab_key_checked(c, 1, m_other.Root(), ctrlShift, keycodeB, XCB_GRAB_MODE_ASYNC,
                                XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr);

    CGlobalHotKey hotKey;
    EXPECT_FALSE(hotKey.RegisterHotKey(1, MOD_CONTROL | MOD_SHIFT, 'B'));
    // Not a letter or digit.
    EXPECT_FALSE(hotKey.RegisterHotKey(2, MOD_ALT, 0x70));
    // Refused although 'A' is accepted elsewhere: letters are named by their uppercase code.
    EXPECT_FALSE(hotKey.RegisterHotKey(3, MOD_ALT, 'a'));

    // The failed registration left none of its NumLock/CapsLock variants grabbed.
    xcb_ungrab_key(c, keycodeB, m_other.Root(), ctrlShift);
    m_other.Sync();
    EXPECT_TRUE(OtherCanGrab(ctrlShift | XCB_MOD_MASK_2, 'b'));
    EXPECT_TRUE(OtherCanGrab(ctrlShift | XCB_MOD_MASK_LOCK, 'b'));
    // With the rival grab gone the same id and combination register, so the earlier failure does
    // not block a retry.
    EXPECT_TRUE(hotKey.RegisterHotKey(1, MOD_CONTROL | MOD_SHIFT, 'B'));
}

TEST_F(GlobalHotKey, DigitsWorkAndDestructionReleasesTheGrab) {
    {
        // The inner scope destroys hotKey before the final probes.
        CGlobalHotKey hotKey;
        ASSERT_TRUE(hotKey.RegisterHotKey(kHotKeyId, MOD_CONTROL | MOD_ALT, '5'));
        QSignalSpy spy(&hotKey, &CGlobalHotKey::hotKey);
        // Shows that the probe does notice a held combination, which gives the successful probes
        // after the scope their meaning.
        EXPECT_FALSE(OtherCanGrab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, '5'));
        Keys({"ctrl+alt+5"});
        EXPECT_TRUE(WaitUntil([&] { return spy.count() == 1; }));
    }
    EXPECT_TRUE(OtherCanGrab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, '5'));
    EXPECT_TRUE(OtherCanGrab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2, '5'));
}

}  // namespace
