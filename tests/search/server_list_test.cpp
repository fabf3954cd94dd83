// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/server_list.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "state_file_folder.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <set>

#include "search/server_table.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes text(std::string_view s) {
    return bytes(s.begin(), s.end());
}

// ---- a list as eMule writes it, and one from another client ---------------------------------

// clang-format off
// 176.123.5.89:4725 with every tag eMule writes, in its old tag form.
const bytes kSunriseTags = cat({
    {0x02, 0x01, 0x00, 0x01, 13, 0}, text("eMule Sunrise"),            // name
    {0x02, 0x01, 0x00, 0x0B, 8, 0}, text("No fakes"),                  // description
    {0x03, 0x05, 0x00}, text("users"), {0x40, 0xE2, 0x01, 0x00},       // 123456
    {0x03, 0x05, 0x00}, text("files"), {0x15, 0xCD, 0x5B, 0x07},       // 123456789
    {0x03, 0x01, 0x00, 0x0C, 0x2C, 0x01, 0x00, 0x00},                  // ping 300 ms
    {0x03, 0x01, 0x00, 0x90, 0x00, 0xE1, 0xF5, 0x65},                  // last ping 1710612736
    {0x03, 0x01, 0x00, 0x87, 0xA0, 0x86, 0x01, 0x00},                  // max users 100000
    {0x03, 0x01, 0x00, 0x88, 0x10, 0x27, 0x00, 0x00},                  // soft files 10000
    {0x03, 0x01, 0x00, 0x89, 0x20, 0x4E, 0x00, 0x00},                  // hard files 20000
    {0x02, 0x01, 0x00, 0x91, 5, 0}, text("17.15"),                     // version
    {0x03, 0x01, 0x00, 0x92, 0x3B, 0x07, 0x00, 0x00},                  // UDP flags 0x073B
    {0x03, 0x01, 0x00, 0x94, 0x88, 0x13, 0x00, 0x00},                  // low-ID users 5000
    {0x03, 0x01, 0x00, 0x95, 0x78, 0x56, 0x34, 0x12},                  // UDP key
    {0x03, 0x01, 0x00, 0x96, 0x0A, 0x00, 0x00, 0x01},                  // UDP key IP
    {0x03, 0x01, 0x00, 0x97, 0x25, 0x12, 0x00, 0x00},                  // obfuscated TCP port
    {0x03, 0x01, 0x00, 0x98, 0x2F, 0x12, 0x00, 0x00},                  // obfuscated UDP port
    {0x03, 0x01, 0x00, 0x0E, 0x01, 0x00, 0x00, 0x00},                  // preference high
    {0x03, 0x01, 0x00, 0x0D, 0x02, 0x00, 0x00, 0x00},                  // 2 failures
    {0x02, 0x01, 0x00, 0x93, 9, 0}, text("4661,4242"),                 // auxiliary ports
    {0x03, 0x01, 0x00, 0x0F, 0x75, 0x12, 0x00, 0x00},                  // port, again
});
// The Sunrise tags no field holds, as they are in the file.
const bytes kSunriseOther = cat({
    {0x03, 0x01, 0x00, 0x95, 0x78, 0x56, 0x34, 0x12},
    {0x03, 0x01, 0x00, 0x96, 0x0A, 0x00, 0x00, 0x01},
    {0x03, 0x01, 0x00, 0x97, 0x25, 0x12, 0x00, 0x00},
    {0x03, 0x01, 0x00, 0x98, 0x2F, 0x12, 0x00, 0x00},
    {0x03, 0x01, 0x00, 0x0F, 0x75, 0x12, 0x00, 0x00},
});

