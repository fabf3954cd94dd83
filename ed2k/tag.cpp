// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/tag.hpp"

#include <algorithm>

namespace ed2k {
namespace {

// STR1 to STR16 are consecutive codes, so the type itself gives the text length: 0x11 means 1
// byte, 0x20 means 16.
bool is_short_string_type(std::uint8_t t) {
    return t >= TAGTYPE_STR1 && t <= TAGTYPE_STR16;
}

// Some clients put UTF-8 byte order marks in front of names; they are not part of the text.
std::string without_byte_order_marks(std::string s) {
    // `start` moves only past a full three-byte match, so it never exceeds the size, and compare()
    // at the very end sees an empty piece and stops the loop. Two marks before "abc" leave `start`
    // at 6, and one erase drops both.
    std::size_t start = 0;
    while (s.compare(start, 3, "\xEF\xBB\xBF") == 0) start += 3;
    s.erase(0, start);
    return s;
}

[[noreturn]] void incompatible() {
    throw libed2k_exception(errors::incompatible_tag_getter);
}

// Hands out a reference into the variant, so it lasts only as long as the tag and its value. There
// is no conversion between alternatives: asking an integer tag for a float throws.
template <class T>
const T& get_or_throw(const tag::value_type& v) {
    if (const T* p = std::get_if<T>(&v))
        return *p;
    incompatible();
}

}  // namespace

// The type decides how many bytes write() puts out, and write() keeps only the low bytes that fit:
// 300 with TAGTYPE_UINT8 goes out as 44. Pick a type wide enough for the value.
tag tag::make_int(std::uint8_t id, std::uint64_t v, tg_types type) {
    tag t;
    t.m_type = type;
    t.m_id = id;
    t.m_value = v;
    return t;
}

tag tag::make_string(std::uint8_t id, std::string v) {
    tag t;
    t.m_type = TAGTYPE_STRING;
    t.m_id = id;
    t.m_value = std::move(v);
    return t;
}

// Id 0 together with a non-empty name marks a string-named tag; write() and the lookups tell the
// two kinds apart by whether the name is empty.
tag tag::make_named_int(std::string name, std::uint64_t v, tg_types type) {
    tag t = make_int(0, v, type);
    t.m_name = std::move(name);
    return t;
}

tag tag::make_named_string(std::string name, std::string v) {
    tag t = make_string(0, std::move(v));
    t.m_name = std::move(name);
    return t;
}

std::uint64_t tag::asInt() const {
    return get_or_throw<std::uint64_t>(m_value);
}
const std::string& tag::asString() const {
    return get_or_throw<std::string>(m_value);
}
float tag::asFloat() const {
    return get_or_throw<float>(m_value);
}
bool tag::asBool() const {
    return get_or_throw<bool>(m_value);
}
const md4_hash& tag::asHash() const {
    return get_or_throw<md4_hash>(m_value);
}
const std::vector<std::uint8_t>& tag::asBlob() const {
    return get_or_throw<std::vector<std::uint8_t>>(m_value);
}

std::optional<tag> tag::read(byte_reader& in) {
    tag t;
    std::uint8_t type = in.u8();
    if (type & 0x80) {
        // The flag must go before the switch below, which compares plain type codes: 0x93 becomes
        // 0x13, a three-byte string.
        type &= 0x7F;
        t.m_id = in.u8();
    } else {
        std::uint16_t name_length = in.u16();
        // A name of length 1 is the old form's way to carry a one-byte id, so a one-character name
        // read here ends up in m_id and is found by id, not by name.
        if (name_length == 1) {
            t.m_id = in.u8();
        } else {
            t.m_name = in.string(name_length);
        }
    }
    // The cast may store an unknown code for a moment, but the default branch below throws for it,
    // so no such tag is returned.
    t.m_type = static_cast<tg_types>(type);

    switch (type) {
        case TAGTYPE_HASH16:
            t.m_value = in.hash();
            break;
        case TAGTYPE_STRING:
            t.m_value = without_byte_order_marks(in.string16());
            break;
        case TAGTYPE_UINT8:
            // Integers of each width are stored as uint64, so asInt() serves them all, while
            // m_type remembers the width for write().
            t.m_value = std::uint64_t{in.u8()};
            break;
        case TAGTYPE_UINT16:
            t.m_value = std::uint64_t{in.u16()};
            break;
        case TAGTYPE_UINT32:
            t.m_value = std::uint64_t{in.u32()};
            break;
        case TAGTYPE_UINT64:
            t.m_value = in.u64();
            break;
        case TAGTYPE_FLOAT32:
            t.m_value = in.f32();
            break;
        case TAGTYPE_BOOL:
            t.m_value = in.u8() != 0;
            break;
        case TAGTYPE_BOOLARRAY:
            // Skipped, as every client does: bit count / 8 + 1 bytes follow.
            in.skip(in.u16() / 8 + 1);
            // The bytes are consumed even though no tag results, which leaves the reader at the
            // start of the next tag.
            return std::nullopt;
        case TAGTYPE_BLOB: {
            std::uint32_t length = in.u32();
            // A declared length above the limit is compared with the bytes present before anything
            // is copied.
            if (length > MAX_BLOB_TAG_LENGTH && length > in.remaining()) {
                throw libed2k_exception(errors::blob_tag_too_long);
            }
            auto b = in.bytes(length);
            t.m_value = std::vector<std::uint8_t>(b.begin(), b.end());
            break;
        }
        case TAGTYPE_BSOB:
            in.skip(in.u8());
            return std::nullopt;
        default:
            if (!is_short_string_type(type))
                throw libed2k_exception(errors::invalid_tag_type);
            t.m_value = without_byte_order_marks(in.string(type - TAGTYPE_STR1 + 1));
            break;
    }
    return t;
}

// Each branch must consume exactly as many bytes as its counterpart in read(); a difference would
// make the following tags start at the wrong place.
void tag::skip(byte_reader& in) {
    std::uint8_t type = in.u8();
    if (type & 0x80) {
        type &= 0x7F;
        in.skip(1);
    } else {
        // No special case for length 1 is needed here: an id and a name are both just that many
        // bytes to pass over.
        in.skip(in.u16());
    }
    switch (type) {
        case TAGTYPE_HASH16:
            in.skip(md4_hash::size);
            break;
        case TAGTYPE_STRING:
            in.skip(in.u16());
            break;
        case TAGTYPE_UINT8:
        case TAGTYPE_BOOL:
            in.skip(1);
            break;
        case TAGTYPE_UINT16:
            in.skip(2);
            break;
        case TAGTYPE_UINT32:
        case TAGTYPE_FLOAT32:
            in.skip(4);
            break;
        case TAGTYPE_UINT64:
            in.skip(8);
            break;
        case TAGTYPE_BOOLARRAY:
            in.skip(in.u16() / 8 + 1);
            break;
        case TAGTYPE_BLOB: {
            const std::uint32_t length = in.u32();
            if (length > MAX_BLOB_TAG_LENGTH && length > in.remaining()) {
                throw libed2k_exception(errors::blob_tag_too_long);
            }
            in.skip(length);
            break;
        }
        case TAGTYPE_BSOB:
            in.skip(in.u8());
            break;
        default:
            if (!is_short_string_type(type))
                throw libed2k_exception(errors::invalid_tag_type);
            in.skip(type - TAGTYPE_STR1 + 1);
            break;
    }
}

// Counts capacity rather than size, since spare room takes memory too. The tag object itself is
// left out because tag_list::heap_size() adds it.
std::size_t tag::heap_size() const {
    std::size_t n = heap_bytes(m_name);
    if (const auto* s = std::get_if<std::string>(&m_value))
        n += heap_bytes(*s);
    else if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&m_value))
        n += b->capacity();
    return n;
}

