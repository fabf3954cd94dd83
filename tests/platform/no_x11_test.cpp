// SPDX-License-Identifier: GPL-3.0-or-later
// Without an X connection (here: no application object at all) the X services refuse quietly.
#include <gtest/gtest.h>

#include "platform/embed_window.hpp"
#include "platform/global_hot_key.hpp"

namespace {

TEST(WithoutX11, HotKeyAndEmbeddingDoNothing) {
    CGlobalHotKey hotKey;
    EXPECT_FALSE(hotKey.RegisterHotKey(1, MOD_ALT, 'A'));
    EmbedNativeWindow(1, 2);
    int calls = 0;
    CEmbedRequestFilter filter(1, [&](WId, WId) { ++calls; });
    qintptr result = 0;
    EXPECT_FALSE(filter.nativeEventFilter("xcb_generic_event_t", nullptr, &result));
    EXPECT_EQ(calls, 0);
}

}  // namespace
