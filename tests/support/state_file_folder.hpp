// SPDX-License-Identifier: GPL-3.0-or-later
// For tests of the program's small state files (nodes.dat, server.met): a folder of the test's
// own, what is in it, and a way to make it refuse writes even to root.
#pragma once

#include <dirent.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace quillon::testing {

// A fresh folder under the test's temporary folder, removed at the end.
class StateFileFolder : public ::testing::Test {
  protected:
    using file_bytes = std::vector<std::uint8_t>;

    // `file` is the name of the file under test in the folder (m_path).
    explicit StateFileFolder(std::string file) : m_file(std::move(file)) {}

    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "state_files_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_path = m_dir + "/" + m_file;
    }
    void TearDown() override {
        ::chmod(m_dir.c_str(), 0755);
        std::string command = "rm -rf '" + m_dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // The names in the folder: a temporary file left behind shows here.
    std::set<std::string> listing() const { return listing_of(m_dir); }
    static std::set<std::string> listing_of(const std::string& dir) {
        std::set<std::string> names;
        DIR* d = ::opendir(dir.c_str());
        EXPECT_NE(d, nullptr) << dir;
        if (!d)
            return names;
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        ::closedir(d);
        return names;
    }
    static file_bytes contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return file_bytes(std::istreambuf_iterator<char>(in), {});
    }
    static void put(const std::string& path, const file_bytes& b) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }

    std::string m_file;
    std::string m_dir;
    std::string m_path;
};

// Takes from this thread root's right to read and write where the permissions forbid it, until
// the end of the scope: the tests run as root, and a folder made read-only must refuse them too.
class WithoutOverride {
  public:
    WithoutOverride() {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutOverride() {
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    WithoutOverride(const WithoutOverride&) = delete;
    WithoutOverride& operator=(const WithoutOverride&) = delete;

  private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

}  // namespace quillon::testing
