// SPDX-License-Identifier: GPL-3.0-or-later
// quillon-search run as a program against fake eD2k servers on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio.hpp>

#include "closed_port.hpp"
#include "fake_ed2k_server.hpp"
#include "fake_kad_node.hpp"
#include "server_met_file.hpp"

namespace {

using namespace quillon::testing;

struct SearchRun {
    int exitCode = -1;
    std::vector<std::string> lines;  // standard output
    std::string errors;              // standard error
};

// A folder of this program's own under the system's temporary folder, made on first use and
// removed when the program ends.
const std::filesystem::path& TestFolder() {
    struct Folder {
        Folder() {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "quillon-search-test-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr)
                std::abort();
            path = pattern;
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::filesystem::path path;
    };
    static const Folder folder;
    return folder.path;
}

std::string ReadAll(FILE* file) {
    std::string text;
    std::array<char, 4096> buffer;
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), file))
        text.append(buffer.data(), n);
    return text;
}

// `prefix` is what the shell runs the program with: its settings folder and perhaps a time limit.
SearchRun RunSearchWith(const std::string& prefix, const std::string& arguments) {
    // Standard error goes to a file of its own, read once the program has ended.
    std::string errorPath = (TestFolder() / "stderr-XXXXXX").string();
    const int errorFile = mkstemp(errorPath.data());
    if (errorFile < 0)
        return {};
    close(errorFile);
    const std::string command =
        prefix + " " QUILLON_SEARCH_PATH " " + arguments + " 2>" + errorPath;
    SearchRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe) {
        const std::string output = ReadAll(pipe);
        const int status = pclose(pipe);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::istringstream stream(output);
        for (std::string line; std::getline(stream, line);)
            run.lines.push_back(line);
    }
    if (FILE* errors = fopen(errorPath.c_str(), "r")) {
        run.errors = ReadAll(errors);
        fclose(errors);
    }
    unlink(errorPath.c_str());
    return run;
}

// In a settings folder that does not exist, so that no server.met of the user's takes part, on
// ports the program asks the system for.
SearchRun RunSearch(const std::string& arguments) {
    return RunSearchWith("XDG_CONFIG_HOME=/nonexistent", "--listen-port 0 " + arguments);
}

// The same on the ports the arguments ask for: the program's usual ones when they name none.
SearchRun RunSearchOnPorts(const std::string& arguments) {
    return RunSearchWith("XDG_CONFIG_HOME=/nonexistent", arguments);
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
                  std::to_string(s.port()) + "\",\"network\":\"ed2k\"}");
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(QuillonSearch, ExitCodesTellWhatHappened) {
    fake_ed2k_server s;
    s.add_file(catalogue_file::make(Hash(0x01), "film.avi", 1));
    const std::string name = "127.0.0.1:" + std::to_string(s.port());

    // Refused command lines: nothing reaches the server.
    const struct {
        std::string arguments;
        const char* says;
    } refused[] = {
        {Server(s) + " \"film AND\"", "the keyword was refused: operator incorrect place"},
        {"--server nonsense film", "--server wants HOST:PORT, not \"nonsense\""},
        {"--timeout -1 film", "--timeout wants a number of seconds, not \"-1\""},
        {Server(s), "no keyword given"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.arguments);
        const SearchRun run = RunSearch(r.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.errors;
        EXPECT_TRUE(run.lines.empty());
        EXPECT_TRUE(Contains(run.errors, r.says)) << run.errors;
    }
    EXPECT_EQ(s.connection_count(), 0u) << "a refused command line reached the server";

    // The server answered, with nothing: 1, ended by the server's answer, not by the timeout.
    const SearchRun nothing = RunSearch(Server(s) + " --timeout 60 nomatch");
    EXPECT_EQ(nothing.exitCode, 1) << nothing.errors;
    EXPECT_TRUE(nothing.lines.empty());
    EXPECT_TRUE(Contains(nothing.errors, "answered: " + name + " (rows so far: 0)"))
        << nothing.errors;
    EXPECT_FALSE(Contains(nothing.errors, "no answer: ")) << nothing.errors;
    EXPECT_TRUE(Contains(nothing.errors, "rows: 0\n")) << nothing.errors;
    ASSERT_EQ(s.searches().size(), 1u);
    EXPECT_EQ(s.searches()[0].text, "\"nomatch\"");

    // A server that logs in and never answers: also 1, told apart on standard error.
    server_options muteOptions;
    muteOptions.search.answer = false;
    fake_ed2k_server mute(muteOptions);
    mute.add_file(catalogue_file::make(Hash(0x01), "film.avi", 1));
    const SearchRun silent = RunSearch(Server(mute) + " --timeout 3 film");
    EXPECT_EQ(silent.exitCode, 1) << silent.errors;
    EXPECT_TRUE(silent.lines.empty());
    EXPECT_TRUE(Contains(silent.errors, "no answer: 127.0.0.1:" + std::to_string(mute.port()) +
                                            " (logged in, but did not answer the search before "
                                            "the timeout)"))
        << silent.errors;
    EXPECT_FALSE(Contains(silent.errors, "answered: ")) << silent.errors;
    ASSERT_EQ(mute.searches().size(), 1u);
    EXPECT_EQ(mute.searches()[0].text, "\"film\"");

    // A port nobody listens on: the server of a fake that is gone.
    std::string gone;
    {
        fake_ed2k_server closed;
        gone = Server(closed);
    }
    const SearchRun unreachable = RunSearch(gone + " --timeout 20 film");
    EXPECT_EQ(unreachable.exitCode, 3) << unreachable.errors;
    EXPECT_TRUE(Contains(unreachable.errors, "no server could be reached")) << unreachable.errors;
}

// ---- Names from the network on a terminal ----

const std::string kStandIn = "\xEF\xBF\xBD";  // U+FFFD

// What may never reach a terminal raw: ESC, BEL, DEL, the C1 controls CSI and OSC, the
// right-to-left override, and bytes that are no UTF-8.
const char* const kRawControls[] = {"\x1B", "\x07", "\x7F", "\xC2\x9B", "\xC2\x9D",
                                    "\xE2\x80\xAE", "\xFF"};

void ExpectNoRawControls(const std::string& text) {
    for (const char* raw : kRawControls)
        EXPECT_FALSE(Contains(text, raw)) << "holds the bytes of " << testing::PrintToString(raw);
}

std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream stream(line);
    for (std::string field; std::getline(stream, field, '\t');)
        fields.push_back(field);
    return fields;
}

