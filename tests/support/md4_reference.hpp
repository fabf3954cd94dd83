// SPDX-License-Identifier: GPL-3.0-or-later
// MD4 (RFC 1320) written plainly for the tests, so that keyword hashes the tests put into a Kad
// network do not come from the program's own hashing.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quillon::testing {

// The digest in its usual byte order (MD4("") = 31d6cfe0 d16ae931 ...).
std::array<std::uint8_t, 16> ReferenceMd4(std::string_view data);

}  // namespace quillon::testing