// 45.82.80.155:5687 as another client writes it: compact tags, short strings, small integers,
// a byte order mark, a numeric version, and tags of every other kind.
const bytes kSecuriteTags = cat({
    {0x9D, 0x01, 0xEF, 0xBB, 0xBF}, text("S\xC3\xA9\x63urit\xC3\xA9"),  // STR13 name
    {0x83, 0x91, 0x0F, 0x00, 0x11, 0x00},                               // version 17.15
    {0x08, 0x05, 0x00}, text("users"), {0x39, 0x30},                    // UINT16 12345
    {0x0B, 0x05, 0x00}, text("files"), {0x00, 0xE4, 0x0B, 0x54, 0x02, 0x00, 0x00, 0x00},
    {0x89, 0x92, 0x1B},                                                 // UINT8 UDP flags
    {0x82, 0x85, 16, 0}, text("ed2k.example.net"),                      // dynamic IP
    {0x02, 0x07, 0x00}, text("country"), {0x02, 0x00}, text("RU"),      // unknown, named
    {0x81, 0x99, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, // hash
    {0x06, 0x01, 0x00, 0x9A, 0x0A, 0x00, 0xFF, 0x03},                   // bool array
    {0x8A, 0x9B, 0x02, 0xAB, 0xCD},                                     // bsob
    {0x87, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03},             // blob
    {0x95, 0x01}, text("Other"),                                        // a second name
    {0x84, 0x0D, 0x00, 0x00, 0x80, 0x3F},                               // failures as a float
    {0x89, 0x0C, 0x2A},                                                 // ping 42
});
// The Securite tags no field holds: "files" beyond 32 bits, the unknown ones, the float; not
// the second name.
const bytes kSecuriteOther = cat({
    {0x0B, 0x05, 0x00}, text("files"), {0x00, 0xE4, 0x0B, 0x54, 0x02, 0x00, 0x00, 0x00},
    {0x02, 0x07, 0x00}, text("country"), {0x02, 0x00}, text("RU"),
    {0x81, 0x99, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {0x06, 0x01, 0x00, 0x9A, 0x0A, 0x00, 0xFF, 0x03},
    {0x8A, 0x9B, 0x02, 0xAB, 0xCD},
    {0x87, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03},
    {0x84, 0x0D, 0x00, 0x00, 0x80, 0x3F},
});

const bytes kRealWorld = cat({
    {0x0E, 3, 0, 0, 0},
    {176, 123, 5, 89, 0x75, 0x12, 20, 0, 0, 0}, kSunriseTags,
    {45, 82, 80, 155, 0x37, 0x16, 14, 0, 0, 0}, kSecuriteTags,
    {10, 0, 0, 1, 0x35, 0x12, 0, 0, 0, 0},  // no tags at all
});
// clang-format on

ServerListEntry Sunrise() {
    ServerListEntry s;
    s.name = "eMule Sunrise";
    s.description = "No fakes";
    s.ip = {176, 123, 5, 89};
    s.port = 4725;
    s.users = 123456;
    s.files = 123456789;
    s.udpFlags = 0x073B;
    s.failures = 2;
    s.lastAnswer = 1710612736;
    s.ping = 300;
    s.preference = 1;
    s.maxUsers = 100000;
    s.softFiles = 10000;
    s.hardFiles = 20000;
    s.version = "17.15";
    s.auxPorts = "4661,4242";
    s.lowIdUsers = 5000;
    s.otherTags = kSunriseOther;
    s.otherTagCount = 5;
    return s;
}

ServerListEntry Securite() {
    ServerListEntry s;
    s.name = "S\xC3\xA9\x63urit\xC3\xA9";
    s.ip = {45, 82, 80, 155};
    s.port = 5687;
    s.users = 12345;
    s.udpFlags = 27;
    s.ping = 42;
    s.dynIp = "ed2k.example.net";
    s.version = "17.15";
    s.otherTags = kSecuriteOther;
    s.otherTagCount = 7;
    return s;
}

ServerListEntry Bare(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
    ServerListEntry s;
    s.ip = ip;
    s.port = port;
    return s;
}

TEST(ServerList, ReadsEveryTagOfARealWorldList) {
    std::string why = "untouched";
    const auto list = ParseServerList(kRealWorld, &why);
    ASSERT_TRUE(list.has_value()) << why;
    EXPECT_EQ(why, "untouched");
    ASSERT_EQ(list->size(), 3u);
    // Field by field first, so a failure names the field.
    const ServerListEntry& a = (*list)[0];
    EXPECT_EQ(a.name, "eMule Sunrise");
    EXPECT_EQ(a.description, "No fakes");
    EXPECT_EQ(a.ip, (std::array<std::uint8_t, 4>{176, 123, 5, 89}));
    EXPECT_EQ(a.port, 4725);
    EXPECT_EQ(a.users, 123456u);
    EXPECT_EQ(a.files, 123456789u);
    EXPECT_EQ(a.ping, 300u);
    EXPECT_EQ(a.lastAnswer, 1710612736u);
    EXPECT_EQ(a.maxUsers, 100000u);
    EXPECT_EQ(a.softFiles, 10000u);
    EXPECT_EQ(a.hardFiles, 20000u);
    EXPECT_EQ(a.version, "17.15");
    EXPECT_EQ(a.udpFlags, 0x073Bu);
    EXPECT_EQ(a.lowIdUsers, 5000u);
    EXPECT_EQ(a.preference, 1u);
    EXPECT_EQ(a.failures, 2u);
    EXPECT_EQ(a.auxPorts, "4661,4242");
    EXPECT_EQ(a.otherTags, kSunriseOther);
    EXPECT_EQ(a.otherTagCount, 5u);
    EXPECT_EQ(a, Sunrise());

    const ServerListEntry& b = (*list)[1];
    EXPECT_EQ(b.name, "S\xC3\xA9\x63urit\xC3\xA9");  // without its byte order mark
    EXPECT_EQ(b.version, "17.15");                   // from 0x0011000F
    EXPECT_EQ(b.users, 12345u);
    EXPECT_EQ(b.files, 0u);  // ten billion does not fit: kept as it was
    EXPECT_EQ(b.failures, 0u);
    EXPECT_EQ(b.ping, 42u);
    EXPECT_EQ(b.dynIp, "ed2k.example.net");
    EXPECT_EQ(b.otherTags, kSecuriteOther);
    EXPECT_EQ(b, Securite());

    EXPECT_EQ((*list)[2], Bare({10, 0, 0, 1}, 4661));

    // The old header byte reads the same list.
    bytes old = kRealWorld;
    old[0] = 0xE0;
    EXPECT_EQ(ParseServerList(old), list);
    // Bytes after the last server are no part of it.
    bytes longer = kRealWorld;
    longer.push_back(0x00);
    EXPECT_EQ(ParseServerList(longer), list);
}

TEST(ServerList, WritesTheLayoutEmuleReads) {
    ServerListEntry s = Bare({127, 0, 0, 1}, 4661);
    s.name = "Z\xC3\xBCrich";  // gets a byte order mark
    s.description = "ok";
    s.users = 7;
    s.udpFlags = 0x10;
    s.failures = 1;
    s.otherTags = {0x03, 0x01, 0x00, 0x95, 0x78, 0x56, 0x34, 0x12};
    s.otherTagCount = 1;
    // clang-format off
    const bytes expected = cat({
        {0x0E, 2, 0, 0, 0},
        {127, 0, 0, 1, 0x35, 0x12, 6, 0, 0, 0},
        {0x02, 0x01, 0x00, 0x01, 10, 0, 0xEF, 0xBB, 0xBF}, text("Z\xC3\xBCrich"),
        {0x02, 0x01, 0x00, 0x0B, 2, 0}, text("ok"),
        {0x03, 0x05, 0x00}, text("users"), {7, 0, 0, 0},
        {0x03, 0x01, 0x00, 0x92, 0x10, 0, 0, 0},
        {0x03, 0x01, 0x00, 0x0D, 1, 0, 0, 0},
        {0x03, 0x01, 0x00, 0x95, 0x78, 0x56, 0x34, 0x12},
        {1, 2, 3, 4, 0xFF, 0xFF, 0, 0, 0, 0},  // nothing but an address
    });
    // clang-format on
    EXPECT_EQ(WriteServerList(std::vector<ServerListEntry>{s, Bare({1, 2, 3, 4}, 65535)}),
              expected);
    EXPECT_EQ(WriteServerList({}), (bytes{0x0E, 0, 0, 0, 0}));
}

TEST(ServerList, WhatIsWrittenReadsBackEqual) {
    ServerListEntry full = Sunrise();
    full.users = full.files = full.udpFlags = full.failures = full.lastAnswer = 0xFFFFFFFF;
    full.name = std::string(65535, 'n');            // the longest a tag holds
    full.description = std::string(65532, '\xC3');  // room for the byte order mark
    full.dynIp = std::string(65535, '\xA9');        // no room: written without it
    ServerListEntry empty = Bare({0, 0, 0, 0}, 0);
    ServerListEntry otherOnly = Bare({9, 9, 9, 9}, 1);
    otherOnly.otherTags = kSecuriteOther;
    otherOnly.otherTagCount = 7;
    const std::vector<std::vector<ServerListEntry>> lists = {
        {},
        {Sunrise(), Securite(), Bare({10, 0, 0, 1}, 4661)},
        {full, empty, otherOnly},
    };
    for (const auto& entries : lists) {
        const bytes image = WriteServerList(entries);
        std::string why;
        const auto back = ParseServerList(image, &why);
        ASSERT_TRUE(back.has_value()) << why;
        EXPECT_EQ(*back, entries);
        EXPECT_EQ(WriteServerList(*back), image);
    }
    // A list another client wrote comes back with every tag's bytes in the new image.
    const bytes rewritten = WriteServerList(*ParseServerList(kRealWorld));
    EXPECT_EQ(ParseServerList(rewritten), ParseServerList(kRealWorld));
    for (const bytes& kept : {kSunriseOther, kSecuriteOther}) {
        EXPECT_NE(std::search(rewritten.begin(), rewritten.end(), kept.begin(), kept.end()),
                  rewritten.end());
    }
}

// Known tags are written first; one of another type is kept wherever it stood, and one that
// repeats a known tag is left out, so the order a file was in does not change what it reads as.
TEST(ServerList, TagsOfAnyOrderSurviveAWriteBack) {
    // clang-format off
    const bytes image = cat({
        {0x0E, 1, 0, 0, 0, 1, 2, 3, 4, 0x35, 0x12, 6, 0, 0, 0},
        {0x94, 0x0C}, text("fast"),                        // ping as a string: kept
        {0x89, 0x0C, 0x07},                                // ping 7
        {0x89, 0x0C, 0x08},                                // ping again: left out
        {0x03, 0x05, 0x00}, text("users"), {0, 0, 0, 0},   // users 0
        {0x0B, 0x05, 0x00}, text("users"), {1, 0, 0, 0, 0, 0, 0, 0},  // repeat: left out
        {0x04, 0x05, 0x00}, text("files"), {0, 0, 0x80, 0x3F},        // float: kept
    });
    // clang-format on
    ServerListEntry expected = Bare({1, 2, 3, 4}, 4661);
    expected.ping = 7;
    expected.otherTags =
        cat({{0x94, 0x0C}, text("fast"), {0x04, 0x05, 0x00}, text("files"), {0, 0, 0x80, 0x3F}});
    expected.otherTagCount = 2;
    const auto list = ParseServerList(image);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, std::vector<ServerListEntry>{expected});
    const bytes written = WriteServerList(*list);
    EXPECT_EQ(written, cat({{0x0E, 1, 0, 0, 0, 1, 2, 3, 4, 0x35, 0x12, 3, 0, 0, 0},
                            {0x03, 0x01, 0x00, 0x0C, 7, 0, 0, 0},
                            expected.otherTags}));
    EXPECT_EQ(ParseServerList(written), list);
}

TEST(ServerList, RefusesADamagedListAndSaysWhy) {
    struct damaged_case {
        const char* name;
        bytes image;
        std::string why;
    };
    bytes countOnly = {0x0E, 0x88, 0x13, 0, 0};  // 5000 servers …
    countOnly.resize(5 + 10 * 4999);             // … and bytes for 4999 without tags
    // clang-format off
    const damaged_case cases[] = {
        {"empty", {}, "it is empty"},
        {"header", {0x0F, 0, 0, 0, 0}, "its first byte is 0x0F, not 0x0E or 0xE0"},
        {"header_only", {0xE0, 1, 0}, "it ends before its count of servers"},
        {"too_many", {0x0E, 0x89, 0x13, 0, 0}, "it says it holds 5001 servers, more than 5000"},
        {"count_beyond_bytes", countOnly, "it says it holds 5000 servers, more than its bytes can"},
        {"huge_count", {0x0E, 0xFF, 0xFF, 0xFF, 0xFF},
         "it says it holds 4294967295 servers, more than 5000"},
        {"too_many_tags", {0x0E, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0x01, 0x10, 0, 0},
         "server 1 says it has 4097 tags, more than 4096"},
        {"tags_beyond_bytes", {0x0E, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 0, 0, 0, 0x89, 0x0C, 1},
         "server 1 of 1 is cut short"},
        {"bad_tag_type", {0x0E, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 1, 0, 0, 0, 0x8C, 0x01, 0x00},
         "server 1 has a damaged tag"},
        {"blob_too_long",
         {0x0E, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 1, 0, 0, 0, 0x87, 0x9C, 0x01, 0x00, 0x08, 0x00},
         "server 1 has a damaged tag"},
        {"second_cut", cat({{0x0E, 2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0},
                            {1, 2, 3, 5, 5, 6, 1, 0, 0, 0, 0x02, 0x01, 0x00, 0x01, 9, 0, 'a'}}),
         "server 2 of 2 is cut short"},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(ParseServerList(c.image, &why).has_value()) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    // Positive controls: 5000 servers are a list, and so is a tag count its bytes hold.
    bytes most = {0x0E, 0x88, 0x13, 0, 0};
    for (std::uint32_t i = 0; i < 5000; ++i)
        most.insert(most.end(), {10, 1, static_cast<std::uint8_t>(i >> 8),
                                 static_cast<std::uint8_t>(i), 0x35, 0x12, 0, 0, 0, 0});
    const auto all = ParseServerList(most);
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 5000u);
    EXPECT_EQ(all->back(), Bare({10, 1, 19, 135}, 4661));
    bytes one_tag = {0x0E, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 1, 0, 0, 0, 0x89, 0x0C, 1};
    ASSERT_TRUE(ParseServerList(one_tag).has_value());
    EXPECT_EQ(ParseServerList(one_tag)->front().ping, 1u);
}

TEST(ServerList, EveryCutOfAListIsRefused) {
    ASSERT_TRUE(ParseServerList(kRealWorld).has_value());
    for (std::size_t length = 0; length < kRealWorld.size(); ++length) {
        const std::span<const std::uint8_t> cut(kRealWorld.data(), length);
        EXPECT_FALSE(ParseServerList(cut).has_value()) << length;
    }
}

TEST(ServerList, TheFirstOfAnAddressStays) {
    // clang-format off
    const bytes image = cat({
        {0x0E, 5, 0, 0, 0},
        {1, 2, 3, 4, 0x35, 0x12, 2, 0, 0, 0, 0x91, 0x01}, text("A"),
        {0x89, 0x0C, 0x05},                                          // ping 5
        {1, 2, 3, 4, 0x36, 0x12, 1, 0, 0, 0, 0x91, 0x01}, text("B"), // another port
        {1, 2, 3, 4, 0x35, 0x12, 1, 0, 0, 0, 0x91, 0x01}, text("C"), // A again
        {4, 3, 2, 1, 0x35, 0x12, 1, 0, 0, 0, 0x91, 0x01}, text("D"), // octets reversed
        {1, 2, 3, 4, 0x36, 0x12, 0, 0, 0, 0},                         // B again
    });
    // clang-format on
    const auto list = ParseServerList(image);
    ASSERT_TRUE(list.has_value());
    std::vector<std::string> names;
    for (const ServerListEntry& s : *list)
        names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "D"}));
    EXPECT_EQ(list->front().ping, 5u);

    // The writer keeps the first of an address too, so what it writes reads back equal.
    ServerListEntry again = (*list)[0];
    again.name = "A2";
    std::vector<ServerListEntry> withRepeat = *list;
    withRepeat.push_back(again);
    const bytes written = WriteServerList(withRepeat);
    EXPECT_EQ(written[1], 3);
    EXPECT_EQ(ParseServerList(written), list);

    // And it writes no more than a list may hold.
    std::vector<ServerListEntry> many;
    for (std::uint32_t i = 0; i < 5001; ++i)
        many.push_back(
            Bare({10, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}, 4661));
    const bytes most = WriteServerList(many);
    EXPECT_EQ(bytes(most.begin(), most.begin() + 5), (bytes{0x0E, 0x88, 0x13, 0, 0}));
    EXPECT_EQ(ParseServerList(most)->size(), 5000u);
}

