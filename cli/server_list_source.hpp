// SPDX-License-Identifier: GPL-3.0-or-later
// Where quillon-search takes its server list from: the file or address --server-met names, else
// the settings folder's server.met, else the built-in table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "search/server_list_choice.hpp"

// `serverMet` is --server-met's value ("" when it was not given): an http or https address is
// downloaded into a temporary folder and never kept, anything else is a file. Either must be a
// whole server.met with at least one server; otherwise nothing, with `error` set to a sentence
// saying why. Such a list is never saved back (its savePath is empty).
// Without --server-met the settings folder's list is chosen as the window chooses it; a damaged
// file there is no error (the built-in table is used), its problem is in the choice.
std::optional<ServerListChoice> LoadSearchServerList(const std::string& serverMet,
                                                     std::string& error);

// The servers a run with this choice knows, in order: the list, or the built-in table's.
std::vector<ServerListEntry> ServersOf(const ServerListChoice& choice);
