// SPDX-License-Identifier: GPL-3.0-or-later
// quillon-search's server lists, run as a program: --server-met with a file or an address
// served on loopback, lists that are refused, --list-servers, and the settings folder's list
// saved back after a search.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_ed2k_server.hpp"
#include "fake_udp_server.hpp"
#include "local_http_server.hpp"
#include "private_internet.hpp"
#include "server_met_file.hpp"

namespace {

using namespace quillon::testing;
using bytes = std::vector<std::uint8_t>;

// What one call of ServerListCli::Run gives back. exitCode stays -1 when the shell could not be
// started or did not end by a normal exit, so it can't be mistaken for one of the program's own
// statuses.
struct SearchRun {
    int exitCode = -1;
    std::vector<std::string> lines;  // standard output
    std::string errors;              // standard error
};

// A folder of this test's own, removed at the end.
class ServerListCli : public ::testing::Test {
  protected:
    // Makes a fresh folder with an empty Lorvane in it, which Run turns into the program's
    // settings folder through XDG_CONFIG_HOME. A failed ASSERT here keeps the test body from
    // running.
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillon-server-list-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer, and
        // pattern holds the real folder name only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_home = pattern;
        std::filesystem::create_directories(m_home / "Lorvane");
    }
    void TearDown() override {
        // The error_code overload reports a failed removal here instead of throwing out of
        // TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }

    std::string SettingsMet() const { return (m_home / "Lorvane" / "server.met").string(); }
    std::string Path(const char* name) const { return (m_home / name).string(); }
    // The names in the settings folder, as a set because directory_iterator gives no fixed order.
    // An empty set means that the program left nothing there.
    std::set<std::string> SettingsListing() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_home / "Lorvane"))
            names.insert(e.path().filename().string());
        return names;
    }

    // The program with this test's settings folder, on ports the system picks.
    SearchRun Run(const std::string& arguments) const {
        // Beside Lorvane and not in it, so the captured errors never show up in SettingsListing.
        const std::string errorPath = (m_home / "stderr").string();
        // The whole line goes through the shell, with arguments pasted in as they stand. A caller
        // must quote whatever the shell would act on. The variable is set for this one command
        // only, and the redirection empties the error file at each run.
        const std::string command = "XDG_CONFIG_HOME=" + m_home.string() +
                                    " " QUILLON_SEARCH_PATH " " + arguments + " 2>" + errorPath;
        SearchRun run;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe) {
            std::string output;
            std::array<char, 4096> buffer;
            // Reads until fread returns 0, at the end of the output. Draining the pipe before
            // pclose matters, because a program with more to say than the pipe holds would
            // otherwise not get to finish.
            while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
                output.append(buffer.data(), n);
            // pclose waits for the command to end, so the error file is complete when it is read
            // below.
            const int status = pclose(pipe);
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::istringstream stream(output);
            // getline drops the newline, so expected lines are written without one, while tabs
            // between columns stay. No output at all gives an empty vector, not one empty line.
            for (std::string line; std::getline(stream, line);)
                run.lines.push_back(line);
        }
        std::ifstream errors(errorPath, std::ios::binary);
        // Standard error is kept as one string with its newlines, which is why expected messages
        // end in \n.
        run.errors.assign(std::istreambuf_iterator<char>(errors), {});
        return run;
    }

    std::filesystem::path m_home;
};

// The file's bytes. A file that cannot be opened gives an empty vector, the same as an empty file,
// so comparisons here are made against contents known not to be empty.
bytes Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