TEST(QuillonSearch, HostileNamesReachTheTerminalOnlyAsStandInsAndEscapes) {
    const struct {
        const char* what;
        std::string sent;    // the name the server sends
        std::string name;    // the exact name of the row: the sent one, bad bytes as U+FFFD
        std::string shown;   // the plain line's name column
        std::string json;    // the name in a JSON string
        std::string inLink;  // the name in the link
    } cases[] = {
        {"ESC starting an OSC title, BEL", "film\x1B]0;owned\x07.avi", "film\x1B]0;owned\x07.avi",
         "film" + kStandIn + "]0;owned" + kStandIn + ".avi", "film\\u001b]0;owned\\u0007.avi",
         "film%1B]0;owned%07.avi"},
        {"C1 CSI", "film\xC2\x9B" "2J.avi", "film\xC2\x9B" "2J.avi", "film" + kStandIn + "2J.avi",
         "film\\u009b2J.avi", "film%C2%9B2J.avi"},
        {"C1 OSC", "film\xC2\x9D" "0;x.avi", "film\xC2\x9D" "0;x.avi", "film" + kStandIn + "0;x.avi",
         "film\\u009d0;x.avi", "film%C2%9D0;x.avi"},
        {"right-to-left override", "film abc\xE2\x80\xAEiva.exe", "film abc\xE2\x80\xAEiva.exe",
         "film abc" + kStandIn + "iva.exe", "film abc\\u202eiva.exe", "film abc%E2%80%AEiva.exe"},
        {"DEL", "film\x7F.avi", "film\x7F.avi", "film" + kStandIn + ".avi", "film\\u007f.avi",
         "film%7F.avi"},
        {"bytes that are no UTF-8", "film\xFF\xC3.avi", "film" + kStandIn + kStandIn + ".avi",
         "film" + kStandIn + kStandIn + ".avi", "film" + kStandIn + kStandIn + ".avi",
         "film" + kStandIn + kStandIn + ".avi"},
    };
    fake_ed2k_server s;
    std::vector<std::string> hashes;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        s.add_file(catalogue_file::make(Hash(static_cast<std::uint8_t>(i + 1)), cases[i].sent,
                                        1000 + i));
        char hash[33];
        std::snprintf(hash, sizeof hash, "%02zX%030d", i + 1, 0);
        hashes.push_back(hash);
    }

    const SearchRun plain = RunSearch(Server(s) + " film");
    const SearchRun json = RunSearch(Server(s) + " --json film");
    ASSERT_EQ(plain.exitCode, 0) << plain.errors;
    ASSERT_EQ(json.exitCode, 0) << json.errors;
    ASSERT_EQ(plain.lines.size(), std::size(cases));
    ASSERT_EQ(json.lines.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        // The rows come in the order the server lists its files.
        const std::vector<std::string> fields = Fields(plain.lines[i]);
        ASSERT_EQ(fields.size(), 4u) << plain.lines[i];
        EXPECT_EQ(fields[0], c.shown);
        const std::string size = std::to_string(1000 + i);
        const std::string link = "ed2k://|file|" + c.inLink + "|" + size + "|" + hashes[i] + "|/";
        EXPECT_EQ(fields[3], link);
        EXPECT_EQ(PercentDecoded(c.inLink), c.name);
        ExpectNoRawControls(plain.lines[i]);

        EXPECT_TRUE(Contains(json.lines[i], "{\"name\":\"" + c.json + "\",")) << json.lines[i];
        EXPECT_TRUE(Contains(json.lines[i], ",\"link\":\"" + link + "\",")) << json.lines[i];
        ExpectNoRawControls(json.lines[i]);
    }
}

// A server.met can name a server anything; progress messages show such a name safely.
TEST(QuillonSearch, HostileServerNamesReachTheTerminalOnlyAsStandIns) {
    const auto home = TestFolder() / "hostile-server-met";
    std::filesystem::create_directories(home / "Lorvane");
    std::vector<std::unique_ptr<fake_ed2k_server>> servers;
    servers.push_back(std::make_unique<fake_ed2k_server>());
    servers[0]->add_file(catalogue_file::make(Hash(0x01), "film.avi", 1));
    ASSERT_TRUE(write_loopback_server_met((home / "Lorvane" / "server.met").string(), servers,
                                          "evil\x1B[2J\xC2\x9B\xE2\x80\xAE\xFF"));

    const SearchRun run = RunSearchWith("XDG_CONFIG_HOME=" + home.string(), "--listen-port 0 film");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(Contains(run.errors, "logged in: evil" + kStandIn + "[2J" + kStandIn + kStandIn +
                                         kStandIn + "0\n"))
        << run.errors;
    ExpectNoRawControls(run.errors);
    std::filesystem::remove_all(home);
}

// A server.met that is a FIFO or a folder is a bad file like any other: the built-in table
// is used. Opening a FIFO the ordinary way waits for a writer that never comes; the time limit
// turns such a wait into a failure (the program is killed) rather than a test that never ends.
TEST(QuillonSearch, AServerMetThatIsNoRegularFileIsNotWaitedFor) {
    const auto home = TestFolder() / "fifo-server-met";
    const auto met = home / "Lorvane" / "server.met";
    for (const char* kind : {"FIFO", "folder"}) {
        SCOPED_TRACE(kind);
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home / "Lorvane");
        if (std::string(kind) == "FIFO")
            ASSERT_EQ(mkfifo(met.c_str(), 0600), 0);
        else
            std::filesystem::create_directory(met);
        const SearchRun run =
            RunSearchWith("XDG_CONFIG_HOME=" + home.string() + " timeout -s KILL 60",
                          "--listen-port 0 --timeout 1 film");
        EXPECT_NE(run.exitCode, 128 + SIGKILL) << "killed after a minute";
        EXPECT_TRUE(Contains(run.errors, "connecting to 12 servers")) << run.errors;
    }
    std::filesystem::remove_all(home);
}

