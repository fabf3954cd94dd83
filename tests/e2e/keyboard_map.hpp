// SPDX-License-Identifier: GPL-3.0-or-later
// xdotool types a character the keyboard has no key for by mapping it to a spare key for a
// moment and back. A Qt program reads the keyboard map only when told it changed, by which time
// it may be back already, so such characters arrive as nothing. Mapping them for good before
// typing avoids that race.
#pragma once

#include <QString>

namespace quillon::testing {

// Gives every character of `text` that no key produces a spare key of its own on `display`
// (":N"), for as long as that X server runs. False, with the reason in `error`, when the server
// could not be reached or has too few spare keys.
bool MapCharactersToKeys(const QString& display, const QString& text, QString* error = nullptr);

}  // namespace quillon::testing
