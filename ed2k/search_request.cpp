// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/search_request.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "ed2k/error_code.hpp"
#include "ed2k/tag.hpp"

namespace ed2k {
namespace {

using entry = search_request_entry;
using kind = search_request_entry::kind;

// File type names with a meaning of their own to the builder.
constexpr std::string_view kTypeUser = "User";
constexpr std::string_view kTypeFolder = "Folder";
constexpr std::string_view kTypeCollection = "EmuleCollection";
constexpr std::string_view kTypeArchive = "Arc";
constexpr std::string_view kTypeCdImage = "Iso";
constexpr std::string_view kTypeProgram = "Pro";

// Operator codes after the 0x00 lead byte.
constexpr std::uint8_t kWireAnd = 0x00;
constexpr std::uint8_t kWireOr = 0x01;
constexpr std::uint8_t kWireNot = 0x02;

constexpr std::uint8_t kLeadOperator = 0x00;
constexpr std::uint8_t kLeadString = 0x01;
constexpr std::uint8_t kLeadMetaString = 0x02;
constexpr std::uint8_t kLeadNumeric32 = 0x03;
constexpr std::uint8_t kLeadNumeric64 = 0x08;

bool is_operand(const entry& e) {
    return !e.is_operator() && !e.is_bracket();
}

[[noreturn]] void refuse(errors::error_code_enum e) {
    throw libed2k_exception(e);
}

// Tag names of the terms we send are always one-byte ids.
void save_tag_id(byte_writer& out, std::uint8_t id) {
    out.u16(1);
    out.u8(id);
}

// Collects the expression in reading order. Every term and every "(" that follows an operand
// is joined to it by an AND, so the user can simply list words.
class infix_list {
  public:
    void add_operand(entry e) {
        join();
        m_entries.push_back(std::move(e));
    }

    void open_bracket() {
        join();
        m_entries.push_back(entry::make_bracket(true));
    }

    void close_bracket() {
        if (!m_entries.empty()) {
            const entry& last = m_entries.back();
            if (last.type() == kind::open_paren)
                refuse(errors::empty_brackets);
            // "(a AND )" has nothing for the AND to join on its right; the server would
            // receive an operator short of an operand.
            if (last.is_operator())
                refuse(errors::operator_incorrect_place);
        }
        m_entries.push_back(entry::make_bracket(false));
    }

    // `terminator` is the character that ended the word, 0 at the end of the query.
    void add_operator(kind op, char terminator) {
        if (m_entries.empty() || terminator == ')' || terminator == 0) {
            refuse(errors::operator_incorrect_place);
        }
        const entry& last = m_entries.back();
        // Right after another operator or an opening bracket there is no left operand.
        if (last.is_operator() || last.type() == kind::open_paren) {
            refuse(errors::operator_incorrect_place);
        }
        m_entries.push_back(entry::make_operator(op));
    }

    bool ends_with_operator() const { return !m_entries.empty() && m_entries.back().is_operator(); }
    std::size_t size() const { return m_entries.size(); }
    const std::deque<entry>& entries() const { return m_entries; }

  private:
    void join() {
        if (m_entries.empty())
            return;
        const entry& last = m_entries.back();
        if (is_operand(last) || last.type() == kind::close_paren) {
            m_entries.push_back(entry::make_operator(kind::op_and));
        }
    }