// ---- the blocklist ----

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A settings folder of its own holding blocklist.txt with `text` (none for std::nullopt), and
// a server with four films, two of which the usual list hides: one by its hash, one by a piece
// of its name.
struct BlocklistHome {
    explicit BlocklistHome(const std::string& name, const std::optional<std::string>& text) {
        home = TestFolder() / name;
        std::filesystem::create_directories(home / "Lorvane");
        if (text) {
            std::ofstream file(home / "Lorvane" / "blocklist.txt", std::ios::binary);
            file << *text;
        }
        server.add_file(catalogue_file::make(Hash(0x01), "film one.avi", 1000));
        server.add_file(catalogue_file::make(Hash(0x02), "film two.avi", 1000));
        server.add_file(catalogue_file::make(Hash(0x03), "film SAMPLE.avi", 1000));
        server.add_file(catalogue_file::make(Hash(0x04), "film three.avi", 1000));
    }
    ~BlocklistHome() {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    SearchRun Run(const std::string& arguments, const std::string& limit = {}) {
        return RunSearchWith("XDG_CONFIG_HOME=" + home.string() + limit,
                             "--listen-port 0 --no-kad " + Server(server) + " " + arguments);
    }
    std::filesystem::path home;
    fake_ed2k_server server;
};

const std::string kUsualBlocklist =
    "# films I never want\nhash:02000000000000000000000000000000\nname:Sample\n";
const std::string kLineOne =
    "film one.avi\t0.98 KB\t1\ted2k://|file|film one.avi|1000|01000000000000000000000000000000|/";
const std::string kLineThree = "film three.avi\t0.98 KB\t1\ted2k://|file|film three.avi|1000|"
                               "04000000000000000000000000000000|/";
const std::vector<std::string> kAllFour = {
    kLineOne,
    "film two.avi\t0.98 KB\t1\ted2k://|file|film two.avi|1000|02000000000000000000000000000000|/",
    "film SAMPLE.avi\t0.98 KB\t1\ted2k://|file|film SAMPLE.avi|1000|"
    "03000000000000000000000000000000|/",
    kLineThree,
};

TEST(QuillonSearchBlocklist, BlockedFilesAreHiddenAndNoBlocklistShowsThem) {
    const struct {
        const char* what;
        std::string blocklist;
        std::string arguments;
        int exitCode;
        std::vector<std::string> lines;
        std::string summary;  // the end of standard error
    } cases[] = {
        {"a hash and a name rule", kUsualBlocklist, "film", 0, {kLineOne, kLineThree},
         "rows: 2\nhidden by blocklist.txt: 2\n"},
        {"--no-blocklist", kUsualBlocklist, "--no-blocklist film", 0, kAllFour, "rows: 4\n"},
        {"--unique", kUsualBlocklist, "--unique film", 0, {kLineOne, kLineThree},
         "rows: 2, files: 2\nhidden by blocklist.txt: 2\n"},
        {"a hash in lower case and a name in another case, CR LF lines",
         "hash:04000000000000000000000000000000\r\nname:ONE.AVI\r\n", "film", 0,
         {kAllFour[1], kAllFour[2]}, "rows: 2\nhidden by blocklist.txt: 2\n"},
        {"every file hidden", "name:film\n", "film", 1, {},
         "rows: 0\nhidden by blocklist.txt: 4\n"},
        {"no rule matches", "name:trailer\n", "film", 0, kAllFour, "rows: 4\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BlocklistHome home("blocklist-" + std::to_string(n++), c.blocklist);
        const SearchRun run = home.Run(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
        EXPECT_EQ(run.lines, c.lines) << run.errors;
        EXPECT_TRUE(run.errors.ends_with(c.summary)) << run.errors;
        EXPECT_FALSE(Contains(run.errors, "quillon-search: blocklist.txt")) << run.errors;
        ASSERT_EQ(home.server.searches().size(), 1u);
    }
}

TEST(QuillonSearchBlocklist, ABadLineIsNamedOnceAndTheOtherRulesStillApply) {
    BlocklistHome home("blocklist-bad-lines", "name:sample\n"
                                              "hash:12345\n"
                                              "foo:bar\x1B[2J\n"
                                              "hash:02000000000000000000000000000000\n");
    const SearchRun run = home.Run("film");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.lines, (std::vector<std::string>{kLineOne, kLineThree})) << run.errors;
    EXPECT_EQ(Occurrences(run.errors, "quillon-search: blocklist.txt line 2: skipped "
                                      "\"hash:12345\": a hash is 32 hexadecimal digits, not 5\n"),
              1u)
        << run.errors;
    EXPECT_EQ(Occurrences(run.errors, "quillon-search: blocklist.txt line 3: skipped \"foo:bar" +
                                          kStandIn +
                                          "[2J\": a rule starts with \"hash:\" or \"name:\"\n"),
              1u)
        << run.errors;
    EXPECT_EQ(Occurrences(run.errors, "blocklist.txt line"), 2u) << run.errors;
    EXPECT_TRUE(run.errors.ends_with("rows: 2\nhidden by blocklist.txt: 2\n")) << run.errors;
    ExpectNoRawControls(run.errors);

    // --no-blocklist does not read the file at all.
    const SearchRun all = home.Run("--no-blocklist film");
    EXPECT_EQ(all.exitCode, 0) << all.errors;
    EXPECT_EQ(all.lines, kAllFour) << all.errors;
    EXPECT_FALSE(Contains(all.errors, "blocklist.txt")) << all.errors;
}

// A list that cannot be used is named, and every file is shown. A FIFO in its place is not
// waited for: the time limit turns such a wait into a failure (the program is killed).
TEST(QuillonSearchBlocklist, ABlocklistThatCannotBeUsedIsNamedAndHidesNothing) {
    std::string tooLarge = kUsualBlocklist;
    tooLarge.append(1024 * 1024 + 1 - tooLarge.size(), '#');
    std::string tooLong = kUsualBlocklist;
    for (int i = 0; i < 10000; ++i)
        tooLong += "\n";
    const struct {
        const char* what;
        std::optional<std::string> text;
        bool fifo;
        std::string says;  // empty: nothing about the blocklist
    } cases[] = {
        {"no blocklist.txt", std::nullopt, false, ""},
        {"an empty one", "", false, ""},
        {"larger than 1 MiB", tooLarge, false,
         "quillon-search: blocklist.txt: it is larger than 1 MiB, so none of its rules is "
         "applied\n"},
        {"more than 10000 lines", tooLong, false,
         "quillon-search: blocklist.txt: it has more than 10000 lines, so none of its rules is "
         "applied\n"},
        {"a FIFO", std::nullopt, true,
         "quillon-search: blocklist.txt: it is not a regular file, so none of its rules is "
         "applied\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BlocklistHome home("blocklist-unusable-" + std::to_string(n++), c.text);
        if (c.fifo) {
            ASSERT_EQ(mkfifo((home.home / "Lorvane" / "blocklist.txt").c_str(), 0600), 0);
        }
        const SearchRun run = home.Run("film", " timeout -s KILL 60");
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.lines, kAllFour) << run.errors;
        EXPECT_TRUE(run.errors.ends_with("rows: 4\n")) << run.errors;
        if (c.says.empty()) {
            EXPECT_FALSE(Contains(run.errors, "blocklist")) << run.errors;
        } else {
            EXPECT_EQ(Occurrences(run.errors, c.says), 1u) << run.errors;
        }
    }
}

// ---- end of names from the network ----

// How a server behaves towards the tool.
enum class Kind {
    fast,     // logs in and answers at once
    slow,     // logs in after four seconds, then answers at once
    silent,   // accepts the connection and never answers the login
    refused,  // nobody listens on its port
    closes,   // closes the connection as soon as the login arrives
    mute,     // logs in but never answers the search
};

// A server of one kind holding one file that matches "film" and names the kind.
struct KindServer {
    std::unique_ptr<fake_ed2k_server> server;
    std::unique_ptr<closed_port> refusing;
    std::string address;  // "127.0.0.1:port", also its name in the tool's progress
    std::string file;
};

KindServer MakeServer(Kind kind, std::uint8_t id) {
    static const char* const kNames[] = {"fast", "slow", "silent", "refused", "closes", "mute"};
    server_options options;
    if (kind == Kind::slow)
        options.login.delay = 4s;
    if (kind == Kind::silent)
        options.login.mode = login_mode::ignore;
    if (kind == Kind::closes)
        options.login.mode = login_mode::close;
    if (kind == Kind::mute)
        options.search.answer = false;
    KindServer s;
    s.file = std::string("film from ") + kNames[static_cast<int>(kind)] + ".avi";
    if (kind == Kind::refused) {
        s.refusing = std::make_unique<closed_port>();
        s.address = "127.0.0.1:" + std::to_string(s.refusing->port());
        return s;
    }
    s.server = std::make_unique<fake_ed2k_server>(options);
    s.address = "127.0.0.1:" + std::to_string(s.server->port());
    s.server->add_file(catalogue_file::make(Hash(id), s.file, 1000));
    return s;
}

TEST(QuillonSearch, WaitsForEveryServerUntilItAnswersFailsOrTheTimeoutEnds) {
    struct Case {
        const char* what;
        std::vector<Kind> servers;
        int timeout;
        int exitCode;
        std::vector<Kind> rowsFrom;  // whose file is printed
        bool timedOut;               // whether someone was still pending at the end
    };
    const Case cases[] = {
        {"fast and slow", {Kind::fast, Kind::slow}, 60, 0, {Kind::fast, Kind::slow}, false},
        {"slow first", {Kind::slow, Kind::fast}, 60, 0, {Kind::slow, Kind::fast}, false},
        {"fast and refused", {Kind::fast, Kind::refused}, 60, 0, {Kind::fast}, false},
        {"fast and closing", {Kind::closes, Kind::fast}, 60, 0, {Kind::fast}, false},
        {"fast and silent", {Kind::fast, Kind::silent}, 14, 0, {Kind::fast}, true},
        {"fast and mute", {Kind::fast, Kind::mute}, 14, 0, {Kind::fast}, true},
        {"refused only", {Kind::refused, Kind::refused}, 60, 3, {}, false},
        {"closing only", {Kind::closes}, 60, 3, {}, false},
        {"silent only", {Kind::silent}, 5, 3, {}, true},
        {"mute only", {Kind::mute}, 10, 1, {}, true},
    };
    // The runs are independent; side by side they take as long as the longest one.
    struct Running {
        std::vector<std::pair<Kind, KindServer>> servers;
        std::future<SearchRun> run;
    };
    std::vector<Running> running;
    for (const Case& c : cases) {
        Running r;
        std::string arguments;
        std::uint8_t id = 1;
        for (Kind kind : c.servers) {
            r.servers.emplace_back(kind, MakeServer(kind, id++));
            arguments += "--server " + r.servers.back().second.address + " ";
        }
        arguments += "--timeout " + std::to_string(c.timeout) + " film";
        r.run = std::async(std::launch::async, RunSearch, arguments);
        running.push_back(std::move(r));
    }

    for (std::size_t i = 0; i < running.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const SearchRun run = running[i].run.get();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
        std::vector<std::string> expected;
        for (Kind kind : c.rowsFrom) {
            for (const auto& [k, server] : running[i].servers) {
                if (k == kind)
                    expected.push_back(server.file);
            }
        }
        std::vector<std::string> printed;
        for (const std::string& line : run.lines)
            printed.push_back(line.substr(0, line.find('\t')));
        std::sort(expected.begin(), expected.end());
        std::sort(printed.begin(), printed.end());
        EXPECT_EQ(printed, expected) << run.errors;

        // Standard error tells what became of each server.
        for (const auto& [kind, server] : running[i].servers) {
            const std::string& name = server.address;
            switch (kind) {
                case Kind::fast:
                case Kind::slow:
                    EXPECT_TRUE(Contains(run.errors, "answered: " + name)) << run.errors;
                    break;
                case Kind::refused:
                    EXPECT_TRUE(Contains(run.errors, "failed: " + name + " (Connection refused)"))
                        << run.errors;
                    break;
                case Kind::closes:
                    EXPECT_TRUE(Contains(run.errors, "failed: " + name + " (")) << run.errors;
                    break;
                case Kind::silent:
                    EXPECT_TRUE(Contains(run.errors, "no answer: " + name +
                                                         " (not logged in before the timeout)"))
                        << run.errors;
                    break;
                case Kind::mute:
                    EXPECT_TRUE(Contains(run.errors, "no answer: " + name +
                                                         " (logged in, but did not answer"))
                        << run.errors;
                    EXPECT_EQ(server.server->searches().size(), 1u) << "the search was sent";
                    break;
            }
        }
        // Ending before the timeout shows in that nobody is named as pending.
        EXPECT_EQ(Contains(run.errors, "no answer: "), c.timedOut) << run.errors;
        if (c.exitCode == 3) {
            EXPECT_TRUE(Contains(run.errors, "no server could be reached")) << run.errors;
        }
    }
}

// With a server.met of more than twelve servers, a slot whose server keeps failing moves on to
// the next server of the list no slot holds, says so on standard error, and the run waits for it
// until every slot has answered or the timeout ends.
TEST(QuillonSearch, DeadSlotsMoveOnAlongTheServerListWithinTheTimeout) {
    struct Case {
        const char* what;
        int dead;               // servers on closed ports, first in the list
        int live;               // fake servers after them, each with one file
        std::string liveName;   // their names in the server.met, before their number
        std::string shownName;  // the same as progress lines show it
        int timeout;
        std::vector<std::string> movedFrom;  // every "moved:" line's left side, sorted; empty: any
        std::vector<std::string> movedTo;    // its right side, sorted; empty: any
        int noAnswers;                       // "no answer:" lines at the end
    };
    const Case cases[] = {
        // Slots 0 to 2 move on to the three servers beyond the twelfth, and then every slot
        // has answered: the run ends without waiting for the timeout.
        {"three dead, twelve live", 3, 12, "live ", "live ", 60,
         {"dead 0", "dead 1", "dead 2"}, {"live 10", "live 11", "live 9"}, 0},
        // The second slot to move finds the live server; the other eleven go on moving among the
        // dead ones until the timeout, which they are not done before.
        {"thirteen dead, one live", 13, 1, "live\x1B]0;x\x07 ",
         "live" + kStandIn + "]0;x" + kStandIn + " ", 20, {}, {}, 11},
    };
    struct Running {
        std::vector<std::unique_ptr<closed_port>> dead;
        std::vector<std::unique_ptr<fake_ed2k_server>> live;
        std::future<SearchRun> run;
    };
    std::vector<Running> running;
    for (const Case& c : cases) {
        Running r;
        std::vector<std::pair<std::string, std::uint16_t>> list;
        for (int i = 0; i < c.dead; ++i) {
            r.dead.push_back(std::make_unique<closed_port>());
            list.emplace_back("dead " + std::to_string(i), r.dead.back()->port());
        }
        for (int i = 0; i < c.live; ++i) {
            r.live.push_back(std::make_unique<fake_ed2k_server>());
            r.live.back()->add_file(
                catalogue_file::make(Hash(static_cast<std::uint8_t>(i + 1)),
                                     "film from live " + std::to_string(i) + ".avi", 1000));
            list.emplace_back(c.liveName + std::to_string(i), r.live.back()->port());
        }
        const auto home = TestFolder() / ("moving " + std::to_string(running.size()));
        std::filesystem::create_directories(home / "Lorvane");
        EXPECT_TRUE(write_loopback_server_met((home / "Lorvane" / "server.met").string(), list));
        r.run =
            std::async(std::launch::async, RunSearchWith, "XDG_CONFIG_HOME='" + home.string() + "'",
                       "--listen-port 0 --timeout " + std::to_string(c.timeout) + " film");
        running.push_back(std::move(r));
    }

    for (std::size_t i = 0; i < running.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const SearchRun run = running[i].run.get();
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        ExpectNoRawControls(run.errors);

        // Every live server was asked once, and its row printed.
        std::vector<std::string> printed, expected;
        for (const std::string& line : run.lines)
            printed.push_back(line.substr(0, line.find('\t')));
        for (int l = 0; l < c.live; ++l) {
            expected.push_back("film from live " + std::to_string(l) + ".avi");
            const fake_ed2k_server& server = *running[i].live[l];
            ASSERT_EQ(server.searches().size(), 1u) << "live " << l << "\n" << run.errors;
            EXPECT_EQ(server.searches()[0].text, "\"film\"");
            EXPECT_TRUE(Contains(
                run.errors, "answered: " + c.shownName + std::to_string(l) + " (rows so far: "))
                << run.errors;
        }
        std::sort(printed.begin(), printed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(printed, expected) << run.errors;

        // The moves, each from the name the slot had to the name of the server it took.
        std::vector<std::string> from, to;
        std::istringstream errors(run.errors);
        for (std::string line; std::getline(errors, line);) {
            if (line.rfind("moved: ", 0) != 0)
                continue;
            const std::size_t arrow = line.find(" -> ");
            ASSERT_NE(arrow, std::string::npos) << line;
            from.push_back(line.substr(7, arrow - 7));
            to.push_back(line.substr(arrow + 4));
        }
        std::sort(from.begin(), from.end());
        std::sort(to.begin(), to.end());
        if (!c.movedFrom.empty()) {
            EXPECT_EQ(from, c.movedFrom) << run.errors;
            EXPECT_EQ(to, c.movedTo) << run.errors;
            // A dead server is named as failed once, not at every try.
            for (const std::string& name : c.movedFrom) {
                std::size_t count = 0;
                for (std::size_t at = run.errors.find("failed: " + name + " (Connection refused)");
                     at != std::string::npos;
                     at = run.errors.find("failed: " + name + " (", at + 1))
                    ++count;
                EXPECT_EQ(count, 1u) << name << "\n" << run.errors;
            }
        } else {
            EXPECT_GE(from.size(), 2u) << run.errors;
            EXPECT_EQ(std::count(to.begin(), to.end(), c.shownName + "0"), 1) << run.errors;
        }
        std::size_t noAnswers = 0;
        for (std::size_t at = run.errors.find("no answer: dead "); at != std::string::npos;
             at = run.errors.find("no answer: dead ", at + 1))
            ++noAnswers;
        EXPECT_EQ(noAnswers, static_cast<std::size_t>(c.noAnswers)) << run.errors;
        EXPECT_EQ(Contains(run.errors, "no answer: "), c.noAnswers > 0) << run.errors;
    }
}

// One catalogue that each filter narrows in its own way.
void AddFilterCatalogue(fake_ed2k_server& s) {
    struct File {
        const char* name;
        std::uint64_t size;
        std::uint32_t sources, complete;
        const char* type;
    };
    const File files[] = {
        {"film one.avi", 700ull << 20, 10, 2, "Video"},
        {"film two.mkv", 5ull << 30, 3, 0, "Video"},
        {"film score.mp3", 5ull << 20, 50, 40, "Audio"},
        {"film poster.jpg", 200ull << 10, 1, 1, "Image"},
        {"film tools.zip", 20ull << 20, 7, 7, "Pro"},
        {"film notes.pdf", 1ull << 20, 2, 1, "Doc"},
    };
    std::uint8_t id = 1;
    for (const File& f : files) {
        catalogue_file file = catalogue_file::make(Hash(id++), f.name, f.size);
        file.sources = f.sources;
        file.complete_sources = f.complete;
        file.file_type = f.type;
        s.add_file(file);
    }
}

TEST(QuillonSearch, FiltersNarrowWhatTheServerSends) {
    struct Case {
        const char* arguments;
        std::vector<std::string> names;  // in catalogue order
    };
    const Case cases[] = {
        {"--min-size 600M film", {"film one.avi", "film two.mkv"}},
        // The servers compare strictly: notes.pdf of exactly 1 MiB is neither larger nor smaller.
        {"--max-size 1M film", {"film poster.jpg"}},
        {"--min-size 1m --max-size 1G film", {"film one.avi", "film score.mp3", "film tools.zip"}},
        {"--min-size 204799 --max-size 201k film", {"film poster.jpg"}},
        {"--min-sources 9 film", {"film one.avi", "film score.mp3"}},
        {"--min-complete 1 film", {"film one.avi", "film score.mp3", "film tools.zip"}},
        {"--type video film", {"film one.avi", "film two.mkv"}},
        {"--type Arc film", {"film tools.zip"}},  // archives are asked for as programs
        {"--ext mkv film", {"film two.mkv"}},
        {"--ext .PDF film", {"film notes.pdf"}},
        // With boolean keywords.
        {"--type Video film NOT mkv", {"film one.avi"}},
        {"--min-sources 2 poster OR score OR two", {"film two.mkv", "film score.mp3"}},
        {"--max-size 10M \"(\" score OR poster \")\" film", {"film score.mp3", "film poster.jpg"}},
        // A filter lets an operator lead the keyword.
        {"--min-size 1M NOT avi", {"film two.mkv", "film score.mp3", "film tools.zip"}},
        {"--type video --max-size 1G --ext avi --min-complete 1 film", {"film one.avi"}},
        {"--ext avi --min-sources 100 film", {}},
    };
    std::vector<std::unique_ptr<fake_ed2k_server>> servers;
    std::vector<std::future<SearchRun>> runs;
    for (const Case& c : cases) {
        servers.push_back(std::make_unique<fake_ed2k_server>());
        AddFilterCatalogue(*servers.back());
        runs.push_back(std::async(std::launch::async, RunSearch,
                                  Server(*servers.back()) + " --timeout 60 " + c.arguments));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].arguments);
        const SearchRun run = runs[i].get();
        EXPECT_EQ(run.exitCode, cases[i].names.empty() ? 1 : 0) << run.errors;
        std::vector<std::string> printed;
        for (const std::string& line : run.lines)
            printed.push_back(line.substr(0, line.find('\t')));
        EXPECT_EQ(printed, cases[i].names) << run.errors;
        ASSERT_EQ(servers[i]->searches().size(), 1u);
    }
    // The filters stand in front of the keyword, in the order the request builder puts them.
    EXPECT_EQ(servers[14]->searches()[0].text,
              "AND([0x03=\"Video\"],AND([0x02<1073741824],AND([0x30>1],"
              "AND([0x04=\"avi\"],\"film\"))))");
}

TEST(QuillonSearch, BadFilterValuesAreRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* arguments;
        const char* says;
    };
    const Case cases[] = {
        {"--min-size 10X film", "--min-size wants a size"},
        {"--min-size -5 film", "--min-size wants a size"},
        {"--min-size 1.5G film", "--min-size wants a size"},
        {"--min-size 99999999999999999999 film", "--min-size wants a size"},
        {"--min-size 17179869184G film", "--min-size wants a size"},  // 2^64 bytes
        {"--max-size \"\" film", "--max-size wants a size"},
        {"--max-size 0 film", "--max-size wants a size above 0"},
        {"--min-size 2G --max-size 1G film", "no file is larger than --min-size and smaller"},
        {"--min-size 10 --max-size 11 film", "no file is larger than --min-size and smaller"},
        {"--min-sources 1.5 film", "--min-sources wants a number"},
        {"--min-complete 4294967296 film", "--min-complete wants a number"},
        {"--type Movie film", "--type wants one of Audio, Video"},
        {"--ext \"\" film", "--ext wants a file name extension"},
        {"--ext abcdefghijklmnopqrstu film", "--ext wants a file name extension"},
        {"--ext tar.gz film", "--ext wants a file name extension"},
        {"film --min-sources", "--min-sources needs a value"},
        {"--type video \"film AND\"", "the keyword was refused: operator incorrect place"},
    };
    fake_ed2k_server s;
    AddFilterCatalogue(s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const SearchRun run = RunSearch(Server(s) + " " + c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.lines.empty());
        EXPECT_TRUE(Contains(run.errors, c.says)) << run.errors;
    }
    EXPECT_EQ(s.connection_count(), 0u) << "a refused command line reached the server";
}