// Writes over an existing file in place, which leaves its inode the same. A test that watches the
// inode has to read it after its last Put.
void Put(const std::string& path, const bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Tells a replaced file from an untouched one even when the bytes are equal: a new file renamed
// over the old one brings another inode. Writing in place does not change it, so the tests that
// expect no write compare Contents as well. Gives 0 when stat fails.
ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// server.met pieces, written out byte by byte as eMule lays them down.
void U16(bytes& b, unsigned v) {
    // Low byte first: port 4661 is 0x1235 and goes out as 35 12. Anything above 65535 loses its
    // upper bits in the casts.
    b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}
// Four bytes, lowest first: 0x53B becomes 3B 05 00 00.
void U32(bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// A number tag with a one-byte name: type 0x03, name length 1 in two bytes, the id, then the
// value. IdNumber(0x92, 0x53B) is 03 01 00 92 3B 05 00 00.
bytes IdNumber(std::uint8_t id, std::uint32_t v) {
    bytes b = {0x03, 1, 0, id};
    U32(b, v);
    return b;
}
// A text tag with a one-byte name. The text follows its own two-byte length, has no terminator and
// is copied unchecked, so bytes that are not valid UTF-8 can be put into a list. Text "udp" under
// id 0x01 is 02 01 00 01 03 00 75 64 70.
bytes IdText(std::uint8_t id, const std::string& text) {
    bytes b = {0x02, 1, 0, id};
    U16(b, static_cast<unsigned>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    return b;
}
// Like IdNumber, but with the name spelled out: "users" starts 03 05 00 and then its five letters,
// before the four bytes of the value.
bytes NamedNumber(const std::string& name, std::uint32_t v) {
    bytes b = {0x03};
    U16(b, static_cast<unsigned>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    U32(b, v);
    return b;
}
// One entry: the address in the order it is read aloud, the port, the number of tags, then the
// tags. Without tags it is 10 bytes long, 4 + 2 + 4, which the tests with cut lists depend on.
bytes Server(std::array<std::uint8_t, 4> ip, unsigned port, const std::vector<bytes>& tags) {
    bytes b(ip.begin(), ip.end());
    U16(b, port);
    U32(b, static_cast<std::uint32_t>(tags.size()));
    for (const bytes& t : tags)
        b.insert(b.end(), t.begin(), t.end());
    return b;
}
// A whole list: the first byte 0x0E, the count in four bytes, then the entries end to end. The
// count comes from the vector, so a list with a wrong count has to be cut or written by hand.
bytes Met(const std::vector<bytes>& servers) {
    bytes b = {0x0E};
    U32(b, static_cast<std::uint32_t>(servers.size()));
    for (const bytes& s : servers)
        b.insert(b.end(), s.begin(), s.end());
    return b;
}

// A hash that differs only in its first byte, enough to keep the test files apart. Hash(7) is the
// 07 followed by zeros in kLine's link.
hash16 Hash(std::uint8_t first) {
    hash16 h{};
    h[0] = first;
    return h;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const std::string kLine =
    "Film.avi\t0.98 KB\t1\ted2k://|file|Film.avi|1000|07000000000000000000000000000000|/";

// The file's list is used for the run, and neither it nor the settings folder is written.
TEST_F(ServerListCli, ServerMetFileFindsTheServersItNamesAndSavesNothing) {
    std::vector<std::unique_ptr<fake_ed2k_server>> servers;
    servers.push_back(std::make_unique<fake_ed2k_server>());
    servers[0]->add_file(catalogue_file::make(Hash(7), "Film.avi", 1000));
    const std::string met = Path("mine.met");
    ASSERT_TRUE(write_loopback_server_met(met, servers, "listed "));
    // Bytes and inode are both taken before the run, since a write-back of identical bytes would
    // show only in the inode.
    const bytes before = Contents(met);
    const ino_t inode = Inode(met);

    const SearchRun run =
        Run("--listen-port 0 --no-kad --timeout 60 --server-met " + met + " film");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.lines, std::vector<std::string>{kLine});
    EXPECT_TRUE(Contains(run.errors, "logged in: listed 0\n")) << run.errors;
    EXPECT_EQ(servers[0]->searches().size(), 1u);
    EXPECT_EQ(Contents(met), before);
    EXPECT_EQ(Inode(met), inode) << "the list was written back";
    EXPECT_EQ(SettingsListing(), std::set<std::string>{}) << "something was saved";
}

// A list longer than the twelve connections: the first twelve are searched over TCP, the rest
// over UDP, and the run ends once every one has answered and the UDP search has waited for late
// answers, before the timeout.
TEST_F(ServerListCli, ServersPastTheTwelfthAreSearchedOverUdp) {
    std::vector<std::unique_ptr<fake_ed2k_server>> tcp;
    std::vector<bytes> entries;
    // These twelve must come first in the list, because position decides which servers get a TCP
    // connection. Each has its own hash and file name, so that its row stays separate.
    for (std::uint8_t i = 0; i < 12; ++i) {
        tcp.push_back(std::make_unique<fake_ed2k_server>());
        tcp.back()->add_file(
            catalogue_file::make(Hash(i), "Film tcp " + std::to_string(i) + ".avi", 1000));
        entries.push_back(Server({127, 0, 0, 1}, tcp.back()->port(), {}));
    }
    FakeUdpServerFarm udp(3);
    for (int i = 0; i < 3; ++i) {
        // Hashes 100 to 102 do not meet the TCP servers' 0 to 11, so no two files merge into one
        // row.
        udp.AddFile(i, catalogue_file::make(Hash(static_cast<std::uint8_t>(100 + i)),
                                            "Film udp " + std::to_string(i) + ".avi", 1000));
        entries.push_back(Server({127, 0, 0, 1}, udp.TcpPort(i), {IdText(0x01, "udp")}));
    }
    const std::string met = Path("long.met");
    Put(met, Met(entries));

    const SearchRun run =
        Run("--listen-port 0 --no-kad --timeout 120 --server-met " + met + " film");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    // 12 rows from TCP and 3 from UDP.
    EXPECT_EQ(run.lines.size(), 15u) << run.errors;
    EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(),
                            [](const std::string& l) { return Contains(l, "Film udp "); }),
              3);
    EXPECT_TRUE(Contains(run.errors, "searched: UDP\n")) << run.errors;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Contains(run.errors, "answered: UDP 127.0.0.1:" +
                                             std::to_string(udp.TcpPort(i)) + " (rows so far: "))
            << run.errors;
        // Exactly one search packet per server: a repeat to a server that has already answered
        // would make this 2. It agrees with the 3 packets in the summary line below.
        EXPECT_EQ(udp.Count([i](const UdpReceived& r) { return r.server == i && r.is_search(); }),
                  1u);
    }
    EXPECT_TRUE(
        Contains(run.errors, "finished: UDP (3 servers asked, 3 results, 3 packets sent)\n"))
        << run.errors;
    EXPECT_FALSE(Contains(run.errors, "no answer:")) << run.errors;
    for (auto& server : tcp)
        EXPECT_EQ(server->searches().size(), 1u);
}

