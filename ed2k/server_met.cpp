// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/server_met.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <unordered_set>

#include "ed2k/archive.hpp"
#include "ed2k/error_code.hpp"
#include "ed2k/tag.hpp"

namespace ed2k {
namespace {

// Turns a server.met image into a list of servers and such a list back into an image. Reading goes
// server by server: a tag is matched to a field, checked for a type the field takes and stored, or
// its raw bytes are set aside with the entry. Exceptions raised inside one server end in the outer
// function, which turns them into a phrase and returns no list at all. Writing puts the fields out
// as tags first and the raw bytes after them. Both directions drop a repeated address and port
// through the same key.
constexpr std::uint8_t kHeader = 0x0E;
constexpr std::uint8_t kOldHeader = 0xE0;
// The least one server takes: address, port and a tag count.
constexpr std::size_t kMinServerBytes = 4 + 2 + 4;
// The least one tag takes: a compact header and a one-byte value.
constexpr std::size_t kMinTagBytes = 3;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::uint64_t address_key(const server_met_entry& s) {
    return std::uint64_t{s.ip[0]} << 40 | std::uint64_t{s.ip[1]} << 32 |
           std::uint64_t{s.ip[2]} << 24 | std::uint64_t{s.ip[3]} << 16 | s.port;
}

// Where a known tag goes, and which value it takes.
enum class slot_kind { text, number, version };

// One of the two pointers is set: number for slot_kind::number, text for the other two kinds. It
// points into the entry handed to slot_for, so a slot must not outlive that entry.
struct known_slot {
    slot_kind kind;
    std::string* text;
    std::uint32_t* number;
};

// The field a tag fills, or nothing when its id or name is not one of the known.
std::optional<known_slot> slot_for(const tag& t, server_met_entry& s) {
    // A name decides alone: a tag with a name outside these two is unknown, whatever its id, and
    // the switch below sees unnamed tags only.
    if (!t.name().empty()) {
        if (t.name() == "users")
            return known_slot{slot_kind::number, nullptr, &s.users};
        if (t.name() == "files")
            return known_slot{slot_kind::number, nullptr, &s.files};
        return std::nullopt;
    }
    switch (t.name_id()) {
        case SMT_SERVERNAME:
            return known_slot{slot_kind::text, &s.name, nullptr};
        case SMT_DESCRIPTION:
            return known_slot{slot_kind::text, &s.description, nullptr};
        case SMT_DYNIP:
            return known_slot{slot_kind::text, &s.dynIp, nullptr};
        case SMT_AUXPORTSLIST:
            return known_slot{slot_kind::text, &s.auxPorts, nullptr};
        case SMT_VERSION:
            return known_slot{slot_kind::version, &s.version, nullptr};
        case SMT_PING:
            return known_slot{slot_kind::number, nullptr, &s.ping};
        case SMT_FAIL:
            return known_slot{slot_kind::number, nullptr, &s.failures};
        case SMT_PREFERENCE:
            return known_slot{slot_kind::number, nullptr, &s.preference};
        case SMT_MAXUSERS:
            return known_slot{slot_kind::number, nullptr, &s.maxUsers};
        case SMT_SOFTFILES:
            return known_slot{slot_kind::number, nullptr, &s.softFiles};
        case SMT_HARDFILES:
            return known_slot{slot_kind::number, nullptr, &s.hardFiles};
        case SMT_LASTPING:
            return known_slot{slot_kind::number, nullptr, &s.lastAnswer};
        case SMT_UDPFLAGS:
            return known_slot{slot_kind::number, nullptr, &s.udpFlags};
        case SMT_LOWIDUSERS:
            return known_slot{slot_kind::number, nullptr, &s.lowIdUsers};
        default:
            return std::nullopt;
    }
}

// An integer above 32 bits does not count, so the casts in fill lose nothing; such a tag ends up
// among the raw ones.
bool is_integer(const tag& t) {
    return t.is_int() && t.asInt() <= 0xFFFFFFFFu;
}

// Whether the tag's value is of a type its field takes.
bool fits(const known_slot& slot, const tag& t) {
    switch (slot.kind) {
        case slot_kind::text:
            return t.is_string();
        case slot_kind::number:
            return is_integer(t);
        case slot_kind::version:
            return t.is_string() || is_integer(t);
    }
    return false;
}

// Puts the tag's value into its field; the tag fits it.
void fill(const known_slot& slot, const tag& t) {
    // fits lets a string through only for the kinds with a text pointer, so a string tag never
    // meets the null one.
    if (t.is_string()) {
        *slot.text = t.asString();
    } else if (slot.kind == slot_kind::number) {
        *slot.number = static_cast<std::uint32_t>(t.asInt());
    } else {
        // The major number is the upper half and the minor the lower, padded to two digits:
        // 0x0011000F becomes 17.15 and 0x00110005 becomes 17.05. Two 16-bit numbers, the dot and
        // the end mark take at most 12 bytes.
        const auto v = static_cast<std::uint32_t>(t.asInt());
        char text[24];
        std::snprintf(text, sizeof text, "%u.%02u", v >> 16, v & 0xFFFFu);
        *slot.text = text;
    }
}

// Why a server could not be read; read_server throws it.
struct damaged {
    std::string why;
};

// One server; throws `damaged` when its tag count is beyond reason, libed2k_exception when its
// bytes are cut short or a tag is damaged.
server_met_entry read_server(std::span<const std::uint8_t> image, byte_reader& in,
                             std::size_t number) {
    server_met_entry s;
    const auto ip = in.bytes(4);
    std::copy(ip.begin(), ip.end(), s.ip.begin());
    s.port = in.u16();
    const std::uint32_t tag_count = in.u32();
    if (tag_count > MAX_SERVER_MET_TAGS) {
        throw damaged{"server " + std::to_string(number) + " says it has " +
                      std::to_string(tag_count) + " tags, more than " +
                      std::to_string(MAX_SERVER_MET_TAGS)};
    }
    // Ten tags need at least 30 bytes, so with 29 left the server is refused before the loop; the
    // caller reports this error as a server cut short.
    if (std::uint64_t{tag_count} * kMinTagBytes > in.remaining())
        throw libed2k_exception(errors::decode_packet_error);
    // The known tags already read: a repeat of one is left out.
    std::unordered_set<std::string> seen_names;
    std::array<bool, 256> seen_ids{};
    for (std::uint32_t i = 0; i < tag_count; ++i) {
        const std::size_t start = in.position();
        const std::optional<tag> t = tag::read(in);
        // A known tag of an unexpected type is kept as it was, like an unknown one, wherever
        // it stands: a file written back has the known tags first.
        if (t) {
            if (auto slot = slot_for(*t, s); slot && fits(*slot, *t)) {
                const bool named = !t->name().empty();
                // A repeat is dropped outright, not kept among the raw tags. What counts is that a
                // fitting tag was read, not its value: after an empty name, a second name is still
                // a repeat.
                if (named ? seen_names.count(t->name()) > 0 : seen_ids[t->name_id()])
                    continue;
                fill(*slot, *t);
                if (named)
                    seen_names.insert(t->name());
                else
                    seen_ids[t->name_id()] = true;
                continue;
            }
        }
        // Kept unchanged: the tag's own bytes, whatever it holds.
        const auto raw = image.subspan(start, in.position() - start);
        // The bytes and the count grow together, because the writer adds this count to its own and
        // copies the bytes as they are.
        s.otherTags.insert(s.otherTags.end(), raw.begin(), raw.end());
        ++s.otherTagCount;
    }
    return s;
}

bool needs_bom(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The length limit counts the three mark bytes: 65,532 bytes of text still get the mark, 65,533 go
// without it.
void write_text(byte_writer& out, std::uint8_t id, const std::string& text) {
    // eMule marks UTF-8 strings that are not plain ASCII; the mark must not cost the text's end.
    if (needs_bom(text) && text.size() + kUtf8Bom.size() <= 0xFFFF)
        tag::make_string(id, std::string(kUtf8Bom) + text).write(out, false);
    else
        tag::make_string(id, text).write(out, false);
}

}  // namespace

// It is all or nothing: damage in the last server discards those read before it. On success why is
// left untouched.
std::optional<std::vector<server_met_entry>> read_server_met(std::span<const std::uint8_t> image,
                                                             std::string* why) {
    auto fail = [&](std::string reason) -> std::optional<std::vector<server_met_entry>> {
        if (why)
            *why = std::move(reason);
        return std::nullopt;
    };
    if (image.empty())
        return fail("it is empty");
    if (image[0] != kHeader && image[0] != kOldHeader) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "its first byte is 0x%02X, not 0x0E or 0xE0",
                      image[0]);
        return fail(reason);
    }
    // One header byte and four for the count: past this check both can be read without running
    // out, outside the try block below.
    if (image.size() < 5)
        return fail("it ends before its count of servers");
    byte_reader in(image);
    in.skip(1);
    const std::uint32_t count = in.u32();
    if (count > MAX_SERVER_MET_SERVERS) {
        return fail("it says it holds " + std::to_string(count) + " servers, more than " +
                    std::to_string(MAX_SERVER_MET_SERVERS));
    }
    // Three servers need at least 30 bytes. Together with the limit above, this bounds the reserve
    // below by what the image can really hold.
    if (std::uint64_t{count} * kMinServerBytes > in.remaining()) {
        return fail("it says it holds " + std::to_string(count) +
                    " servers, more than its bytes can");
    }

