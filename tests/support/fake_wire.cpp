// SPDX-License-Identifier: GPL-3.0-or-later
#include "fake_wire.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace quillon::testing {

// Encodes and decodes eD2k traffic for tests: framed packets, zlib streams, tags and search trees.
// The encoders append to a wire_writer. The decoders advance one shared wire_reader cursor, so
// fields must be read in wire order, and a read past the end throws wire_error. Tag lists go
// through write_tag and read_tag element by element, while decode_search_tree turns a payload into
// nested search_node values that to_string prints. zlib_inflate differs from the other decoders in
// reporting bad input as an empty optional.
bytes frame(std::uint8_t protocol, std::uint8_t opcode, std::span<const std::uint8_t> payload) {
    wire_writer w;
    // The length field counts the opcode too: a 10-byte payload gives 11, and 16 bytes in total.
    w.u8(protocol).u32(static_cast<std::uint32_t>(payload.size() + 1)).u8(opcode).raw(payload);
    return w.take();
}

bytes frame_packed(std::uint8_t opcode, std::span<const std::uint8_t> payload) {
    // Packing comes first, so the length field covers the compressed size.
    return frame(kProtoPacked, opcode, zlib_compress(payload));
}

bytes zlib_compress(std::span<const std::uint8_t> in) {
    // compressBound gives the worst case, so incompressible input still fits. compress2 then
    // overwrites size with the real length, which the later resize needs.
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    bytes out(size);
    if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        throw wire_error("compress2 failed");
    }
    out.resize(size);
    return out;
}

std::optional<bytes> zlib_inflate(std::span<const std::uint8_t> in, std::size_t cap) {
    // Zeroed allocator fields make zlib use its default allocation functions.
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return std::nullopt;
    bytes out;
    std::uint8_t chunk[16384];
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = chunk;
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        std::size_t produced = sizeof chunk - zs.avail_out;
        // Tested before the append, so out never grows past cap; exactly cap bytes still pass.
        // With a cap of 20000, a first chunk of 16384 is kept and a second full one stops the
        // loop. The error code just has to differ from Z_STREAM_END.
        if (out.size() + produced > cap) {
            rc = Z_MEM_ERROR;
            break;
        }
        out.insert(out.end(), chunk, chunk + produced);
        // No progress with input left over means the stream is cut short.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && produced == 0 && zs.avail_in == 0)) {
            rc = Z_DATA_ERROR;
        }
    }
    // The loop is left with break, not return, so that the zlib state is released here on failure
    // too.
    inflateEnd(&zs);
    // Z_STREAM_END means that the whole stream was read and its checksum matched. Input after the
    // end of the stream is not treated as an error.
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

