// SPDX-License-Identifier: GPL-3.0-or-later
// quillon-search run as a program against fake eD2k servers on loopback.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_ed2k_server.hpp"

namespace {

using namespace quillon::testing;

struct SearchRun {
    int exitCode = -1;
    std::vector<std::string> lines;  // standard output
};

SearchRun RunSearch(const std::string& arguments) {
    // A private settings folder, so no server.met of the user's takes part.
    const std::string command =
        "XDG_CONFIG_HOME=/nonexistent " QUILLON_SEARCH_PATH " " + arguments + " 2>/dev/null";
    SearchRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::string output;
    std::array<char, 4096> buffer;
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);)
        run.lines.push_back(line);
    return run;
}

std::string Server(const fake_ed2k_server& s) {
    return "--server 127.0.0.1:" + std::to_string(s.port());
}

hash16 Hash(std::uint8_t first) {
    hash16 h{};
    h[0] = first;
    return h;
}

TEST(QuillonSearch, PrintsEveryRowAsTabSeparatedLinesAndExitsZero) {
    fake_ed2k_server a, b;
    a.add_file(catalogue_file::make(Hash(0xAB), "Big Film.avi", 734003200));
    a.add_file(catalogue_file::make(Hash(0x01), "nothing to see", 5));
    b.add_file(catalogue_file::make(Hash(0x02), "film\tnew.mkv", 5368709120ull));

    const SearchRun run = RunSearch(Server(a) + " " + Server(b) + " --timeout 30 big film");
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 1u) << "only the file with both words matches";
    EXPECT_EQ(run.lines[0],
              "Big Film.avi\t0.68 GB\t1\ted2k://|file|Big Film.avi|734003200|"
              "AB000000000000000000000000000000|/");
    ASSERT_EQ(a.searches().size(), 1u);
    EXPECT_EQ(a.searches()[0].text, b.searches()[0].text);
}

TEST(QuillonSearch, JsonLinesCarryEveryField) {
    fake_ed2k_server s;
    s.add_file(catalogue_file::make(Hash(0x01), "电影 \"quoted\".mkv", 4700000000ull));
    const SearchRun run = RunSearch(Server(s) + " --json 电影");
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0],
              "{\"name\":\"电影 \\\"quoted\\\".mkv\",\"size\":4700000000,\"size_text\":\"4.38 GB\","
              "\"sources\":1,\"hash\":\"01000000000000000000000000000000\","
              "\"link\":\"ed2k://|file|电影 \\\"quoted\\\".mkv|4700000000|"
              "01000000000000000000000000000000|/\",\"server\":\"127.0.0.1:" +
                  std::to_string(s.port()) + "\"}");
}

TEST(QuillonSearch, ExitCodesTellWhatHappened) {
    fake_ed2k_server s;
    s.add_file(catalogue_file::make(Hash(0x01), "film.avi", 1));

    EXPECT_EQ(RunSearch(Server(s) + " --timeout 20 nomatch").exitCode, 1);
    EXPECT_EQ(RunSearch(Server(s) + " \"film AND\"").exitCode, 2);
    EXPECT_EQ(RunSearch("--server nonsense film").exitCode, 2);
    EXPECT_EQ(RunSearch("--timeout -1 film").exitCode, 2);
    EXPECT_EQ(RunSearch(Server(s)).exitCode, 2);  // no keyword

    // A port nobody listens on: the server of a fake that is gone.
    std::string gone;
    {
        fake_ed2k_server closed;
        gone = Server(closed);
    }
    EXPECT_EQ(RunSearch(gone + " --timeout 20 film").exitCode, 3);
}

TEST(QuillonSearch, HelpExplainsTheCommandLine) {
    const SearchRun run = RunSearch("--help");
    EXPECT_EQ(run.exitCode, 0);
    std::string all;
    for (const auto& l : run.lines)
        all += l + "\n";
    for (const char* word : {"--server", "--timeout", "--json", "Exit status", "server.met"}) {
        EXPECT_NE(all.find(word), std::string::npos) << word;
    }
}

}  // namespace
