// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/search_request.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ed2k/archive.hpp"
#include "ed2k/error_code.hpp"

namespace ed2k {
namespace {

// The builder's filter arguments, in the order generateSearchRequest takes them, set by name
// in the tables below.
struct filters {
    // Zero or an empty string means no filter: a default-made object adds no term to the request,
    // so a table row sets only what it is about.
    std::uint64_t min_size = 0;
    std::uint64_t max_size = 0;
    unsigned source_count = 0;
    unsigned complete_count = 0;
    std::string file_type;
    std::string extension;
    std::string codec_name;
    unsigned media_length = 0;
    unsigned media_bitrate = 0;

    // Each setter assigns and then, through the comma operator, returns the object itself, so
    // calls can be chained on a temporary inside a table row.
    filters& min(std::uint64_t v) { return min_size = v, *this; }
    filters& max(std::uint64_t v) { return max_size = v, *this; }
    filters& sources(unsigned v) { return source_count = v, *this; }
    filters& complete(unsigned v) { return complete_count = v, *this; }
    filters& type(std::string v) { return file_type = std::move(v), *this; }
    filters& ext(std::string v) { return extension = std::move(v), *this; }
    filters& codec(std::string v) { return codec_name = std::move(v), *this; }
    filters& length(unsigned v) { return media_length = v, *this; }
    filters& bitrate(unsigned v) { return media_bitrate = v, *this; }
};

search_request build(const filters& f, const std::string& query) {
    return generateSearchRequest(f.min_size, f.max_size, f.source_count, f.complete_count,
                                 f.file_type, f.extension, f.codec_name, f.media_length,
                                 f.media_bitrate, query);
}

// Reads a tag name as it stands on the wire, a 16-bit length and then a one-byte id. The name
// follows the value in a node, so render must have read the value, and for numbers the compare
// byte, before calling this. An unexpected id becomes a visible label, which makes the comparison
// of the rendered line fail with readable text.
std::string tag_label(byte_reader& in) {
    const std::uint16_t name_length = in.u16();
    // The bytes of a longer name are left unread, so whatever render prints after this label is
    // out of step with the payload.
    if (name_length != 1)
        return "<tag name of " + std::to_string(name_length) + " bytes>";
    switch (in.u8()) {
        case 0x02:
            return "size";
        case 0x03:
            return "type";
        case 0x04:
            return "ext";
        case 0x15:
            return "sources";
        case 0x30:
            return "complete";
        case 0xD3:
            return "length";
        case 0xD4:
            return "bitrate";
        case 0xD5:
            return "codec";
        default:
            return "<unexpected tag id>";
    }
}

// The compare byte is used as an index into the labels, so their order is the wire numbering: 1 is
// ">", 2 is "<" and 3 is ">=". A byte of 6 or more gets a label of its own instead of reading past
// the array.
std::string compare_label(std::uint8_t cmp) {
    static const char* const kLabels[] = {"=", ">", "<", ">=", "<=", "!="};
    return cmp < 6 ? kLabels[cmp] : "<bad compare>";
}

// Decodes a payload node by node, without help from the encoder, into a readable line:
// AND / OR / NOT, [text] for name terms, type=[Video] for tag strings, size>5 for 32-bit
// numbers and size>5:64 for 64-bit ones.
std::string render(const std::vector<std::uint8_t>& payload) {
    byte_reader in(payload);
    std::ostringstream out;
    try {
        while (!in.empty()) {
            // The position is zero only before the first node, so nodes are separated by one space
            // and the line has none at its start.
            if (in.position() != 0)
                out << ' ';
            // The first byte of a node tells its kind and thereby how many bytes follow. Nodes are
            // printed in the order they arrive and no tree is rebuilt, so the expected strings
            // show the prefix order itself.
            switch (in.u8()) {
                case 0x00: {
                    const std::uint8_t op = in.u8();
                    out << (op == 0 ? "AND" : op == 1 ? "OR" : op == 2 ? "NOT" : "<bad op>");
                    break;
                }
                case 0x01:
                    out << '[' << in.string16() << ']';
                    break;
                // The value comes before the tag name on the wire but is printed after it, so it
                // has to be kept in a variable first.
                case 0x02: {
                    const std::string value = in.string16();
                    out << tag_label(in) << "=[" << value << ']';
                    break;
                }
                case 0x03: {
                    // For example 03 40 42 0F 00 01 01 00 02 has the value 0x000F4240, compare
                    // byte 1 and tag id 2, and prints as size>1000000. Separate statements fix the
                    // order of the reads.
                    const std::uint32_t value = in.u32();
                    const std::string cmp = compare_label(in.u8());
                    out << tag_label(in) << cmp << value;
                    break;
                }
                // The ":64" suffix shows which width the encoder chose; without it a small number
                // sent in the wide form would look the same as one in the 32-bit form.
                case 0x08: {
                    const std::uint64_t value = in.u64();
                    const std::string cmp = compare_label(in.u8());
                    out << tag_label(in) << cmp << value << ":64";
                    break;
                }
                default:
                    // The length of an unknown node cannot be known, so there is no place to go on
                    // from; the text decoded so far is kept to show where it happened.
                    return out.str() + "<unknown lead byte>";
            }
        }
    } catch (const libed2k_exception&) {
        // A payload that ends inside a node makes the reader throw. The nodes before the cut stay
        // in the text, so a failing test shows how far the payload was good.
        return out.str() + "<truncated>";
    }
    return out.str();
}

// Joins n distinct words with single spaces: words(3) is "w1 w2 w3". The numbers make a lost or
// swapped word visible in the result.
std::string words(int n) {
    std::string q;
    for (int i = 1; i <= n; ++i)
        q += (i > 1 ? " w" : "w") + std::to_string(i);
    return q;
}

// What `words(n)` becomes: a right-nested chain of ANDs.
std::string and_chain(int n) {
    // Each word but the last gets an AND in front, so n words take n - 1 operators: and_chain(3)
    // is "AND [w1] AND [w2] [w3]", and and_chain(1) is just "[w1]". n must be at least 1.
    std::string r;
    for (int i = 1; i < n; ++i)
        r += "AND [w" + std::to_string(i) + "] ";
    return r + "[w" + std::to_string(n) + "]";
}

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

const std::string kHan = "\xE4\xB8\xAD";  // one CJK character, three bytes of UTF-8

// One query that must be accepted, with the line render has to give for its payload. The name
// becomes part of the test's name, so it must be unique in its table and hold only letters, digits
// and underscores.
struct accepted_case {
    std::string name;
    filters f;
    std::string query;
    std::string expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const accepted_case& c, std::ostream* os) { *os << c.name; }

// In the expected lines an operator stands before its two operands. No operator binds tighter than
// another and all group to the right, a space counting as AND: "a OR b c" becomes OR [a] AND [b]
// [c]. A bracketed group is one operand, so "(a b) c d" becomes AND AND [a] [b] AND [c] [d].
// Quotes keep spaces and operator words as text, but a bracket inside them still groups.
std::vector<accepted_case> accepted_cases() {
    // Filters go in front of the query, each joined by an AND, which is why a query may open with
    // an operator once a filter is set: the filter becomes its left operand. With only spaces as
    // the query the last filter stands without an AND, while an empty query gives nothing at all.
    // The query limit is in bytes, so 150 characters of three bytes just fill the 450. The filters
    // do not use up the allowance of fifteen words, but a pair of brackets does lower it.
    return {
        // Words and separators.
        {"two_words", {}, "a b", "AND [a] [b]"},
        {"one_word", {}, "a", "[a]"},
        {"three_words_nest_right", {}, "a b c", "AND [a] AND [b] [c]"},
        {"runs_of_spaces", {}, "  a   b  ", "AND [a] [b]"},
        {"tab_is_part_of_a_word", {}, "a\tb c", "AND [a\tb] [c]"},
        {"brackets_separate_words", {}, "a(b)c", "AND [a] AND [b] [c]"},
        {"lower_case_operator_is_a_word", {}, "a and b", "AND [a] AND [and] [b]"},
        {"mixed_case_operator_is_a_word", {}, "x Or y", "AND [x] AND [Or] [y]"},
        {"quoted_operator_is_a_word", {}, "a \"AND\" b", "AND [a] AND [AND] [b]"},
        {"chinese_words", {}, "中文 搜索", "AND [中文] [搜索]"},
        // Quotes.
        {"quoted_phrase", {}, "\"hello world\"", "[hello world]"},
        {"quotes_inside_word", {}, "ab\"c d\"e", "[abc de]"},
        {"many_quotes_removed", {}, "\"M\"M\"M\"", "[MMM]"},
        {"empty_quotes_give_empty_term", {}, "x \"\"", "AND [x] []"},
        {"quoted_bracket_still_groups", {}, "\"(a\" b)", "AND [(a] [b]"},
        // Operators and grouping.
        {"operators_group_right",
         {},
         "X1 AND X2 AND X3 NOT X4 OR X5",
         "AND [X1] AND [X2] NOT [X3] OR [X4] [X5]"},
        {"implicit_and_binds_like_or", {}, "a OR b c", "OR [a] AND [b] [c]"},
        {"leading_group", {}, "(a b) c d", "AND AND [a] [b] AND [c] [d]"},
        {"two_groups", {}, "(a OR b) (c OR d)", "AND OR [a] [b] OR [c] [d]"},
        {"nested_groups",
         {},
         "a OR (b OR c AND d OR e) OR j (x OR (y z))",
         "OR [a] OR OR [b] AND [c] OR [d] [e] AND [j] OR [x] AND [y] [z]"},
        {"not_before_group", {}, "a NOT (b OR c)", "NOT [a] OR [b] [c]"},
        {"redundant_brackets", {}, "((a))", "[a]"},
        {"stray_close_bracket_at_end", {}, "a AND b)", "AND [a] [b]"},
        // Filters.
        {"every_filter",
         filters()
             .min(1)
             .max(2)
             .sources(3)
             .complete(4)
             .type("Video")
             .ext("avi")
             .codec("xvid")
             .length(60)
             .bitrate(128),
         "a",
         "AND type=[Video] AND size>1 AND size<2 AND sources>3 AND complete>4 AND ext=[avi] "
         "AND codec=[xvid] AND length>=60 AND bitrate>=128 [a]"},
        {"min_size", filters().min(1000000), "a b", "AND size>1000000 AND [a] [b]"},
        {"sizes_above_32_bits", filters().min(0x100000000).max(0xFFFFFFFF), "x",
         "AND size>4294967296:64 AND size<4294967295 [x]"},
        {"archive_searched_as_program", filters().min(5).type("Arc"), "x",
         "AND type=[Pro] AND size>5 [x]"},
        {"cd_image_searched_as_program", filters().type("Iso").ext("iso"), "x",
         "AND type=[Pro] AND ext=[iso] [x]"},
        {"type_names_are_case_sensitive", filters().type("arc"), "x", "AND type=[arc] [x]"},
        {"unknown_type_sent_as_is", filters().type("Anything"), "x", "AND type=[Anything] [x]"},
        {"user_search_drops_other_filters",
         filters().min(5).max(9).type("User").ext("avi").bitrate(1), "bob",
         "AND ['+++USERNICK+++'] [bob]"},
        {"folder_search_drops_other_filters", filters().min(5).type("Folder").codec("x"), "x",
         "AND NOT type=[EmuleCollection] [ED2K:\\] [x]"},
        {"collection_search_drops_other_filters",
         filters().min(5).type("EmuleCollection").length(1), "x", "AND type=[EmuleCollection] [x]"},
        {"operator_may_open_query_after_filters", filters().min(5), "NOT x", "NOT size>5 [x]"},
        {"and_may_open_query_after_filters", filters().sources(2), "AND x", "AND sources>2 [x]"},
        {"spaces_only_send_the_filters", filters().type("Video"), " ", "type=[Video]"},
        {"spaces_only_folder", filters().type("Folder"), "  ",
         "NOT type=[EmuleCollection] [ED2K:\\]"},
        {"spaces_only_no_filters", {}, "   ", ""},
        {"empty_query_drops_filters", filters().min(5).type("Video"), "", ""},
        // Limits.
        {"filter_strings_of_20_bytes",
         filters().type(std::string(20, 't')).ext(std::string(20, 'e')).codec(std::string(20, 'c')),
         " ",
         "AND type=[" + std::string(20, 't') + "] AND ext=[" + std::string(20, 'e') + "] codec=[" +
             std::string(20, 'c') + "]"},
        {"query_of_450_bytes", {}, std::string(450, 'q'), "[" + std::string(450, 'q') + "]"},
        {"query_of_150_chinese_characters", {}, repeat(kHan, 150), "[" + repeat(kHan, 150) + "]"},
        {"fifteen_words", {}, words(15), and_chain(15)},
        {"fifteen_words_after_filters", filters().min(1), words(15), "AND size>1 " + and_chain(15)},
        {"fifteen_words_after_folder", filters().type("Folder"), words(15),
         "AND NOT type=[EmuleCollection] [ED2K:\\] " + and_chain(15)},
        {"fourteen_words_in_brackets", {}, "(" + words(14) + ")", and_chain(14)},
    };
}

class SearchRequestAccepted : public ::testing::TestWithParam<accepted_case> {};

TEST_P(SearchRequestAccepted, EncodesInPrefixOrder) {
    const accepted_case& c = GetParam();
    const search_request request = build(c.f, c.query);
    // Brackets only steer the ordering. Prefix order expresses the grouping by itself, and render
    // knows no node for a bracket, so none may be left in the finished request.
    for (const search_request_entry& e : request)
        EXPECT_FALSE(e.is_bracket());
    // render reads to the end of the payload, so surplus bytes after the last term change the line
    // and fail the test as well.
    EXPECT_EQ(render(encode_search_request(request)), c.expected);
}

// The lambda names each test after its row instead of its index, so a single row can be picked
// with a test filter.
INSTANTIATE_TEST_SUITE_P(Queries, SearchRequestAccepted, ::testing::ValuesIn(accepted_cases()),
                         [](const auto& info) { return info.param.name; });

// One query that must be refused. The error is held as its name in text, to be compared with what
// the exception's name() returns.
struct refused_case {
    std::string name;
    filters f;
    std::string query;
    std::string error;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }

std::vector<refused_case> refused_cases() {
    // Short names for the error texts keep each row of the table on one line.
    const std::string op = "operator_incorrect_place";
    const std::string quote = "unclosed_quotation_mark";
    const std::string empty = "empty_brackets";
    const std::string count = "incorrect_brackets_count";
    const std::string large = "input_string_too_large";
    const std::string complex = "search_expression_too_complex";
    // Some rows break two rules at once and so fix which error is reported. An unclosed quote wins
    // over a trailing operator, and sixteen words after an unclosed bracket are too complex, while
    // fifteen such words give the bracket error. Brackets inside quotes are still checked, so "a
    // (b)" in quotes fails. The filter strings are measured even when the query is empty: a codec
    // of 21 bytes is refused although an empty query would drop it.
    return {
        {"operator_alone", {}, "AND", op},
        {"operator_first", {}, "OR a", op},
        {"not_first", {}, "NOT a", op},
        {"operator_alone_after_filters", filters().min(5), "AND", op},
        {"two_operators", {}, "a AND OR b", op},
        {"and_not", {}, "a AND NOT b", op},
        {"operator_before_close_bracket", {}, "(a AND) b", op},
        {"operator_last", {}, "X1 AND", op},
        {"not_last", {}, "X1 NOT", op},
        {"operator_after_open_bracket", {}, "(AND b)", op},
        {"not_after_open_bracket", filters().min(5), "a (NOT b)", op},
        {"operator_space_close_bracket", {}, "(a AND )", op},
        {"operator_spaces_close_bracket", {}, "(a OR    ) b", op},
        {"operator_then_quoted_close_bracket", {}, "a AND \")\"", op},
        {"operator_last_then_space", {}, "X1 AND ", op},
        {"operator_last_then_spaces_after_filters", filters().min(5), "X1 OR   ", op},
        {"unclosed_quote", {}, "\"abc", quote},
        {"unclosed_quote_after_word", {}, "a \"b c", quote},
        {"unclosed_quote_wins_over_trailing_operator", {}, "X1 AND \"", quote},
        {"empty_brackets", {}, "()", empty},
        {"empty_brackets_with_space", {}, "a ( ) b", empty},
        {"nested_empty_brackets", {}, "(())", empty},
        {"quoted_brackets_still_count", {}, "\"a (b)\"", empty},
        {"open_bracket_unclosed", {}, "(a b", count},
        {"close_bracket_first_word", {}, "a) b", count},
        {"close_bracket_first", {}, ") A", count},
        {"open_bracket_twice", {}, "(( A)", count},
        {"open_bracket_last", {}, "(((A))(", count},
        {"close_bracket_alone", {}, ")", count},
        {"quoted_close_bracket", {}, "x \"a)\"", count},
        {"stray_close_bracket_hiding_an_operator", {}, "x OR y) AND z", count},
        {"stray_close_bracket_before_word", {}, "a AND b) c", count},
        {"fifteen_words_unclosed", {}, "(" + words(15), count},
        {"type_of_21_bytes", filters().type(std::string(21, 't')), "a", large},
        {"extension_of_21_bytes", filters().ext(std::string(21, 'e')), "a", large},
        {"codec_of_21_bytes", filters().codec(std::string(21, 'c')), "a", large},
        {"codec_too_long_with_empty_query", filters().codec(std::string(21, 'c')), "", large},
        {"query_of_451_bytes", {}, std::string(451, 'q'), large},
        {"query_of_150_chinese_characters_and_a_letter", {}, repeat(kHan, 150) + "x", large},
        {"sixteen_words", {}, words(16), complex},
        {"sixteen_words_after_filters", filters().min(1), words(16), complex},
        {"sixteen_words_after_folder", filters().type("Folder"), words(16), complex},
        {"fifteen_words_in_brackets", {}, "(" + words(15) + ")", complex},
        {"too_complex_before_brackets_checked", {}, "(" + words(16), complex},
    };
}

class SearchRequestRefused : public ::testing::TestWithParam<refused_case> {};

TEST_P(SearchRequestRefused, ThrowsNamedError) {
    const refused_case& c = GetParam();
    try {
        const search_request request = build(c.f, c.query);
        // Reached only when nothing was thrown. The rendered request in the message shows how the
        // query was understood, which tells more than a bare failure.
        ADD_FAILURE() << "accepted as: " << render(encode_search_request(request));
    } catch (const libed2k_exception& e) {
        // The exact name matters, not just that something was thrown: a query refused for the
        // wrong reason fails here.
        EXPECT_EQ(e.name(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Queries, SearchRequestRefused, ::testing::ValuesIn(refused_cases()),
                         [](const auto& info) { return info.param.name; });

// One query with the exact bytes it must produce. The payload is compared directly and not through
// render, so these rows hold even if the decoder above and the encoder were to share a mistake.
struct wire_case {
    std::string name;
    filters f;
    std::string query;
    std::vector<std::uint8_t> payload;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const wire_case& c, std::ostream* os) { *os << c.name; }

std::vector<wire_case> wire_cases() {
    // In "a b" the bytes 00 00 are the AND, and 01 01 00 61 is a text term: its kind, a 16-bit
    // length of 1 with the low byte first, then the letter. Lengths count bytes, so two Chinese
    // characters have length 6. The two size rows sit on either side of the width change:
    // 0xFFFFFFFF still fits kind 03 with four bytes, and 0x100000000 needs kind 08 with eight. An
    // empty query gives no bytes, even with a filter set.
    return {
        {"two_words", {}, "a b", {0x00, 0x00, 0x01, 0x01, 0x00, 0x61, 0x01, 0x01, 0x00, 0x62}},
        {"min_size", filters().min(1000000), "a b", {0x00, 0x00, 0x03, 0x40, 0x42, 0x0F, 0x00,
                                                     0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x01,
                                                     0x01, 0x00, 0x61, 0x01, 0x01, 0x00, 0x62}},
        {"file_type",
         filters().type("Video"),
         " ",
         {0x02, 0x05, 0x00, 0x56, 0x69, 0x64, 0x65, 0x6F, 0x01, 0x00, 0x03}},
        {"largest_32_bit_size",
         filters().max(0xFFFFFFFF),
         " ",
         {0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x00, 0x02}},
        {"smallest_64_bit_size",
         filters().min(0x100000000),
         " ",
         {0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x02}},
        {"media_length",
         filters().length(60),
         " ",
         {0x03, 0x3C, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00, 0xD3}},
        {"or_not",
         {},
         "a OR b NOT c",
         {0x00, 0x01, 0x01, 0x01, 0x00, 0x61, 0x00, 0x02, 0x01, 0x01, 0x00, 0x62, 0x01, 0x01, 0x00,
          0x63}},
        {"chinese", {}, "中文 搜索", {0x00, 0x00, 0x01, 0x06, 0x00, 0xE4, 0xB8, 0xAD, 0xE6, 0x96,
                                      0x87, 0x01, 0x06, 0x00, 0xE6, 0x90, 0x9C, 0xE7, 0xB4, 0xA2}},
        {"empty_query", filters().min(5), "", {}},
    };
}

class SearchRequestWire : public ::testing::TestWithParam<wire_case> {};

TEST_P(SearchRequestWire, WritesExactBytes) {
    const wire_case& c = GetParam();
    // Building and encoding run in one step; a refused query would throw here and fail the row.
    EXPECT_EQ(encode_search_request(build(c.f, c.query)), c.payload);
}

INSTANTIATE_TEST_SUITE_P(Payloads, SearchRequestWire, ::testing::ValuesIn(wire_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ed2k