    std::deque<entry> m_entries;
};

void add_filters(infix_list& list, std::uint64_t nMinSize, std::uint64_t nMaxSize,
                 unsigned nSourcesCount, unsigned nCompleteSourcesCount,
                 const std::string& strFileType, const std::string& strFileExtension,
                 const std::string& strCodec, unsigned nMediaLength, unsigned nMediaBitrate) {
    if (strFileType == kTypeUser) {
        // Servers answer this magic term with users instead of files.
        list.add_operand(entry::make_string("'+++USERNICK+++'"));
        return;
    }
    if (strFileType == kTypeFolder) {
        // Folders are shared as eMule collections; the NOT keeps out collections that are
        // really lists of ed2k links. The brackets keep the group together whatever follows.
        list.open_bracket();
        list.add_operand(entry::make_meta_string(std::string(kTypeCollection), FT_FILETYPE));
        list.add_operator(kind::op_not, ' ');
        list.add_operand(entry::make_string("ED2K:\\"));
        list.close_bracket();
        return;
    }
    if (!strFileType.empty()) {
        // Servers do not index archives or CD images separately; they file them as programs.
        const bool as_program = strFileType == kTypeArchive || strFileType == kTypeCdImage;
        list.add_operand(entry::make_meta_string(
            as_program ? std::string(kTypeProgram) : strFileType, FT_FILETYPE));
    }
    // Sizes, sources and media properties make no sense for a collection.
    if (strFileType == kTypeCollection)
        return;

    if (nMinSize != 0) {
        list.add_operand(entry::make_numeric(nMinSize, ED2K_SEARCH_OP_GREATER, FT_FILESIZE));
    }
    if (nMaxSize != 0) {
        list.add_operand(entry::make_numeric(nMaxSize, ED2K_SEARCH_OP_LESS, FT_FILESIZE));
    }
    if (nSourcesCount != 0) {
        list.add_operand(entry::make_numeric(nSourcesCount, ED2K_SEARCH_OP_GREATER, FT_SOURCES));
    }
    if (nCompleteSourcesCount != 0) {
        list.add_operand(entry::make_numeric(nCompleteSourcesCount, ED2K_SEARCH_OP_GREATER,
                                             FT_COMPLETE_SOURCES));
    }
    if (!strFileExtension.empty()) {
        list.add_operand(entry::make_meta_string(strFileExtension, FT_FILEFORMAT));
    }
    if (!strCodec.empty()) {
        list.add_operand(entry::make_meta_string(strCodec, FT_MEDIA_CODEC));
    }
    if (nMediaLength != 0) {
        list.add_operand(
            entry::make_numeric(nMediaLength, ED2K_SEARCH_OP_GREATER_EQUAL, FT_MEDIA_LENGTH));
    }
    if (nMediaBitrate != 0) {
        list.add_operand(
            entry::make_numeric(nMediaBitrate, ED2K_SEARCH_OP_GREATER_EQUAL, FT_MEDIA_BITRATE));
    }
}

// Only the exact upper-case words are operators, so "and" or "Or" can still be searched for.
bool operator_word(const std::string& word, kind& op) {
    if (word == "AND") {
        op = kind::op_and;
    } else if (word == "OR") {
        op = kind::op_or;
    } else if (word == "NOT") {
        op = kind::op_not;
    } else {
        return false;
    }
    return true;
}

std::string without_quotes(const std::string& word) {
    std::string text;
    text.reserve(word.size());
    for (char c : word) {
        if (c != '"')
            text += c;
    }
    return text;
}

void finish_word(infix_list& list, std::string& word, char terminator) {
    kind op;
    if (operator_word(word, op)) {
        list.add_operator(op, terminator);
    } else {
        list.add_operand(entry::make_string(without_quotes(word)));
    }
    word.clear();
}

// Splits the query at spaces and brackets. Quotes keep spaces inside a word, but a bracket
// inside quotes still opens or closes a group: servers see the same grouping libed2k users
// have always got.
void add_query(infix_list& list, const std::string& query) {
    bool quoted = false;
    std::string word;
    for (char c : query) {
        if (c == ' ' || c == '(' || c == ')') {
            if (quoted) {
                word += c;
            } else if (!word.empty()) {
                finish_word(list, word, c);
            }
            if (c == '(')
                list.open_bracket();
            if (c == ')')
                list.close_bracket();
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        word += c;
    }
    if (quoted)
        refuse(errors::unclosed_quotation_mark);
    if (!word.empty())
        finish_word(list, word, 0);
    // A trailing operator followed only by spaces would otherwise lose its right operand.
    if (list.ends_with_operator())
        refuse(errors::operator_incorrect_place);
}

// Reorders the infix list into prefix order. All operators bind equally and group to the
// right: "a OR b c" is "a OR (b AND c)".
search_request to_prefix(const std::deque<entry>& infix) {
    search_request out;
    std::vector<entry> stack;
    for (auto it = infix.rbegin(); it != infix.rend(); ++it) {
        const entry& e = *it;
        if (e.is_operator()) {
            if (!stack.empty() && stack.back().is_operator()) {
                out.push_front(std::move(stack.back()));
                stack.pop_back();
            }
            stack.push_back(e);
        } else if (e.type() == kind::close_paren) {
            stack.push_back(e);
        } else if (e.type() == kind::open_paren) {
            while (!stack.empty() && stack.back().type() != kind::close_paren) {
                out.push_front(std::move(stack.back()));
                stack.pop_back();
            }
            if (stack.empty())
                refuse(errors::incorrect_brackets_count);
            stack.pop_back();
        } else {
            out.push_front(e);
        }
    }
    if (!stack.empty()) {
        if (stack.back().is_bracket())
            refuse(errors::incorrect_brackets_count);
        out.push_front(std::move(stack.back()));
        stack.pop_back();
        // Stray ")" left below the top are harmless ("a AND b)"), but an operator buried
        // under one would be dropped and the server would get a tree missing a node.
        for (const entry& rest : stack) {
            if (rest.is_operator())
                refuse(errors::incorrect_brackets_count);
        }
    }
    return out;
}

}  // namespace

search_request_entry search_request_entry::make_operator(kind op) {
    if (op != kind::op_and && op != kind::op_or && op != kind::op_not) {
        throw std::invalid_argument("search_request_entry::make_operator: not an operator");
    }
    search_request_entry e;
    e.m_kind = op;
    return e;
}

search_request_entry search_request_entry::make_bracket(bool open) {
    search_request_entry e;
    e.m_kind = open ? kind::open_paren : kind::close_paren;
    return e;
}

search_request_entry search_request_entry::make_string(std::string text) {
    search_request_entry e;
    e.m_kind = kind::string_term;
    e.m_text = std::move(text);
    return e;
}

search_request_entry search_request_entry::make_meta_string(std::string value,
                                                            std::uint8_t tag_id) {
    search_request_entry e;
    e.m_kind = kind::meta_string;
    e.m_text = std::move(value);
    e.m_tag_id = tag_id;
    return e;
}

search_request_entry search_request_entry::make_numeric(std::uint64_t value, search_compare cmp,
                                                        std::uint8_t tag_id) {
    search_request_entry e;
    e.m_kind = kind::numeric;
    e.m_number = value;
    e.m_compare = cmp;
    e.m_tag_id = tag_id;
    return e;
}

bool search_request_entry::is_operator() const {
    return m_kind == kind::op_and || m_kind == kind::op_or || m_kind == kind::op_not;
}

void search_request_entry::save(byte_writer& out, bool large_files) const {
    switch (m_kind) {
        case kind::op_and:
            out.u8(kLeadOperator);
            out.u8(kWireAnd);
            break;
        case kind::op_or:
            out.u8(kLeadOperator);
            out.u8(kWireOr);
            break;
        case kind::op_not:
            out.u8(kLeadOperator);
            out.u8(kWireNot);
            break;
        case kind::open_paren:
        case kind::close_paren:
            break;
        case kind::string_term:
            out.u8(kLeadString);
            out.string16(m_text);
            break;
        case kind::meta_string:
            out.u8(kLeadMetaString);
            out.string16(m_text);
            save_tag_id(out, m_tag_id);
            break;
        case kind::numeric:
            // The narrow form keeps requests readable by servers without large-file support
            // whenever the value allows it; for such a server a larger value is clamped.
            if (m_number > 0xFFFFFFFFu && large_files) {
                out.u8(kLeadNumeric64);
                out.u64(m_number);
            } else {
                out.u8(kLeadNumeric32);
                out.u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(m_number, 0xFFFFFFFFu)));
            }
            out.u8(m_compare);
            save_tag_id(out, m_tag_id);
            break;
    }
}

