// SPDX-License-Identifier: GPL-3.0-or-later
// Keyword searches through a session: what the server receives and how its results come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ed2k/search_request.hpp"
#include "fake_ed2k_server.hpp"
#include "session_support.hpp"

namespace quillon::testing {
namespace {

using ed2k::search_request;
using ed2k::search_request_entry;
using ed2k::server_connection_closed;
using ed2k::server_connection_initialized_alert;
using ed2k::shared_files_alert;

// Puts `text` and a few filters through the same request generator a client uses. Filters left at
// 0 or "" add no term: query("ubuntu") reaches the server as the bare word, while query("iso",
// 1'000'000'000) becomes a size term joined to the word.
search_request query(const std::string& text, std::uint64_t min_size = 0,
                     const std::string& file_type = "", const std::string& extension = "") {
    return ed2k::generateSearchRequest(min_size, 0, 0, 0, file_type, extension, "", 0, 0, text);
}

// Collects the file names into a set, so a comparison ignores the order of the results. Equal
// names collapse into one; where the count matters, check m_collection.size() as well.
std::set<std::string> names_of(const shared_files_alert& a) {
    std::set<std::string> out;
    for (const auto& e : a.m_files.m_collection) {
        out.insert(e.m_list.getStringTagByNameId(ed2k::FT_FILENAME));
    }
    return out;
}

// A fake server with a catalogue and a session logged in to it.
class SessionSearch : public ::testing::Test {
  protected:
    // Builds a new server and session, then repoints the raw pointers below at them. A second call
    // in one test therefore starts with fresh packet, search and alert logs, and pointers to
    // alerts from the earlier session must not be used after it. The catalogue is handed over
    // here, before the login, so a test that wants other files has to replace `catalogue` first.
    void connect(server_options o = {}) {
        logged_in = std::make_unique<logged_in_session>(std::move(o));
        server = &logged_in->server;
        session = logged_in->session.get();
        alerts = &logged_in->alerts;
        for (const auto& f : catalogue)
            server->add_file(f);
        // A failed ASSERT leaves only this function, not the test that called it, which is why
        // callers wrap connect() in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(logged_in->log_in());
    }

    // Posts a search and waits for the next result alert, whichever search that alert belongs to;
    // tests that care compare its m_search_id with last_search_id. The result is null if no alert
    // came in time, so check it before use.
    const shared_files_alert* search(const search_request& r) {
        last_search_id = session->post_search_request(r);
        return alerts->wait_for<shared_files_alert>();
    }

    // Id of the latest search made through search(). Tests that call post_search_request
    // themselves keep their own ids, and this one stays as it was.
    std::uint32_t last_search_id = 0;

