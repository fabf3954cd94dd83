// SPDX-License-Identifier: GPL-3.0-or-later
// What two real eD2k servers sent, replayed byte for byte through a session: a loopback listener
// takes the session's login and answers it with the recorded login answers, takes its search and
// answers it with the recorded results, then closes as the server did. Every row and every
// server answer is checked against the values read off the recordings by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include <boost/asio.hpp>

#include "ed2k/search_request.hpp"
#include "session_support.hpp"
#include "tcp_link.hpp"

namespace quillon::testing {
namespace {

namespace asio = boost::asio;
using ed2k::server_connection_closed;
using ed2k::server_connection_initialized_alert;
using ed2k::server_identity_alert;
using ed2k::server_message_alert;
using ed2k::server_status_alert;
using ed2k::shared_files_alert;

// A file that can't be opened gives an empty buffer and no error here; the size check at the start
// of the test catches it.
bytes read_capture(const std::string& name) {
    std::ifstream in(std::string(QUILLON_CAPTURES_DIR) + "/" + name, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lower-case hex, byte 0 first.
std::string hex_of(const ed2k::md4_hash& h) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, high nibble first, so 0x72 becomes "72". The case matters,
    // because the expected hashes are lower-case strings compared as text.
    for (std::uint8_t b : h.data) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// Accepts one connection on 127.0.0.1 and plays a recording to it: `answers` once the login
// came, `results` once a search came, then closes after the last byte.
class replay_listener {
  public:
    // Only queues the accept and then starts the thread. No handler can run before m_io.run(), so
    // the rest of the object is ready by the time one does. The accept is not queued again, so one
    // listener serves a single connection.
    replay_listener(bytes answers, bytes results)
        : m_answers(std::move(answers)), m_results(std::move(results)) {
        m_acceptor.async_accept(m_link->socket(), [this](boost::system::error_code ec) {
            // Closing the acceptor before a client came ends the accept with an error; the link is
            // then never started.
            if (ec)
                return;
            // Both callbacks are in place before start(), so the first packet can't arrive without
            // a handler.
            m_link->on_packet = [this](std::uint8_t, std::uint8_t opcode, bytes payload) {
                on_packet(opcode, std::move(payload));
            };
            m_link->on_closed = [this] {
                std::lock_guard lock(m_mutex);
                m_closed = true;
                m_changed.notify_all();
            };
            m_link->start();
        });
        // run() returns once nothing is pending. The queued accept is the work that keeps the
        // thread alive until a client connects.
        m_thread = std::thread([this] { m_io.run(); });
    }

    // The link and the acceptor are used on the I/O thread, so their closing is posted there
    // instead of being done from the test's thread. With both closed, run() has no work left and
    // the join can finish. If run() had already returned, the posted handler just stays queued and
    // the join returns at once.
    ~replay_listener() {
        asio::post(m_io, [this] {
            m_link->close();
            boost::system::error_code ignored;
            m_acceptor.close(ignored);
        });
        m_thread.join();
    }

    // The acceptor binds port 0, so the system picks a free port and this reads back which one.
    // The session has to be given this number, not the port in the recording.
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

    // The payload of the first packet with this opcode the session sent, once it came.
    std::optional<bytes> wait_for(std::uint8_t opcode) {
        // Called from the test's thread while the I/O thread fills m_received. A packet that came
        // before the call is found at once, since the predicate runs before the first wait. After
        // ten seconds without a match the result is empty.
        std::unique_lock lock(m_mutex);
        std::optional<bytes> found;
        m_changed.wait_for(lock, 10s, [&] {
            for (const auto& [op, payload] : m_received) {
                if (op == opcode) {
                    // Copied while the lock is held, because a later emplace_back may move the
                    // vector's elements.
                    found = payload;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Whether the listener closed the connection (or saw it closed).
    bool wait_closed() {
        std::unique_lock lock(m_mutex);
        // Returns the flag's value at the end of the wait, so a timeout gives false.
        return m_changed.wait_for(lock, 10s, [&] { return m_closed; });
    }

    // Opcodes the session sent, in order.
    std::vector<std::uint8_t> received_opcodes() {
        std::lock_guard lock(m_mutex);
        std::vector<std::uint8_t> out;
        for (const auto& p : m_received)
            out.push_back(p.first);
        return out;
    }

  private:
    // Runs on the I/O thread for each packet from the session. The packet is recorded before it is
    // answered, so once the session has an answer, the request behind it is already in m_received.
    void on_packet(std::uint8_t opcode, bytes payload) {
        {
            // The inner block drops the lock before anything is sent. on_closed takes the same
            // mutex, which is not recursive, so holding it across calls into the link could
            // deadlock.
            std::lock_guard lock(m_mutex);
            m_received.emplace_back(opcode, std::move(payload));
            m_changed.notify_all();
        }
        // The login releases the first part of the recording and the search the second. Packets
        // with other opcodes are kept for received_opcodes() but get no answer.
        if (opcode == op::login_request) {
            m_link->send(m_answers);
        } else if (opcode == op::search_request) {
            m_link->send(m_results);
            // Asked for after the results are handed to the link, so the session gets the last row
            // before it sees the end of the connection.
            m_link->close_after_flush();
        }
    }

    bytes m_answers;
    bytes m_results;
    // Declared before the acceptor and the link, which are built on it, and so destroyed after
    // them.
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor{m_io, {asio::ip::make_address("127.0.0.1"), 0}};
    std::shared_ptr<tcp_link> m_link = std::make_shared<tcp_link>(m_io);
    // Guards m_received and m_closed, which the I/O thread writes and the test's thread reads.
    // m_changed is notified after each write to either.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::uint8_t, bytes>> m_received;
    bool m_closed = false;
    // Last of the members, and started in the constructor's body, when everything its handlers
    // touch has been built.
    std::thread m_thread;
};

// One result entry as the server wrote it. `size` is the whole size; `size_hi` the value of the
// FT_FILESIZE_HI tag (0: no such tag), so FT_FILESIZE holds size - size_hi * 2^32. `type` and
// `format` are FT_FILETYPE and FT_FILEFORMAT, nullptr where the server sent no such tag.
struct result_row {
    // Lower-case hex as hex_of() writes it, 32 digits for 16 bytes.
    const char* hash;
    const char* name;
    // With size 4'294'969'295 and size_hi 1, FT_FILESIZE holds 4'294'969'295 - 4'294'967'296 =
    // 1'999. The server b rows have size_hi 0 even above 4 GiB, so there FT_FILESIZE must carry
    // the whole value, such as 21'474'836'480.
    std::uint64_t size;
    std::uint32_t size_hi;
    std::uint32_t sources;
    std::uint32_t complete_sources;
    // An empty string is not the same as nullptr: the tag was sent, with no text in it. Server a's
    // .pdf rows are such a case.
    const char* type;
    const char* format;
};

// clang-format off
// server-a-matrix.bin
const result_row k_a_matrix[] = {
    {"72e1cf9ab665c9a5e19830abc390b0e0", "The Matrix 1999 1080p BluRay x264.mkv", 512, 0, 1, 1, "Video", nullptr},
    {"4c5667b8479253026ec84925fa7797c8", "The.Matrix.1999.720p.avi", 701'000, 0, 1, 1, "Video", nullptr},
    {"c8791c44687b4dc2ce042953754088fc", "The Matrix Reloaded 2003.mkv", 4'294'969'295, 1, 1, 1, "Video", nullptr},
    {"43a78e1fcfda262f7e943c9e899476db", "The Matrix Revolutions 2003.mkv", 4'294'970'296, 1, 1, 1, "Video", nullptr},
    {"5a790972aa2e882c0218cc89fcc68afc", "The Matrix Resurrections 2021 8K Remux.mkv", 21'474'836'480, 5, 1, 1, "Video", nullptr},
    {"6717fbb449a11ac1c0a1a8b983a7e388", "Matrix OST 01 Clubbed to Death.mp3", 734'008'200, 0, 1, 1, "Audio", nullptr},
    {"2800db6dc9832fa5160c935bdd1d7a3b", "Matrix OST 02 Spybreak.mp3", 1'468'012'400, 0, 1, 1, "Audio", nullptr},
    {"06b896246473eca2a89e5f68a630764a", "matrix screensaver.zip", 7'512, 0, 1, 1, "Pro", nullptr},
    {"b12a4adb7ef4366ebdd1b6503fa6e2db", "Matrix Trilogy Box Set.iso", 708'000, 0, 1, 1, "Pro", nullptr},
    {"eb5b6aa8da067b176cffa360caf67e01", "The Matrix Comics Vol 1.pdf", 4'294'976'295, 1, 1, 1, "", nullptr},
    {"1f1a270434d51e577c936517681a1eb4", "The Matrix Comics Vol 2.pdf", 4'294'977'296, 1, 1, 1, "", nullptr},
    {"4e79c189509271af0ff9df9de6040d8f", "Enter the Matrix PC.iso", 5'000'011'000, 1, 1, 1, "Pro", nullptr},
    {"a0ae9e75b9a7e73bb69fdcb34a7fdff1", "The Matrix Path of Neo.iso", 734'015'200, 0, 1, 1, "Pro", nullptr},
    {"6cd5d8a6486d9b1625bdc1c001d7e517", "Matrix Online Client.exe", 1'468'019'400, 0, 1, 1, "", nullptr},
    {"ef24a13d869a5db5d1315497cbfadabe", "The Matrix Making Of.avi", 14'512, 0, 1, 1, "Video", nullptr},
    {"d1acf7446139f39496f5fefb9c08d13c", "The Matrix Revisited 2001.avi", 715'000, 0, 1, 1, "Video", nullptr},
    {"a3ce6dcb46272cc6fb9deb0d71aea457", "matrix.wallpaper.pack.rar", 4'294'983'295, 1, 1, 1, "Pro", nullptr},
    {"d24a34dabb8427c88c3c220eb238cec8", "Matrix Calculus Notes.pdf", 4'294'984'296, 1, 1, 1, "", nullptr},
    {"b1e61ef23becc27459119a4445dc5862", "Linear Algebra Matrix Methods.pdf", 5'000'018'000, 1, 1, 1, "", nullptr},
    {"40325721b3c314454f6d29031a6f22a8", "matrix multiplication lecture.mp4", 734'022'200, 0, 1, 1, "Video", nullptr},
    {"956cbd5bd2e74342d68023670e8e36e3", "The Matrix 1999 Director Commentary.mp3", 1'468'026'400, 0, 1, 1, "Audio", nullptr},
    {"94e3e95bfaf72b95b6c2ff7c3eaab3ce", "The Matrix 4K HDR.mkv", 21'512, 0, 1, 1, "Video", nullptr},
    {"8bf68695bea885649b295d0d7694a5bf", "The Matrix Trailer.mp4", 722'000, 0, 1, 1, "Video", nullptr},
    {"4996243f2a0c8cf9dc13b4d3a0c09ed2", "The Matrix Script.doc", 4'294'990'295, 1, 1, 1, "", nullptr},
    {"9942ae3b08067983f937b67245446daf", "Matrix Code Rain Font.ttf", 4'294'991'296, 1, 1, 1, "", nullptr},
    {"28e357f8a7b0197ab54e1d7a660c4b6f", "matrix theme ringtone.mp3", 5'000'025'000, 1, 1, 1, "Audio", nullptr},
    {"5d6e4ebd627048a4725929cf7060e0a9", "Матрица The Matrix 1999 RUS.avi", 734'029'200, 0, 1, 1, "Video", nullptr},
    {"b21b5578e8959f95f474ba5aeae3e71d", "黑客帝国 The Matrix 2003 动画版.mkv", 1'468'033'400, 0, 1, 1, "Video", nullptr},
    {"b0b1b353f34ed8d6f7721a7ebee84b98", "The Matrix Awakens Demo.iso", 28'512, 0, 1, 1, "Pro", nullptr},
    {"eb812abfce7e2beae1a49129f54af6e1", "The Matrix Soundtrack FLAC.rar", 729'000, 0, 1, 1, "Pro", nullptr},
    {"a97588cae661176504893bf1fe79daa0", "Matrix 1999 Subtitles EN.srt", 4'294'997'295, 1, 1, 1, "", nullptr},
    {"615d9b6855c8ea4d13f638ff24e4cc45", "The Matrix Philosophy Essays.pdf", 4'294'998'296, 1, 1, 1, "", nullptr},
    {"d3f71ba579065365871e94beb8bc821a", "Animatrix 2003 Collection.mkv", 5'000'032'000, 1, 1, 1, "Video", nullptr},
    {"575740ca383789772df1416b6edf1755", "TheMatrixTrilogy.Extras.rar", 734'036'200, 0, 1, 1, "Pro", nullptr},
    {"24c3788a9f3a190564223ab3cfffefa0", "matrixrevolutions_sample.avi", 1'468'040'400, 0, 1, 1, "Video", nullptr},
    {"f9ecff95fc59b927dce69e691950897d", "Xmatrix Toolkit Setup.exe", 35'512, 0, 1, 1, "", nullptr},
};

// server-a-cjk-1999.bin
const result_row k_a_cjk_1999[] = {
    {"04f05fd79e1b48d4c2b97a9e29527f6c", "黑客帝国 1999 国语 中字.mkv", 736'000, 0, 1, 1, "Video", nullptr},
    {"e5eabc3447ad5bcc5032078292cebae5", "黑客帝国.1999.蓝光.1080p.mkv", 4'295'004'295, 1, 1, 1, "Video", nullptr},
    {"40ac769d93de891aa8d1c4df3f230143", "黑客帝国 1999 DVD 中英字幕.avi", 4'295'005'296, 1, 1, 1, "Video", nullptr},
};

// server-b-matrix.bin
const result_row k_b_matrix[] = {
    {"d1acf7446139f39496f5fefb9c08d13c", "The Matrix Revisited 2001.avi", 715'000, 0, 1, 1, nullptr, "avi"},
    {"1f1a270434d51e577c936517681a1eb4", "The Matrix Comics Vol 2.pdf", 4'294'977'296, 0, 1, 1, nullptr, "pdf"},
    {"2800db6dc9832fa5160c935bdd1d7a3b", "Matrix OST 02 Spybreak.mp3", 1'468'012'400, 0, 1, 1, nullptr, "mp3"},
    {"ef24a13d869a5db5d1315497cbfadabe", "The Matrix Making Of.avi", 14'512, 0, 1, 1, nullptr, "avi"},
    {"b21b5578e8959f95f474ba5aeae3e71d", "黑客帝国 The Matrix 2003 动画版.mkv", 1'468'033'400, 0, 1, 1, nullptr, "mkv"},
    {"4c5667b8479253026ec84925fa7797c8", "The.Matrix.1999.720p.avi", 701'000, 0, 1, 1, nullptr, "avi"},
    {"eb812abfce7e2beae1a49129f54af6e1", "The Matrix Soundtrack FLAC.rar", 729'000, 0, 1, 1, nullptr, "rar"},
    {"c8791c44687b4dc2ce042953754088fc", "The Matrix Reloaded 2003.mkv", 4'294'969'295, 0, 1, 1, nullptr, "mkv"},
    {"4996243f2a0c8cf9dc13b4d3a0c09ed2", "The Matrix Script.doc", 4'294'990'295, 0, 1, 1, nullptr, "doc"},
    {"28e357f8a7b0197ab54e1d7a660c4b6f", "matrix theme ringtone.mp3", 5'000'025'000, 0, 1, 1, nullptr, "mp3"},
    {"956cbd5bd2e74342d68023670e8e36e3", "The Matrix 1999 Director Commentary.mp3", 1'468'026'400, 0, 1, 1, nullptr, "mp3"},
    {"72e1cf9ab665c9a5e19830abc390b0e0", "The Matrix 1999 1080p BluRay x264.mkv", 512, 0, 1, 1, nullptr, "mkv"},
    {"615d9b6855c8ea4d13f638ff24e4cc45", "The Matrix Philosophy Essays.pdf", 4'294'998'296, 0, 1, 1, nullptr, "pdf"},
    {"06b896246473eca2a89e5f68a630764a", "matrix screensaver.zip", 7'512, 0, 1, 1, nullptr, "zip"},
    {"b12a4adb7ef4366ebdd1b6503fa6e2db", "Matrix Trilogy Box Set.iso", 708'000, 0, 1, 1, nullptr, "iso"},
    {"6717fbb449a11ac1c0a1a8b983a7e388", "Matrix OST 01 Clubbed to Death.mp3", 734'008'200, 0, 1, 1, nullptr, "mp3"},
    {"8bf68695bea885649b295d0d7694a5bf", "The Matrix Trailer.mp4", 722'000, 0, 1, 1, nullptr, "mp4"},
    {"a3ce6dcb46272cc6fb9deb0d71aea457", "matrix.wallpaper.pack.rar", 4'294'983'295, 0, 1, 1, nullptr, "rar"},
    {"eb5b6aa8da067b176cffa360caf67e01", "The Matrix Comics Vol 1.pdf", 4'294'976'295, 0, 1, 1, nullptr, "pdf"},
    {"40325721b3c314454f6d29031a6f22a8", "matrix multiplication lecture.mp4", 734'022'200, 0, 1, 1, nullptr, "mp4"},
    {"9942ae3b08067983f937b67245446daf", "Matrix Code Rain Font.ttf", 4'294'991'296, 0, 1, 1, nullptr, "ttf"},
    {"d24a34dabb8427c88c3c220eb238cec8", "Matrix Calculus Notes.pdf", 4'294'984'296, 0, 1, 1, nullptr, "pdf"},
    {"43a78e1fcfda262f7e943c9e899476db", "The Matrix Revolutions 2003.mkv", 4'294'970'296, 0, 1, 1, nullptr, "mkv"},
    {"b0b1b353f34ed8d6f7721a7ebee84b98", "The Matrix Awakens Demo.iso", 28'512, 0, 1, 1, nullptr, "iso"},
    {"94e3e95bfaf72b95b6c2ff7c3eaab3ce", "The Matrix 4K HDR.mkv", 21'512, 0, 1, 1, nullptr, "mkv"},
    {"a97588cae661176504893bf1fe79daa0", "Matrix 1999 Subtitles EN.srt", 4'294'997'295, 0, 1, 1, nullptr, "srt"},
    {"b1e61ef23becc27459119a4445dc5862", "Linear Algebra Matrix Methods.pdf", 5'000'018'000, 0, 1, 1, nullptr, "pdf"},
    {"a0ae9e75b9a7e73bb69fdcb34a7fdff1", "The Matrix Path of Neo.iso", 734'015'200, 0, 1, 1, nullptr, "iso"},
    {"5d6e4ebd627048a4725929cf7060e0a9", "Матрица The Matrix 1999 RUS.avi", 734'029'200, 0, 1, 1, nullptr, "avi"},
    {"6cd5d8a6486d9b1625bdc1c001d7e517", "Matrix Online Client.exe", 1'468'019'400, 0, 1, 1, nullptr, "exe"},
    {"4e79c189509271af0ff9df9de6040d8f", "Enter the Matrix PC.iso", 5'000'011'000, 0, 1, 1, nullptr, "iso"},
    {"5a790972aa2e882c0218cc89fcc68afc", "The Matrix Resurrections 2021 8K Remux.mkv", 21'474'836'480, 0, 1, 1, nullptr, "mkv"},
};

// server-b-cjk-1999.bin
const result_row k_b_cjk_1999[] = {
    {"40ac769d93de891aa8d1c4df3f230143", "黑客帝国 1999 DVD 中英字幕.avi", 4'295'005'296, 0, 1, 1, nullptr, "avi"},
    {"04f05fd79e1b48d4c2b97a9e29527f6c", "黑客帝国 1999 国语 中字.mkv", 736'000, 0, 1, 1, nullptr, "mkv"},
    {"e5eabc3447ad5bcc5032078292cebae5", "黑客帝国.1999.蓝光.1080p.mkv", 4'295'004'295, 0, 1, 1, nullptr, "mkv"},
};

// server-b-resurrections.bin
const result_row k_b_resurrections[] = {
    {"5a790972aa2e882c0218cc89fcc68afc", "The Matrix Resurrections 2021 8K Remux.mkv", 21'474'836'480, 0, 1, 1, nullptr, "mkv"},
};
// clang-format on

struct server_status_values {
    std::uint32_t users, files;
};

// What the server says about itself. The port is the one it wrote into its packet, 4661 in server
// a's recordings, and has nothing to do with the port the listener is bound to.
struct server_ident_values {
    const char* hash;
    // The first octet of the address is the low byte, so 0x0100007F is 127.0.0.1.
    std::uint32_t ip;
    std::uint16_t port;
    const char* name;
    const char* description;
};

// One recording with what a session must make of it. An empty status or ident means that no such
// alert may appear at all, not that its values go unchecked.
struct capture {
    const char* file;
    const char* query;
    // The query is cut at spaces, so "黑客帝国 1999" must travel as two terms.
    std::vector<std::string> words;  // the string terms the search must carry
    // Also the cut between the listener's two answers: bytes before it follow the login, the rest
    // follows the search. An offset that is off by one would send a broken packet in the wrong
    // phase, which the checks on the recording's header bytes are there to catch.
    std::size_t results_at;          // where OP_SEARCHRESULT starts in the recording
    std::vector<std::string> messages;
    std::optional<server_status_values> status;
    // An ID below 0x1000000 is a low ID, as 0x1C, 0x1D, 4 and 5 are here. 0x0100007F lies above
    // that limit and is the client's address, and its capture expects no low ID warning among the
    // messages.
    std::uint32_t client_id, tcp_flags;
    std::optional<server_ident_values> ident;
    std::uint32_t source_ip;  // every row's, as the server wrote it
    std::uint16_t source_port;
    // Server a sends nine: name, size, sources, complete sources, type and four media tags. Server
    // b sends five: name, size, sources, complete sources and format. A row with a non-zero
    // size_hi has one more.
    std::size_t tags_per_row;  // not counting FT_FILESIZE_HI
    // A view that owns nothing; the row arrays it points to have static storage and last as long
    // as the program.
    std::span<const result_row> rows;
};

// In order of arrival, since the test compares whole vectors. kCaptures copies this and the
// constants below while it is initialised, so they have to be defined above it in this file.
const std::vector<std::string> kMessagesA = {"You have LowID.", "Welcome to eNode!",
                                             "server version v0.04 (eNode)"};
const server_status_values kStatusA{1, 0};
const server_ident_values kIdentA{"767313e70c157e3b2bad1e24bcc02c59", 0x0100007F, 4661,
                                  "(TESTING!!!) eNode",
                                  "eNode: experimental ed2k server written in node.js"};
// Sent as C strings, the NUL counted in the length: the session drops it.
const std::string kVersionB =
    "server version17.15 (ed2kd)\ned2kd reference peer for Quillon acceptance tests";
// Expected in the two server b captures with client IDs 4 and 5. In the third, where it is absent,
// the results start at 100 instead of 190.
const std::string kLowIdB =
    "WARNING: You have a lowid. Please review your network config and/or your settings.";

// clang-format off
const capture kCaptures[] = {
    {"server-a-matrix.bin", "matrix", {"matrix"}, 224, kMessagesA, kStatusA, 0x1C, 0x119, kIdentA,
     0x00000001, 42119, 9, k_a_matrix},
    {"server-a-cjk-1999.bin", "黑客帝国 1999", {"黑客帝国", "1999"}, 224, kMessagesA, kStatusA, 0x1D,
     0x119, kIdentA, 0x00000001, 42119, 9, k_a_cjk_1999},
    {"server-b-matrix.bin", "matrix", {"matrix"}, 190, {kVersionB, kLowIdB}, {}, 4, 0x181, {},
     0x0100007F, 39891, 5, k_b_matrix},
    {"server-b-cjk-1999.bin", "黑客帝国 1999", {"黑客帝国", "1999"}, 100, {kVersionB}, {}, 0x0100007F,
     0x181, {}, 0x0100007F, 39891, 5, k_b_cjk_1999},
    {"server-b-resurrections.bin", "resurrections", {"resurrections"}, 190, {kVersionB, kLowIdB},
     {}, 5, 0x181, {}, 0x0100007F, 39891, 5, k_b_resurrections},
};
// clang-format on

// Whether the search payload holds `word` as a string term: 0x01, a uint16 length, the bytes.
bool has_string_term(const bytes& payload, const std::string& word) {
    // "matrix" becomes 01 06 00 and its six letters. The length counts bytes, not characters: the
    // four characters of "黑客帝国" take 12 bytes in UTF-8, which gives 01 0C 00.
    bytes term = {0x01, static_cast<std::uint8_t>(word.size()),
                  static_cast<std::uint8_t>(word.size() >> 8)};
    term.insert(term.end(), word.begin(), word.end());
    // Looks for the bytes anywhere in the payload without parsing the expression around them. The
    // type and length in front keep a word from matching inside a longer term, since "matrix2"
    // would carry 07 00.
    return std::search(payload.begin(), payload.end(), term.begin(), term.end()) != payload.end();
}

// Each capture gets its own listener and session. The steps follow the recorded exchange: login
// answered, search sent, rows read, connection closed; what must have come exactly once is counted
// at the end. A failed ASSERT returns from the whole test, so the captures after it are not tried.
TEST(CaptureReplay, ASessionReadsEveryRecordedServerAnswerAndRow) {
    for (const capture& c : kCaptures) {
        SCOPED_TRACE(c.file);
        const bytes recording = read_capture(c.file);
        // A packet starts with a protocol byte, a four-byte length and the opcode, six bytes in
        // all. The check leaves at least one byte after them and makes the two index reads below
        // valid, also when the file was missing and the buffer is empty.
        ASSERT_GT(recording.size(), c.results_at + 6) << "recording missing or cut";
        ASSERT_EQ(recording[c.results_at], kProtoEdonkey);
        // The opcode sits at 1 + 4 = 5 bytes from the start of the packet.
        ASSERT_EQ(recording[c.results_at + 5], op::search_result);
        // Declared before the session, so it is destroyed after it and the session never outlives
        // its server.
        replay_listener server(bytes(recording.begin(), recording.begin() + c.results_at),
                               bytes(recording.begin() + c.results_at, recording.end()));

        auto session = make_session();
        alert_log alerts(*session);
        // Generous answer timeout, and no reconnect after the server's close.
        session->server_connect(server_params(server.port(), 30, 0, 0));

        // Waited for before the search is posted, so the login has been answered by then and the
        // recorded order is kept.
        auto init = alerts.wait_for<server_connection_initialized_alert>();
        ASSERT_TRUE(init) << alerts.dump();
        EXPECT_EQ(init->client_id, c.client_id);
        EXPECT_EQ(init->tcp_flags, c.tcp_flags);
        EXPECT_EQ(init->aux_port, 0u);
        EXPECT_EQ(init->port, server.port());

        // The returned ID is kept to tie the result alert to this very request.
        const std::uint32_t search_id = session->post_search_request(
            ed2k::generateSearchRequest(0, 0, 0, 0, "", "", "", 0, 0, c.query));
        // Checks the query as it went over the wire, on the listener's side. The expected words
        // come from the table, so a query sent as one unsplit term would fail.
        auto search = server.wait_for(op::search_request);
        ASSERT_TRUE(search) << alerts.dump();
        for (const auto& w : c.words)
            EXPECT_TRUE(has_string_term(*search, w)) << w << " in " << hex(*search);

        auto result = alerts.wait_for<shared_files_alert>();
        ASSERT_TRUE(result) << alerts.dump();
        EXPECT_EQ(result->m_search_id, search_id);
        EXPECT_FALSE(result->m_more);
        // The address and port are those of the live connection, the loopback listener, not those
        // the recorded server named in its identity packet.
        EXPECT_EQ(result->m_np.m_nIP, kLoopbackId);
        EXPECT_EQ(result->m_np.m_nPort, server.port());
        // The hash is the one from the server's identity packet. Server b's captures have no such
        // packet, and the hash then stays all zeros.
        EXPECT_EQ(hex_of(result->m_hash),
                  c.ident ? c.ident->hash : "00000000000000000000000000000000");
        const auto& files = result->m_files.m_collection;
        // Has to stop the test on a mismatch, because the loop indexes files by the expected row
        // count.
        ASSERT_EQ(files.size(), c.rows.size());
        EXPECT_EQ(result->m_files.m_size, c.rows.size());
        // Rows are matched by position, so the session must keep the server's order. The same file
        // stands at different places in the tables of server a and server b.
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const result_row& r = c.rows[i];
            const ed2k::tag_list& tags = files[i].m_list;
            SCOPED_TRACE(std::to_string(i) + ": " + r.name);
            EXPECT_EQ(hex_of(files[i].m_hFile), r.hash);
            EXPECT_EQ(files[i].m_network_point.m_nIP, c.source_ip);
            EXPECT_EQ(files[i].m_network_point.m_nPort, c.source_port);
            EXPECT_EQ(tags.getStringTagByNameId(ed2k::FT_FILENAME), r.name);
            // For size 21'474'836'480 and size_hi 5 the low part is 21'474'836'480 - 5 *
            // 4'294'967'296 = 0. The widening comes before the shift because shifting a 32-bit
            // value by 32 is undefined.
            EXPECT_EQ(tags.getIntTagByNameId(ed2k::FT_FILESIZE),
                      r.size - (std::uint64_t{r.size_hi} << 32));
            // Presence is checked apart from the value: a missing tag is expected to read as 0, so
            // the value alone can't tell a missing tag from one holding zero.
            EXPECT_EQ(tags.getTagByNameId(ed2k::FT_FILESIZE_HI) != nullptr, r.size_hi != 0);
            EXPECT_EQ(tags.getIntTagByNameId(ed2k::FT_FILESIZE_HI), r.size_hi);
            // Puts both parts together again: 1'999 with a high part of 1 must give 4'294'969'295.
            EXPECT_EQ(file_size_of(files[i]), r.size);
            EXPECT_EQ(tags.getIntTagByNameId(ed2k::FT_SOURCES), r.sources);
            EXPECT_EQ(tags.getIntTagByNameId(ed2k::FT_COMPLETE_SOURCES), r.complete_sources);
            // A missing tag and an empty one both read as "", so only this line tells nullptr from
            // "" in the table.
            EXPECT_EQ(tags.getTagByNameId(ed2k::FT_FILETYPE) != nullptr, r.type != nullptr);
            EXPECT_EQ(tags.getStringTagByNameId(ed2k::FT_FILETYPE), r.type ? r.type : "");
            EXPECT_EQ(tags.getTagByNameId(ed2k::FT_FILEFORMAT) != nullptr, r.format != nullptr);
            EXPECT_EQ(tags.getStringTagByNameId(ed2k::FT_FILEFORMAT), r.format ? r.format : "");
            // Catches tags that were lost, doubled or added, which the lookups by name would not
            // notice. A server a row with a high size part must have 9 + 1 = 10.
            EXPECT_EQ(tags.size(), c.tags_per_row + (r.size_hi != 0 ? 1 : 0));
            // The captures with an ident are exactly those of server a, so it serves here as the
            // mark for that server.
            if (c.ident) {
                // Server a fills the media tags (title 0xD2, artist 0xD0, album 0xD1, codec
                // 0xD5) with two quote characters.
                for (std::uint8_t id : std::array<std::uint8_t, 4>{0xD2, 0xD0, 0xD1, 0xD5})
                    EXPECT_EQ(tags.getStringTagByNameId(id), "''") << int(id);
            }
        }

        // The server closed after its last byte: once the session saw that, it has read
        // everything the server sent, so what came of it is all there.
        ASSERT_TRUE(server.wait_closed());
        auto closed = alerts.wait_for<server_connection_closed>();
        ASSERT_TRUE(closed) << alerts.dump();

        std::vector<std::string> messages;
        for (const auto* m : alerts.all<server_message_alert>())
            messages.push_back(m->server_message);
        // Compares count, order and text at once. The expected strings hold no trailing NUL, so
        // one left on by the session would make its message a character longer and fail here.
        EXPECT_EQ(messages, c.messages);

        const auto statuses = alerts.all<server_status_alert>();
        // The count must match before statuses[0] is read. For captures without a status it has to
        // be zero, which shows that the session made none up.
        ASSERT_EQ(statuses.size(), c.status ? 1u : 0u) << alerts.dump();
        if (c.status) {
            EXPECT_EQ(statuses[0]->users_count, c.status->users);
            EXPECT_EQ(statuses[0]->files_count, c.status->files);
        }
        const auto idents = alerts.all<server_identity_alert>();
        ASSERT_EQ(idents.size(), c.ident ? 1u : 0u) << alerts.dump();
        if (c.ident) {
            EXPECT_EQ(hex_of(idents[0]->server_hash), c.ident->hash);
            EXPECT_EQ(idents[0]->server_address.m_nIP, c.ident->ip);
            EXPECT_EQ(idents[0]->server_address.m_nPort, c.ident->port);
            EXPECT_EQ(idents[0]->server_name, c.ident->name);
            EXPECT_EQ(idents[0]->server_descr, c.ident->description);
        }
        // The log still holds alerts that wait_for() has returned, so these counts cover the whole
        // run: one login and one result set, with no second round after the close.
        EXPECT_EQ(alerts.all<server_connection_initialized_alert>().size(), 1u);
        EXPECT_EQ(alerts.all<shared_files_alert>().size(), 1u);
        // Read after the close, when no more packets can be added. The exact list also rules out a
        // repeated login or search and any other packet in between.
        EXPECT_EQ(server.received_opcodes(),
                  (std::vector<std::uint8_t>{op::login_request, op::search_request}));
    }
}

}  // namespace
}  // namespace quillon::testing
