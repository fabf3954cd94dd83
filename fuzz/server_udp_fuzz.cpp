// SPDX-License-Identifier: GPL-3.0-or-later
// Reads arbitrary bytes as a datagram from a server, both as a status answer and as a search
// answer, and checks that neither throws nor keeps more than its caps.
#include <cstdlib>

#include "ed2k/server_udp.hpp"
#include "ed2k/tag.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    const auto opcode = ed2k::server_udp_opcode(datagram);

    // Neither reader throws: an exception escaping here is a finding.
    if (const auto status = ed2k::read_server_status_answer(datagram)) {
        if (opcode != ed2k::OP_GLOBSERVSTATRES || size < 14)
            std::abort();
        // Fields past the bytes that came stay 0.
        if (size < 34 && status->low_id_users != 0)
            std::abort();
        if (size < 30 && status->udp_flags != 0)
            std::abort();
    }

    if (const auto answer = ed2k::read_global_search_answer(datagram)) {
        if (opcode != ed2k::OP_GLOBSEARCHRES)
            std::abort();
        if (answer->entries.size() > ed2k::MAX_SEARCH_RESULT_ENTRIES)
            std::abort();
        // A result takes at least 28 bytes with its header.
        if (answer->entries.size() * 28 > size)
            std::abort();
        for (const auto& entry : answer->entries) {
            if (entry.m_list.size() > ed2k::MAX_SEARCH_RESULT_TAGS)
                std::abort();
            // What a row is made of: these getters must never throw.
            (void)entry.m_list.getStringTagByNameId(ed2k::FT_FILENAME);
            (void)entry.m_list.getIntTagByNameId(ed2k::FT_FILESIZE);
            (void)entry.m_list.getIntTagByNameId(ed2k::FT_FILESIZE_HI);
            (void)entry.m_list.getIntTagByNameId(ed2k::FT_SOURCES);
            (void)entry.m_hFile.toString();
        }
    }
    return 0;
}