    std::vector<server_met_entry> servers;
    servers.reserve(count);
    std::unordered_set<std::uint64_t> addresses;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t number = std::size_t{i} + 1;
        try {
            server_met_entry s = read_server(image, in, number);
            // A repeat has been read in full by now, since its length is known only from its tags;
            // damage in it fails the image too.
            if (addresses.insert(address_key(s)).second)
                servers.push_back(std::move(s));
        } catch (const damaged& d) {
            return fail(d.why);
        } catch (const libed2k_exception& e) {
            if (e.error() == make_error_code(errors::decode_packet_error))
                return fail("server " + std::to_string(number) + " of " + std::to_string(count) +
                            " is cut short");
            return fail("server " + std::to_string(number) + " has a damaged tag");
        }
    }
    return servers;
}

// Pointers to the caller's entries are gathered first, because the count of servers precedes them
// in the image and is known only once repeats are gone.
std::vector<std::uint8_t> write_server_met(std::span<const server_met_entry> servers) {
    std::vector<const server_met_entry*> kept;
    std::unordered_set<std::uint64_t> addresses;
    for (const server_met_entry& s : servers) {
        if (kept.size() == MAX_SERVER_MET_SERVERS)
            break;
        if (addresses.insert(address_key(s)).second)
            kept.push_back(&s);
    }

    byte_writer out;
    out.u8(kHeader);
    out.u32(static_cast<std::uint32_t>(kept.size()));
    for (const server_met_entry* s : kept) {
        out.bytes(s->ip);
        out.u16(s->port);
        // The tag count stands before the tags, so they are written to a buffer of their own while
        // being counted.
        byte_writer tags;
        std::uint32_t count = 0;
        const std::pair<std::uint8_t, const std::string*> texts[] = {
            {SMT_SERVERNAME, &s->name}, {SMT_DESCRIPTION, &s->description}, {SMT_DYNIP, &s->dynIp},
            {SMT_VERSION, &s->version}, {SMT_AUXPORTSLIST, &s->auxPorts},
        };
        for (const auto& [id, text] : texts) {
            if (!text->empty()) {
                write_text(tags, id, *text);
                ++count;
            }
        }
        const std::pair<const char*, std::uint32_t> named[] = {{"users", s->users},
                                                               {"files", s->files}};
        for (const auto& [name, value] : named) {
            if (value != 0) {
                tag::make_named_int(name, value).write(tags, false);
                ++count;
            }
        }
        const std::pair<std::uint8_t, std::uint32_t> numbers[] = {
            {SMT_PING, s->ping},
            {SMT_LASTPING, s->lastAnswer},
            {SMT_MAXUSERS, s->maxUsers},
            {SMT_SOFTFILES, s->softFiles},
            {SMT_HARDFILES, s->hardFiles},
            {SMT_UDPFLAGS, s->udpFlags},
            {SMT_LOWIDUSERS, s->lowIdUsers},
            {SMT_PREFERENCE, s->preference},
            {SMT_FAIL, s->failures},
        };
        for (const auto& [id, value] : numbers) {
            if (value != 0) {
                tag::make_int(id, value).write(tags, false);
                ++count;
            }
        }
        // Three fields written and two raw tags make five. The reader finds the next server by
        // this number, so a wrong one would misplace all that follow.
        out.u32(count + s->otherTagCount);
        out.bytes(tags.data());
        out.bytes(s->otherTags);
    }
    return out.take();
}

}  // namespace ed2k
