// SPDX-License-Identifier: GPL-3.0-or-later
// Where the Kad nodes to start from come from: nodes.dat files, best first.
#pragma once

#include <string>
#include <vector>

#include "ed2k/kad_packet.hpp"

struct KadNodeList {
    std::vector<ed2k::kad::contact> contacts;  // each address once, in the files' order
    std::vector<std::string> problems;         // one sentence per damaged file
};

// Reads the files in order. A missing file is no problem (most users have no nodes.dat); a file
// that is there but unreadable or damaged is skipped and named in `problems`.
KadNodeList LoadKadNodes(const std::vector<std::string>& nodesDatFiles);

// aMule's own nodes.dat ($HOME/.aMule/nodes.dat), which is read and never written; empty
// without a home folder.
std::string AmuleNodesDatPath();
