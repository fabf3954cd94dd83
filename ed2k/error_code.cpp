// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/error_code.hpp"

namespace ed2k {
namespace {

// The strings are literals, so pointers to them stay valid for the whole run and error_name() can
// return them directly.
struct error_entry {
    int value;
    const char* name;
    const char* message;
};

// A code added to the enum needs a row here, or it reads as "unknown error". The order of rows is
// free, as the search goes through them one by one.
constexpr error_entry kErrors[] = {
    {errors::no_error, "no_error", "no error"},
    {errors::invalid_tag_type, "invalid_tag_type", "invalid tag type"},
    {errors::incompatible_tag_getter, "incompatible_tag_getter", "incompatible tag getter"},
    {errors::decode_packet_error, "decode_packet_error", "decode packet error"},
    {errors::invalid_protocol_type, "invalid_protocol_type", "invalid protocol type"},
    {errors::invalid_packet_size, "invalid_packet_size", "invalid packet size"},
    {errors::timed_out, "timed_out", "timed out"},
    {errors::duplicate_transfer, "duplicate_transfer", "duplicate transfer"},
    {errors::session_closing, "session_closing", "session closing"},
    {errors::blob_tag_too_long, "blob_tag_too_long", "blob tag too long"},
    {errors::inflate_error, "inflate_error", "packed packet could not be inflated"},
    {errors::unclosed_quotation_mark, "unclosed_quotation_mark", "unclosed quotation mark"},
    {errors::operator_incorrect_place, "operator_incorrect_place", "operator incorrect place"},
    {errors::empty_brackets, "empty_brackets", "empty brackets"},
    {errors::incorrect_brackets_count, "incorrect_brackets_count", "incorrect brackets count"},
    {errors::met_file_invalid_header_byte, "met_file_invalid_header_byte",
     "met file invalid header byte"},
    {errors::input_string_too_large, "input_string_too_large", "input string too large"},
    {errors::search_expression_too_complex, "search_expression_too_complex",
     "search expression too complex"},
};

// Returns null for a number without a row; both callers turn that into their own fallback text.
const error_entry* find_entry(int value) {
    for (const auto& e : kErrors) {
        if (e.value == value)
            return &e;
    }
    return nullptr;
}

class libed2k_category : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "libed2k error"; }
    // Any integer may arrive here: 33 gives "decode packet error", and 1, which has no row, gives
    // "unknown error".
    std::string message(int ev) const override {
        const error_entry* e = find_entry(ev);
        return e ? e->message : "unknown error";
    }
};

}  // namespace

const boost::system::error_category& get_libed2k_category() {
    // Error codes refer to their category by address, so there must be one object that outlives
    // them. A local static is built on the first call, even when several threads make it at once.
    static const libed2k_category category;
    return category;
}

boost::system::error_code make_error_code(errors::error_code_enum e) {
    return {static_cast<int>(e), get_libed2k_category()};
}

// Looks at the number only, not at the category, so the name is meaningful just for values of this
// library's enum.
const char* error_name(int value) {
    const error_entry* e = find_entry(value);
    return e ? e->name : "unknown_error";
}

// The text is stored at construction so that what() can hand out a pointer without allocating;
// that pointer lives as long as the exception.
libed2k_exception::libed2k_exception(boost::system::error_code ec)
    : m_error(ec), m_message(ec.message()) {}

}  // namespace ed2k