    // The order of the files is part of the fixture: tests index the results by position (3 is the
    // video, 4 the song), and the paging test expects them two at a time in this order. Each name
    // contains an "o", which lets a one-letter substring search match the whole list.
    std::vector<catalogue_file> catalogue = [] {
        // Needs more than 32 bits for its size, so it tells the size encodings apart. It is also
        // the one file that passes a 5,000,000,000 byte minimum.
        auto desktop =
            catalogue_file::make({0x11, 1}, "Ubuntu 24.04 desktop amd64.iso", 5'900'000'000ull);
        desktop.sources = 120;
        desktop.complete_sources = 80;
        desktop.file_type = "Pro";
        // Four different bytes, so an id read in the wrong byte order would not compare equal.
        desktop.source_id = 0x0A0B0C0D;
        desktop.source_port = 4663;
        auto server_iso = catalogue_file::make({0x11, 2}, "ubuntu server.iso", 2'000'000'000);
        server_iso.file_type = "Pro";
        auto debian = catalogue_file::make({0x11, 3}, "Debian netinst.iso", 600'000'000);
        debian.file_type = "Pro";
        auto video = catalogue_file::make({0x11, 4}, "Holiday video.avi", 700'000'000);
        video.file_type = "Video";
        // Mixes tags named by a numeric id with one named by a string, as the two are looked up
        // through different calls.
        video.extra_tags = {wire_tag::text(tagid::media_codec, "xvid"),
                            wire_tag::integer(tagid::media_length, 300, tagtype::uint16),
                            wire_tag::named_text("Artist", "Nobody")};
        auto song = catalogue_file::make({0x11, 5}, "holiday song.mp3", 5'000'000);
        song.file_type = "Audio";
        song.extra_tags = {wire_tag::integer(tagid::media_bitrate, 192, tagtype::uint8)};
        return std::vector{desktop, server_iso, debian, video, song};
    }();

    // Owns the server, the session and the alert log; the raw pointers that follow are valid only
    // until connect() replaces it.
    std::unique_ptr<logged_in_session> logged_in;
    // Parts of `logged_in`.
    fake_ed2k_server* server = nullptr;
    ed2k::session* session = nullptr;
    alert_log* alerts = nullptr;
};

// The two matches come back in catalogue order, one size above 32 bits and one below. The message
// after the last check is evaluated only when that check fails, when the list has an element, so
// at(0) does not throw on an empty list.
TEST_F(SessionSearch, AStrictServerTakesTheLoginAndItsSixtyFourBitSizesAreRead) {
    server_options o;
    o.strict = true;
    ASSERT_NO_FATAL_FAILURE(connect(o));
    auto result = search(query("ubuntu"));
    ASSERT_TRUE(result) << alerts->dump();
    ASSERT_EQ(result->m_files.m_collection.size(), 2u);
    EXPECT_EQ(file_size_of(result->m_files.m_collection[0]), 5'900'000'000ull);
    EXPECT_EQ(file_size_of(result->m_files.m_collection[1]), 2'000'000'000ull);
    EXPECT_TRUE(server->client_errors().empty()) << server->client_errors().at(0);
}

// Runs 2 tag forms x 3 size forms x packed or plain over a single login, and compares each answer
// field by field with the catalogue it came from.
TEST_F(SessionSearch, ReadsResultsInEveryTagAndSizeForm) {
    server_options o;
    o.search.words = word_match::substrings;  // one letter finds every file
    o.searches_per_second = 0;  // twelve searches back to back, faster than a server takes them
    ASSERT_NO_FATAL_FAILURE(connect(o));
    const tag_form tag_forms[] = {tag_form::old_form, tag_form::compact};
    // The desktop image shows the difference: its 5,900,000,000 bytes arrive whole in the last two
    // forms, but as 5,900,000,000 - 4,294,967,296 = 1,605,032,704 in the plain 32-bit one.
    const size_form size_forms[] = {size_form::u32, size_form::u32_and_hi, size_form::u64};
    for (tag_form tf : tag_forms) {
        for (size_form sf : size_forms) {
            for (bool packed : {false, true}) {
                SCOPED_TRACE("tag form " + std::to_string(static_cast<int>(tf)) + ", size form " +
                             std::to_string(static_cast<int>(sf)) +
                             (packed ? ", packed" : ", plain"));
                // The lambda's `o` is the running server's options, not the local copy above,
                // which was moved into the server setup by value. The change applies to the search
                // posted next, with no new login.
                server->update_options([&](server_options& o) {
                    o.search.tags = tf;
                    o.search.sizes = sf;
                    o.search.packed = packed;
                });
                auto result = search(query("o"));  // every file has an "o"
                ASSERT_TRUE(result) << alerts->dump();
                EXPECT_FALSE(result->m_more);
                ASSERT_EQ(result->m_files.m_collection.size(), catalogue.size());
                EXPECT_EQ(result->m_files.m_size, catalogue.size());
                // The alert also says which server answered, by address, port and hash.
                EXPECT_EQ(result->m_np.m_nIP, kLoopbackId);
                EXPECT_EQ(result->m_np.m_nPort, server->port());
                EXPECT_EQ(result->m_hash, to_md4(server->options().login.server_hash));

                // Entry i is compared with catalogue file i, which holds because the server
                // answers in the order the files were added. The size check just above keeps the
                // index in range.
                for (std::size_t i = 0; i < catalogue.size(); ++i) {
                    const catalogue_file& f = catalogue[i];
                    const ed2k::shared_file_entry& e = result->m_files.m_collection[i];
                    SCOPED_TRACE(f.name);
                    EXPECT_EQ(e.m_hFile, to_md4(f.hash));
                    EXPECT_EQ(e.m_network_point.m_nIP, f.source_id);
                    EXPECT_EQ(e.m_network_point.m_nPort, f.source_port);
                    EXPECT_EQ(e.m_list.getStringTagByNameId(ed2k::FT_FILENAME), f.name);
                    // Plain 32-bit sizes carry the low bits only, as the server sent them.
                    EXPECT_EQ(file_size_of(e), sf == size_form::u32 ? f.size & 0xFFFFFFFF : f.size);
                    EXPECT_EQ(e.m_list.getIntTagByNameId(ed2k::FT_SOURCES), f.sources);
                    EXPECT_EQ(e.m_list.getIntTagByNameId(ed2k::FT_COMPLETE_SOURCES),
                              f.complete_sources);
                    EXPECT_EQ(e.m_list.getStringTagByNameId(ed2k::FT_FILETYPE), f.file_type);
                }
                const auto& video = result->m_files.m_collection[3].m_list;
                EXPECT_EQ(video.getStringTagByNameId(ed2k::FT_MEDIA_CODEC), "xvid");
                EXPECT_EQ(video.getIntTagByNameId(ed2k::FT_MEDIA_LENGTH), 300u);
                // A string-named tag has no usable id, so it is found by name; the lookup gives
                // null when it is missing, hence the ASSERT before it is dereferenced.
                const ed2k::tag* artist = video.getTagByName("Artist");
                ASSERT_TRUE(artist);
                EXPECT_EQ(artist->asString(), "Nobody");
                const auto& song = result->m_files.m_collection[4].m_list;
                EXPECT_EQ(song.getIntTagByNameId(ed2k::FT_MEDIA_BITRATE), 192u);
            }
        }
    }
    EXPECT_TRUE(alerts->all<server_connection_closed>().empty()) << alerts->dump();
}

// Sends one file carrying a tag of each remaining type, and checks both the values that are kept
// and that the skipped types do not disturb their neighbours.
TEST_F(SessionSearch, ReadsResultsWithEveryTagType) {
    // Puts `value` on the wire as given, so the caller must include any length prefix the type
    // needs, such as the four-byte 3, 0, 0, 0 before the blob's three bytes.
    auto raw = [](std::uint8_t type, std::uint8_t id, bytes value) {
        wire_tag t;
        t.type = type;
        t.id = id;
        t.value = std::move(value);
        return t;
    };
    auto odd = catalogue_file::make({0x22}, "odd tags.bin", 4242);
    // The bool array and the bsob stand before "big" and 0x66 on purpose: if either were skipped
    // by the wrong number of bytes, the tags after it would be misread. The float bytes are
    // little-endian 0x3FC00000, which is 1.5.
    odd.extra_tags = {
        raw(tagtype::float32, 0x60, {0x00, 0x00, 0xC0, 0x3F}),  // 1.5f
        raw(tagtype::hash16, 0x61, bytes(16, 0xAB)),
        raw(tagtype::blob, 0x62, {3, 0, 0, 0, 'b', 'l', 'b'}),
        raw(tagtype::boolean, 0x63, {1}),
        raw(tagtype::bool_array, 0x64, {9, 0, 0xFF, 0x01}),  // 9 bits: 9 / 8 + 1 bytes
        raw(tagtype::bsob, 0x65, {2, 'h', 'i'}),
        wire_tag::named_integer("big", 0x123456789ABCull, tagtype::uint64),
        wire_tag::integer(0x66, 0xBEEF, tagtype::uint16),
    };
    // Has to happen before connect(), which is what passes the catalogue to the server.
    catalogue = {odd};
    for (tag_form form : {tag_form::old_form, tag_form::compact}) {
        SCOPED_TRACE(static_cast<int>(form));
        server_options o;
        o.search.tags = form;
        // Logs in anew for each form, so the closed-connection check at the end of the loop covers
        // this round's alerts only.
        ASSERT_NO_FATAL_FAILURE(connect(o));
        auto result = search(query("odd"));
        ASSERT_TRUE(result) << alerts->dump();
        ASSERT_EQ(result->m_files.m_collection.size(), 1u);
        const auto& tags = result->m_files.m_collection[0].m_list;
        EXPECT_EQ(tags.getStringTagByNameId(ed2k::FT_FILENAME), "odd tags.bin");
        EXPECT_EQ(file_size_of(result->m_files.m_collection[0]), 4242u);
        EXPECT_EQ(tags.getIntTagByNameId(ed2k::FT_SOURCES), 1u);
        // A missing tag gives a null pointer, so each lookup is asserted before the value is read
        // through it.
        ASSERT_TRUE(tags.getTagByNameId(0x60));
        EXPECT_EQ(tags.getTagByNameId(0x60)->asFloat(), 1.5f);
        ASSERT_TRUE(tags.getTagByNameId(0x61));
        EXPECT_EQ(tags.getTagByNameId(0x61)->asHash().toString(),
                  "ABABABABABABABABABABABABABABABAB");
        ASSERT_TRUE(tags.getTagByNameId(0x62));
        EXPECT_EQ(tags.getTagByNameId(0x62)->asBlob(), (std::vector<std::uint8_t>{'b', 'l', 'b'}));
        ASSERT_TRUE(tags.getTagByNameId(0x63));
        EXPECT_TRUE(tags.getTagByNameId(0x63)->asBool());
        ASSERT_TRUE(tags.getTagByName("big"));
        EXPECT_EQ(tags.getTagByName("big")->asInt(), 0x123456789ABCull);
        EXPECT_EQ(tags.getIntTagByNameId(0x66), 0xBEEFu);
        // Bool arrays and bsobs are skipped, and what follows them is read in step.
        EXPECT_FALSE(tags.getTagByNameId(0x64));
        EXPECT_FALSE(tags.getTagByNameId(0x65));
        EXPECT_TRUE(alerts->all<server_connection_closed>().empty()) << alerts->dump();
    }
}

// The mark is dropped in three places: a file name, a file type and the value of a string-named
// tag. The second file has the same three bytes in mid-string, where they are content and must
// survive.
TEST_F(SessionSearch, StripsAByteOrderMarkFromStrings) {
    const std::string bom = "\xEF\xBB\xBF";
    auto marked = catalogue_file::make({0x33}, bom + "marked.txt", 10);
    marked.file_type = bom + "Doc";
    marked.extra_tags = {wire_tag::named_text("Artist", bom + "Someone")};
    auto inner = catalogue_file::make({0x34}, "not " + bom + "at the start.txt", 20);
    catalogue = {marked, inner};
    server_options o;
    o.search.words = word_match::substrings;  // one letter finds both files
    ASSERT_NO_FATAL_FAILURE(connect(o));
    // Both names contain a "t", and the marked file comes first because it was added first.
    auto result = search(query("t"));
    ASSERT_TRUE(result) << alerts->dump();
    ASSERT_EQ(result->m_files.m_collection.size(), 2u);
    const auto& first = result->m_files.m_collection[0].m_list;
    EXPECT_EQ(first.getStringTagByNameId(ed2k::FT_FILENAME), "marked.txt");
    EXPECT_EQ(first.getStringTagByNameId(ed2k::FT_FILETYPE), "Doc");
    ASSERT_TRUE(first.getTagByName("Artist"));
    EXPECT_EQ(first.getTagByName("Artist")->asString(), "Someone");
    EXPECT_EQ(result->m_files.m_collection[1].m_list.getStringTagByNameId(ed2k::FT_FILENAME),
              inner.name);
}

// First checks how the flag is read with and without its trailing byte, then pages through a
// result set. The paging part continues from the state the last row leaves behind.
TEST_F(SessionSearch, ReportsTheMoreFlagAndFetchesMoreResults) {
    struct row {
        more_flag flag;
        std::size_t per_packet;
        bool more;
    };
    // Keep the two-per-packet row last: the requests after the loop need a newest search that
    // still has results waiting on the server.
    const row rows[] = {
        {more_flag::omit, 300, false},
        {more_flag::automatic, 300, false},  // trailing 0
        {more_flag::automatic, 2, true},     // trailing 1
    };
    server_options o;
    o.search.words = word_match::substrings;  // one letter finds every file
    ASSERT_NO_FATAL_FAILURE(connect(o));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.per_packet);
        server->update_options([&](server_options& o) {
            o.search.more = r.flag;
            o.search.results_per_packet = r.per_packet;
        });
        auto result = search(query("o"));
        ASSERT_TRUE(result) << alerts->dump();
        EXPECT_EQ(result->m_search_id, last_search_id);
        EXPECT_EQ(result->m_more, r.more);
        // With five files, a limit of 300 gives min(300, 5) = 5 results and a limit of 2 gives 2.
        EXPECT_EQ(result->m_files.m_collection.size(), std::min(r.per_packet, catalogue.size()));
    }

    // Five matches, two per packet: two more requests fetch the rest.
    session->post_search_more_result_request();
    auto second = alerts->wait_for<shared_files_alert>();
    ASSERT_TRUE(second) << alerts->dump();
    // Further pages carry the id of the search they continue, so a client can append them to the
    // right list.
    EXPECT_EQ(second->m_search_id, last_search_id);
    EXPECT_TRUE(second->m_more);
    // Files 2 and 3 of the catalogue, counted from 0; the first page held 0 and 1.
    EXPECT_EQ(names_of(*second),
              (std::set<std::string>{"Debian netinst.iso", "Holiday video.avi"}));
    session->post_search_more_result_request();
    auto third = alerts->wait_for<shared_files_alert>();
    ASSERT_TRUE(third) << alerts->dump();
    EXPECT_EQ(third->m_search_id, last_search_id);
    // One file was left for this page, so nothing remains and the flag goes off.
    EXPECT_FALSE(third->m_more);
    EXPECT_EQ(names_of(*third), (std::set<std::string>{"holiday song.mp3"}));

    auto asks = server->received(op::query_more_result);
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[0].protocol, kProtoEdonkey);
    // The request names no search. The server simply goes on with the last one, which is why the
    // session has to be careful about when it sends this.
    EXPECT_TRUE(asks[0].payload.empty());
}

// Answers are told apart by the order of the requests, as servers answer them in order.
TEST_F(SessionSearch, TakesOneAnswerPerRequestAndNoneUnasked) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // Its file name is in no catalogue, so it would stand out in names_of() if the session took
    // this answer for a real one.
    const bytes unasked = fake_ed2k_server::search_result_payload(
        {catalogue_file::make({0x66}, "unasked.avi", 1)}, {}, false);
    // Sends an answer nobody asked for, and waits until the session has read it: a server
    // message sent after it has come.
    auto send_unasked = [&](const std::string& marker) {
        wire_writer text;
        text.str16(marker);
        // The order of the two sends matters: both travel over one connection, so once the message
        // has been read, the result before it has been read too. No sleep is needed to show that
        // nothing happened.
        ASSERT_TRUE(server->send_packet(kProtoEdonkey, op::search_result, unasked));
        ASSERT_TRUE(server->send_packet(kProtoEdonkey, op::server_message, text.data()));
        // Matching on the marker keeps the second call from being satisfied by the message of the
        // first.
        ASSERT_TRUE(alerts->wait_for<ed2k::server_message_alert>(
            10s, [&](const auto& m) { return m.server_message == marker; }));
    };
    ASSERT_NO_FATAL_FAILURE(send_unasked("before any search"));
    auto first = search(query("debian"));
    ASSERT_TRUE(first) << alerts->dump();
    EXPECT_EQ(first->m_search_id, last_search_id);
    // Had the earlier packet been kept and matched to this search, "unasked.avi" would be here
    // instead.
    EXPECT_EQ(names_of(*first), std::set<std::string>{"Debian netinst.iso"});