// ---- files ----------------------------------------------------------------------------------


class ServerListFile : public quillon::testing::StateFileFolder {
  protected:
    ServerListFile() : StateFileFolder("server.met") {}
};

TEST_F(ServerListFile, ASavedListLoadsBackAndNothingElseIsLeft) {
    // A list another client wrote, loaded, saved over itself and loaded again.
    put(m_path, kRealWorld);
    ASSERT_EQ(::chmod(m_path.c_str(), 0640), 0);
    std::string error = "untouched";
    const auto loaded = LoadServerList(m_path, &error);
    ASSERT_TRUE(loaded.has_value()) << error;
    ASSERT_EQ(loaded->size(), 3u);
    EXPECT_EQ((*loaded)[1], Securite());
    ASSERT_TRUE(SaveServerList(m_path, *loaded, &error)) << error;
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(listing(), std::set<std::string>{"server.met"});
    EXPECT_EQ(LoadServerList(m_path, &error), loaded);
    // The user's permissions stay with the file.
    struct stat status {};
    ASSERT_EQ(::stat(m_path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // A reader that opened the file before a save reads the old list whole: the new one is a
    // new file renamed over it, not the old one rewritten in place.
    const bytes before = contents(m_path);
    std::ifstream reader(m_path, std::ios::binary);
    ASSERT_TRUE(reader.is_open());
    ASSERT_TRUE(SaveServerList(m_path, std::vector<ServerListEntry>{Sunrise()}, &error)) << error;
    EXPECT_EQ(bytes(std::istreambuf_iterator<char>(reader), {}), before);
    EXPECT_EQ(LoadServerList(m_path, &error), std::vector<ServerListEntry>{Sunrise()});

    // A new file, where there was none.
    const std::string fresh = m_dir + "/fresh.met";
    ASSERT_TRUE(SaveServerList(fresh, {}, &error)) << error;
    EXPECT_EQ(contents(fresh), (bytes{0x0E, 0, 0, 0, 0}));
}

TEST_F(ServerListFile, AMissingFileIsAnEmptyList) {
    std::string error = "untouched";
    const auto loaded = LoadServerList(m_dir + "/missing.met", &error);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->empty());
    EXPECT_EQ(error, "untouched");
    // Positive control: a file there is read.
    put(m_path, kRealWorld);
    EXPECT_EQ(LoadServerList(m_path, &error)->size(), 3u);
}

TEST_F(ServerListFile, LoadFailuresNameTheFileAndTheReason) {
    put(m_dir + "/garbage.met", {1, 2, 3, 4, 5});
    put(m_dir + "/cut.met", bytes(kRealWorld.begin(), kRealWorld.end() - 1));
    put(m_dir + "/huge.met", bytes(16 * 1024 * 1024 + 1, 0x0E));
    put(m_dir + "/locked.met", kRealWorld);
    ASSERT_EQ(::chmod((m_dir + "/locked.met").c_str(), 0), 0);
    ASSERT_EQ(::mkfifo((m_dir + "/fifo.met").c_str(), 0600), 0);
    struct load_case {
        const char* name;
        std::string path;
        std::string error;
    };
    const std::string prefix = "Cannot read the server list " + m_dir;
    const load_case cases[] = {
        {"garbage", m_dir + "/garbage.met",
         prefix + "/garbage.met: it is not a whole server list: its first byte is 0x01, not "
                  "0x0E or 0xE0."},
        {"cut", m_dir + "/cut.met",
         prefix + "/cut.met: it is not a whole server list: server 3 of 3 is cut short."},
        {"huge", m_dir + "/huge.met",
         prefix + "/huge.met: it is larger than a server list can be."},
        {"locked", m_dir + "/locked.met", prefix + "/locked.met: Permission denied."},
        {"folder", m_dir, prefix + ": it is not a regular file."},
        {"fifo", m_dir + "/fifo.met", prefix + "/fifo.met: it is not a regular file."},
    };
    for (const auto& c : cases) {
        std::string error;
        // A FIFO opened the ordinary way would wait for a writer; if the load still waits after
        // a minute, a writer comes and goes so that the test fails instead of hanging.
        auto loading = std::async(std::launch::async, [&] {
            quillon::testing::WithoutOverride guard;
            return LoadServerList(c.path, &error);
        });
        if (loading.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": the load waited";
            const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        EXPECT_FALSE(loading.get().has_value()) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    // Positive control: the same folder holds a file that loads.
    put(m_dir + "/good.met", kRealWorld);
    std::string error;
    EXPECT_EQ(LoadServerList(m_dir + "/good.met", &error), ParseServerList(kRealWorld));
}

TEST_F(ServerListFile, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    std::string error;
    ASSERT_TRUE(
        SaveServerList(m_path, std::vector<ServerListEntry>{Bare({1, 2, 3, 4}, 4661)}, &error))
        << error;
    const bytes old = contents(m_path);
    ASSERT_EQ(old, (bytes{0x0E, 1, 0, 0, 0, 1, 2, 3, 4, 0x35, 0x12, 0, 0, 0, 0}));
    const std::vector<ServerListEntry> many(1, Sunrise());
    std::vector<ServerListEntry> lots;
    for (std::uint8_t i = 0; i < 100; ++i) {
        ServerListEntry s = Sunrise();
        s.ip[3] = i;
        lots.push_back(s);
    }

    // A folder that refuses new files, root included.
    {
        ::chmod(m_dir.c_str(), 0555);
        quillon::testing::WithoutOverride guard;
        const int probe = ::open((m_dir + "/probe").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_LT(probe, 0);
        EXPECT_FALSE(SaveServerList(m_path, lots, &error));
    }
    ::chmod(m_dir.c_str(), 0755);
    EXPECT_EQ(error, "Cannot save the server list " + m_path + ": Permission denied.");
    EXPECT_EQ(contents(m_path), old);
    EXPECT_EQ(listing(), std::set<std::string>{"server.met"});

    // The disk fills up half-way: the file size limit stops the write after 1000 bytes.
    {
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 1000;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool savedOk = SaveServerList(m_path, lots, &error);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(savedOk);
    }
    EXPECT_EQ(error, "Cannot save the server list " + m_path + ": File too large.");
    EXPECT_EQ(contents(m_path), old);
    EXPECT_EQ(listing(), std::set<std::string>{"server.met"});

    // Written whole, but the name is taken by a folder that cannot be replaced.
    const std::string taken = m_dir + "/taken";
    ASSERT_EQ(::mkdir(taken.c_str(), 0755), 0);
    put(taken + "/inside", {1});
    EXPECT_FALSE(SaveServerList(taken, many, &error));
    EXPECT_EQ(error, "Cannot save the server list " + taken + ": Is a directory.");
    EXPECT_EQ(listing(), (std::set<std::string>{"server.met", "taken"}));

    // Into a folder that does not exist.
    EXPECT_FALSE(SaveServerList(m_dir + "/none/server.met", many, &error));
    EXPECT_EQ(error, "Cannot save the server list " + m_dir +
                         "/none/server.met: No such file or directory.");

    // Positive control: with nothing in the way the same list is saved.
    ASSERT_TRUE(SaveServerList(m_path, lots, &error)) << error;
    EXPECT_EQ(LoadServerList(m_path, &error)->size(), 100u);
    EXPECT_EQ(listing(), (std::set<std::string>{"server.met", "taken"}));
}

// The twelve the workers use come from the whole list: the first twelve addresses, a repeat
// left out.
TEST(ServerList, TheWorkersTableTakesTheFirstTwelve) {
    std::vector<ServerListEntry> list;
    for (std::uint8_t i = 1; i <= 14; ++i) {
        ServerListEntry s = Bare({10, 0, 0, i}, 4661);
        if (i != 2)
            s.name = std::string("n").append(std::to_string(i));
        list.push_back(s);
    }
    list.insert(list.begin() + 1, Bare({10, 0, 0, 1}, 4661));  // a repeat of the first
    const auto table = ParseServerMet(WriteServerList(list));
    ASSERT_TRUE(table.has_value());
    ASSERT_EQ(table->size(), 12u);
    EXPECT_STREQ((*table)[0].name, "n1");
    EXPECT_STREQ((*table)[1].name, "10.0.0.2");  // no name: its address
    EXPECT_STREQ((*table)[1].host, "10.0.0.2");
    EXPECT_STREQ((*table)[11].host, "10.0.0.12");
    EXPECT_EQ((*table)[11].port, 4661);
}

}  // namespace