TEST(QuillonSearch, UniqueMergesTheFilesOfAllServers) {
    fake_ed2k_server first;
    // The second server logs in later, so the first one's files always arrive first.
    server_options later;
    later.login.delay = 4s;
    fake_ed2k_server second(later);
    auto file = [](std::uint8_t id, const char* name, std::uint32_t sources) {
        catalogue_file f = catalogue_file::make(Hash(id), name, 1000);
        f.sources = sources;
        return f;
    };
    first.add_file(file(1, "film x.avi", 5));
    first.add_file(file(2, "film y.avi", 2));
    first.add_file(file(1, "film x.avi", 5));  // listed twice by one server: counted once
    second.add_file(file(2, "film y.avi", 3));
    second.add_file(file(3, "film z.avi", 1));
    second.add_file(file(1, "film x (other name).avi", 4));
    const std::string servers = Server(first) + " " + Server(second) + " --timeout 60 ";
    const std::string a = "\"127.0.0.1:" + std::to_string(first.port()) + "\"";
    const std::string b = "\"127.0.0.1:" + std::to_string(second.port()) + "\"";

    auto plain = std::async(std::launch::async, RunSearch, servers + "film");
    auto merged = std::async(std::launch::async, RunSearch, servers + "--unique film");
    auto json = std::async(std::launch::async, RunSearch, servers + "--unique --json film");

    // Without --unique every report is a line of its own.
    EXPECT_EQ(plain.get().lines.size(), 6u);

    const SearchRun text = merged.get();
    EXPECT_EQ(text.exitCode, 0) << text.errors;
    const std::vector<std::string> expected = {
        "film x.avi\t0.98 KB\t9\ted2k://|file|film x.avi|1000|01000000000000000000000000000000|/",
        "film y.avi\t0.98 KB\t5\ted2k://|file|film y.avi|1000|02000000000000000000000000000000|/",
        "film z.avi\t0.98 KB\t1\ted2k://|file|film z.avi|1000|03000000000000000000000000000000|/",
    };
    EXPECT_EQ(text.lines, expected) << text.errors;
    EXPECT_TRUE(Contains(text.errors, "rows: 6, files: 3")) << text.errors;

    const SearchRun lines = json.get();
    ASSERT_EQ(lines.lines.size(), 3u) << lines.errors;
    EXPECT_EQ(lines.lines[0],
              "{\"name\":\"film x.avi\",\"size\":1000,\"size_text\":\"0.98 KB\",\"sources\":9,"
              "\"hash\":\"01000000000000000000000000000000\","
              "\"link\":\"ed2k://|file|film x.avi|1000|01000000000000000000000000000000|/\","
              "\"server\":" +
                  a + ",\"network\":\"ed2k\",\"servers\":[" + a + "," + b + "]}");
    EXPECT_TRUE(Contains(lines.lines[1], "\"sources\":5,")) << lines.lines[1];
    EXPECT_TRUE(Contains(lines.lines[1], "\"servers\":[" + a + "," + b + "]}")) << lines.lines[1];
    EXPECT_TRUE(Contains(lines.lines[2],
                         "\"server\":" + b + ",\"network\":\"ed2k\",\"servers\":[" + b + "]}"))
        << lines.lines[2];
}

