// SPDX-License-Identifier: GPL-3.0-or-later
// Reads arbitrary bytes as a server.met, and writes back whatever was read: the image written
// must read back to the same servers and, written again, give the same bytes.
#include <cstdlib>

#include "ed2k/server_met.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto servers = ed2k::read_server_met({data, size});
    if (!servers)
        return 0;
    const std::vector<std::uint8_t> image = ed2k::write_server_met(*servers);
    const auto back = ed2k::read_server_met(image);
    if (!back || *back != *servers)
        std::abort();
    if (ed2k::write_server_met(*back) != image)
        std::abort();
    return 0;
}
