// SPDX-License-Identifier: GPL-3.0-or-later
// Reads arbitrary bytes as a received Kad datagram and as a nodes.dat image, and checks that
// neither throws nor keeps more than its caps.
#include <cstdlib>

#include "ed2k/kad_packet.hpp"
#include "ed2k/nodes_dat.hpp"
#include "ed2k/tag.hpp"

namespace {

void check_contacts(const std::vector<ed2k::kad::contact>& contacts) {
    if (contacts.size() > ed2k::kad::MAX_CONTACTS_PER_ANSWER)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ed2k::kad;
    // parse_datagram never throws: an exception escaping here is a finding.
    if (const auto m = parse_datagram({data, size})) {
        if (const auto* b = std::get_if<bootstrap_res>(&*m))
            check_contacts(b->contacts);
        if (const auto* r = std::get_if<kademlia2_res>(&*m))
            check_contacts(r->contacts);
        if (const auto* s = std::get_if<search_res>(&*m)) {
            if (s->results.size() > MAX_RESULTS_PER_ANSWER)
                std::abort();
            for (const auto& e : s->results) {
                if (e.m_list.size() > MAX_TAGS_PER_RESULT)
                    std::abort();
                // What a result row is made of: these getters must never throw.
                (void)e.m_list.getStringTagByNameId(ed2k::FT_FILENAME);
                (void)e.m_list.getIntTagByNameId(ed2k::FT_FILESIZE);
                (void)e.m_list.getStringTagByNameId(ed2k::FT_FILETYPE);
                (void)e.m_list.getIntTagByNameId(ed2k::FT_SOURCES);
                (void)e.m_hFile.toString();
            }
        }
    }
    if (const auto contacts = read_nodes_dat({data, size})) {
        if (contacts->size() > MAX_NODES_DAT_CONTACTS)
            std::abort();
        for (const contact& c : *contacts) {
            if (c.ip == 0 || c.udp_port == 0)
                std::abort();
        }
    }
    return 0;
}