// An address is fetched and used for the run, and kept nowhere.
TEST_F(ServerListCli, ServerMetAddressIsDownloadedAndUsed) {
    server_options onTheInternet;
    // The server can't sit on loopback here, because a downloaded list may not name loopback
    // servers.
    onTheInternet.listen_address = quillon::testing::kInternetAddress;
    fake_ed2k_server server(onTheInternet);
    server.add_file(catalogue_file::make(Hash(7), "Film.avi", 1000));
    local_http_server http;
    ASSERT_TRUE(http.listening());
    // The address in the entry has to be the one the server above listens on, or the login would
    // never happen.
    const bytes met =
        Met({Server({100, 64, 250, 1}, server.port(), {IdText(0x01, "from the web")})});
    // The length is passed explicitly because the list contains zero bytes, and a QByteArray built
    // from the pointer alone would end at the first of them.
    http.set_answer("/lists/server.met",
                    make_http_answer(QByteArray(reinterpret_cast<const char*>(met.data()),
                                                static_cast<qsizetype>(met.size()))));

    const SearchRun run = Run("--listen-port 0 --no-kad --timeout 60 --server-met " +
                              http.base_url().toStdString() + "/lists/server.met film");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.lines, std::vector<std::string>{kLine});
    EXPECT_TRUE(Contains(run.errors, "logged in: from the web\n")) << run.errors;
    // The exact list of requested paths, so a second download or a request for anything else
    // fails.
    EXPECT_EQ(http.paths(), QStringList{"/lists/server.met"});
    EXPECT_EQ(SettingsListing(), std::set<std::string>{}) << "the download was kept";
}

