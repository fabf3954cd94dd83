// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/nodes_dat.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "state_file_folder.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

namespace ed2k::kad {
namespace {

using bytes = std::vector<std::uint8_t>;

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Contact 0102...10 at 100.64.1.1, UDP 4672, TCP 4662, and a last byte of its own.
bytes contact1(std::uint8_t last) {
    // The id is stored as four 32-bit little-endian words, so each group of four bytes is
    // reversed: id bytes 01 02 03 04 appear as 04 03 02 01. Address and ports are little-endian as
    // well, 0x64400101 as 01 01 40 64. With the last byte this makes 25 bytes.
    return {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x0C, 0x0B, 0x0A, 0x09, 0x10,
            0x0F, 0x0E, 0x0D, 0x01, 0x01, 0x40, 0x64, 0x40, 0x12, 0x36, 0x12, last};
}
// Contact A0A1...AF at 1.2.3.4, UDP 4661, TCP 0, and a last byte of its own.
bytes contact2(std::uint8_t last) {
    return {0xA3, 0xA2, 0xA1, 0xA0, 0xA7, 0xA6, 0xA5, 0xA4, 0xAB, 0xAA, 0xA9, 0xA8, 0xAF,
            0xAE, 0xAD, 0xAC, 0x04, 0x03, 0x02, 0x01, 0x35, 0x12, 0x00, 0x00, last};
}
// A UDP key 0x12345678 for 100.64.1.1, verified.
const bytes kKeyVerified = {0x78, 0x56, 0x34, 0x12, 0x01, 0x01, 0x40, 0x64, 0x01};
// Nine bytes in the layout of the key above: four of key, four of address and one verified byte,
// here all 0.
const bytes kNoKey = bytes(9, 0x00);

contact make_contact(const char* id, std::uint32_t ip, std::uint16_t udp, std::uint16_t tcp,
                     std::uint8_t version) {
    contact c;
    c.id = md4_hash::fromString(id);
    c.ip = ip;
    c.udp_port = udp;
    c.tcp_port = tcp;
    c.version = version;
    return c;
}
const contact kContact1 =
    make_contact("0102030405060708090A0B0C0D0E0F10", 0x64400101, 4672, 4662, 8);
const contact kContact2 = make_contact("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF", 0x01020304, 4661, 0, 9);

// Contact 1 as version 2 reads it: its verified byte is set.
const contact kContact1Verified = [] {
    contact c = kContact1;
    c.verified = true;
    return c;
}();

// A zero word, the version and the count form a 12-byte header. Each contact then takes 25 + 9 =
// 34 bytes, which makes 80 in total. The zero word sets this apart from a version 0 file with
// contacts, whose first word is the count.
const bytes kVersion2 =
    cat({{0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0}, contact1(8), kKeyVerified, contact2(9), kNoKey});

TEST(NodesDat, ReadsEveryVersion) {
    struct version_case {
        const char* name;
        bytes image;
        std::vector<contact> expected;
    };
    // The last byte of a version 0 contact is a type, so the 0 and the 3 in that image must not
    // turn up as a Kad version.
    contact c1_v0 = kContact1;
    c1_v0.version = 0;
    contact c2_v0 = kContact2;
    c2_v0.version = 0;
    const version_case cases[] = {
        // Version 0: the last byte is a contact type; 4 and above are contacts given up on.
        // Such old contacts have no Kad version.
        {"version_0", cat({{3, 0, 0, 0}, contact1(0), contact2(4), contact2(3)}), {c1_v0, c2_v0}},
        {"version_0_empty", {0, 0, 0, 0}, {}},
        {"version_1",
         cat({{0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, contact1(8), contact2(9)}),
         {kContact1, kContact2}},
        {"version_2", kVersion2, {kContact1Verified, kContact2}},
        {"version_2_empty", {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, {}},
        // eMule's bootstrap file: edition 1, then 25-byte contacts.
        {"version_3_bootstrap",
         cat({{0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, contact1(8), contact2(9)}),
         {kContact1, kContact2}},
    };
    for (const auto& c : cases) {
        const auto read = read_nodes_dat(c.image);
        ASSERT_TRUE(read.has_value()) << c.name;
        EXPECT_EQ(*read, c.expected) << c.name;
    }
}

TEST(NodesDat, RefusesWhatIsNotOne) {
    struct malformed_case {
        const char* name;
        bytes image;
    };
    // The count must account for the bytes exactly, in both directions: one contact too many, one
    // too few and a single spare byte are each refused. A zero first word followed by version 0 is
    // refused too, although a lone zero word is a valid empty version 0 file. The huge counts have
    // to be judged against the few bytes present.
    const malformed_case cases[] = {
        {"empty", {}},
        {"three_bytes", {2, 0, 0}},
        {"version_without_count", {0, 0, 0, 0, 2, 0, 0, 0}},
        {"version_cut", {0, 0, 0, 0, 2, 0}},
        {"version_0_spelt_out", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"version_4", cat({{0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0}, contact1(8), kNoKey})},
        {"version_3_other_edition",
         cat({{0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0}, contact1(8)})},
        {"count_one_more",
         cat({{0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, contact1(8), kNoKey, contact2(9), kNoKey})},
        {"count_huge", cat({{0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, contact1(8)})},
        {"version_0_count_huge", cat({{0xFF, 0xFF, 0xFF, 0x7F}, contact1(0)})},
        {"count_one_less",
         cat({{0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0}, contact1(8), kNoKey, contact2(9), kNoKey})},
        {"trailing_byte", cat({kVersion2, {0}})},
        {"contact_cut", bytes(kVersion2.begin(), kVersion2.end() - 1)},
        // Version 2 contacts under a version 1 header: 34 bytes where 25 are expected.
        {"version_1_with_keys", cat({{0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, contact1(8), kNoKey})},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(read_nodes_dat(c.image).has_value()) << c.name;
    }
}

TEST(NodesDat, LeavesOutContactsWithoutAddressOrPort) {
    bytes no_ip = contact2(9);
    no_ip[16] = no_ip[17] = no_ip[18] = no_ip[19] = 0;
    bytes no_udp = contact2(9);
    no_udp[20] = no_udp[21] = 0;
    const bytes image = cat(
        {{0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, no_ip, kNoKey, contact1(8), kNoKey, no_udp, kNoKey});
    // Leaving out a contact does not fail the file: the count of 3 still matches the three
    // records, and the one usable contact is returned.
    const auto read = read_nodes_dat(image);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, std::vector<contact>{kContact1});
}

TEST(NodesDat, KeepsAtMostFiveThousandContacts) {
    bytes image = {0, 0, 0, 0, 1, 0, 0, 0, 0x8A, 0x13, 0, 0};  // 5002 contacts
    for (std::uint32_t i = 1; i <= 5002; ++i) {
        bytes c = contact1(8);
        c[0] = static_cast<std::uint8_t>(i);       // the id's byte 3
        c[1] = static_cast<std::uint8_t>(i >> 8);  // the id's byte 2
        image = cat({image, c});
    }
    const auto read = read_nodes_dat(image);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 5000u);
    EXPECT_EQ(read->front().id.toString(), "0102000105060708090A0B0C0D0E0F10");
    // Contact 5000 is 0x1388, which puts 13 and 88 in the third and fourth bytes of the id. The
    // two dropped are therefore the last ones, 5001 and 5002.
    EXPECT_EQ(read->back().id.toString(), "0102138805060708090A0B0C0D0E0F10");
    // Those not kept are still counted against the bytes.
    image.pop_back();
    // One byte missing from contact 5002, which would not be kept anyway, still spoils the file.
    EXPECT_FALSE(read_nodes_dat(image).has_value());
}

TEST(NodesDat, WritesVersion2WithoutKeys) {
    contact verified = kContact2;
    verified.verified = true;
    const std::vector<contact> contacts = {kContact1, verified};
    // The key and its address are written as zeros for both contacts. Just the ninth byte varies:
    // 1 for the verified one.
    const bytes expected = cat({{0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0},
                                contact1(8),
                                kNoKey,
                                contact2(9),
                                cat({bytes(8, 0x00), {0x01}})});
    EXPECT_EQ(write_nodes_dat(contacts), expected);
    EXPECT_EQ(read_nodes_dat(expected), contacts) << "the verified byte reads back";
    // An empty list still gets the full header with a count of 0, the same image that reads as
    // valid in the version_2_empty case.
    EXPECT_EQ(write_nodes_dat({}), (bytes{0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
}

// ---- files ---------------------------------------------------------------------------------

class NodesDatFile : public quillon::testing::StateFileFolder {
  protected:
    NodesDatFile() : StateFileFolder("nodes.dat") {}
};

TEST_F(NodesDatFile, SavedContactsLoadBackAndNothingElseIsLeft) {
    const std::vector<contact> contacts = {kContact1, kContact2};
    std::string error = "untouched";
    ASSERT_TRUE(save_nodes_dat(m_path, contacts, &error)) << error;
    EXPECT_EQ(
        contents(m_path),
        cat({{0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0}, contact1(8), kNoKey, contact2(9), kNoKey}));
    // Comparing the exact listing would also reveal a temporary file left beside the saved one.
    EXPECT_EQ(listing(), std::set<std::string>{"nodes.dat"});
    const auto loaded = load_nodes_dat(m_path, &error);
    ASSERT_TRUE(loaded.has_value()) << error;
    EXPECT_EQ(*loaded, contacts);

    // Saved again over itself: still one file.
    ASSERT_TRUE(save_nodes_dat(m_path, std::vector<contact>{kContact2}, &error)) << error;
    EXPECT_EQ(listing(), std::set<std::string>{"nodes.dat"});
    EXPECT_EQ(load_nodes_dat(m_path, &error), std::vector<contact>{kContact2});
}

TEST_F(NodesDatFile, LoadFailuresNameTheFileAndTheReason) {
    put(m_dir + "/garbage.dat", {1, 2, 3, 4, 5});
    // The error expected for this file is about its size, not its format, so the size has to be
    // judged before the contents. For scale, the 5000 contacts a read keeps take 12 + 5000 * 34 =
    // 170'012 bytes in version 2.
    put(m_dir + "/huge.dat", bytes(5 * 1024 * 1024, 0));
    struct load_case {
        const char* name;
        std::string path;
        std::string error;
    };
    const load_case cases[] = {
        {"missing", m_dir + "/missing.dat",
         "Cannot read the Kad contacts file " + m_dir + "/missing.dat: No such file or directory."},
        {"garbage", m_dir + "/garbage.dat",
         "Cannot read the Kad contacts file " + m_dir +
             "/garbage.dat: it is not a nodes.dat file."},
        {"huge", m_dir + "/huge.dat",
         "Cannot read the Kad contacts file " + m_dir +
             "/huge.dat: it is larger than a nodes.dat can be."},
        {"folder", m_dir,
         "Cannot read the Kad contacts file " + m_dir + ": it is not a regular file."},
        // A FIFO is refused at once: reading it would wait for a writer for ever.
        {"fifo", m_dir + "/fifo.dat",
         "Cannot read the Kad contacts file " + m_dir + "/fifo.dat: it is not a regular file."},
    };
    // The table above holds just the path, so the FIFO can be made after it. It has to exist
    // before the loop, or the case would report a missing file.
    ASSERT_EQ(::mkfifo((m_dir + "/fifo.dat").c_str(), 0600), 0);
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(load_nodes_dat(c.path, &error).has_value()) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    // Positive control: the same folder holds a file that loads.
    put(m_dir + "/good.dat", kVersion2);
    std::string error;
    EXPECT_EQ(load_nodes_dat(m_dir + "/good.dat", &error),
              (std::vector<contact>{kContact1Verified, kContact2}));
}

TEST_F(NodesDatFile, AReaderOfTheOldFileKeepsAllOfIt) {
    std::string error;
    ASSERT_TRUE(save_nodes_dat(m_path, std::vector<contact>{kContact1, kContact2}, &error));
    const bytes old_image = contents(m_path);
    // A reader that opened the file before the save reads the old image whole: the new one
    // is a new file renamed over it, not the old one rewritten in place.
    std::ifstream reader(m_path, std::ios::binary);
    // The stream must be open before the second save: it then holds on to the old file, which
    // lives on after the rename has taken its name away.
    ASSERT_TRUE(reader.is_open());
    ASSERT_TRUE(save_nodes_dat(m_path, std::vector<contact>{kContact2}, &error)) << error;
    EXPECT_EQ(bytes(std::istreambuf_iterator<char>(reader), {}), old_image);
    EXPECT_EQ(load_nodes_dat(m_path, &error), std::vector<contact>{kContact2});
}

TEST_F(NodesDatFile, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    std::string error;
    ASSERT_TRUE(save_nodes_dat(m_path, std::vector<contact>{kContact1}, &error)) << error;
    const bytes old_image = contents(m_path);
    // The old file is 12 + 34 = 46 bytes and the one attempted below is 12 + 100 * 34 = 3412, so a
    // partial overwrite could not pass for the old image.
    ASSERT_EQ(old_image.size(), 46u);
    std::vector<contact> many(100, kContact2);

    {
        ::chmod(m_dir.c_str(), 0555);
        quillon::testing::WithoutOverride guard;
        // The folder really refuses new files.
        const int probe = ::open((m_dir + "/probe").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_LT(probe, 0);
        EXPECT_FALSE(save_nodes_dat(m_path, many, &error));
    }
    EXPECT_EQ(error, "Cannot save the Kad contacts file " + m_path + ": Permission denied.");
    EXPECT_EQ(contents(m_path), old_image);
    EXPECT_EQ(listing(), std::set<std::string>{"nodes.dat"});
    ::chmod(m_dir.c_str(), 0755);

    // The disk fills up half-way: the file limit stops the write after 1000 of 3412 bytes.
    {
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Writing past the file size limit raises SIGXFSZ, which by default ends the process. When
        // it is ignored the write fails with EFBIG instead, the "File too large" expected below,
        // so this has to come before the limit is lowered.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Just the soft limit is lowered. The hard one stays as it was, so the process may raise
        // the soft limit again afterwards.
        small.rlim_cur = 1000;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is stored and checked after the limit and the handler are back, since a
        // failure message printed under the 1000-byte limit could itself be cut off when the
        // output goes to a file.
        const bool saved_ok = save_nodes_dat(m_path, many, &error);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
        EXPECT_FALSE(saved_ok);
    }
    EXPECT_EQ(error, "Cannot save the Kad contacts file " + m_path + ": File too large.");
    EXPECT_EQ(contents(m_path), old_image);
    EXPECT_EQ(listing(), std::set<std::string>{"nodes.dat"});

    // Written whole, but the name is taken by a folder that cannot be replaced.
    const std::string taken = m_dir + "/taken";
    // A regular file cannot be renamed over a directory, so this save gets through the writing and
    // fails at the last step. The temporary file must be gone then too, which the listing shows.
    ASSERT_EQ(::mkdir(taken.c_str(), 0755), 0);
    // The file inside lets the test show that the folder and its contents are left as they were.
    put(taken + "/inside", {1});
    EXPECT_FALSE(save_nodes_dat(taken, many, &error));
    EXPECT_EQ(error, "Cannot save the Kad contacts file " + taken + ": Is a directory.");
    EXPECT_EQ(listing(), (std::set<std::string>{"nodes.dat", "taken"}));
    EXPECT_EQ(listing_of(taken), std::set<std::string>{"inside"});

    // Into a folder that does not exist.
    EXPECT_FALSE(save_nodes_dat(m_dir + "/none/nodes.dat", many, &error));
    EXPECT_EQ(error, "Cannot save the Kad contacts file " + m_dir +
                         "/none/nodes.dat: No such file or directory.");

    // Positive control: with nothing in the way the same contacts are saved.
    ASSERT_TRUE(save_nodes_dat(m_path, many, &error)) << error;
    EXPECT_EQ(contents(m_path).size(), 3412u);
    EXPECT_EQ(listing(), (std::set<std::string>{"nodes.dat", "taken"}));
}

}  // namespace
}  // namespace ed2k::kad