search_request generateSearchRequest(std::uint64_t nMinSize, std::uint64_t nMaxSize,
                                     unsigned nSourcesCount, unsigned nCompleteSourcesCount,
                                     const std::string& strFileType,
                                     const std::string& strFileExtension,
                                     const std::string& strCodec, unsigned nMediaLength,
                                     unsigned nMediaBitrate, const std::string& strQuery) {
    if (strFileType.size() > SEARCH_REQ_ELEM_LENGTH ||
        strFileExtension.size() > SEARCH_REQ_ELEM_LENGTH ||
        strCodec.size() > SEARCH_REQ_ELEM_LENGTH || strQuery.size() > SEARCH_REQ_QUERY_LENGTH) {
        refuse(errors::input_string_too_large);
    }
    // An empty query is no search at all, so its filters go too; a query of spaces still
    // sends them.
    if (strQuery.empty())
        return {};

    infix_list list;
    add_filters(list, nMinSize, nMaxSize, nSourcesCount, nCompleteSourcesCount, strFileType,
                strFileExtension, strCodec, nMediaLength, nMediaBitrate);
    const std::size_t filter_entries = list.size();

    add_query(list, strQuery);
    if (list.size() - filter_entries > SEARCH_REQ_ELEM_COUNT) {
        refuse(errors::search_expression_too_complex);
    }
    return to_prefix(list.entries());
}

std::vector<std::uint8_t> encode_search_request(const search_request& request,
                                                bool large_files) {
    byte_writer out;
    for (const search_request_entry& e : request)
        e.save(out, large_files);
    return out.take();
}

}  // namespace ed2k