bytes zlib_bomb(std::size_t inflated_size) {
    z_stream zs{};
    if (deflateInit(&zs, Z_BEST_COMPRESSION) != Z_OK)
        throw wire_error("deflateInit failed");
    // One 1 MiB block of zeros is fed in again on each round, so the input side stays the same
    // size whatever inflated_size is.
    const bytes zeros(1 << 20, 0);
    bytes out;
    std::uint8_t chunk[65536];
    std::size_t left = inflated_size;
    int flush = Z_NO_FLUSH;
    do {
        std::size_t n = std::min(left, zeros.size());
        left -= n;
        // The last piece must carry Z_FINISH, or the stream gets no proper end. 2.5 MiB goes in as
        // 1, 1 and 0.5 MiB, the last with Z_FINISH; a size of 0 finishes in the first round and
        // gives a valid empty stream.
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = const_cast<Bytef*>(zeros.data());
        zs.avail_in = static_cast<uInt>(n);
        // A completely filled chunk may mean that more output is pending, so deflate runs again
        // until it leaves room. By then the input is used up and next_in can be set anew.
        do {
            zs.next_out = chunk;
            zs.avail_out = sizeof chunk;
            deflate(&zs, flush);
            out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    return out;
}

// ---- tags ------------------------------------------------------------------------------------

wire_tag wire_tag::integer(std::uint8_t id, std::uint64_t v, std::uint8_t type) {
    wire_tag t;
    t.id = id;
    t.type = type;
    t.value = v;
    return t;
}

wire_tag wire_tag::text(std::uint8_t id, std::string v) {
    wire_tag t;
    t.id = id;
    t.type = tagtype::string;
    t.value = std::move(v);
    return t;
}

wire_tag wire_tag::named_integer(std::string name, std::uint64_t v, std::uint8_t type) {
    // The id 0 is a placeholder: a non-empty name decides the header in write_tag and hides the
    // tag from find_tag.
    wire_tag t = integer(0, v, type);
    t.name = std::move(name);
    return t;
}

wire_tag wire_tag::named_text(std::string name, std::string v) {
    wire_tag t = text(0, std::move(v));
    t.name = std::move(name);
    return t;
}

namespace {

// Returns 0 for a type that is not a fixed-width integer, which sends write_tag and read_tag on to
// their other branches.
std::size_t fixed_int_width(std::uint8_t type) {
    switch (type) {
        case tagtype::uint8:
        case tagtype::boolean:
            return 1;
        case tagtype::uint16:
            return 2;
        case tagtype::uint32:
            return 4;
        case tagtype::uint64:
            return 8;
        default:
            return 0;
    }
}

}  // namespace

void write_tag(wire_writer& out, const wire_tag& t, tag_form form) {
    std::uint8_t type = t.type;
    if (form == tag_form::compact && t.name.empty() && type == tagtype::string && t.is_text()) {
        std::size_t len = t.as_text().size();
        // The length moves into the type byte: 5 bytes give 0x11 + 4 = 0x15, and 16 give 0x20.
        // Empty or longer strings keep the plain type with its uint16 length.
        if (len >= 1 && len <= 16)
            type = static_cast<std::uint8_t>(tagtype::str1 + len - 1);
    }
    if (form == tag_form::compact && t.name.empty()) {
        // The high bit tells read_tag that a bare id follows instead of a name length.
        out.u8(static_cast<std::uint8_t>(type | 0x80)).u8(t.id);
    } else if (t.name.empty()) {
        out.u8(type).u16(1).u8(t.id);
    } else {
        out.u8(type).str16(t.name);
    }

    // The type, not the value, sets the width, low byte first: 300 as uint16 goes out as 2C 01, as
    // uint8 just as 2C.
    if (std::size_t width = fixed_int_width(type); width != 0 && t.is_integer()) {
        std::uint64_t v = t.as_integer();
        for (std::size_t i = 0; i < width; ++i)
            out.u8(static_cast<std::uint8_t>(v >> (8 * i)));
    } else if (type == tagtype::string && t.is_text()) {
        out.str16(t.as_text());
    } else if (type >= tagtype::str1 && type <= tagtype::str16 && t.is_text()) {
        out.raw(t.as_text());
    } else if (t.is_text()) {
        out.raw(t.as_text());
    } else if (std::holds_alternative<bytes>(t.value)) {
        // Raw values go out as given: the caller has put in any length prefix the type needs.
        out.raw(std::get<bytes>(t.value));
    }
}

wire_tag read_tag(wire_reader& in) {
    wire_tag t;
    std::uint8_t type = in.u8();
    if (type & 0x80) {
        t.compact = true;
        type &= 0x7F;
        t.id = in.u8();
    } else {
        std::uint16_t len = in.u16();
        // Length 1 is always taken as an id, so a one-character name comes back in id with name
        // left empty.
        if (len == 1) {
            t.id = in.u8();
        } else {
            t.name = in.string(len);
        }
    }
    t.type = type;
    if (std::size_t width = fixed_int_width(type); width != 0) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i)
            v |= static_cast<std::uint64_t>(in.u8()) << (8 * i);
        t.value = v;
    } else if (type == tagtype::string) {
        t.value = in.str16();
    } else if (type >= tagtype::str1 && type <= tagtype::str16) {
        // Undoes the length coding of write_tag: 0x15 - 0x11 + 1 reads 5 bytes.
        t.value = in.string(type - tagtype::str1 + 1u);
    } else if (type == tagtype::hash16) {
        auto b = in.raw(16);
        t.value = bytes(b.begin(), b.end());
    } else if (type == tagtype::float32) {
        auto b = in.raw(4);
        t.value = bytes(b.begin(), b.end());
    } else if (type == tagtype::blob) {
        // The length prefix is consumed and not stored. write_tag sends raw bytes as given, so the
        // prefix has to be put back before such a tag is written again.
        auto b = in.raw(in.u32());
        t.value = bytes(b.begin(), b.end());
    } else if (type == tagtype::bool_array) {
        // The prefix counts flags, not bytes, and one byte is always added: 7 flags take 1 byte, 8
        // take 2.
        auto b = in.raw(in.u16() / 8u + 1u);
        t.value = bytes(b.begin(), b.end());
    } else if (type == tagtype::bsob) {
        auto b = in.raw(in.u8());
        t.value = bytes(b.begin(), b.end());
    } else {
        // Without a known type the value's length is unknown too, so the next tag could not be
        // located.
        throw wire_error("unknown tag type " + std::to_string(type));
    }
    return t;
}

void write_tag_list(wire_writer& out, const std::vector<wire_tag>& tags, tag_form form) {
    out.u32(static_cast<std::uint32_t>(tags.size()));
    for (const auto& t : tags)
        write_tag(out, t, form);
}