// MD4("matrix") and an id in its neighbourhood.
constexpr hash16 kMatrixKey{0xb1, 0xe6, 0x83, 0x2c, 0x7b, 0x5a, 0x13, 0x26,
                            0xcb, 0x61, 0x26, 0x8d, 0x4f, 0x6a, 0x99, 0x44};
hash16 NearMatrix() {
    hash16 id = kMatrixKey;
    id[15] ^= 1;
    return id;
}

std::string KadBootstrap(const FakeKadNetwork& net) {
    return "--kad-bootstrap 127.0.0.1:" + std::to_string(net.Port(0));
}

// One run asks the servers and Kad; rows of both come, each saying its network, and the run
// ends once the servers have answered and the Kad search has finished.
TEST(QuillonSearchKad, FindsFilesOnTheServersAndInKadTogether) {
    fake_ed2k_server s;
    s.add_file(catalogue_file::make(Hash(0x01), "matrix server.avi", 1000));
    FakeKadNetwork kad({NearMatrix()});
    KadFile file = KadFile::Make(Hash(0x02), "Matrix Kad.avi", 2000);
    file.sources = 9;
    kad.Store(0, kMatrixKey, file);

    const SearchRun both = RunSearch(Server(s) + " " + KadBootstrap(kad) + " --json matrix");
    EXPECT_EQ(both.exitCode, 0) << both.errors;
    std::vector<std::string> lines = both.lines;
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 2u) << both.errors;
    EXPECT_EQ(lines[0],
              "{\"name\":\"Matrix Kad.avi\",\"size\":2000,\"size_text\":\"0.00 MB\","
              "\"sources\":9,\"hash\":\"02000000000000000000000000000000\","
              "\"link\":\"ed2k://|file|Matrix Kad.avi|2000|02000000000000000000000000000000|/\","
              "\"server\":\"127.0.0.1:" +
                  std::to_string(kad.Port(0)) + "\",\"network\":\"kad\"}");
    EXPECT_TRUE(Contains(lines[1], "\"name\":\"matrix server.avi\""));
    EXPECT_TRUE(Contains(lines[1], "\"network\":\"ed2k\"}"));
    EXPECT_TRUE(Contains(both.errors, "searched: Kad\n")) << both.errors;
    EXPECT_TRUE(Contains(both.errors, "finished: Kad (1 nodes asked, 1 results")) << both.errors;
}

