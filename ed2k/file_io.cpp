// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace ed2k {

namespace {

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

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

file_read read_small_file(const std::string& path, std::size_t max_bytes) {
    file_read out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        out.failure = errno == ENOENT ? read_failure::missing : read_failure::io;
        out.error = errno;
        return out;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        out.failure = read_failure::io;
        out.error = errno;
        ::close(fd);
        return out;
    }
    if (!S_ISREG(status.st_mode)) {
        out.failure = read_failure::not_regular;
        ::close(fd);
        return out;
    }
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            out.failure = read_failure::io;
            out.error = errno;
            break;
        }
        if (n == 0)
            break;
        if (out.bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
            out.failure = read_failure::too_large;
            break;
        }
        out.bytes.insert(out.bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    if (out.failure != read_failure::none)
        out.bytes = {};
    return out;
}

int save_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes) {
    // A name of its own beside the file, so that the rename stays in one file system and two
    // savers never share a temporary file.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;

    // The new file keeps the permissions the user gave the old one.
    struct stat old {};
    int err = 0;
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(fd, old.st_mode & 07777) != 0)
        err = errno;
    if (err == 0)
        err = write_all(fd, bytes);
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return err;
    }
    // The rename reaches the disk with the folder. The new file is in place by now whatever
    // this says, so a failure here is not a failed save.
    const int folder = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return 0;
}

}  // namespace ed2k