void tag::write(byte_writer& out, bool compact) const {
    const bool compact_header = compact && m_name.empty();
    std::uint8_t type = m_type;
    // A short string in a compact tag goes out as STRn, without a length prefix.
    const std::string* str = std::get_if<std::string>(&m_value);
    // "abc" gives 0x11 + 3 - 1 = 0x13, sent as 0x93 with the compact flag. An empty string has no
    // STRn code and goes out as TAGTYPE_STRING with length 0.
    if (str && compact_header && !str->empty() && str->size() <= 16) {
        type = static_cast<std::uint8_t>(TAGTYPE_STR1 + str->size() - 1);
    } else if (str) {
        // A string read as STRn but written with the old header, or longer than 16 bytes, changes
        // type here, so m_type is not used for strings.
        type = TAGTYPE_STRING;
    }

    if (compact_header) {
        out.u8(type | 0x80);
        out.u8(m_id);
    } else {
        out.u8(type);
        if (m_name.empty()) {
            out.u16(1);
            out.u8(m_id);
        } else {
            out.string16(m_name);
        }
    }

    if (str) {
        if (is_short_string_type(type)) {
            out.bytes(*str);
        } else {
            out.string16(*str);
        }
        return;
    }
    switch (m_type) {
        case TAGTYPE_HASH16:
            out.hash(asHash());
            break;
        case TAGTYPE_UINT8:
            out.u8(static_cast<std::uint8_t>(asInt()));
            break;
        case TAGTYPE_UINT16:
            out.u16(static_cast<std::uint16_t>(asInt()));
            break;
        case TAGTYPE_UINT32:
            out.u32(static_cast<std::uint32_t>(asInt()));
            break;
        case TAGTYPE_UINT64:
            out.u64(asInt());
            break;
        case TAGTYPE_FLOAT32:
            out.f32(asFloat());
            break;
        case TAGTYPE_BOOL:
            out.u8(asBool() ? 1 : 0);
            break;
        case TAGTYPE_BLOB: {
            const auto& blob = asBlob();
            out.u32(static_cast<std::uint32_t>(blob.size()));
            out.bytes(blob);
            break;
        }
        // A default-constructed tag, still TAGTYPE_UNDEFINED, ends here.
        default:
            throw libed2k_exception(errors::invalid_tag_type);
    }
}