TEST(QuillonSearchKad, NoServersSearchesKadOnlyAndNoKadLeavesKadAlone) {
    FakeKadNetwork kad({NearMatrix()});
    kad.Store(0, kMatrixKey, KadFile::Make(Hash(0x02), "matrix.avi", 2000));

    const SearchRun only = RunSearch("--no-servers " + KadBootstrap(kad) + " matrix");
    EXPECT_EQ(only.exitCode, 0) << only.errors;
    ASSERT_EQ(only.lines.size(), 1u) << only.errors;
    EXPECT_EQ(only.lines[0],
              "matrix.avi\t0.00 MB\t1\ted2k://|file|matrix.avi|2000|"
              "02000000000000000000000000000000|/");
    EXPECT_FALSE(Contains(only.errors, "connecting to")) << only.errors;

    const std::size_t before = kad.Requests().size();
    fake_ed2k_server s;
    s.add_file(catalogue_file::make(Hash(0x01), "matrix server.avi", 1000));
    const SearchRun none = RunSearch(Server(s) + " --no-kad " + KadBootstrap(kad) + " matrix");
    EXPECT_EQ(none.exitCode, 0) << none.errors;
    EXPECT_EQ(none.lines.size(), 1u);
    EXPECT_EQ(kad.Requests().size(), before) << "--no-kad sends nothing to Kad";

    // Kad only, and a keyword Kad cannot search: refused before anything is sent.
    const std::size_t beforeShort = kad.Requests().size();
    const SearchRun shortWord = RunSearch("--no-servers " + KadBootstrap(kad) + " ab");
    EXPECT_EQ(shortWord.exitCode, 2) << shortWord.errors;
    EXPECT_TRUE(Contains(shortWord.errors, "no word of three or more bytes")) << shortWord.errors;
    EXPECT_EQ(kad.Requests().size(), beforeShort);

    // Kad only and no node to start from: nothing to search.
    const SearchRun nothing = RunSearch("--no-servers matrix");
    EXPECT_EQ(nothing.exitCode, 3) << nothing.errors;
    EXPECT_TRUE(Contains(nothing.errors, "nothing to search")) << nothing.errors;
}

