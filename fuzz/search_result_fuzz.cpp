// SPDX-License-Identifier: GPL-3.0-or-later
// Reads arbitrary bytes as an OP_SEARCHRESULT payload and checks what a reader of the result
// relies on, and that it keeps no more than its caps.
#include <cstdlib>

#include "ed2k/error_code.hpp"
#include "ed2k/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const ed2k::search_result r = ed2k::read_search_result({data, size});
        if (r.files.m_size != r.files.m_collection.size())
            std::abort();
        // However the packet is forged, what is kept stays within the caps.
        if (r.files.m_collection.size() > ed2k::MAX_SEARCH_RESULT_ENTRIES)
            std::abort();
        for (const auto& entry : r.files.m_collection) {
            if (entry.m_list.size() > ed2k::MAX_SEARCH_RESULT_TAGS)
                std::abort();
            // What a row is made of: these getters must never throw.
            (void)entry.m_list.getStringTagByNameId(ed2k::FT_FILENAME);
            (void)entry.m_list.getIntTagByNameId(ed2k::FT_FILESIZE);
            (void)entry.m_list.getIntTagByNameId(ed2k::FT_FILESIZE_HI);
            (void)entry.m_list.getIntTagByNameId(ed2k::FT_SOURCES);
            (void)entry.m_hFile.toString();
        }
    } catch (const ed2k::libed2k_exception&) {
    }
    return 0;
}
