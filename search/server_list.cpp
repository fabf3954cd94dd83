// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/server_list.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// A server list of the most servers it may hold, with long descriptions, is a few megabytes.
constexpr std::size_t kMaxServerListBytes = 16 * 1024 * 1024;

// Writes all of the bytes, as many calls as it takes; 0 or the error.
int WriteAll(int fd, std::span<const std::uint8_t> bytes) {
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

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<std::vector<ServerListEntry>> ParseServerList(std::span<const std::uint8_t> bytes,
                                                            std::string* why) {
    return ed2k::read_server_met(bytes, why);
}

std::vector<std::uint8_t> WriteServerList(std::span<const ServerListEntry> entries) {
    return ed2k::write_server_met(entries);
}

bool SaveServerList(const std::string& path, std::span<const ServerListEntry> entries,
                    std::string* error) {
    auto fail = [&](int err) {
        if (error)
            *error = "Cannot save the server list " + path + ": " + std::strerror(err) + ".";
        return false;
    };
    const std::vector<std::uint8_t> image = WriteServerList(entries);

    // A name of its own beside the file, so that the rename stays in one file system and two
    // savers never share a temporary file.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return fail(errno);
    }
    if (fd < 0)
        return fail(EEXIST);

    // The new file keeps the permissions the user gave the old one.
    struct stat old {};
    int err = 0;
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(fd, old.st_mode & 07777) != 0)
        err = errno;
    if (err == 0)
        err = WriteAll(fd, image);
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return fail(err);
    }
    // The rename reaches the disk with the folder. The new file is in place by now whatever
    // this says, so a failure here is not a failed save.
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

std::optional<std::vector<ServerListEntry>> LoadServerList(const std::string& path,
                                                           std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::vector<ServerListEntry>> {
        if (error)
            *error = "Cannot read the server list " + path + ": " + why + ".";
        return std::nullopt;
    };
    // Opened without waiting: a FIFO opened the ordinary way would block until something
    // writes to it. Whether it is a regular file is asked of the descriptor that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::vector<ServerListEntry>{};
        return fail(std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(std::strerror(err));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return fail("it is not a regular file");
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    int readError = 0;
    bool tooLarge = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            readError = errno;
            break;
        }
        if (n == 0)
            break;
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxServerListBytes) {
            tooLarge = true;
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    if (readError != 0)
        return fail(std::strerror(readError));
    if (tooLarge)
        return fail("it is larger than a server list can be");
    std::string why;
    auto entries = ParseServerList(bytes, &why);
    if (!entries)
        return fail("it is not a whole server list: " + why);
    return entries;
}