// Whoever serves a list chooses its addresses. A downloaded list that names this machine (by
// address or by name), the local network, link-local or multicast addresses reaches none of
// them: alone it is refused, beside a server on the internet only that one is searched.
TEST_F(ServerListCli, ADownloadedListReachesOnlyServersOnTheInternet) {
    // Two real servers on this machine, so that a wrongly followed entry is seen as a connection
    // and not merely as a failed attempt.
    fake_ed2k_server here;
    fake_ed2k_server byName;
    here.add_file(catalogue_file::make(Hash(1), "Here.avi", 1000));
    byName.add_file(catalogue_file::make(Hash(2), "By name.avi", 1000));
    server_options onTheInternet;
    onTheInternet.listen_address = quillon::testing::kInternetAddress;
    fake_ed2k_server internet(onTheInternet);
    internet.add_file(catalogue_file::make(Hash(7), "Film.avi", 1000));
    const std::vector<bytes> local = {
        Server({127, 0, 0, 1}, here.port(), {IdText(0x01, "loopback")}),
        Server({0, 0, 0, 0}, byName.port(), {IdText(0x01, "by name"), IdText(0x85, "localhost")}),
        Server({10, 9, 9, 9}, 4661, {}),
        Server({192, 168, 77, 1}, 4661, {}),
        Server({169, 254, 169, 254}, 80, {}),
        Server({224, 0, 0, 251}, 5353, {}),
    };
    std::vector<bytes> mixed = local;
    // The seventh entry and the only one allowed, hence "Left out 6 of the 7" below.
    mixed.push_back(Server({100, 64, 250, 1}, internet.port(), {IdText(0x01, "internet")}));
    local_http_server http;
    ASSERT_TRUE(http.listening());
    // The first pair fixes the element type for both, so the second can be a plain braced list.
    for (const auto& [path, met] :
         {std::pair{"/local.met", Met(local)}, {"/mixed.met", Met(mixed)}})
        http.set_answer(path, make_http_answer(QByteArray(reinterpret_cast<const char*>(met.data()),
                                                          static_cast<qsizetype>(met.size()))));
    const std::string base = http.base_url().toStdString();

    const SearchRun refused =
        Run("--listen-port 0 --no-kad --timeout 60 --server-met " + base + "/local.met film");
    EXPECT_EQ(refused.exitCode, 2) << refused.errors;
    EXPECT_EQ(refused.lines, std::vector<std::string>{});
    // Standard error is compared whole: the refusal must be the only thing said.
    EXPECT_EQ(refused.errors, "quillon-search: Could not use the server list " + base +
                                  "/local.met: it names no server on the internet, and servers "
                                  "elsewhere are not taken from a list that was downloaded.\n");

    const SearchRun mixedRun =
        Run("--listen-port 0 --no-kad --timeout 60 --server-met " + base + "/mixed.met film");
    EXPECT_EQ(mixedRun.exitCode, 0) << mixedRun.errors;
    EXPECT_EQ(mixedRun.lines, std::vector<std::string>{kLine});
    EXPECT_TRUE(Contains(mixedRun.errors,
                         "quillon-search: Left out 6 of the 7 servers of the downloaded list: "
                         "only servers on the internet are taken from a download, at most 2 of "
                         "one address.\n"))
        << mixedRun.errors;
    // The counts cover both runs. The single connection to the internet server comes from the
    // mixed list, as the refused one did not name it.
    EXPECT_EQ(here.connection_count(), 0u);
    EXPECT_EQ(byName.connection_count(), 0u);
    EXPECT_EQ(internet.connection_count(), 1u);
}

