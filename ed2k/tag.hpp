// SPDX-License-Identifier: GPL-3.0-or-later
// eD2k tags: typed values named by a one-byte id or by a string, in lists.
//
// Both header forms are read: the old one (type, uint16 name length, name) and the compact one
// (type | 0x80, one-byte id). Every length is checked against what is left of the packet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ed2k/archive.hpp"
#include "ed2k/md4_hash.hpp"

namespace ed2k {

enum tg_types : std::uint8_t {
    TAGTYPE_UNDEFINED = 0x00,
    TAGTYPE_HASH16 = 0x01,
    TAGTYPE_STRING = 0x02,
    TAGTYPE_UINT32 = 0x03,
    TAGTYPE_FLOAT32 = 0x04,
    TAGTYPE_BOOL = 0x05,
    TAGTYPE_BOOLARRAY = 0x06,
    TAGTYPE_BLOB = 0x07,
    TAGTYPE_UINT16 = 0x08,
    TAGTYPE_UINT8 = 0x09,
    TAGTYPE_BSOB = 0x0A,
    TAGTYPE_UINT64 = 0x0B,
    TAGTYPE_STR1 = 0x11,
    TAGTYPE_STR16 = 0x20,
};

// File tag ids used by search results.
enum file_tag_ids : std::uint8_t {
    FT_FILENAME = 0x01,
    FT_FILESIZE = 0x02,
    FT_FILETYPE = 0x03,
    FT_FILEFORMAT = 0x04,
    FT_SOURCES = 0x15,
    FT_COMPLETE_SOURCES = 0x30,
    FT_FILESIZE_HI = 0x3A,
    FT_MEDIA_LENGTH = 0xD3,
    FT_MEDIA_BITRATE = 0xD4,
    FT_MEDIA_CODEC = 0xD5,
};

// Client and server tag ids used by login and hello packets.
enum client_tag_ids : std::uint8_t {
    CT_NAME = 0x01,
    CT_VERSION = 0x11,
    CT_SERVER_FLAGS = 0x20,
    ET_MOD_VERSION = 0x55,
    CT_EMULE_UDPPORTS = 0xF9,
    CT_EMULE_MISCOPTIONS1 = 0xFA,
    CT_EMULE_VERSION = 0xFB,
    CT_EMULE_MISCOPTIONS2 = 0xFE,
    ST_SERVERNAME = 0x01,
    ST_DESCRIPTION = 0x0B,
};

// A blob longer than this is read only if all of it is really there.
constexpr std::size_t MAX_BLOB_TAG_LENGTH = 524288;

// The bytes a string holds outside itself (short strings live inside the object): what the
// memory of tags and alerts is counted with.
inline std::size_t heap_bytes(const std::string& s) {
    return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
}

class tag {
  public:
    using value_type =
        std::variant<std::uint64_t, std::string, float, bool, md4_hash, std::vector<std::uint8_t>>;

    static tag make_int(std::uint8_t id, std::uint64_t v, tg_types type = TAGTYPE_UINT32);
    static tag make_string(std::uint8_t id, std::string v);
    static tag make_named_int(std::string name, std::uint64_t v, tg_types type = TAGTYPE_UINT32);
    static tag make_named_string(std::string name, std::string v);

    tg_types type() const { return m_type; }
    // The one-byte id, or 0 when the tag is named by a string.
    std::uint8_t name_id() const { return m_id; }
    const std::string& name() const { return m_name; }
    const value_type& value() const { return m_value; }

    bool is_int() const { return std::holds_alternative<std::uint64_t>(m_value); }
    bool is_string() const { return std::holds_alternative<std::string>(m_value); }

    // Typed getters; each throws libed2k_exception(incompatible_tag_getter) on another type.
    std::uint64_t asInt() const;
    const std::string& asString() const;
    float asFloat() const;
    bool asBool() const;
    const md4_hash& asHash() const;
    const std::vector<std::uint8_t>& asBlob() const;

    // Reads one tag. Returns nothing for a tag that is skipped by design (bool arrays, bsobs);
    // throws libed2k_exception for a malformed or truncated one.
    static std::optional<tag> read(byte_reader& in);
    // Steps over one tag with the same checks as read(), building nothing: how the tags a reader
    // does not keep are passed over without costing memory.
    static void skip(byte_reader& in);
    // Bytes the tag holds outside itself (long names, strings and blobs), roughly.
    std::size_t heap_size() const;
    // Writes the tag; the compact header when `compact` and the tag has a one-byte id.
    void write(byte_writer& out, bool compact) const;

  private:
    tg_types m_type = TAGTYPE_UNDEFINED;
    std::uint8_t m_id = 0;
    std::string m_name;
    value_type m_value;
};

class tag_list {
  public:
    // The largest count a list may declare.
    static constexpr std::uint32_t max_count = 262144;

    // Reads a uint32 count and that many tags, keeping the first `keep` of them and stepping
    // over the rest.
    static tag_list read(byte_reader& in, std::size_t keep = max_count);
    // Reads `count` tags (the caller has read a count of its own width).
    static tag_list read_counted(byte_reader& in, std::uint32_t count,
                                 std::size_t keep = max_count);
    // Writes a uint32 count and the tags.
    void write(byte_writer& out, bool compact = true) const;

    void add(tag t) { m_tags.push_back(std::move(t)); }
    std::size_t size() const { return m_tags.size(); }
    bool empty() const { return m_tags.empty(); }
    const tag& operator[](std::size_t i) const { return m_tags[i]; }
    auto begin() const { return m_tags.begin(); }
    auto end() const { return m_tags.end(); }

    // Bytes the list holds outside itself, roughly: its tags and what they hold.
    std::size_t heap_size() const;

    // Looks up by one-byte id (never matches id 0 or string-named tags).
    const tag* getTagByNameId(std::uint8_t id) const;
    const tag* getTagByName(std::string_view name) const;
    // "" when missing or not a string.
    std::string getStringTagByNameId(std::uint8_t id) const;
    // 0 when missing or not an integer.
    std::uint64_t getIntTagByNameId(std::uint8_t id) const;

  private:
    std::vector<tag> m_tags;
};

}  // namespace ed2k