tag_list tag_list::read(byte_reader& in, std::size_t keep) {
    return read_counted(in, in.u32(), keep);
}

// The result can hold fewer than `count` tags. With count 5, keep 2 and a bool array second, the
// first and third are stored and the last two stepped over. Passing over the rest still matters:
// it leaves the reader just behind the list.
tag_list tag_list::read_counted(byte_reader& in, std::uint32_t count, std::size_t keep) {
    if (count > max_count)
        throw libed2k_exception(errors::decode_packet_error);
    tag_list list;
    // Every tag takes at least three bytes, so a forged count cannot reserve more than the
    // packet could hold.
    list.m_tags.reserve(std::min({std::size_t{count}, keep, in.remaining() / 3}));
    for (std::uint32_t i = 0; i < count; ++i) {
        if (list.m_tags.size() >= keep) {
            tag::skip(in);
        } else if (auto t = tag::read(in)) {
            list.m_tags.push_back(std::move(*t));
        }
    }
    return list;
}

std::size_t tag_list::heap_size() const {
    std::size_t n = m_tags.capacity() * sizeof(tag);
    for (const tag& t : m_tags)
        n += t.heap_size();
    return n;
}

void tag_list::write(byte_writer& out, bool compact) const {
    out.u32(static_cast<std::uint32_t>(m_tags.size()));
    for (const tag& t : m_tags)
        t.write(out, compact);
}

// Id 0 is refused because string-named tags carry it too. With duplicates the first one wins. The
// pointer leads into m_tags, so a later add() may invalidate it.
const tag* tag_list::getTagByNameId(std::uint8_t id) const {
    if (id == 0)
        return nullptr;
    for (const tag& t : m_tags) {
        if (t.name().empty() && t.name_id() == id)
            return &t;
    }
    return nullptr;
}

const tag* tag_list::getTagByName(std::string_view name) const {
    for (const tag& t : m_tags) {
        if (!t.name().empty() && t.name() == name)
            return &t;
    }
    return nullptr;
}

std::string tag_list::getStringTagByNameId(std::uint8_t id) const {
    const tag* t = getTagByNameId(id);
    // The type check keeps asString() from throwing on a tag of another type, which matters for
    // tags that come from the network.
    return t && t->is_string() ? t->asString() : std::string();
}

std::uint64_t tag_list::getIntTagByNameId(std::uint8_t id) const {
    const tag* t = getTagByNameId(id);
    // A stored 0 looks the same as a missing tag; use getTagByNameId() where the difference
    // matters.
    return t && t->is_int() ? t->asInt() : 0;
}

}  // namespace ed2k