std::vector<wire_tag> read_tag_list(wire_reader& in) {
    std::uint32_t count = in.u32();
    std::vector<wire_tag> tags;
    // Every tag takes at least three bytes: a forged count must not reserve gigabytes.
    if (count > in.remaining() / 3)
        throw wire_error("tag count larger than the packet");
    for (std::uint32_t i = 0; i < count; ++i)
        tags.push_back(read_tag(in));
    return tags;
}

const wire_tag* find_tag(const std::vector<wire_tag>& tags, std::uint8_t id) {
    for (const auto& t : tags) {
        // Named tags made by the factories or read_tag keep id 0, so without the name test a
        // lookup of 0 would match them. The result points into the vector and is valid only while
        // that is unchanged.
        if (t.name.empty() && t.id == id)
            return &t;
    }
    return nullptr;
}

// ---- search trees ----------------------------------------------------------------------------

namespace {

// Far deeper than any request the builder can make, shallow enough for the stack.
constexpr int kMaxTreeDepth = 256;

void read_tag_name(wire_reader& in, search_node& n) {
    std::uint16_t len = in.u16();
    if (len == 1) {
        n.tag_id = in.u8();
    } else {
        n.tag_name = in.string(len);
    }
}

// Each call consumes one node with its whole subtree, so the cursor then stands at the next
// sibling.
search_node read_node(wire_reader& in, int depth) {
    // The root has depth 0, so a node at depth 256 is still read and one at 257 throws.
    if (depth > kMaxTreeDepth)
        throw wire_error("search tree too deep");
    search_node n;
    std::uint8_t lead = in.u8();
    switch (lead) {
        case 0x00: {
            std::uint8_t op = in.u8();
            if (op > 2)
                throw wire_error("unknown boolean operator " + std::to_string(op));
            n.type = op == 0   ? search_node::kind::op_and
                     : op == 1 ? search_node::kind::op_or
                               : search_node::kind::op_not;
            // Left before right, as on the wire. NOT takes two operands as well, and print relies
            // on both being there.
            n.children.push_back(read_node(in, depth + 1));
            n.children.push_back(read_node(in, depth + 1));
            break;
        }
        case 0x01:
            n.type = search_node::kind::string_term;
            n.text = in.str16();
            break;
        case 0x02:
            n.type = search_node::kind::meta_string;
            n.text = in.str16();
            read_tag_name(in, n);
            break;
        case 0x03:
        case 0x08:
            n.type = search_node::kind::numeric;
            n.wide = lead == 0x08;
            n.number = n.wide ? in.u64() : in.u32();
            n.compare = in.u8();
            // This limit also keeps compare a valid index into the six-entry table in print.
            if (n.compare > 5)
                throw wire_error("unknown comparison " + std::to_string(n.compare));
            read_tag_name(in, n);
            break;
        default:
            throw wire_error("unknown search node type " + std::to_string(lead));
    }
    return n;
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

std::string tag_label(const search_node& n) {
    if (!n.tag_name.empty())
        return quoted(n.tag_name);
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", n.tag_id);
    return buf;
}

}  // namespace

search_node decode_search_tree(std::span<const std::uint8_t> payload) {
    if (payload.empty())
        throw wire_error("empty search request");
    wire_reader in(payload);
    search_node root = read_node(in, 0);
    // The root must use up the payload exactly.
    if (!in.empty()) {
        throw wire_error(std::to_string(in.remaining()) + " bytes after the search tree");
    }
    return root;
}

namespace {

void print(std::ostringstream& out, const search_node& n) {
    using kind = search_node::kind;
    // Indexed by compare, so the order must follow the wire values 0 to 5.
    static const char* const kCompare[] = {"=", ">", "<", ">=", "<=", "!="};
    switch (n.type) {
        case kind::op_and:
        case kind::op_or:
        case kind::op_not:
            out << (n.type == kind::op_and ? "AND(" : n.type == kind::op_or ? "OR(" : "NOT(");
            // at() makes a hand-built operator node with too few children throw std::out_of_range.
            print(out, n.children.at(0));
            out << ',';
            print(out, n.children.at(1));
            out << ')';
            break;
        case kind::string_term:
            out << quoted(n.text);
            break;
        case kind::meta_string:
            out << '[' << tag_label(n) << '=' << quoted(n.text) << ']';
            break;
        case kind::numeric:
            out << '[' << tag_label(n) << kCompare[n.compare] << n.number
                << (n.wide ? ":64]" : "]");
            break;
    }
}

}  // namespace

std::string to_string(const search_node& n) {
    std::ostringstream out;
    print(out, n);
    return out.str();
}

std::string hex(std::span<const std::uint8_t> b) {
    std::string out;
    // Room for a space, two digits and the terminator.
    char buf[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", b[i]);
        out += buf;
    }
    return out;
}

}  // namespace quillon::testing
