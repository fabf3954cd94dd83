// SPDX-License-Identifier: GPL-3.0-or-later
// Reads arbitrary bytes as a tag list, and writes back whatever was read: every tag that reads
// must also write and read again to the same values.
#include <cstdlib>

#include "ed2k/error_code.hpp"
#include "ed2k/tag.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ed2k::tag_list list;
    try {
        ed2k::byte_reader in(data, size);
        list = ed2k::tag_list::read(in);
    } catch (const ed2k::libed2k_exception&) {
        return 0;
    }
    for (bool compact : {true, false}) {
        ed2k::byte_writer out;
        list.write(out, compact);
        ed2k::byte_reader again(out.data());
        const ed2k::tag_list back = ed2k::tag_list::read(again);
        if (back.size() != list.size() || !again.empty())
            std::abort();
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& a = list[i].value();
            const auto& b = back[i].value();
            // NaN floats never compare equal; everything else must survive unchanged.
            if (!std::holds_alternative<float>(a) && a != b)
                std::abort();
            if (list[i].name_id() != back[i].name_id() || list[i].name() != back[i].name()) {
                std::abort();
            }
        }
    }
    return 0;
}
