// SPDX-License-Identifier: GPL-3.0-or-later
// The fake server's catalogue: which files a search tree matches, and the result packets that
// carry them.
#include <algorithm>
#include <cctype>

#include "fake_ed2k_server.hpp"

namespace quillon::testing {

namespace {

// Decides which catalogue files a decoded search tree matches and writes the found files as a
// result payload. The tree is walked recursively: inner nodes combine their children, and leaves
// compare a name, a tag or a number of the file. Names are compared as substrings or as runs of
// whole words, for which the text is first split into UTF-8 words. A separate walk finds the first
// meta term that the matching does not evaluate, so the two must agree on the known tags. The
// functions keep no state and take no lock.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// `have` is the file's value and `want` the term's, so op 1 with 700 and 500 asks whether 700 >
// 500. An operator outside 0 to 5 matches nothing.
bool compare(std::uint64_t have, std::uint8_t op, std::uint64_t want) {
    switch (op) {
        case 0:
            return have == want;
        case 1:
            return have > want;
        case 2:
            return have < want;
        case 3:
            return have >= want;
        case 4:
            return have <= want;
        case 5:
            return have != want;
    }
    return false;
}

// Only the part after the last dot counts: "a.tar.gz" gives "gz". A name without a dot gives an
// empty string.
std::string extension(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Whether a code point is part of a word: letters and digits are, spaces, punctuation, symbols
// and control and format characters are not. Exact for ASCII and Latin-1; beyond them only the
// common separators are known (general punctuation, CJK punctuation, fullwidth punctuation).
bool word_character(char32_t c) {
    if (c < 0x80)
        return std::isalnum(static_cast<int>(c)) != 0;
    // The word characters in this block are the ordinal indicators, the superscript digits, the
    // micro sign and the fractions.
    if (c <= 0xBF) {
        return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA ||
               (c >= 0xBC && c <= 0xBE);
    }
    if (c == 0xD7 || c == 0xF7)
        return false;
    if (c >= 0x2000 && c <= 0x206F)
        return false;
    // The iteration mark, the closing mark and the ideographic zero are written inside words,
    // unlike the rest of this block.
    if (c >= 0x3000 && c <= 0x303F)
        return c >= 0x3005 && c <= 0x3007;
    // The gaps between these ranges are the fullwidth digits and letters, which stay word
    // characters.
    if ((c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
        (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65)) {
        return false;
    }
    return c != 0xFEFF && c != 0xFFFD;
}

// The words of a text, ASCII letters in lower case, as a full-text index splits a name: runs of
// word characters. Bytes that are no UTF-8 separate words.
std::vector<std::string> words_of(const std::string& s) {
    std::vector<std::string> out;
    std::string word;
    auto end_word = [&] {
        if (!word.empty())
            out.push_back(std::move(word));
        word.clear();
    };
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits tell the sequence length; 0 marks a byte that cannot start
        // one.
        std::size_t n = lead < 0x80           ? 1
                        : (lead >> 5) == 0x6  ? 2
                        : (lead >> 4) == 0xE  ? 3
                        : (lead >> 3) == 0x1E ? 4
                                              : 0;
        // Keeps the lead's payload bits, and each further byte adds six: C3 A9 starts as 3 and
        // becomes (3 << 6) | 0x29 = 0xE9. For n == 0 the value is never used.
        char32_t c = n == 1 ? lead : n == 2 ? lead & 0x1Fu : n == 3 ? lead & 0x0Fu : lead & 0x07u;
        for (std::size_t k = 1; k < n; ++k) {
            // Past the end a zero stands in, which is no continuation byte, so a sequence cut
            // short counts as invalid.
            const auto next = i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
            if ((next & 0xC0) != 0x80) {
                n = 0;
                break;
            }
            c = (c << 6) | (next & 0x3Fu);
        }
        if (n == 0) {  // no UTF-8
            end_word();
            // Only one byte is skipped, so the next one still gets its chance to start a
            // character.
            ++i;
            continue;
        }
        if (word_character(c)) {
            // Only ASCII is folded; longer sequences are copied as they are, so "É" and "é" remain
            // different words.
            word += n == 1 ? std::string(1, static_cast<char>(std::tolower(lead))) : s.substr(i, n);
        } else {
            end_word();
        }
        i += n;
    }
    // A word that runs to the end of the text has no separator to close it.
    end_word();
    return out;
}

bool name_has(const std::string& name, const std::string& term, word_match how) {
    // Here an empty term is found in every name.
    if (how == word_match::substrings)
        return lower(name).find(lower(term)) != std::string::npos;
    const auto want = words_of(term);
    const auto have = words_of(name);
    // A term of punctuation alone has no words and matches nothing; without this test std::search
    // would find the empty sequence in every name.
    if (want.empty() || want.size() > have.size())
        return false;
    // The words must be neighbours and in order: "one two" is found in "one two three.avi", "one
    // three" is not.
    return std::search(have.begin(), have.end(), want.begin(), want.end()) != have.end();
}

// The media tags a server evaluates against the file's extra tags.
bool is_media_number(std::uint8_t id) {
    return id == tagid::media_length || id == tagid::media_bitrate;
}

// Must list the same tags that `matches` evaluates: a tag added to one and not the other would be
// refused though evaluated, or taken though ignored. Tags given by name are never known.
bool known_meta(const search_node& n) {
    if (!n.tag_name.empty())
        return false;
    if (n.type == search_node::kind::meta_string) {
        return n.tag_id == tagid::file_type || n.tag_id == tagid::file_format ||
               n.tag_id == tagid::media_codec;
    }
    return n.tag_id == tagid::file_size || n.tag_id == tagid::sources ||
           n.tag_id == tagid::complete_sources || is_media_number(n.tag_id);
}

}  // namespace

bytes fake_ed2k_server::search_result_payload(const std::vector<catalogue_file>& files,
                                              const search_options& options,
                                              std::optional<bool> more) {
    wire_writer w;
    w.u32(static_cast<std::uint32_t>(files.size()));
    for (const auto& f : files) {
        w.hash(f.hash).u32(f.source_id).u16(f.source_port);
        std::vector<wire_tag> tags = {wire_tag::text(tagid::name, f.name)};
        // Unset sizes are written as u32_and_hi here, so a caller that wants the uint64 form has
        // to set it. For 5,000,000,000 bytes that form carries 705,032,704 in the low tag and 1 in
        // the high one.
        switch (options.sizes.value_or(size_form::u32_and_hi)) {
            case size_form::u32:
                tags.push_back(wire_tag::integer(tagid::file_size, f.size & 0xFFFFFFFFu));
                break;
            case size_form::u32_and_hi:
                tags.push_back(wire_tag::integer(tagid::file_size, f.size & 0xFFFFFFFFu));
                if (f.size >> 32)
                    tags.push_back(wire_tag::integer(tagid::file_size_hi, f.size >> 32));
                break;
            case size_form::u64:
                tags.push_back(wire_tag::integer(tagid::file_size, f.size, tagtype::uint64));
                break;
        }
        tags.push_back(wire_tag::integer(tagid::sources, f.sources));
        tags.push_back(wire_tag::integer(tagid::complete_sources, f.complete_sources));
        if (!f.file_type.empty())
            tags.push_back(wire_tag::text(tagid::file_type, f.file_type));
        tags.insert(tags.end(), f.extra_tags.begin(), f.extra_tags.end());
        write_tag_list(w, tags, options.tags);
    }
    // The test is for presence, not value: `false` still writes a 0 byte, and only an unset flag
    // leaves the byte out.
    if (more)
        w.u8(*more ? 1 : 0);
    return w.take();
}

bool fake_ed2k_server::matches(const search_node& n, const catalogue_file& f, word_match words) {
    using kind = search_node::kind;
    switch (n.type) {
        case kind::op_and:
            return matches(n.children[0], f, words) && matches(n.children[1], f, words);
        case kind::op_or:
            return matches(n.children[0], f, words) || matches(n.children[1], f, words);
        case kind::op_not:
            // NOT takes two operands, "the first but not the second". An unevaluated meta term
            // counts as true, so as the second operand it makes the whole node false.
            return matches(n.children[0], f, words) && !matches(n.children[1], f, words);
        case kind::string_term:
            return name_has(f.name, n.text, words);
        case kind::meta_string:
            if (!n.tag_name.empty())
                return true;
            if (n.tag_id == tagid::file_type)
                return lower(f.file_type) == lower(n.text);
            if (n.tag_id == tagid::file_format)
                return lower(extension(f.name)) == lower(n.text);
            if (n.tag_id == tagid::media_codec) {
                const wire_tag* t = find_tag(f.extra_tags, tagid::media_codec);
                return t && t->is_text() && lower(t->as_text()) == lower(n.text);
            }
            return true;
        case kind::numeric:
            if (!n.tag_name.empty())
                return true;
            if (is_media_number(n.tag_id)) {
                const wire_tag* t = find_tag(f.extra_tags, n.tag_id);
                return t && t->is_integer() && compare(t->as_integer(), n.compare, n.number);
            }
            if (n.tag_id == tagid::file_size)
                return compare(f.size, n.compare, n.number);
            if (n.tag_id == tagid::sources)
                return compare(f.sources, n.compare, n.number);
            if (n.tag_id == tagid::complete_sources) {
                return compare(f.complete_sources, n.compare, n.number);
            }
            return true;
    }
    return false;
}

std::optional<std::string> fake_ed2k_server::unknown_meta_term(const search_node& n) {
    using kind = search_node::kind;
    switch (n.type) {
        case kind::op_and:
        case kind::op_or:
        case kind::op_not:
            // Depth first and left to right, so the term reported is the first in the order of the
            // tree.
            for (const auto& c : n.children) {
                if (auto u = unknown_meta_term(c))
                    return u;
            }
            return std::nullopt;
        case kind::string_term:
            return std::nullopt;
        case kind::meta_string:
        case kind::numeric:
            if (known_meta(n))
                return std::nullopt;
            return to_string(n);
    }
    return std::nullopt;
}

}  // namespace quillon::testing
