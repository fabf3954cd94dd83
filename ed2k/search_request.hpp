// SPDX-License-Identifier: GPL-3.0-or-later
// Keyword search requests: the builder that turns a query into an expression tree and the
// encoder that writes the tree as an OP_SEARCHREQUEST payload.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ed2k/archive.hpp"

namespace ed2k {

// Limits of the builder.
constexpr std::size_t SEARCH_REQ_ELEM_LENGTH = 20;    // bytes of file type, extension, codec
constexpr std::size_t SEARCH_REQ_QUERY_LENGTH = 450;  // bytes of UTF-8 query text
constexpr std::size_t SEARCH_REQ_ELEM_COUNT = 30;     // entries made from the query

// Comparison operators of numeric terms.
enum search_compare : std::uint8_t {
    ED2K_SEARCH_OP_EQUAL = 0,
    ED2K_SEARCH_OP_GREATER = 1,
    ED2K_SEARCH_OP_LESS = 2,
    ED2K_SEARCH_OP_GREATER_EQUAL = 3,
    ED2K_SEARCH_OP_LESS_EQUAL = 4,
    ED2K_SEARCH_OP_NOTEQUAL = 5,
};

// One node of the expression tree, in prefix order inside a search_request.
class search_request_entry {
public:
    enum class kind : std::uint8_t {
        op_and,          // boolean operators, all binary
        op_or,
        op_not,
        open_paren,      // brackets exist only while building; never encoded
        close_paren,
        string_term,     // 0x01: matches file names
        meta_string,     // 0x02: string compared with a tag
        numeric,         // 0x03 / 0x08: number compared with a tag
    };

    static search_request_entry make_operator(kind op);
    static search_request_entry make_bracket(bool open);
    static search_request_entry make_string(std::string text);
    static search_request_entry make_meta_string(std::string value, std::uint8_t tag_id);
    static search_request_entry make_numeric(std::uint64_t value, search_compare cmp,
                                             std::uint8_t tag_id);

    kind type() const { return m_kind; }
    bool is_operator() const;
    bool is_bracket() const { return m_kind == kind::open_paren || m_kind == kind::close_paren; }
    const std::string& text() const { return m_text; }
    std::uint64_t number() const { return m_number; }
    search_compare compare() const { return m_compare; }
    std::uint8_t tag_id() const { return m_tag_id; }

    // Appends the node's wire form (nothing for brackets). Without `large_files` (a server
    // that did not announce large-file support) a number above 32 bits goes out as the
    // largest 32-bit one, as a 64-bit term would make such a server drop the search.
    void save(byte_writer& out, bool large_files = true) const;

    friend bool operator==(const search_request_entry&, const search_request_entry&) = default;

private:
    kind m_kind = kind::string_term;
    std::string m_text;
    std::uint64_t m_number = 0;
    search_compare m_compare = ED2K_SEARCH_OP_EQUAL;
    std::uint8_t m_tag_id = 0;
};

// The expression tree in prefix order, ready to be encoded.
using search_request = std::deque<search_request_entry>;

// Builds a keyword search. Every filter that is zero or empty is left out. Throws
// libed2k_exception on a refused query: input_string_too_large, unclosed_quotation_mark,
// operator_incorrect_place, empty_brackets, incorrect_brackets_count,
// search_expression_too_complex.
search_request generateSearchRequest(std::uint64_t nMinSize, std::uint64_t nMaxSize,
                                     unsigned nSourcesCount, unsigned nCompleteSourcesCount,
                                     const std::string& strFileType,
                                     const std::string& strFileExtension,
                                     const std::string& strCodec, unsigned nMediaLength,
                                     unsigned nMediaBitrate, const std::string& strQuery);

// The OP_SEARCHREQUEST payload of a request: its entries' wire forms in order, for a server
// with or without large-file support.
std::vector<std::uint8_t> encode_search_request(const search_request& request,
                                                bool large_files = true);

}  // namespace ed2k
