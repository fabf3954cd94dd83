// SPDX-License-Identifier: GPL-3.0-or-later
// nodes.dat: the Kad contacts a client knows, in eMule's file format.
//
// Read: version 0 (u32 count, then 25-byte contacts whose last byte is a contact type, not a
// Kad version), version 1 (u32 0, u32 1, u32 count, 25-byte contacts), version 2 (u32 0, u32 2,
// u32 count, contacts followed by a UDP key u32, the IP it belongs to u32 and a verified byte)
// and eMule's bootstrap file (u32 0, u32 3, u32 edition 1, u32 count, 25-byte contacts).
// Written: version 2, which eMule and aMule both read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ed2k/kad_packet.hpp"

namespace ed2k::kad {

// More contacts than this are not read from one file (a real nodes.dat holds a few hundred).
constexpr std::size_t MAX_NODES_DAT_CONTACTS = 5000;

// The contacts of a nodes.dat image; nothing when the image is not one (unknown version, a
// count the bytes do not hold, or bytes left over). Contacts with IP 0 or UDP port 0, and
// version 0 contacts of type 4 or more, are left out; at most MAX_NODES_DAT_CONTACTS are kept.
// A contact is `verified` when its version 2 verified byte is set.
std::optional<std::vector<contact>> read_nodes_dat(std::span<const std::uint8_t> image);
// A version 2 image of the contacts: no UDP keys, the verified byte from `verified`.
std::vector<std::uint8_t> write_nodes_dat(std::span<const contact> contacts);

// Reads the file; nothing, with `error` set to a sentence that names the file, when it is
// missing, unreadable, larger than a nodes.dat can be, or not a nodes.dat.
std::optional<std::vector<contact>> load_nodes_dat(const std::string& path, std::string* error);
// Writes the file atomically: a temporary file beside it, flushed to disk, then renamed over
// it, so a crash leaves the old file or the new one, never a part. False, with `error` set,
// when it could not be written; the old file is then untouched.
bool save_nodes_dat(const std::string& path, std::span<const contact> contacts, std::string* error);

}  // namespace ed2k::kad
