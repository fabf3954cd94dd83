// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/nodes_dat.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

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
        in.skip(entry_size - CONTACT_WIRE_SIZE);  // UDP key and verified byte: not used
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

// Writes all of the bytes, as many calls as it takes; 0 or the error.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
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
        out.u8(0);   // not verified
    }
    return out.take();
}

std::optional<std::vector<contact>> load_nodes_dat(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::vector<contact>> {
        if (error)
            *error = "Cannot read the Kad contacts file " + path + ": " + why + ".";
        return std::nullopt;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(errno_text(errno));
    std::vector<std::uint8_t> image;
    std::uint8_t buffer[65536];
    int read_error = 0;
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            read_error = errno;
            break;
        }
        if (n == 0)
            break;
        if (image.size() + static_cast<std::size_t>(n) > kMaxNodesDatFile) {
            ::close(fd);
            return fail("it is larger than a nodes.dat can be");
        }
        image.insert(image.end(), buffer, buffer + n);
    }
    ::close(fd);
    if (read_error != 0)
        return fail(errno_text(read_error));
    auto contacts = read_nodes_dat(image);
    if (!contacts)
        return fail("it is not a nodes.dat file");
    return contacts;
}

bool save_nodes_dat(const std::string& path, std::span<const contact> contacts,
                    std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = "Cannot save the Kad contacts file " + path + ": " + why + ".";
        return false;
    };
    const std::vector<std::uint8_t> image = write_nodes_dat(contacts);

    // A name of its own beside the file, so that the rename stays in one file system and two
    // savers never share a temporary file.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return fail(errno_text(errno));
    }
    if (fd < 0)
        return fail(errno_text(EEXIST));

    int err = write_all(fd, image);
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return fail(errno_text(err));
    }
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace ed2k::kad
