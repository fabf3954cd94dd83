// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/nodes_dat.hpp"

#include <cstring>

#include "ed2k/file_io.hpp"

namespace ed2k::kad {
namespace {

// A real nodes.dat is a few kilobytes; this holds far more contacts than are ever kept.
constexpr std::size_t kMaxNodesDatFile = 4 * 1024 * 1024;

// Bytes of one contact in each version: version 2 adds the UDP key (key, IP) and the
// verified byte.
constexpr std::size_t kContactV1 = CONTACT_WIRE_SIZE;
constexpr std::size_t kContactV2 = CONTACT_WIRE_SIZE + 4 + 4 + 1;

// eMule's bootstrap nodes.dat (version 3, edition 1): 25-byte contacts to bootstrap from.
constexpr std::uint32_t kBootstrapEdition = 1;

// Reads `count` contacts of `entry_size` bytes, which must end the image exactly. In version 0
// the last byte of a contact is a contact type, not a Kad version: types 4 and above mark
// contacts eMule had given up on, and such old contacts have no version.
std::optional<std::vector<contact>> read_contacts(byte_reader& in, std::uint32_t count,
                                                  std::uint32_t file_version,
                                                  std::size_t entry_size) {
    if (std::uint64_t{count} * entry_size != in.remaining())
        return std::nullopt;
    std::vector<contact> contacts;
    contacts.reserve(std::min<std::size_t>(count, MAX_NODES_DAT_CONTACTS));
    for (std::uint32_t i = 0; i < count; ++i) {
        if (contacts.size() >= MAX_NODES_DAT_CONTACTS) {
            in.skip(entry_size);
            continue;
        }
        contact c = read_contact(in);
        if (entry_size == kContactV2) {
            in.skip(8);  // the UDP key and the IP it belongs to: this client sends no key
            c.verified = in.u8() != 0;
        }
        if (file_version == 0) {
            if (c.version >= 4)
                continue;
            c.version = 0;
        }
        if (c.ip == 0 || c.udp_port == 0)
            continue;
        contacts.push_back(c);
    }
    return contacts;
}

std::optional<std::vector<contact>> read_image(byte_reader& in) {
    const std::uint32_t first = in.u32();
    if (first != 0 || in.empty())
        return read_contacts(in, first, 0, kContactV1);  // version 0 (an empty one is 4 zeros)
    const std::uint32_t version = in.u32();
    switch (version) {
        case 1:
            return read_contacts(in, in.u32(), version, kContactV1);
        case 2:
            return read_contacts(in, in.u32(), version, kContactV2);
        case 3:
            if (in.u32() != kBootstrapEdition)
                return std::nullopt;
            return read_contacts(in, in.u32(), version, kContactV1);
        default:
            return std::nullopt;
    }
}

std::string errno_text(int err) {
    return std::strerror(err);
}

}  // namespace

std::optional<std::vector<contact>> read_nodes_dat(std::span<const std::uint8_t> image) {
    try {
        byte_reader in(image);
        return read_image(in);
    } catch (const libed2k_exception&) {
        return std::nullopt;  // shorter than its header
    }
}

std::vector<std::uint8_t> write_nodes_dat(std::span<const contact> contacts) {
    byte_writer out;
    out.u32(0);
    out.u32(2);
    out.u32(static_cast<std::uint32_t>(contacts.size()));
    for (const contact& c : contacts) {
        write_contact(out, c);
        out.u32(0);  // no UDP key
        out.u32(0);  // for no IP
        out.u8(c.verified ? 1 : 0);
    }
    return out.take();
}

std::optional<std::vector<contact>> load_nodes_dat(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::vector<contact>> {
        if (error)
            *error = "Cannot read the Kad contacts file " + path + ": " + why + ".";
        return std::nullopt;
    };
    const file_read file = read_small_file(path, kMaxNodesDatFile);
    switch (file.failure) {
        case read_failure::none:
            break;
        case read_failure::missing:
        case read_failure::io:
            return fail(errno_text(file.error));
        case read_failure::not_regular:
            return fail("it is not a regular file");
        case read_failure::too_large:
            return fail("it is larger than a nodes.dat can be");
    }
    auto contacts = read_nodes_dat(file.bytes);
    if (!contacts)
        return fail("it is not a nodes.dat file");
    return contacts;
}

bool save_nodes_dat(const std::string& path, std::span<const contact> contacts,
                    std::string* error) {
    const int err = save_file_atomically(path, write_nodes_dat(contacts));
    if (err != 0 && error)
        *error = "Cannot save the Kad contacts file " + path + ": " + errno_text(err) + ".";
    return err == 0;
}

}  // namespace ed2k::kad