// Filters go to Kad as terms of the search tree, beside the other words; the node applies them.
TEST(QuillonSearchKad, FiltersNarrowWhatKadNodesSend) {
    FakeKadNetwork kad({NearMatrix()});
    KadFile big = KadFile::Make(Hash(0x02), "matrix 1999 big.avi", 2000);
    big.type = "Video";
    KadFile small = KadFile::Make(Hash(0x03), "matrix 1999 small.avi", 1000);
    small.type = "Video";
    KadFile song = KadFile::Make(Hash(0x04), "matrix 1999 song.mp3", 3000);
    song.type = "Audio";
    KadFile other = KadFile::Make(Hash(0x05), "matrix 2003 big.avi", 2000);
    other.type = "Video";
    for (const KadFile& f : {big, small, song, other})
        kad.Store(0, kMatrixKey, f);

    const SearchRun run = RunSearch("--no-servers " + KadBootstrap(kad) +
                                    " --min-size 1500 --type video matrix 1999");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    ASSERT_EQ(run.lines.size(), 1u) << run.errors;
    EXPECT_TRUE(Contains(run.lines[0], "matrix 1999 big.avi")) << run.lines[0];
    const auto keyed = kad.Requests(0);
    const auto request = std::find_if(keyed.begin(), keyed.end(), [](const KadRequest& r) {
        return r.opcode == kad_op::search_key_req;
    });
    ASSERT_NE(request, keyed.end());
    EXPECT_EQ(request->expression_words, (std::vector<std::string>{"1999"}));
    EXPECT_TRUE(request->has_expression);
}

// The nodes that answered are saved to the settings folder's nodes.dat, and the next run starts
// from there without any bootstrap node.
TEST(QuillonSearchKad, TheNextRunStartsFromTheNodesTheLastOneSaved) {
    FakeKadNetwork kad({NearMatrix()});
    kad.Store(0, kMatrixKey, KadFile::Make(Hash(0x02), "matrix.avi", 2000));
    const std::filesystem::path home = TestFolder() / "kad-home";
    std::filesystem::create_directories(home / "Lorvane");
    const std::string settings = "XDG_CONFIG_HOME=" + home.string();

    const SearchRun first =
        RunSearchWith(settings, "--listen-port 0 --no-servers " + KadBootstrap(kad) + " matrix");
    EXPECT_EQ(first.exitCode, 0) << first.errors;
    ASSERT_TRUE(std::filesystem::exists(home / "Lorvane" / "nodes.dat"));
    const std::size_t asked =
        kad.CountRequests([](const KadRequest& r) { return r.opcode == kad_op::bootstrap_req; });
    EXPECT_EQ(asked, 1u);

    const SearchRun second = RunSearchWith(settings, "--listen-port 0 --no-servers matrix");
    EXPECT_EQ(second.exitCode, 0) << second.errors;
    EXPECT_EQ(second.lines.size(), 1u) << second.errors;

    // A damaged nodes.dat is named, and the run goes on without it.
    {
        std::ofstream damaged(home / "Lorvane" / "nodes.dat", std::ios::binary | std::ios::trunc);
        damaged << "not a nodes.dat";
    }
    const SearchRun third = RunSearchWith(settings, "--listen-port 0 --no-servers matrix");
    EXPECT_EQ(third.exitCode, 3) << third.errors;
    EXPECT_TRUE(Contains(third.errors, "nodes.dat")) << third.errors;
}

