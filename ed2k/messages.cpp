// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/messages.hpp"

#include <algorithm>

#include "ed2k/archive.hpp"

namespace ed2k {
namespace {

net_identifier read_net_identifier(byte_reader& in) {
    net_identifier n;
    n.m_nIP = in.u32();
    n.m_nPort = in.u16();
    return n;
}

void write_net_identifier(byte_writer& out, const net_identifier& n) {
    out.u32(n.m_nIP);
    out.u16(n.m_nPort);
}

}  // namespace

std::vector<std::uint8_t> make_login_request(const md4_hash& user_hash, std::uint16_t port,
                                             const std::string& client_name) {
    byte_writer out;
    out.hash(user_hash);
    out.u32(0);  // client id: none yet
    out.u16(port);
    tag_list tags;
    tags.add(tag::make_string(CT_NAME, client_name));
    tags.add(tag::make_int(CT_VERSION, 0x3C));
    tags.add(tag::make_int(CT_SERVER_FLAGS, CLIENT_LOGIN_CAPABILITIES));
    tags.add(tag::make_int(CT_EMULE_VERSION, LIBED2K_EMULE_VERSION));
    // The old tag form, as eMule and aMule log in: a server cannot know that we read compact tags
    // before it has read this very packet, and strict servers drop a login that uses them.
    tags.write(out, false);
    return out.take();
}

id_change read_id_change(std::span<const std::uint8_t> payload) {
    byte_reader in(payload);
    id_change id;
    id.client_id = in.u32();
    // Older servers end after the id, or after the flags.
    if (in.remaining() >= 4)
        id.tcp_flags = in.u32();
    if (in.remaining() >= 4)
        id.aux_port = in.u32();
    return id;
}

server_status read_server_status(std::span<const std::uint8_t> payload) {
    byte_reader in(payload);
    server_status s;
    s.users_count = in.u32();
    s.files_count = in.u32();
    return s;
}

std::string read_server_message(std::span<const std::uint8_t> payload) {
    byte_reader in(payload);
    std::string text = in.string16();
    // Some servers write the text as a C string and count its NUL in the length.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

server_ident read_server_ident(std::span<const std::uint8_t> payload) {
    byte_reader in(payload);
    server_ident s;
    s.hash = in.hash();
    s.address = read_net_identifier(in);
    tag_list tags = tag_list::read(in);
    s.name = tags.getStringTagByNameId(ST_SERVERNAME);
    s.description = tags.getStringTagByNameId(ST_DESCRIPTION);
    return s;
}

std::vector<net_identifier> read_server_list(std::span<const std::uint8_t> payload) {
    byte_reader in(payload);
    const std::uint8_t count = in.u8();
    std::vector<net_identifier> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.push_back(read_net_identifier(in));
    return list;
}

search_result read_search_result(std::span<const std::uint8_t> payload) {
    byte_reader in(payload);
    search_result r;
    const std::uint32_t count = in.u32();
    if (count > tag_list::max_count)
        throw libed2k_exception(errors::decode_packet_error);
    // An entry takes at least 26 bytes; never reserve for entries the packet cannot hold.
    r.files.m_collection.reserve(
        std::min({std::size_t{count}, MAX_SEARCH_RESULT_ENTRIES, in.remaining() / 26}));
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i >= MAX_SEARCH_RESULT_ENTRIES) {
            // Walked, not kept: the "more" flag comes after the last entry.
            in.skip(md4_hash::size + 4 + 2);
            tag_list::read(in, 0);
            continue;
        }
        shared_file_entry e;
        e.m_hFile = in.hash();
        e.m_network_point = read_net_identifier(in);
        e.m_list = tag_list::read(in, MAX_SEARCH_RESULT_TAGS);
        r.files.m_collection.push_back(std::move(e));
    }
    r.files.m_size = static_cast<std::uint32_t>(r.files.m_collection.size());
    if (in.remaining() == 1)
        r.more = in.u8() != 0;
    return r;
}

hello read_hello(std::span<const std::uint8_t> payload, bool with_hash_length) {
    byte_reader in(payload);
    hello h;
    if (with_hash_length && in.u8() != md4_hash::size) {
        throw libed2k_exception(errors::decode_packet_error);
    }
    h.user_hash = in.hash();
    h.client = read_net_identifier(in);
    h.tags = tag_list::read(in);
    h.server = read_net_identifier(in);
    return h;
}

std::vector<std::uint8_t> make_hello(const hello& h, bool with_hash_length) {
    byte_writer out;
    if (with_hash_length)
        out.u8(md4_hash::size);
    out.hash(h.user_hash);
    write_net_identifier(out, h.client);
    h.tags.write(out, true);
    write_net_identifier(out, h.server);
    return out.take();
}

tag_list make_hello_tags(const std::string& client_name, const std::string& mod_name,
                         std::uint16_t version) {
    tag_list tags;
    tags.add(tag::make_string(CT_NAME, client_name));
    tags.add(tag::make_string(ET_MOD_VERSION, mod_name));
    tags.add(tag::make_int(CT_VERSION, version, TAGTYPE_UINT16));
    tags.add(tag::make_int(CT_EMULE_UDPPORTS, 0));
    // uint32, as eMule and aMule send it: servers that check a HighID read no other width.
    tags.add(tag::make_int(CT_EMULE_VERSION, 0x03000000, TAGTYPE_UINT32));
    tags.add(tag::make_int(CT_EMULE_MISCOPTIONS1, 0x10000000));  // Unicode
    tags.add(tag::make_int(CT_EMULE_MISCOPTIONS2,
                           0x00000C10));  // captcha, source exchange 2, large files
    return tags;
}

std::string read_chat_message(std::span<const std::uint8_t> payload) {
    byte_reader in(payload);
    std::string text = in.string16();
    if (text.size() > MAX_CHAT_MESSAGE)
        text.resize(MAX_CHAT_MESSAGE);
    return text;
}

std::optional<std::vector<std::uint8_t>> read_captcha_request(
    std::span<const std::uint8_t> payload) {
    byte_reader in(payload);
    tag_list::read_counted(in, in.u8());
    if (in.remaining() > MAX_CAPTCHA_SIZE)
        return std::nullopt;
    auto picture = in.rest();
    return std::vector<std::uint8_t>(picture.begin(), picture.end());
}

}  // namespace ed2k
