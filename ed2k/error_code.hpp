// SPDX-License-Identifier: GPL-3.0-or-later
// Error codes of the eD2k library and the exception that carries them.
#pragma once

#include <boost/system/error_code.hpp>
#include <exception>
#include <string>

namespace ed2k {

namespace errors {
// Values follow libed2k's numbering so that codes read the same in logs of either library.
enum error_code_enum {
    no_error = 0,
    invalid_tag_type = 5,
    incompatible_tag_getter = 7,
    decode_packet_error = 33,
    invalid_protocol_type = 34,
    invalid_packet_size = 39,
    timed_out = 48,
    duplicate_transfer = 60,
    session_closing = 61,
    blob_tag_too_long = 62,
    inflate_error = 63,
    unclosed_quotation_mark = 87,
    operator_incorrect_place = 88,
    empty_brackets = 89,
    incorrect_brackets_count = 90,
    met_file_invalid_header_byte = 91,
    input_string_too_large = 92,
    search_expression_too_complex = 93,
};
}  // namespace errors

// The category named "libed2k error", as every libed2k user expects.
const boost::system::error_category& get_libed2k_category();

boost::system::error_code make_error_code(errors::error_code_enum e);

// The symbolic name of an error ("operator_incorrect_place"); "unknown_error" for others.
const char* error_name(int value);

class libed2k_exception : public std::exception {
  public:
    explicit libed2k_exception(boost::system::error_code ec);
    explicit libed2k_exception(errors::error_code_enum e) : libed2k_exception(make_error_code(e)) {}

    const char* what() const noexcept override { return m_message.c_str(); }
    boost::system::error_code error() const noexcept { return m_error; }
    // The error's symbolic name, for messages that must say exactly what was refused.
    const char* name() const noexcept { return error_name(m_error.value()); }

  private:
    boost::system::error_code m_error;
    std::string m_message;
};

}  // namespace ed2k

namespace boost::system {
template <>
struct is_error_code_enum<ed2k::errors::error_code_enum> {
    static const bool value = true;
};
}  // namespace boost::system
