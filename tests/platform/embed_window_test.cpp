// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/embed_window.hpp"

#include <gtest/gtest.h>

#include <QWindow>
#include <memory>
#include <utility>
#include <vector>

#include "tests/platform/x11_test_util.hpp"

namespace {

// Checks window embedding through a real X connection, with a second X client, m_other, creating
// the host and guest windows so that they belong to somebody else. Two tests call
// EmbedNativeWindow directly and read the outcome back through that client. The other two send
// client messages to a Qt window and watch which of them CEmbedRequestFilter passes to its
// callback. SetUp ends a test at once when the second connection is unusable, because the checks
// depend on it.
class EmbedWindow : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_other.Ok()); }

    OtherClient m_other;
};

TEST_F(EmbedWindow, GuestBecomesABorderlessToolChildFillingTheHost) {
    const xcb_window_t host = m_other.CreateWindow(m_other.Root(), 50, 60, 320, 240, true);
    // Position and size differ from the expected 0,0 and 320x240, so the geometry checks pass only
    // if embedding moved and resized the guest.
    const xcb_window_t guest = m_other.CreateWindow(m_other.Root(), 5, 5, 100, 50, false);

    EmbedNativeWindow(guest, host);

    EXPECT_EQ(m_other.Parent(guest), host);
    const auto g = m_other.GetGeometry(guest);
    // X reports a position relative to the parent, so 0,0 is the host's corner although the host
    // itself stands at 50,60 on the root.
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.width, 320);
    EXPECT_EQ(g.height, 240);
    EXPECT_TRUE(m_other.IsMapped(guest));

    const auto motif = m_other.Property32(guest, m_other.Atom("_MOTIF_WM_HINTS"));
    // Must be an assertion that stops the test: the next lines index into the vector.
    ASSERT_EQ(motif.size(), 5U);
    EXPECT_TRUE(motif[0] & 2U);  // the decorations field is set ...
    EXPECT_EQ(motif[2], 0U);     // ... to none
    EXPECT_EQ(m_other.Property32(guest, m_other.Atom("_NET_WM_WINDOW_TYPE")),
              std::vector<uint32_t>{m_other.Atom("_NET_WM_WINDOW_TYPE_UTILITY")});
}

TEST_F(EmbedWindow, BadIdsAreIgnored) {
    const xcb_window_t host = m_other.CreateWindow(m_other.Root(), 0, 0, 200, 100, true);
    const xcb_window_t guest = m_other.CreateWindow(m_other.Root(), 7, 8, 30, 40, false);
    const xcb_window_t gone = m_other.CreateWindow(m_other.Root(), 0, 0, 10, 10, false);
    // X keeps requests in order only within one connection, so Sync has to follow before another
    // connection uses the dead id.
    xcb_destroy_window(m_other.Connection(), gone);
    m_other.Sync();

    // WId can hold more than the 32 bits of an X id. With bit 40 added, the low 32 bits still
    // equal host, so plain narrowing would turn that bad value into a valid host and embed the
    // guest.
    const std::pair<WId, WId> cases[] = {
        {gone, host}, {guest, gone}, {0, host}, {guest, 0}, {0, 0},
        {guest, WId(host) | (WId(1) << 40)},  // not an X id at all
        {guest, guest},                       // into itself
    };
    for (const auto& [g, h] : cases) EmbedNativeWindow(g, h);

    // The guest is where it was, and the connection still works.
    EXPECT_EQ(m_other.Parent(guest), m_other.Root());
    const auto g = m_other.GetGeometry(guest);
    EXPECT_EQ(g.x, 7);
    EXPECT_EQ(g.width, 30);
    // The same two ids work as a pair, so the guest stayed put above because of its bad partners
    // and not because the windows were unusable.
    EmbedNativeWindow(guest, host);
    EXPECT_EQ(m_other.Parent(guest), host);
}

TEST_F(EmbedWindow, RequestsSentToTheTargetReachTheHandler) {
    QWindow target;
    // Makes the native window without showing it, so there is an id to send messages to.
    target.create();
    QWindow otherOfOurs;
    otherOfOurs.create();
    const xcb_window_t host = m_other.CreateWindow(m_other.Root(), 0, 0, 150, 90, true);
    const xcb_window_t guest = m_other.CreateWindow(m_other.Root(), 0, 0, 20, 20, false);

    std::vector<std::pair<WId, WId>> requests;
    // The callback records the pair and also embeds it, so the last checks cover the whole path
    // from message to resized guest.
    CEmbedRequestFilter filter(target.winId(), [&](WId g, WId h) {
        requests.emplace_back(g, h);
        EmbedNativeWindow(g, h);
    });

    const xcb_atom_t type = m_other.Atom("_QUILLON_EMBEDWINDOW");
    const xcb_atom_t otherType = m_other.Atom("_QUILLON_SOMETHING_ELSE");
    const auto targetId = static_cast<xcb_window_t>(target.winId());
    // Not requests: another message type, another code, another format, another window.
    m_other.SendClientMessage(targetId, otherType, 32, {WM_EMBEDWINDOW, 1, 2});
    // Each decoy carries its own pair of numbers, so one that is wrongly accepted can be
    // recognised in requests.
    m_other.SendClientMessage(targetId, type, 32, {WM_EMBEDWINDOW + 1, 3, 4});
    m_other.SendClientMessage(targetId, type, 8, {WM_EMBEDWINDOW, 5, 6});
    m_other.SendClientMessage(static_cast<xcb_window_t>(otherOfOurs.winId()), type, 32,
                              {WM_EMBEDWINDOW, 7, 8});
    // The real one, last: X keeps one client's events in order, so once it is handled the
    // others have been seen too.
    m_other.SendClientMessage(targetId, type, 32, {WM_EMBEDWINDOW, guest, host});

    ASSERT_TRUE(WaitUntil([&] { return !requests.empty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0], std::make_pair(WId(guest), WId(host)));
    EXPECT_EQ(m_other.Parent(guest), host);
    EXPECT_EQ(m_other.GetGeometry(guest).width, 150);
}

TEST_F(EmbedWindow, NoRequestsSeenAfterTheFilterIsGone) {
    QWindow target;
    target.create();
    int calls = 0;
    // Held by pointer so that the test can destroy the filter at a chosen moment while the target
    // window lives on.
    auto filter = std::make_unique<CEmbedRequestFilter>(target.winId(), [&](WId, WId) { ++calls; });
    const auto targetId = static_cast<xcb_window_t>(target.winId());
    const xcb_atom_t type = m_other.Atom("_QUILLON_EMBEDWINDOW");
    m_other.SendClientMessage(targetId, type, 32, {WM_EMBEDWINDOW, 1, 2});
    ASSERT_TRUE(WaitUntil([&] { return calls == 1; }));

    filter.reset();
    int after = 0;
    // Listens on the same window as the destroyed filter. Once it has counted the second message,
    // that message has been dispatched, so calls still being 1 shows that the old callback no
    // longer takes part.
    CEmbedRequestFilter marker(target.winId(), [&](WId, WId) { ++after; });
    m_other.SendClientMessage(targetId, type, 32, {WM_EMBEDWINDOW, 3, 4});
    ASSERT_TRUE(WaitUntil([&] { return after == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}

}  // namespace
