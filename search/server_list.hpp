// SPDX-License-Identifier: GPL-3.0-or-later
// The whole list of eD2k servers the program knows, with what it last heard from each, kept in
// the settings folder as an eMule server.met: read whoever wrote it, and written so that eMule
// and aMule read it and nothing of a list another client wrote is lost.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ed2k/server_met.hpp"

// One server: name, description, ip (octets in order), port, users, files, udpFlags, failures,
// lastAnswer and the rest of what a server.met holds; tags of other kinds ride along unchanged.
using ServerListEntry = ed2k::server_met_entry;

// More servers than this make a file that is refused.
constexpr std::uint32_t MAX_SERVER_LIST_ENTRIES = ed2k::MAX_SERVER_MET_SERVERS;

// The servers of a server.met image: header byte 0x0E or 0xE0, every length checked. Nothing
// when the image is damaged; `why` then says what is wrong. A server at an ip:port seen before
// is left out (the first one stays).
std::optional<std::vector<ServerListEntry>> ParseServerList(std::span<const std::uint8_t> bytes,
                                                            std::string* why = nullptr);

// The server.met image (header 0x0E) of the servers, which ParseServerList reads back equal.
std::vector<std::uint8_t> WriteServerList(std::span<const ServerListEntry> entries);

// Writes the file atomically: a temporary file beside it, flushed to disk, renamed over it, and
// the folder flushed; so a crash leaves the old file or the new one, never part of one. False,
// with `error` set to a sentence naming the file, when it could not be saved; the old file is
// then as it was and no temporary file is left.
bool SaveServerList(const std::string& path, std::span<const ServerListEntry> entries,
                    std::string* error);

// Reads the file. A missing file is an empty list and no error. Nothing, with `error` set to a
// sentence naming the file and saying why, when it is not a regular file, cannot be read, is
// larger than a server list can be or is not a whole server list. Opening never waits (a FIFO
// is refused, not read).
std::optional<std::vector<ServerListEntry>> LoadServerList(const std::string& path,
                                                           std::string* error);
