// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary text to the keyword search builder. The first byte picks the filters, the
// rest is the query. Whatever the builder accepts must encode to a complete prefix tree that
// reads back node for node; whatever it refuses must be refused with one of its own errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ed2k/archive.hpp"
#include "ed2k/error_code.hpp"
#include "ed2k/search_request.hpp"

namespace {

using ed2k::search_request;
using ed2k::search_request_entry;

void check(bool ok) {
    if (!ok)
        std::abort();
}

// Entries still needed to complete the tree after reading it all: 0 for a whole tree. Every
// node fills one place; an operator opens two more.
bool is_whole_tree(const std::vector<bool>& node_is_operator) {
    if (node_is_operator.empty())
        return true;
    std::size_t open = 1;
    for (bool op : node_is_operator) {
        if (open == 0)
            return false;  // nodes after a finished tree
        open = op ? open + 1 : open - 1;
    }
    return open == 0;
}

void skip_tag_name(ed2k::byte_reader& in) {
    // The builder only names tags by one-byte id.
    check(in.u16() == 1);
    in.u8();
}

// Reads the payload back without the encoder's help and returns, per node, whether it is an
// operator. String terms are compared with the request as they go by.
std::vector<bool> decode(const std::vector<std::uint8_t>& payload, const search_request& request) {
    ed2k::byte_reader in(payload);
    std::vector<bool> nodes;
    while (!in.empty()) {
        check(nodes.size() < request.size());
        const search_request_entry& e = request[nodes.size()];
        switch (in.u8()) {
            case 0x00:
                check(in.u8() <= 2);
                check(e.is_operator());
                nodes.push_back(true);
                break;
            case 0x01:
                check(in.string16() == e.text());
                nodes.push_back(false);
                break;
            case 0x02:
                check(in.string16() == e.text());
                skip_tag_name(in);
                nodes.push_back(false);
                break;
            case 0x03:
                check(in.u32() == e.number());
                check(in.u8() <= 5);
                skip_tag_name(in);
                nodes.push_back(false);
                break;
            case 0x08:
                check(in.u64() == e.number() && e.number() > 0xFFFFFFFFu);
                check(in.u8() <= 5);
                skip_tag_name(in);
                nodes.push_back(false);
                break;
            default:
                std::abort();
        }
    }
    return nodes;
}

bool is_refusal_of_the_builder(int value) {
    namespace errors = ed2k::errors;
    return value == errors::unclosed_quotation_mark || value == errors::operator_incorrect_place ||
           value == errors::empty_brackets || value == errors::incorrect_brackets_count ||
           value == errors::input_string_too_large ||
           value == errors::search_expression_too_complex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static const char* const kTypes[] = {"",    "User", "Folder", "EmuleCollection",
                                         "Arc", "Iso",  "Video",  "Audio"};
    const std::uint8_t pick = data[0];
    const std::string type = kTypes[pick & 0x07];
    const std::uint64_t min_size = (pick & 0x08) ? 0x100000000ull : 0;
    const std::uint64_t max_size = (pick & 0x10) ? 1000000u : 0;
    const unsigned sources = (pick & 0x20) ? 3 : 0;
    const std::string ext = (pick & 0x40) ? "avi" : "";
    const unsigned bitrate = (pick & 0x80) ? 128 : 0;
    const std::string query(reinterpret_cast<const char*>(data + 1), size - 1);

    search_request request;
    try {
        request = ed2k::generateSearchRequest(min_size, max_size, sources, 0, type, ext, "", 0,
                                              bitrate, query);
    } catch (const ed2k::libed2k_exception& e) {
        check(is_refusal_of_the_builder(e.error().value()));
        return 0;
    }

    check(query.size() <= ed2k::SEARCH_REQ_QUERY_LENGTH);
    if (query.empty())
        check(request.empty());
    // At most 9 filters with 8 ANDs between them, plus what the query may add.
    check(request.size() <= 17 + ed2k::SEARCH_REQ_ELEM_COUNT);
    for (const search_request_entry& e : request) {
        check(!e.is_bracket());
        if (e.type() == search_request_entry::kind::string_term) {
            // Quotes only group words; they never reach the server.
            check(e.text().find('"') == std::string::npos);
        }
    }

    const std::vector<bool> nodes = decode(ed2k::encode_search_request(request), request);
    check(nodes.size() == request.size());
    check(is_whole_tree(nodes));
    return 0;
}