// A list that cannot be had ends the run before any server is asked, with exit status 2 and a
// sentence saying why; the settings folder's good list is not fallen back on.
TEST_F(ServerListCli, AListThatCannotBeHadIsRefused) {
    fake_ed2k_server control;
    control.add_file(catalogue_file::make(Hash(7), "Film.avi", 1000));
    std::vector<std::unique_ptr<fake_ed2k_server>> settings;
    settings.push_back(std::make_unique<fake_ed2k_server>());
    // A good list with a live server in the settings folder, so that falling back on it would show
    // up as a connection.
    ASSERT_TRUE(write_loopback_server_met(SettingsMet(), settings, "settings "));
    const bytes controlMet = Met({Server({127, 0, 0, 1}, control.port(), {})});
    Put(Path("good.met"), controlMet);
    // Starts with '<', which is the 0x3C quoted in the expected message.
    Put(Path("garbage.met"), {'<', 'h', 't', 'm', 'l', '>'});
    Put(Path("empty.met"), {0x0E, 0, 0, 0, 0});
    bytes cut = controlMet;
    // controlMet is 5 + 10 = 15 bytes. Cut to 13, it still claims one server but has 8 bytes left
    // for an entry that needs at least 10.
    cut.resize(cut.size() - 2);
    Put(Path("cut.met"), cut);

    local_http_server http;
    ASSERT_TRUE(http.listening());
    http.set_answer("/missing", make_http_answer({}, 404));
    http.set_answer("/page", make_http_answer("<html>not a list</html>"));
    // 5 * 1024 * 1024 is 5242880, above the 4194304 bytes named in the expected message.
    http.set_answer("/huge", make_http_answer("x", 200, 5 * 1024 * 1024));
    const std::string web = http.base_url().toStdString();

    struct Case {
        std::string value;
        std::string says;  // the whole of standard error
    };
    // The program words a bad local list and a bad download differently, even for the same bad
    // first byte, so the texts are spelled out per case.
    const Case cases[] = {
        {Path("none.met"), "quillon-search: Cannot read the server list " + Path("none.met") +
                               ": it does not exist.\n"},
        {Path("garbage.met"), "quillon-search: Cannot read the server list " + Path("garbage.met") +
                                  ": it is not a whole server list: its first byte is 0x3C, not "
                                  "0x0E or 0xE0.\n"},
        {Path("empty.met"),
         "quillon-search: The server list " + Path("empty.met") + " holds no server.\n"},
        {Path("cut.met"), "quillon-search: Cannot read the server list " + Path("cut.met") +
                              ": it is not a whole server list: it says it holds 1 servers, more "
                              "than its bytes can.\n"},
        {m_home.string(), "quillon-search: Cannot read the server list " + m_home.string() +
                              ": it is not a regular file.\n"},
        {web + "/missing", "quillon-search: Could not download " + web +
                               "/missing: the server answered HTTP 404 (Not Found).\n"},
        {web + "/page", "quillon-search: Could not download " + web +
                            "/page: what came is not a valid list: not a whole server.met: its "
                            "first byte is 0x3C, not 0x0E or 0xE0.\n"},
        {web + "/huge", "quillon-search: Could not download " + web +
                            "/huge: the file is larger than 4194304 bytes.\n"},
        {"ftp://127.0.0.1/server.met",
         "quillon-search: Could not download "
         "ftp://127.0.0.1/server.met: only http and https "
         "addresses are downloaded.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Each value is tried in a search and in a listing, which have to refuse it with the same
        // status and the same sentence.
        for (const char* mode : {"--timeout 30 film", "--list-servers"}) {
            SCOPED_TRACE(mode);
            // Single quotes keep the shell from touching the value, so a case's value must not
            // contain one itself.
            const SearchRun run =
                Run("--listen-port 0 --no-kad --server-met '" + c.value + "' " + mode);
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_EQ(run.lines, std::vector<std::string>{});
            EXPECT_EQ(run.errors, c.says);
        }
    }
    EXPECT_EQ(settings[0]->connection_count(), 0u) << "the settings folder's list was used";

    // The same run with a good list reaches its server.
    const SearchRun good =
        Run("--listen-port 0 --no-kad --timeout 60 --server-met " + Path("good.met") + " film");
    EXPECT_EQ(good.exitCode, 0) << good.errors;
    EXPECT_EQ(good.lines, std::vector<std::string>{kLine});
    // Still 0 after the good run: a list given on the command line replaces the settings folder's
    // and is not added to it.
    EXPECT_EQ(settings[0]->connection_count(), 0u);
}

// What the list knows of each server, as a line or as JSON, names made safe either way.
TEST_F(ServerListCli, ListServersPrintsEachServersLastKnownState) {
    // Three entries: one with every column filled, one whose name holds control,
    // direction-changing and invalid characters, and one without tags, which shows the defaults.
    // They are printed in list order.
    const bytes met = Met({
        Server(
            {10, 1, 2, 3}, 4661,
            {IdText(0x01, "Big Server"), NamedNumber("users", 1200), NamedNumber("files", 350000),
             IdNumber(0x90, 1765857600), IdNumber(0x92, 0x53B), IdNumber(0x0D, 2)}),
        Server({192, 0, 2, 7}, 4242,
               {IdText(0x01, "evil\x1B[2J\xE2\x80\xAE\xFF\tx\xE2\x80\xA8y\xE2\x80\xA9")}),
        Server({198, 51, 100, 1}, 65535, {}),
    });
    Put(SettingsMet(), met);
    Put(Path("other.met"), Met({Server({203, 0, 113, 9}, 4661, {IdText(0x01, "Other")})}));

    // In the text form each unwanted character becomes one U+FFFD, whatever its length in bytes:
    // the escape, the three-byte U+202E, the stray 0xFF, the tab, U+2028 and U+2029 make six. A
    // tab left in would shift the columns.
    const std::string evil =
        "evil\xEF\xBF\xBD[2J\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBDy\xEF\xBF\xBD";
    struct Case {
        std::string arguments;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"--list-servers",
         {"Big Server\t10.1.2.3:4661\t1200\t350000\t2025-12-16T04:00:00Z\t0x53b\t2",
          evil + "\t192.0.2.7:4242\t0\t0\tnever\t0x0\t0",
          "\t198.51.100.1:65535\t0\t0\tnever\t0x0\t0"}},
        {"--list-servers --json",
         {"{\"name\":\"Big Server\",\"address\":\"10.1.2.3:4661\",\"users\":1200,"
          "\"files\":350000,\"last_answer\":\"2025-12-16T04:00:00Z\",\"udp_flags\":1339,"
          "\"failures\":2}",
          "{\"name\":\"evil\\u001b[2J\\u202e\\ufffd\\u0009x\\u2028y\\u2029\","
          "\"address\":\"192.0.2.7:4242\","
          "\"users\":0,\"files\":0,\"last_answer\":null,\"udp_flags\":0,\"failures\":0}",
          "{\"name\":\"\",\"address\":\"198.51.100.1:65535\",\"users\":0,\"files\":0,"
          "\"last_answer\":null,\"udp_flags\":0,\"failures\":0}"}},
        {"--list-servers --server-met " + Path("other.met"),
         {"Other\t203.0.113.9:4661\t0\t0\tnever\t0x0\t0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const SearchRun run = Run(c.arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.lines, c.lines);
    }
    EXPECT_EQ(Contents(SettingsMet()), met) << "listing wrote the list";
}

// Without a list of the user's the built-in table is listed; a damaged one is named once and
// left exactly as it is.
TEST_F(ServerListCli, ListServersFallsBackOnTheBuiltInTable) {
    // Shaped like the start of a list, but with 0x0F where 0x0E or 0xE0 is expected.
    const bytes damaged = {0x0F, 1, 0, 0, 0};
    // The run without a file has to come first: the second pass writes server.met, and it stays
    // there for the check after the loop.
    for (const bool isDamaged : {false, true}) {
        SCOPED_TRACE(isDamaged);
        if (isDamaged)
            Put(SettingsMet(), damaged);
        const SearchRun run = Run("--list-servers");
        EXPECT_EQ(run.exitCode, 0);
        // An ASSERT, since the lines below index up to 11 and would read past the end of a shorter
        // output.
        ASSERT_EQ(run.lines.size(), 12u);
        EXPECT_EQ(run.lines[0], "eMule Sunrise\t176.123.5.89:4725\t0\t0\tnever\t0x0\t0");
        EXPECT_EQ(run.lines[11], "Sharing-Devils No.3\t91.208.162.55:4235\t0\t0\tnever\t0x0\t0");
        EXPECT_EQ(run.errors, isDamaged
                                  ? "quillon-search: Cannot read the server list " + SettingsMet() +
                                        ": it is not a whole server list: its first byte "
                                        "is 0x0F, not 0x0E or 0xE0.\n"
                                  : std::string());
    }
    EXPECT_EQ(Contents(SettingsMet()), damaged);
}

// A search from the settings folder's list saves the list back over it, atomically (a new
// file), with what another client wrote kept; a damaged list is never written.
TEST_F(ServerListCli, TheSettingsFoldersListIsSavedBackAfterASearch) {
    fake_ed2k_server server;
    server.add_file(catalogue_file::make(Hash(7), "Film.avi", 1000));
    // A tag this program does not know, which must ride along.
    const bytes unknown = {0x03, 5, 0, 'o', 'w', 'n', 'e', 'r', 0x2A, 0, 0, 0};
    const bytes met =
        Met({Server({127, 0, 0, 1}, server.port(), {IdText(0x01, "saved one"), unknown})});
    Put(SettingsMet(), met);
    const ino_t inode = Inode(SettingsMet());

    const SearchRun run = Run("--listen-port 0 --no-kad --timeout 60 film");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.lines, std::vector<std::string>{kLine});
    EXPECT_TRUE(Contains(run.errors, "logged in: saved one\n")) << run.errors;
    EXPECT_NE(Inode(SettingsMet()), inode) << "the list was not saved back";
    const bytes saved = Contents(SettingsMet());
    // Looks for the tag's 12 bytes in one piece, so it must come back exactly as written. The rest
    // of the saved file is not compared.
    EXPECT_NE(std::search(saved.begin(), saved.end(), unknown.begin(), unknown.end()), saved.end())
        << "the unknown tag was lost";
    // server.met alone: no temporary file or backup may remain beside it.
    EXPECT_EQ(SettingsListing(), std::set<std::string>{"server.met"});

    // Damaged: named, the built-in table used (its servers cannot be reached from here), and
    // the file left as it was.
    const bytes damaged = {0x0E, 1, 0, 0, 0, 127, 0, 0, 1};
    Put(SettingsMet(), damaged);
    // Read after Put, so it belongs to the damaged file and not to the one saved by the first run.
    const ino_t damagedInode = Inode(SettingsMet());
    // A short timeout, as no server will answer. The run then ends with status 3, unlike the 2 for
    // a list given with --server-met: a damaged settings list does not stop the search.
    const SearchRun bad = Run("--listen-port 0 --no-kad --timeout 2 film");
    EXPECT_EQ(bad.exitCode, 3) << bad.errors;
    EXPECT_TRUE(Contains(bad.errors, "quillon-search: Cannot read the server list " +
                                         SettingsMet() + ": it is not a whole server list"))
        << bad.errors;
    // The same 12 as the built-in table that ListServersFallsBackOnTheBuiltInTable lists.
    EXPECT_TRUE(Contains(bad.errors, "connecting to 12 servers\n")) << bad.errors;
    EXPECT_EQ(Contents(SettingsMet()), damaged);
    EXPECT_EQ(Inode(SettingsMet()), damagedInode);
}

// --help names both options, with what each takes.
TEST_F(ServerListCli, HelpTellsOfBothOptions) {
    const SearchRun run = Run("--help");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errors, "");
    // Matched as whole lines, leading spaces and column padding included, so rewrapping or
    // realigning the help text means changing these too.
    const std::vector<std::string> wanted = {"  --server-met FILE|URL",
                                             "  --list-servers      print the server list (the "
                                             "settings folder's, or that"};
    for (const std::string& line : wanted)
        EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), line), run.lines.end()) << line;
    // A line the help has always had, found the same way.
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(),
                        "  --json              print JSON "
                        "lines instead of tab-separated text"),
              run.lines.end());
}

}  // namespace

int main(int argc, char** argv) {
    // For the loopback HTTP server's thread.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Comes before any test runs, because the tests that listen on kInternetAddress depend on it.
    // If it fails, the program ends with status 1 without running a single test.
    if (!quillon::testing::JoinPrivateInternetToTest("server_list_cli_test"))
        return 1;
    return RUN_ALL_TESTS();
}