    // A second answer to the same search is not taken either.
    ASSERT_NO_FATAL_FAILURE(send_unasked("after the answer"));
    auto second = search(query("holiday"));
    ASSERT_TRUE(second) << alerts->dump();
    EXPECT_EQ(second->m_search_id, last_search_id);
    EXPECT_EQ(names_of(*second), (std::set<std::string>{"Holiday video.avi", "holiday song.mp3"}));
    // One alert per real search: neither unasked answer raised one, and the next check shows that
    // they did not cost the connection either.
    EXPECT_EQ(alerts->all<shared_files_alert>().size(), 2u) << alerts->dump();
    EXPECT_TRUE(alerts->all<server_connection_closed>().empty()) << alerts->dump();
}

TEST_F(SessionSearch, AnswersToASearchThatANewerOneReplacedAreDropped) {
    server_options o;
    // Holds the first answer back long enough for the second search to be posted while the first
    // is still open.
    o.search.delay = 400ms;
    ASSERT_NO_FATAL_FAILURE(connect(o));
    const std::uint32_t first = session->post_search_request(query("ubuntu"));
    // Makes sure the first request has really gone out. Without the wait the test could not tell a
    // dropped answer from a search that was never sent.
    ASSERT_TRUE(server->wait_for_searches(1));
    const std::uint32_t second = session->post_search_request(query("debian"));
    EXPECT_NE(first, second);

    // The server answers both, in order; only the newer search's rows come.
    auto result = alerts->wait_for<shared_files_alert>();
    ASSERT_TRUE(result) << alerts->dump();
    EXPECT_EQ(result->m_search_id, second);
    EXPECT_EQ(names_of(*result), std::set<std::string>{"Debian netinst.iso"});
    // The "ubuntu" answer was sent ahead of this one, so by now it has been read and dropped; it
    // cannot turn up later and spoil the count.
    EXPECT_EQ(alerts->all<shared_files_alert>().size(), 1u) << alerts->dump();
}

TEST_F(SessionSearch, AsksForMoreOnlyOfTheNewestSearchThatHasMore) {
    server_options o;
    o.search.results_per_packet = 2;
    ASSERT_NO_FATAL_FAILURE(connect(o));
    // Nothing answered with "more" yet: the request would never be answered.
    session->post_search_more_result_request();
    // Three files match and two fit in a packet, so this search is left with more to fetch.
    auto result = search(query("ubuntu OR debian"));
    ASSERT_TRUE(result) << alerts->dump();
    ASSERT_TRUE(result->m_more);

    // A newer search, answered late: more results of the older one would land in its list.
    server->update_options([](server_options& x) { x.search.delay = 400ms; });
    const std::uint32_t newer = session->post_search_request(query("holiday"));
    // The newest search has no answer yet, so this call must send nothing, although the older
    // search still has a file waiting.
    session->post_search_more_result_request();
    auto next = alerts->wait_for<shared_files_alert>();
    ASSERT_TRUE(next) << alerts->dump();
    EXPECT_EQ(next->m_search_id, newer);
    EXPECT_EQ(names_of(*next), (std::set<std::string>{"Holiday video.avi", "holiday song.mp3"}));
    // Covers both calls, the one before any search and the one during the pending search. The
    // delayed answer gave a stray request time to arrive.
    EXPECT_TRUE(server->received(op::query_more_result).empty());
    EXPECT_EQ(alerts->all<shared_files_alert>().size(), 2u) << alerts->dump();
}

// A server that drops a search it will not run leaves that request unanswered; once it is older
// than the operations timeout (two seconds here) it no longer takes the answer to the next one.
TEST_F(SessionSearch, ARequestNeverAnsweredIsForgottenAfterTheTimeout) {
    ASSERT_NO_FATAL_FAILURE(connect());
    server->update_options([](server_options& x) { x.search.answer = false; });
    // Posted directly because search() would wait for an alert that is not coming.
    session->post_search_request(query("ubuntu"));
    ASSERT_TRUE(server->wait_for_searches(1));
    // Sent on the server's thread, so after it has handled (and left) the search.
    ASSERT_TRUE(server->send_packet(kProtoEdonkey, op::server_message, bytes{1, 0, '-'}));
    // Switched back on only after the first search has been handled; any earlier and the server
    // might answer it after all.
    server->update_options([](server_options& x) {
        x.search.answer = true;
        // 2500 ms outlasts the two-second timeout, so the "ubuntu" request has expired when this
        // answer arrives. If it were still queued it would take the answer as its own, and being
        // the older search it would have it dropped. The "debian" request must still accept its
        // answer after that wait.
        x.search.delay = 2500ms;
    });
    auto result = search(query("debian"));
    ASSERT_TRUE(result) << alerts->dump();
    EXPECT_EQ(result->m_search_id, last_search_id);
    EXPECT_EQ(names_of(*result), std::set<std::string>{"Debian netinst.iso"});
}

// Each row checks both ends: the expression tree the server decoded and the files that come back
// for it.
TEST_F(SessionSearch, ServerFindsWhatTheQueryAsksFor) {
    struct row {
        search_request request;
        std::string tree;  // as the server decoded it; empty to skip the check
        std::set<std::string> found;
    };
    // Words separated by spaces are joined by AND and nest to the right, so "iso ubuntu server" is
    // iso AND (ubuntu AND server). Filters stand to the left of the text. A quoted phrase stays a
    // single term. A minimum above 4,294,967,295 uses a 64-bit term, shown by ":64". The last row
    // finds nothing, and that still has to produce an alert with an empty list.
    const row rows[] = {
        {query("ubuntu"), R"("ubuntu")", {"Ubuntu 24.04 desktop amd64.iso", "ubuntu server.iso"}},
        {query("ubuntu desktop"), R"(AND("ubuntu","desktop"))", {"Ubuntu 24.04 desktop amd64.iso"}},
        {query("iso ubuntu server"), R"(AND("iso",AND("ubuntu","server")))", {"ubuntu server.iso"}},
        {query("ubuntu OR debian"),
         R"(OR("ubuntu","debian"))",
         {"Ubuntu 24.04 desktop amd64.iso", "ubuntu server.iso", "Debian netinst.iso"}},
        {query("ubuntu NOT server"),
         R"(NOT("ubuntu","server"))",
         {"Ubuntu 24.04 desktop amd64.iso"}},
        {query("holiday", 0, "Video"), R"(AND([0x03="Video"],"holiday"))", {"Holiday video.avi"}},
        {query("holiday", 0, "", "mp3"), R"(AND([0x04="mp3"],"holiday"))", {"holiday song.mp3"}},
        {query("iso", 1'000'000'000),
         R"(AND([0x02>1000000000],"iso"))",
         {"Ubuntu 24.04 desktop amd64.iso", "ubuntu server.iso"}},
        {query("iso", 5'000'000'000ull),
         R"(AND([0x02>5000000000:64],"iso"))",
         {"Ubuntu 24.04 desktop amd64.iso"}},
        {query("\"desktop amd64\""), R"("desktop amd64")", {"Ubuntu 24.04 desktop amd64.iso"}},
        {query("nothing"), R"("nothing")", {}},
    };
    server_options o;
    o.searches_per_second = 0;  // eleven searches back to back, faster than a server takes them
    ASSERT_NO_FATAL_FAILURE(connect(o));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.tree);
        auto result = search(r.request);
        ASSERT_TRUE(result) << alerts->dump();
        EXPECT_EQ(names_of(*result), r.found);
        // Row i is search i in the server's log, because one connection serves the whole table and
        // each row posts exactly one search.
        ASSERT_TRUE(server->wait_for_searches(i + 1));
        EXPECT_EQ(server->searches()[i].text, r.tree);
    }
}

// A size above 32 bits goes out as a 64-bit term only to a server that announced large files;
// a server without them drops a search with such a term, so it gets the largest 32-bit size.
TEST_F(SessionSearch, SizesAbove32BitsFollowTheServersLargeFileSupport) {
    struct row {
        const char* server;
        std::uint32_t tcp_flags;
        std::string tree;
    };
    // The flags differ in 0x0100 alone. Both rows find the same file, since the 5.9 GB image
    // passes either limit and the 2 GB one passes neither; only the tree shows which term was
    // sent.
    const row rows[] = {
        {"large files", 0x0001 | 0x0008 | 0x0010 | 0x0100, R"(AND([0x02>5000000000:64],"iso"))"},
        {"no large files", 0x0001 | 0x0008 | 0x0010, R"(AND([0x02>4294967295],"iso"))"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.server);
        server_options o;
        o.login.tcp_flags = r.tcp_flags;
        ASSERT_NO_FATAL_FAILURE(connect(o));
        auto result = search(query("iso", 5'000'000'000ull));
        ASSERT_TRUE(result) << alerts->dump();
        EXPECT_EQ(names_of(*result), std::set<std::string>{"Ubuntu 24.04 desktop amd64.iso"});
        // connect() gave this row a new server, so its search is number 0 again.
        ASSERT_TRUE(server->wait_for_searches(1));
        EXPECT_EQ(server->searches()[0].text, r.tree);
        EXPECT_EQ(server->searches()[0].refused, "");
        EXPECT_TRUE(server->client_errors().empty()) << server->client_errors().at(0);
    }
}

TEST_F(SessionSearch, SendsTheTwoWordExampleByteForByte) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(search(query("a b"))) << alerts->dump();
    auto packets = server->received(op::search_request);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].protocol, kProtoEdonkey);
    // Reads as AND (00 00), then two string terms, each made of type 01, a little-endian 16-bit
    // length of 1 and the letter.
    EXPECT_EQ(hex(packets[0].payload), "00 00 01 01 00 61 01 01 00 62");