TEST(QuillonSearch, VersionNamesTheProgram) {
    const SearchRun run = RunSearch("--version");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.lines, std::vector<std::string>{"quillon-search " QUILLON_VERSION});
}

TEST(QuillonSearch, HelpExplainsTheCommandLine) {
    const SearchRun run = RunSearch("--help");
    EXPECT_EQ(run.exitCode, 0);
    std::string all;
    for (const auto& l : run.lines)
        all += l + "\n";
    for (const char* word : {"--server", "--timeout", "--json", "--unique", "--min-size",
                             "--max-size", "--min-sources", "--min-complete", "--type", "--ext",
                             "--version", "Exit status", "server.met", "--no-blocklist",
                             "blocklist.txt"}) {
        EXPECT_NE(all.find(word), std::string::npos) << word;
    }
}

// ---- listening ports ----------------------------------------------------------------------

// Ports held the way another program holds them: listening on every interface.
class HeldPorts {
  public:
    // Holds `port` unless something else already does; either way nobody else can take it.
    // True when it is held here.
    bool Hold(std::uint16_t port) {
        boost::asio::ip::tcp::acceptor a(m_io);
        boost::system::error_code ec;
        a.open(boost::asio::ip::tcp::v4(), ec);
        if (!ec)
            a.bind({boost::asio::ip::address_v4::any(), port}, ec);
        if (!ec)
            a.listen(5, ec);
        if (ec)
            return false;
        m_held.push_back(std::move(a));
        return true;
    }
    // Two free ports in a row, below the range the system hands out on its own (from 32768), so
    // that no connection of a test running beside this one takes the second meanwhile; 0 when
    // there are none.
    std::uint16_t HoldTwoInARow() {
        const auto start = static_cast<std::uint16_t>(20000 + ::getpid() % 10000);
        for (std::uint16_t p = start; p < 32766; p += 2) {
            if (Hold(p) && Hold(static_cast<std::uint16_t>(p + 1)))
                return p;
        }
        return 0;
    }
    void ReleaseAll() { m_held.clear(); }

  private:
    boost::asio::io_context m_io;
    std::vector<boost::asio::ip::tcp::acceptor> m_held;
};

// A strict server checks every login for a HighID by connecting back to the port it names. When
// the ports asked for are taken, quillon-search listens elsewhere and names those ports, so each
// check reaches quillon-search itself and the program that holds the ports is left alone.
TEST(QuillonSearchListenPort, EachServerReachesTheSessionItsLoginNames) {
    server_options strict;
    strict.login.highid_check = true;
    strict.strict = true;
    HeldPorts held;
    const std::uint16_t base = held.HoldTwoInARow();
    ASSERT_NE(base, 0);
    held.ReleaseAll();  // free again, for the rows that use them

    struct Case {
        const char* what;
        std::string option;
        std::function<void(HeldPorts&)> hold;
        std::vector<std::uint16_t> expected;  // the ports each login names; empty: any free one
        std::vector<std::uint16_t> avoided;   // ports no login may name
    };
    std::vector<std::uint16_t> usual;
    for (std::uint16_t p = 4668; p <= 4679; ++p)
        usual.push_back(p);
    const std::vector<Case> cases = {
        {"--listen-port on free ports", "--listen-port " + std::to_string(base),
         [](HeldPorts&) {}, {base, static_cast<std::uint16_t>(base + 1)}, {}},
        {"--listen-port on held ports", "--listen-port " + std::to_string(base),
         [&](HeldPorts& h) {
             h.Hold(base);
             h.Hold(base + 1);
         },
         {}, {base, static_cast<std::uint16_t>(base + 1)}},
        {"the usual ports held by another program", "",
         [&](HeldPorts& h) {
             for (std::uint16_t p : usual)
                 h.Hold(p);
         },
         {}, usual},
        {"--listen-port 0", "--listen-port 0", [](HeldPorts&) {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeldPorts ports;
        c.hold(ports);
        fake_ed2k_server a(strict), b(strict);
        a.add_file(catalogue_file::make(Hash(0x01), "film a.avi", 1000));
        b.add_file(catalogue_file::make(Hash(0x02), "film b.avi", 1000));
        const SearchRun run =
            RunSearchOnPorts(Server(a) + " " + Server(b) + " " + c.option + " --timeout 30 film");
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.lines.size(), 2u) << run.errors;
        std::vector<std::uint16_t> named;
        for (const fake_ed2k_server* s : {&a, &b}) {
            ASSERT_EQ(s->logins().size(), 1u) << run.errors;
            ASSERT_EQ(s->highid_checks().size(), 1u);
            const highid_check_record check = s->highid_checks()[0];
            EXPECT_EQ(check.port, s->logins()[0].port);
            EXPECT_NE(check.port, 0);
            EXPECT_TRUE(check.answer) << "the check did not reach quillon-search on port "
                                      << check.port;
            if (check.answer) {
                EXPECT_EQ(check.answer->port, check.port);
            }
            EXPECT_EQ(std::count(c.avoided.begin(), c.avoided.end(), check.port), 0)
                << "port " << check.port << " belongs to another program";
            named.push_back(check.port);
        }
        if (!c.expected.empty()) {
            EXPECT_EQ(named, c.expected);
        }
    }
}

TEST(QuillonSearchListenPort, BadPortsAreRefused) {
    fake_ed2k_server s, t;
    const std::string two = Server(s) + " " + Server(t) + " ";
    const char* const bad[] = {"65536", "-1", "4668x", "\"\"", "99999999999999999999",
                               "65535"};  // 65535 and 65536 for the second server
    for (const char* value : bad) {
        SCOPED_TRACE(value);
        const SearchRun run = RunSearch(two + "--listen-port " + value + " film");
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.lines.empty());
        EXPECT_TRUE(Contains(run.errors, "--listen-port wants a port")) << run.errors;
    }
    const SearchRun missing = RunSearch(two + "film --listen-port");
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(Contains(missing.errors, "--listen-port needs a value")) << missing.errors;
    EXPECT_EQ(s.connection_count() + t.connection_count(), 0u);
}

}  // namespace