    ASSERT_TRUE(search(query("a b", 1'000'000))) << alerts->dump();
    packets = server->received(op::search_request);
    // received() returns the packets since the start of the connection, so the new request is at
    // index 1.
    ASSERT_EQ(packets.size(), 2u);
    // The size term comes first: type 03, then 40 42 0F 00, which is 1,000,000 in little-endian,
    // the comparison byte 01, and a one-byte name 02. The second AND joins the two words as
    // before.
    EXPECT_EQ(hex(packets[1].payload),
              "00 00 03 40 42 0F 00 01 01 00 02 00 00 01 01 00 61 01 01 00 62");
}

// Long requests are packed, but only for a server that announced it can unpack them.
TEST(SessionSearchEncoding, PacksLongRequestsForServersThatCanUnpack) {
    // Bytes no deflate can shrink.
    std::string noise;
    // A fixed seed gives the same bytes on each run. The arithmetic is unsigned, so it wraps
    // around at 32 bits by definition, and the byte is taken from bits 16 to 23 because the low
    // bits of such a generator repeat quickly.
    std::uint32_t x = 12345;
    for (int i = 0; i < 200; ++i) {
        x = x * 1103515245 + 12345;
        noise.push_back(static_cast<char>(x >> 16));
    }
    struct row {
        const char* what;
        std::uint32_t tcp_flags;
        std::string text;  // one string term: 3 + size bytes of payload
        std::uint8_t protocol;
    };
    // The first two rows sit on either side of the limit: 97 + 3 = 100 bytes goes out plain, 98 +
    // 3 = 101 packed. Compression is flag 0x0001, the one bit in which 0x0119 and 0x0118 differ.
    // The noise makes 203 bytes, over the limit, but is sent plain as packing would not shrink it.
    const row rows[] = {
        {"100 bytes, compression", 0x0019, std::string(97, 'a'), kProtoEdonkey},
        {"101 bytes, compression", 0x0019, std::string(98, 'a'), kProtoPacked},
        {"303 bytes, compression", 0x0119, std::string(300, 'b'), kProtoPacked},
        {"303 bytes, no compression", 0x0118, std::string(300, 'b'), kProtoEdonkey},
        {"incompressible, compression", 0x0019, noise, kProtoEdonkey},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        server_options o;
        o.login.tcp_flags = r.tcp_flags;
        logged_in_session t(o);
        ASSERT_TRUE(t.log_in());

        // Builds the term directly instead of through query(), so that spaces or quotes in the
        // noise are not parsed and the text stays one term.
        t.session->post_search_request(search_request{search_request_entry::make_string(r.text)});
        ASSERT_TRUE(t.server.wait_for_searches(1));
        auto rec = t.server.searches()[0];
        EXPECT_EQ(rec.protocol, r.protocol);
        ASSERT_TRUE(rec.tree) << rec.text;
        EXPECT_EQ(rec.tree->text, r.text);
        // Holds for the packed rows too, so the recorded payload is the unpacked one.
        EXPECT_EQ(rec.payload.size(), r.text.size() + 3);
        EXPECT_TRUE(t.server.client_errors().empty());
    }
}

TEST(SessionSearchEncoding, SearchPostedDuringLoginIsSentAfterIt) {
    struct row {
        const char* what;
        std::vector<std::string> posted;
    };
    const row rows[] = {
        {"one search", {"alpha"}},
        {"only the newest of two", {"beta", "alpha"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        server_options o;
        // Keeps the login open while the searches are posted.
        o.login.delay = 700ms;
        logged_in_session t(o);
        t.server.add_file(catalogue_file::make({1}, "alpha.txt", 10));
        t.server.add_file(catalogue_file::make({2}, "beta.txt", 20));
        // Starts the connection without waiting for the login to finish.
        t.connect();
        for (const auto& text : r.posted)
            t.session->post_search_request(query(text));
        // Guards the premise of the test: had the login already completed, the searches would have
        // been sent the ordinary way.
        EXPECT_FALSE(t.session->server_connection_established());

        auto result = t.alerts.wait_for<shared_files_alert>();
        ASSERT_TRUE(result) << t.alerts.dump();
        EXPECT_EQ(names_of(*result), std::set<std::string>{"alpha.txt"});
        EXPECT_TRUE(t.alerts.wait_for<server_connection_initialized_alert>()) << t.alerts.dump();

        auto packets = t.server.received();
        // Exactly two packets, login first. In the second row this shows that the replaced "beta"
        // search was never sent, not merely that its answer was ignored.
        ASSERT_EQ(packets.size(), 2u);
        EXPECT_EQ(packets[0].opcode, op::login_request);
        EXPECT_EQ(packets[1].opcode, op::search_request);
        ASSERT_EQ(t.server.searches().size(), 1u);
        EXPECT_EQ(t.server.searches()[0].text, R"("alpha")");
    }
}

}  // namespace
}  // namespace quillon::testing
