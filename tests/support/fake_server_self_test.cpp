// SPDX-License-Identifier: GPL-3.0-or-later
// Checks of the fake server on its own, with a raw socket as the client, so that session tests
// can trust what it says.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>

#include "fake_ed2k_server.hpp"

namespace quillon::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Reads the digits in pairs, high digit first, and skips spaces: "4C" gives 4 * 16 + 12 = 0x4C. A
// byte is stored once its second digit is in, so the text has to be whole pairs of hex digits;
// other characters are not checked for.
bytes from_hex(std::string_view text) {
    bytes out;
    unsigned value = 0;
    int digits = 0;
    for (char c : text) {
        if (c == ' ')
            continue;
        // std::isdigit is undefined for negative values, hence the cast to unsigned char. Letters
        // of either case work: 'f' becomes 'F', and 'F' - 'A' + 10 is 15.
        value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : std::toupper(c) - 'A' + 10);
        if (++digits == 2) {
            out.push_back(static_cast<std::uint8_t>(value));
            value = 0;
            digits = 0;
        }
    }
    return out;
}

// ---- search trees ----------------------------------------------------------------------------

TEST(FakeWireSearchTree, DecodesTheBuilderExamples) {
    // `text` is the form to_string gives a decoded tree, so one comparison covers node types,
    // operand order, tag names and values together.
    struct example {
        const char* payload;
        const char* text;
    };
    // Nodes come in prefix order: 00 and an operator byte (00 AND, 01 OR, 02 NOT), then both
    // operands. 01 is a word and 02 a string tag, with little-endian uint16 lengths. 03 is a
    // 32-bit and 08 a 64-bit number, followed by the comparison and the tag name. So 03 40 42 0F
    // 00 01 01 00 02 is 0x000F4240 = 1000000, "greater", a name of one byte, id 0x02.
    const example examples[] = {
        {"00 00 01 01 00 61 01 01 00 62", R"(AND("a","b"))"},
        {"00 00 03 40 42 0F 00 01 01 00 02 00 00 01 01 00 61 01 01 00 62",
         R"(AND([0x02>1000000],AND("a","b")))"},
        {"02 05 00 56 69 64 65 6F 01 00 03", R"([0x03="Video"])"},
        // a OR (b NOT c), with a 64-bit size limit in front
        {"00 00 08 00 F2 05 2A 01 00 00 00 02 01 00 02 00 01 01 01 00 61 00 02 01 01 00 62 01 01 "
         "00 63",
         R"(AND([0x02<5000000000:64],OR("a",NOT("b","c"))))"},
        // a string-named tag
        {"03 80 00 00 00 03 07 00 62 69 74 72 61 74 65", R"(["bitrate">=128])"},
        {"01 00 00", R"("")"},
    };
    for (const auto& e : examples) {
        SCOPED_TRACE(e.payload);
        EXPECT_EQ(to_string(decode_search_tree(from_hex(e.payload))), e.text);
    }
}

TEST(FakeWireSearchTree, RefusesMalformedPayloads) {
    // Each payload has one thing wrong and is otherwise laid out as the decoder expects. In the
    // last one, for instance, the value and the tag name are complete and just the comparison byte
    // 07 is out of range, so the failure can be pinned on it.
    const char* const bad[] = {
        "",                               // empty
        "00 00 01 01 00 61",              // AND with one operand
        "01 05 00 61 62",                 // string shorter than its length
        "04 00",                          // unknown node type
        "00 03 01 01 00 61 01 01 00 62",  // unknown operator
        "01 01 00 61 01 01 00 62",        // a second tree after the first
        "03 40 42 0F 00 07 01 00 02",     // unknown comparison
    };
    for (const char* b : bad) {
        SCOPED_TRACE(b);
        // The exception has to be a wire_error; EXPECT_THROW also fails on one of another type,
        // such as an out-of-range error from a container.
        EXPECT_THROW(decode_search_tree(from_hex(b)), wire_error);
    }
}

TEST(FakeWireSearchTree, MatchesFilesLikeAServer) {
    // The numbers and strings set here are what the numeric and meta rows below compare against.
    // No media length is set, and one row depends on that.
    auto film = catalogue_file::make({}, "Big Buck Bunny 1080p.MKV", 700'000'000);
    film.sources = 12;
    film.file_type = "Video";
    film.extra_tags = {wire_tag::integer(tagid::media_bitrate, 4000),
                       wire_tag::text(tagid::media_codec, "H264")};
    // The ideographic space U+3000 and the brackets have to count as word separators, or "黑客帝国"
    // and "1999" would not match as whole words.
    const auto cjk = catalogue_file::make({}, "黑客帝国\u3000(1999).avi", 1);
    // C1 CSI, right-to-left override, a byte that is no UTF-8
    const auto hostile = catalogue_file::make({},
                                              "Film\xC2\x9B"
                                              "2J\xE2\x80\xAE\xFF.avi",
                                              1);
    // Leaves the node's type at its default, which the rows rely on being a plain word term.
    auto term = [](std::string t) {
        search_node n;
        n.text = std::move(t);
        return n;
    };
    // The order of the operands matters for op_not: the left one has to match and the right one
    // must not.
    auto op = [](search_node::kind k, search_node l, search_node r) {
        search_node n;
        n.type = k;
        n.children = {std::move(l), std::move(r)};
        return n;
    };
    // `cmp` takes the wire codes, of which the rows use 1 for greater, 2 for less and 3 for at
    // least.
    auto num = [](std::uint8_t tag, std::uint8_t cmp, std::uint64_t v) {
        search_node n;
        n.type = search_node::kind::numeric;
        n.tag_id = tag;
        n.compare = cmp;
        n.number = v;
        return n;
    };
    auto meta = [](std::uint8_t tag, std::string v) {
        search_node n;
        n.type = search_node::kind::meta_string;
        n.tag_id = tag;
        n.text = std::move(v);
        return n;
    };
    using k = search_node::kind;
    // `file` is a reference, so the catalogue files above have to outlive the rows. Both match
    // modes are expected separately, because neither is a subset of the other: an empty term
    // matches as a substring but not as a word, while "film 2j avi" does the reverse.
    struct row {
        const catalogue_file& file;
        search_node tree;
        bool whole_words;  // matches with word_match::whole_words
        bool substrings;   // matches with word_match::substrings
    };
    // Case is ignored and a term of several words has to occur in order, so "bunny buck" fails in
    // both modes. "film 2j avi" matches as words because the control and invalid bytes in the name
    // separate words; as a substring it fails on those same bytes. The bitrate rows fix the
    // boundary: 4000 is at least 4000 but not greater than 4000. A number the file does not have
    // fails the comparison, whereas a tag that is not evaluated counts as a match.
    const row rows[] = {
        {film, term("bunny"), true, true},
        {film, term("BUCK BUN"), false, true},
        {film, term("buck bunny"), true, true},
        {film, term("bunny buck"), false, false},
        {film, term("u"), false, true},
        {film, term("1080"), false, true},
        {film, term("1080p"), true, true},
        {film, term("mkv"), true, true},
        {film, term("rabbit"), false, false},
        {film, term(""), false, true},
        {cjk, term("黑客帝国"), true, true},
        {cjk, term("帝国"), false, true},
        {cjk, op(k::op_and, term("黑客帝国"), term("1999")), true, true},
        {hostile, term("film"), true, true},
        {hostile, term("2J"), true, true},
        {hostile, term("film 2j avi"), true, false},
        {hostile, term("\xE2\x80\xAE"), false, true},
        {film, op(k::op_and, term("big"), term("1080p")), true, true},
        {film, op(k::op_and, term("big"), term("720p")), false, false},
        {film, op(k::op_or, term("rabbit"), term("buck")), true, true},
        {film, op(k::op_not, term("bunny"), term("1080p")), false, false},
        {film, op(k::op_not, term("bunny"), term("720p")), true, true},
        {film, num(tagid::file_size, 1, 600'000'000), true, true},
        {film, num(tagid::file_size, 2, 600'000'000), false, false},
        {film, num(tagid::sources, 3, 12), true, true},
        {film, num(tagid::media_bitrate, 3, 4000), true, true},
        {film, num(tagid::media_bitrate, 1, 4000), false, false},
        {film, num(tagid::media_length, 1, 0), false, false},  // the file has no length
        {film, meta(tagid::media_codec, "h264"), true, true},
        {film, meta(tagid::media_codec, "xvid"), false, false},
        {film, meta(tagid::file_type, "video"), true, true},
        {film, meta(tagid::file_type, "Audio"), false, false},
        {film, meta(tagid::file_format, "mkv"), true, true},
        {film, meta(tagid::file_format, "avi"), false, false},
        {film, meta(tagid::mod_version, "x"), true, true},  // not evaluated
    };
    // Both modes run on the same tree, so a row shows the effect of the mode alone. The numeric
    // and meta rows expect the same result twice, as the mode concerns word terms.
    for (const auto& r : rows) {
        SCOPED_TRACE(to_string(r.tree));
        EXPECT_EQ(fake_ed2k_server::matches(r.tree, r.file, word_match::whole_words),
                  r.whole_words);
        EXPECT_EQ(fake_ed2k_server::matches(r.tree, r.file, word_match::substrings), r.substrings);
    }
}

TEST(FakeWireSearchTree, NamesTheFirstMetaTermItDoesNotEvaluate) {
    // `unknown` is empty when the server evaluates the whole tree, and otherwise holds the
    // to_string form of the offending term, which is also how strict mode names it in its error.
    struct row {
        const char* payload;
        std::optional<std::string> unknown;
    };
    // The second row chains eight meta terms with AND and expects all of them to be known.
    // "bitrate" as a string name is unknown although the id D4 is known, so the form of the name
    // counts too. In the fourth row the unknown term is the last leaf under OR and NOT, which is
    // found only if the walk goes down into both operands.
    const row rows[] = {
        {"01 01 00 61", std::nullopt},
        // size, type, extension, sources, complete sources, length, bitrate, codec
        {"00 00 03 40 42 0F 00 01 01 00 02 00 00 02 05 00 56 69 64 65 6F 01 00 03 00 00 02 03 00 "
         "61 76 69 01 00 04 00 00 03 05 00 00 00 03 01 00 15 00 00 03 01 00 00 00 03 01 00 30 00 "
         "00 03 3C 00 00 00 03 01 00 D3 00 00 03 80 00 00 00 03 01 00 D4 02 04 00 68 32 36 34 01 "
         "00 D5",
         std::nullopt},
        {"00 00 01 01 00 61 03 80 00 00 00 03 07 00 62 69 74 72 61 74 65", R"(["bitrate">=128])"},
        {"00 01 01 01 00 61 00 02 01 01 00 62 02 01 00 78 01 00 55", R"([0x55="x"])"},
        {"03 05 00 00 00 01 01 00 20", "[0x20>5]"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.payload);
        EXPECT_EQ(fake_ed2k_server::unknown_meta_term(decode_search_tree(from_hex(r.payload))),
                  r.unknown);
    }
}

// ---- framing and tags ------------------------------------------------------------------------

TEST(FakeWireFraming, FramesPlainAndPackedPackets) {
    // The length field counts the opcode but not itself or the protocol byte, so a packet without
    // payload has length 1.
    EXPECT_EQ(hex(frame(kProtoEdonkey, op::get_server_list, {})), "E3 01 00 00 00 14");

    // A run of 3000 equal bytes compresses well, so the packed frame is sure to be the shorter
    // one.
    bytes payload(3000, 'z');
    bytes packed = frame_packed(op::search_result, payload);
    ASSERT_LT(packed.size(), payload.size());
    EXPECT_EQ(packed[0], kProtoPacked);
    EXPECT_EQ(packed[5], op::search_result);
    wire_reader in(packed);
    in.u8();
    // The five bytes left out are the protocol byte and the length field. The opcode is counted
    // and stays uncompressed; the zlib stream starts after it.
    EXPECT_EQ(in.u32(), packed.size() - 5);
    in.u8();
    // The limit equals the real size, so this also shows that output which just fits is accepted.
    auto inflated = zlib_inflate(in.rest(), payload.size());
    ASSERT_TRUE(inflated);
    EXPECT_EQ(*inflated, payload);

    // One byte less than needed gives no result at all rather than a shortened one. Callers can
    // therefore take a value as the complete payload.
    EXPECT_FALSE(zlib_inflate(zlib_compress(payload), payload.size() - 1));
    bytes corrupt = zlib_compress(payload);
    // Half a stream has no end marker. The limit of 1 << 20 is far above 3000, so the refusal
    // comes from the missing end and not from the limit.
    corrupt.resize(corrupt.size() / 2);
    EXPECT_FALSE(zlib_inflate(corrupt, 1 << 20));
}

TEST(FakeWireFraming, ZlibBombIsSmallAndInflatesToItsSize) {
    // 10 MiB is 10485760 bytes, and a 500th of it is 20971. Deflate reaches about 1000 to 1 on
    // uniform data, so the bound leaves room for the stream's own overhead.
    const std::size_t size = 10u * 1024 * 1024;
    bytes bomb = zlib_bomb(size);
    EXPECT_LT(bomb.size(), size / 500);
    auto inflated = zlib_inflate(bomb, size);
    ASSERT_TRUE(inflated);
    EXPECT_EQ(inflated->size(), size);
    EXPECT_FALSE(zlib_inflate(bomb, size - 1));
}

// The list opens with the count 4 as a uint32. Integers follow as 83, an id and four little-endian
// bytes: 83 20 1D 01 00 00 is tag 0x20 with the value 0x11D.
TEST(FakeWireTags, ReadsTheDefaultLoginTags) {
    // The tag part of the default libed2k login.
    bytes b = from_hex(
        "04 00 00 00 97 01 6C 69 62 65 64 32 6B 83 11 3C 00 00 00 83 20 1D 01 00 00 83 FB 80 00 "
        "02 01");
    wire_reader in(b);
    auto tags = read_tag_list(in);
    // Four tags have to use up the input exactly; a wrong width in one of them would leave bytes
    // over or shift the tags after it.
    EXPECT_TRUE(in.empty());
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_TRUE(tags[0].compact);
    // The wire byte is 0x97: bit 0x80 marks the compact header and is removed from the type. The
    // remaining 0x17 is 0x10 plus the string's length of 7, so no length field follows.
    EXPECT_EQ(tags[0].type, 0x17);
    EXPECT_EQ(find_tag(tags, tagid::name)->as_text(), "libed2k");
    EXPECT_EQ(find_tag(tags, tagid::version)->as_integer(), 0x3Cu);
    EXPECT_EQ(find_tag(tags, tagid::server_flags)->as_integer(), 0x11Du);
    EXPECT_EQ(find_tag(tags, tagid::emule_version)->as_integer(), 0x01020080u);
}

TEST(FakeWireTags, WritesBothHeaderForms) {
    struct row {
        wire_tag tag;
        tag_form form;
        const char* wire;
    };
    // Compact headers set 0x80 on the type and drop the name length: "abc" is 93 (0x80 + 0x10 +
    // 3), the id and the text. With 17 characters the string takes the general type 02 and a
    // length field, 11 00. The string-named tag keeps the old header even when compact is asked
    // for, since it has no id to put there.
    const row rows[] = {
        {wire_tag::text(tagid::name, "abc"), tag_form::compact, "93 01 61 62 63"},
        {wire_tag::text(tagid::name, "abc"), tag_form::old_form, "02 01 00 01 03 00 61 62 63"},
        {wire_tag::text(tagid::name, std::string(17, 'q')), tag_form::compact,
         "82 01 11 00 71 71 71 71 71 71 71 71 71 71 71 71 71 71 71 71 71"},
        {wire_tag::integer(tagid::file_size, 5, tagtype::uint64), tag_form::compact,
         "8B 02 05 00 00 00 00 00 00 00"},
        {wire_tag::integer(tagid::file_size_hi, 1), tag_form::old_form, "03 01 00 3A 01 00 00 00"},
        {wire_tag::named_integer("bitrate", 128), tag_form::compact,
         "03 07 00 62 69 74 72 61 74 65 80 00 00 00"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.wire);
        // Writes the tag, compares the bytes and reads them back, so writer and reader are held to
        // the same format. The type is not compared, because a short compact string reads back
        // with its length inside the type, like the 0x17 above.
        wire_writer w;
        write_tag(w, r.tag, r.form);
        EXPECT_EQ(hex(w.data()), r.wire);
        wire_reader in(w.data());
        wire_tag back = read_tag(in);
        EXPECT_TRUE(in.empty());
        EXPECT_EQ(back.id, r.tag.id);
        EXPECT_EQ(back.name, r.tag.name);
        EXPECT_EQ(back.value, r.tag.value);
    }
    // 8C is the compact bit and type 0C. The width of an unknown type is not known either, so the
    // reader could not find the next tag and has to throw.
    bytes unknown = from_hex("8C 02 00 00 00 00");
    wire_reader in(unknown);
    EXPECT_THROW(read_tag(in), wire_error);
}

// ---- the server, driven by a raw socket ------------------------------------------------------

// A blocking client with a receive timeout, so a missing answer fails the test instead of
// hanging it.
class raw_client {
  public:
    explicit raw_client(std::uint16_t port) : m_socket(m_io) {
        // This overload of connect throws on failure, so a test ends here when the server does not
        // listen, rather than at a later read.
        m_socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        timeval tv{5, 0};
        setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    // asio::write returns once the whole buffer is sent and throws on an error. The buffer just
    // refers to `b`, which is enough because the call blocks.
    void send(const bytes& b) { asio::write(m_socket, asio::buffer(b)); }

    // One packet, inflated; the protocol as on the wire.
    std::optional<received_packet> read_packet() {
        // The fixed part of a packet: protocol, little-endian uint32 length, opcode. A stream that
        // ends inside it or inside the payload gives nullopt, so tests check the result before
        // they use it.
        std::array<std::uint8_t, 6> header{};
        boost::system::error_code ec;
        asio::read(m_socket, asio::buffer(header), ec);
        if (ec)
            return std::nullopt;
        wire_reader h(header);
        received_packet p;
        p.protocol = h.u8();
        std::uint32_t length = h.u32();
        p.opcode = h.u8();
        // The length includes the opcode, which has been read already. It has to be at least 1;
        // with exactly 1 the payload is empty and the next read returns at once.
        p.payload.resize(length - 1);
        asio::read(m_socket, asio::buffer(p.payload), ec);
        if (ec)
            return std::nullopt;
        // The protocol stays kProtoPacked after inflating, so a test can still see how the packet
        // travelled. The limit is 16 MiB, and value() throws if the data does not inflate within
        // it.
        if (p.protocol == kProtoPacked)
            p.payload = zlib_inflate(p.payload, 1 << 24).value();
        return p;
    }

    // The raw bytes that arrive until the server closes (or 5 s pass).
    bytes read_to_end() {
        bytes all;
        std::array<std::uint8_t, 4096> buf;
        for (;;) {
            boost::system::error_code ec;
            std::size_t n = m_socket.read_some(asio::buffer(buf), ec);
            // The bytes are added before the error is looked at. An end of stream and any other
            // error both end the loop, and what has arrived so far is returned.
            all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
            if (ec)
                return all;
        }
    }

    void login(std::uint16_t port = 4662,
               const std::vector<wire_tag>& tags = {wire_tag::text(tagid::name, "raw"),
                                                    wire_tag::integer(0x20, 0x11D)},
               tag_form form = tag_form::old_form) {
        wire_writer w;
        // The login body is the user hash, a client id of 0, the listening port and the tag list.
        // The hash carries the marks of an eMule user hash, 14 at index 5 and 111 at index 14; a
        // test looks for the 14 in the server's record.
        w.hash(hash16{1, 2, 3, 4, 5, 14, 7, 8, 9, 10, 11, 12, 13, 14, 111, 16}).u32(0).u16(port);
        write_tag_list(w, tags, form);
        send(frame(kProtoEdonkey, op::login_request, w.data()));
    }

  private:
    // Has to stay before m_socket: members are constructed in this order and destroyed in reverse,
    // and the socket needs the io_context for its whole life.
    asio::io_context m_io;
    tcp::socket m_socket;
};

TEST(FakeServer, AnswersALoginInTheConfiguredOrderAndRecordsIt) {
    // `opcodes` lists the packets the steps should produce, in the same order. The second row
    // reorders the steps and leaves two out, so a fixed order in the server would show.
    struct row {
        std::vector<login_step> steps;
        std::vector<std::uint8_t> opcodes;
    };
    const row rows[] = {
        {{login_step::message, login_step::id_change, login_step::status, login_step::ident,
          login_step::server_list},
         {op::server_message, op::id_change, op::server_status, op::server_ident, op::server_list}},
        {{login_step::ident, login_step::status, login_step::id_change},
         {op::server_ident, op::server_status, op::id_change}},
    };
    for (const auto& r : rows) {
        server_options o;
        o.login.steps = r.steps;
        o.login.tcp_flags = 0x0001;
        fake_ed2k_server server(o);
        raw_client client(server.port());
        client.login(5555);
        for (std::uint8_t expected : r.opcodes) {
            auto p = client.read_packet();
            // ASSERT, not EXPECT, because the lines below dereference the packet.
            ASSERT_TRUE(p);
            EXPECT_EQ(p->protocol, kProtoEdonkey);
            EXPECT_EQ(p->opcode, expected);
            if (p->opcode == op::id_change) {
                wire_reader in(p->payload);
                // 42 is the id a client gets here without a HighID check. The second field is the
                // tcp_flags set above, and nothing may follow it.
                EXPECT_EQ(in.u32(), 42u);
                EXPECT_EQ(in.u32(), 0x0001u);
                EXPECT_TRUE(in.empty());
            }
            if (p->opcode == op::server_ident) {
                wire_reader in(p->payload);
                EXPECT_EQ(in.hash(), o.login.server_hash);
                EXPECT_EQ(in.u32(), kLoopbackId);
                EXPECT_EQ(in.u16(), server.port());
                auto tags = read_tag_list(in);
                EXPECT_EQ(find_tag(tags, tagid::name)->as_text(), "Fake Server");
            }
        }
        // The record is made on the server's side while this thread blocks on its socket, so the
        // test waits for it before reading logins().
        ASSERT_TRUE(server.wait_for_logins(1));
        auto login = server.logins().at(0);
        EXPECT_EQ(login.port, 5555);
        EXPECT_EQ(login.user_hash[5], 14);
        EXPECT_EQ(find_tag(login.tags, 0x20)->as_integer(), 0x11Du);
        EXPECT_EQ(server.connection_count(), 1u);
    }
}

TEST(FakeServer, AnswersSearchesAndQueryMore) {
    server_options o;
    // Three files will match, so pages of two split them into 2 and 1 and leave something for
    // OP_QUERY_MORE_RESULT.
    o.search.results_per_packet = 2;
    o.search.packed = true;
    // Splits a size over two uint32 tags. 5000000000 is 0x12A05F200, so the low tag holds
    // 0x2A05F200 and the high tag 1.
    o.search.sizes = size_form::u32_and_hi;
    fake_ed2k_server server(o);
    // The loop index becomes the first byte of the hash, which is how the results are told apart
    // and their order checked further down.
    for (int i = 0; i < 3; ++i) {
        server.add_file(catalogue_file::make({static_cast<std::uint8_t>(i)},
                                             "linux " + std::to_string(i) + ".iso",
                                             5'000'000'000ull + static_cast<std::uint64_t>(i)));
    }
    server.add_file(catalogue_file::make({7}, "windows.iso", 1));
    raw_client client(server.port());
    client.login();
    // Takes the five packets of the default login answer off the stream, so that the next packet
    // read is the search result.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(client.read_packet());

    // The term is "LINUX" while the names are in lower case. The request itself goes out packed,
    // which the server's record has to show.
    client.send(frame_packed(op::search_request, from_hex("01 05 00 4C 49 4E 55 58")));
    auto first = client.read_packet();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->protocol, kProtoPacked);
    EXPECT_EQ(first->opcode, op::search_result);
    wire_reader in(first->payload);
    ASSERT_EQ(in.u32(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(in.hash()[0], i);
        EXPECT_EQ(in.u32(), kLoopbackId);
        in.u16();
        auto tags = read_tag_list(in);
        EXPECT_EQ(find_tag(tags, tagid::file_size)->as_integer(),
                  (5'000'000'000ull + static_cast<std::uint64_t>(i)) & 0xFFFFFFFF);
        EXPECT_EQ(find_tag(tags, tagid::file_size_hi)->as_integer(), 1u);
    }
    // This byte follows the last entry and tells the client that further results can be asked for.
    EXPECT_EQ(in.u8(), 1);  // more
    EXPECT_TRUE(in.empty());

    client.send(frame(kProtoEdonkey, op::query_more_result, {}));
    auto second = client.read_packet();
    ASSERT_TRUE(second);
    wire_reader in2(second->payload);
    // The second page holds what the first one left, 3 - 2 = 1.
    EXPECT_EQ(in2.u32(), 1u);

    ASSERT_TRUE(server.wait_for_searches(1));
    auto s = server.searches().at(0);
    EXPECT_EQ(s.protocol, kProtoPacked);
    EXPECT_EQ(s.text, R"("LINUX")");
    // Counts the files that matched, not the two that fitted in the first packet.
    EXPECT_EQ(s.matches, 3u);
}

TEST(FakeServer, DelayedSearchesAreAnsweredInTheOrderTheyCame) {
    server_options o;
    o.search.delay = 300ms;
    fake_ed2k_server server(o);
    server.add_file(catalogue_file::make({1}, "first.avi", 1));
    server.add_file(catalogue_file::make({2}, "second.avi", 2));
    raw_client client(server.port());
    client.login();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(client.read_packet());

    client.send(frame(kProtoEdonkey, op::search_request, from_hex("01 05 00 66 69 72 73 74")));
    // Has to come before the options change: the first search must already have been taken in with
    // the 300 ms delay, or it could be answered without one and the test would show nothing about
    // the order.
    ASSERT_TRUE(server.wait_for_searches(1));
    // The second search would be answered at once; it still waits for the first.
    server.update_options([](server_options& x) { x.search.delay = 0ms; });
    client.send(frame(kProtoEdonkey, op::search_request, from_hex("01 06 00 73 65 63 6F 6E 64")));
    // The hashes of the two files begin with 1 and 2, so these values are the order of the
    // answers.
    for (std::uint8_t expected : {1, 2}) {
        auto p = client.read_packet();
        ASSERT_TRUE(p);
        ASSERT_EQ(p->opcode, op::search_result);
        wire_reader in(p->payload);
        ASSERT_EQ(in.u32(), 1u);
        EXPECT_EQ(in.hash()[0], expected);
    }
}

TEST(FakeServer, FloodsWithSmallPackedResultsThatInflateToTwoMegabytes) {
    struct row {
        misbehaviour what;
        std::uint32_t files;
        std::uint32_t tags_per_file;
    };
    // The counts are chosen to come close to 2 MiB. An entry without tags is 16 + 4 + 2 + 4 = 26
    // bytes, so 80000 of them and the count make 2080004, just under 2097152. With 3 * 233000 =
    // 699000 tags, a tag can take three bytes on average.
    for (const row r : {row{misbehaviour::result_tag_flood, 3, 233'000},
                        row{misbehaviour::result_entry_flood, 80'000, 0}}) {
        SCOPED_TRACE(static_cast<int>(r.what));
        server_options o;
        // With no login steps the server sends nothing of its own, so the first packet to arrive
        // is the flood.
        o.login.steps = {};
        fake_ed2k_server server(o);
        raw_client client(server.port());
        client.login();
        // misbehave() needs an open connection to act on; waiting for the login makes sure the
        // server has one.
        ASSERT_TRUE(server.wait_for_logins(1));
        ASSERT_TRUE(server.misbehave(r.what));
        auto p = client.read_packet();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->protocol, kProtoPacked);
        EXPECT_EQ(p->opcode, op::search_result);
        // read_packet has inflated the payload already, so this is the size after inflating and
        // not the size on the wire.
        EXPECT_GT(p->payload.size(), 1'900'000u);
        EXPECT_LE(p->payload.size(), 2u * 1024 * 1024);  // what a client inflates at most
        wire_reader in(p->payload);
        ASSERT_EQ(in.u32(), r.files);
        // Skips the hash, id and port of the first entry to reach its tag count.
        in.hash();
        in.u32();
        in.u16();
        EXPECT_EQ(in.u32(), r.tags_per_file);
    }
}

TEST(FakeServer, MisbehavesOnDemand) {
    struct row {
        misbehaviour what;
        std::string starts_with;  // hex of the bytes that arrive
        std::string contains;
    };
    // The oversized length is 0x00080001 = 524289 with two bytes of payload behind it. The
    // truncated packet announces 0xC9 = 201 bytes: the opcode, a two-byte string length and 0xC6 =
    // 198 characters. The last result packet claims 0x00040001 = 262145 entries. For `close` both
    // strings are empty and match anything, so that row checks just that the connection ends.
    const row rows[] = {
        {misbehaviour::garbage, "47 45 54 20 2F", ""},
        {misbehaviour::oversized_length, "E3 01 00 08 00 38 78 78", ""},
        {misbehaviour::truncated_then_close, "E3 C9 00 00 00 38 C6 00 79", ""},
        {misbehaviour::invalid_tag_in_result, "E3", "33 01 00 00 00 01 02 03"},
        {misbehaviour::too_many_results, "E3", "33 01 00 04 00 09 09 09"},
        {misbehaviour::close, "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.what));
        server_options o;
        o.login.steps = {};
        fake_ed2k_server server(o);
        raw_client client(server.port());
        client.login();
        ASSERT_TRUE(server.wait_for_logins(1));
        ASSERT_TRUE(server.misbehave(r.what));
        // The return value is ignored on purpose: after truncated_then_close or close there may be
        // no connection left to close.
        server.misbehave(misbehaviour::close);  // so that the stream ends here
        std::string got = hex(client.read_to_end());
        EXPECT_EQ(got.substr(0, r.starts_with.size()), r.starts_with);
        EXPECT_NE(got.find(r.contains), std::string::npos) << got;
        if (r.what == misbehaviour::truncated_then_close) {
            // 26 bytes arrive. In hex that is two digits a byte with a space between neighbours,
            // 26 * 3 - 1 = 77 characters.
            EXPECT_EQ(got.size(), 26u * 3 - 1);
        }
        // The client can see the end of the stream before the server has taken the connection off
        // its count, so this waits. Without a connection misbehave() then returns false.
        EXPECT_TRUE(server.wait_until([&] { return server.open_connections() == 0; }));
        EXPECT_FALSE(server.misbehave(misbehaviour::garbage));
    }
}

TEST(FakeServer, SendsGarbageAndZlibBombAsRawBytes) {
    server_options o;
    o.login.steps = {};
    fake_ed2k_server server(o);
    raw_client client(server.port());
    client.login();
    ASSERT_TRUE(server.wait_for_logins(1));
    ASSERT_TRUE(server.misbehave(misbehaviour::garbage));
    ASSERT_TRUE(server.misbehave(misbehaviour::zlib_bomb));
    ASSERT_TRUE(server.misbehave(misbehaviour::close));
    bytes got = client.read_to_end();
    // 18 is the length of the garbage request and 6 that of a packet header. The check keeps the
    // reads below inside the data.
    ASSERT_GT(got.size(), 18u + 6u);
    EXPECT_EQ(std::string(got.begin(), got.begin() + 18), "GET / HTTP/1.0\r\n\r\n");
    wire_reader in(std::span<const std::uint8_t>(got).subspan(18));
    EXPECT_EQ(in.u8(), kProtoPacked);
    std::uint32_t length = in.u32();
    EXPECT_EQ(in.u8(), op::server_message);
    EXPECT_LT(length, 200'000u);
    // Nothing may be missing from the bomb and nothing may follow it: after the header, exactly
    // the announced length less the opcode is left.
    EXPECT_EQ(in.remaining(), length - 1);
    auto inflated = zlib_inflate(in.rest(), kZlibBombSize);
    ASSERT_TRUE(inflated);
    EXPECT_EQ(inflated->size(), kZlibBombSize);
}

TEST(FakeServer, DripsBytesOneAtATime) {
    server_options o;
    // The status packet has 6 + 8 = 14 bytes, so at 2 ms apiece it takes roughly 28 ms. The client
    // has to put it together from many short reads.
    o.drip_delay = 2ms;
    o.login.steps = {login_step::status};
    fake_ed2k_server server(o);
    raw_client client(server.port());
    client.login();
    auto p = client.read_packet();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->opcode, op::server_status);
    // Two little-endian uint32 values: 0x4D2 = 1234 and 0x8AA52 = 567890.
    EXPECT_EQ(hex(p->payload), "D2 04 00 00 52 AA 08 00");
}

TEST(FakeServer, IgnoresOrClosesALoginOnDemand) {
    server_options o;
    o.login.mode = login_mode::close;
    fake_ed2k_server server(o);
    raw_client client(server.port());
    client.login();
    EXPECT_TRUE(client.read_to_end().empty());
    // A login is recorded even when the server's reply is to close. The client has seen the end of
    // the stream by now, so there is no wait.
    EXPECT_EQ(server.logins().size(), 1u);

    server.update_options([](server_options& so) { so.login.mode = login_mode::ignore; });
    raw_client second(server.port());
    second.login();
    // The count covers the whole life of the server, so the second login brings it to 2.
    ASSERT_TRUE(server.wait_for_logins(2));
    server.send_packet(kProtoEdonkey, op::server_status, bytes(8, 0));
    auto p = second.read_packet();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->opcode, op::server_status);  // nothing came before it
}

// A strict server reads the eMule version of the hello answer as the uint32 eMule and aMule send,
// and takes an answer with any other width for a failed check: the client gets a LowID.
TEST(FakeServer, StrictHighIdCheckWantsTheEmuleVersionAsUint32) {
    struct row {
        bool strict;
        std::uint8_t version_type;
        std::uint32_t client_id;
    };
    const row rows[] = {
        {true, tagtype::uint32, kLoopbackId},
        {true, tagtype::uint64, 42},
        {true, tagtype::uint16, 42},
        {false, tagtype::uint64, kLoopbackId},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.strict) + " " + std::to_string(r.version_type));
        asio::io_context io;
        // Port 0 lets the system pick a free port, which is read back below and announced in the
        // login. The acceptor listens from here on, so a connection the server makes before
        // accept() is called waits in the queue.
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        const std::uint16_t listen_port = acceptor.local_endpoint().port();
        server_options o;
        o.strict = r.strict;
        // The server now connects back to the announced port and settles the client's id by the
        // outcome. The test has to answer the hello before it reads OP_IDCHANGE.
        o.login.highid_check = true;
        o.login.steps = {login_step::id_change};
        fake_ed2k_server server(o);
        raw_client client(server.port());
        // Old-form tags: a strict server refuses a compact login before any check.
        client.login(listen_port,
                     {wire_tag::text(tagid::name, "raw"), wire_tag::integer(0x20, 0x11D)},
                     tag_form::old_form);

        tcp::socket incoming(io);
        acceptor.accept(incoming);
        std::array<std::uint8_t, 6> header{};
        asio::read(incoming, asio::buffer(header));
        // Uses the lowest byte of the length alone, so the hello has to stay under 256 bytes. One
        // is taken off for the opcode in the header.
        bytes hello(header[1] - 1u);
        asio::read(incoming, asio::buffer(hello));
        wire_writer answer;
        answer.hash(hash16{0xAB}).u32(0).u16(listen_port);
        write_tag_list(answer,
                       {wire_tag::text(tagid::name, "me"),
                        wire_tag::integer(tagid::emule_version, 0x03000000, r.version_type)},
                       tag_form::compact);
        // A hello answer ends with the address and port of the server its sender is on; zeros
        // stand for none.
        answer.u32(0).u16(0);
        asio::write(incoming, asio::buffer(frame(kProtoEdonkey, op::hello_answer, answer.data())));

        auto idc = client.read_packet();
        ASSERT_TRUE(idc);
        ASSERT_EQ(idc->opcode, op::id_change);
        EXPECT_EQ(wire_reader(idc->payload).u32(), r.client_id);
    }
}

TEST(FakeServer, ChecksForAHighIdAndTalksAsAPeer) {
    // The test plays the eD2k client's listener.
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::uint16_t listen_port = acceptor.local_endpoint().port();

    server_options o;
    o.login.highid_check = true;
    o.login.steps = {login_step::id_change};
    fake_ed2k_server server(o);
    raw_client client(server.port());
    client.login(listen_port);

    tcp::socket incoming(io);
    acceptor.accept(incoming);
    std::array<std::uint8_t, 6> header{};
    asio::read(incoming, asio::buffer(header));
    EXPECT_EQ(header[0], kProtoEdonkey);
    EXPECT_EQ(header[5], op::hello);
    bytes hello(header[1] - 1u);
    asio::read(incoming, asio::buffer(hello));
    // A hello starts with the size of the user hash, 16. The hello answer built below has no such
    // byte and starts with the hash itself.
    EXPECT_EQ(hello[0], 16);

    wire_writer answer;
    answer.hash(hash16{0xAB}).u32(0).u16(listen_port);
    write_tag_list(answer, {wire_tag::text(tagid::name, "me")}, tag_form::compact);
    answer.u32(0).u16(0);
    asio::write(incoming, asio::buffer(frame(kProtoEdonkey, op::hello_answer, answer.data())));

    auto idc = client.read_packet();
    ASSERT_TRUE(idc);
    ASSERT_EQ(idc->opcode, op::id_change);
    EXPECT_EQ(wire_reader(idc->payload).u32(), kLoopbackId);
    auto checks = server.highid_checks();
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].connected);
    // `answer` is optional, and the lines after this dereference it.
    ASSERT_TRUE(checks[0].answer);
    EXPECT_EQ(checks[0].answer->user_hash[0], 0xAB);
    EXPECT_EQ(find_tag(checks[0].answer->tags, tagid::name)->as_text(), "me");

    // A peer connection: hello, chat and captcha arrive as framed.
    auto peer = server.connect_peer(listen_port);
    tcp::socket from_peer(io);
    acceptor.accept(from_peer);
    ASSERT_TRUE(peer->wait_connected());
    peer->send_hello();
    peer->send_chat("hi");
    peer->send_captcha(bytes{'B', 'M', 1, 2});
    // The length 5 is the opcode, a uint16 text length and "hi". In the captcha packet 6 is the
    // opcode, a zero byte and the four image bytes.
    bytes expected_chat = from_hex("E3 05 00 00 00 4E 02 00 68 69");
    bytes expected_captcha = from_hex("C5 06 00 00 00 A5 00 42 4D 01 02");
    asio::read(from_peer, asio::buffer(header));
    EXPECT_EQ(header[5], op::hello);
    // Reads the rest of the hello and both packets in one go. The hello's content is not compared,
    // so just the last 10 + 11 = 21 bytes are cut out and checked, which also fixes the order of
    // the three.
    bytes rest(header[1] - 1u + expected_chat.size() + expected_captcha.size());
    asio::read(from_peer, asio::buffer(rest));
    bytes tail(
        rest.end() - static_cast<std::ptrdiff_t>(expected_chat.size() + expected_captcha.size()),
        rest.end());
    bytes both = expected_chat;
    both.insert(both.end(), expected_captcha.begin(), expected_captcha.end());
    EXPECT_EQ(hex(tail), hex(both));

    // The body built for the HighID check serves again, because data() does not use up the
    // writer's content.
    asio::write(from_peer, asio::buffer(frame(kProtoEdonkey, op::hello_answer, answer.data())));
    auto got = peer->wait_hello_answer();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->port, listen_port);
    from_peer.close();
    EXPECT_TRUE(peer->wait_closed());
}

}  // namespace
}  // namespace quillon::testing

namespace quillon::testing {
namespace {

// The four tags eMule and aMule log in with, in their form.
std::vector<wire_tag> emule_login_tags() {
    // The order matters: other tests change the version as element 1 and the server flags as
    // element 2.
    return {wire_tag::text(tagid::name, "client"), wire_tag::integer(tagid::version, 0x3C),
            wire_tag::integer(tagid::server_flags, 0x11D),
            wire_tag::integer(tagid::emule_version, 0x03020000)};
}

TEST(FakeServer, StrictModeRefusesLoginsAsStrictServersDo) {
    // `change` edits a fresh copy of the eMule tags before the login, so a row differs from an
    // accepted login in one point: a tag or the header form.
    struct row {
        const char* what;
        std::function<void(std::vector<wire_tag>&)> change;
        tag_form form;
        bool accepted;
    };
    // wire_tag::integer writes a uint32 unless told otherwise, so the two port rows differ in
    // width alone: uint16 is taken and uint32 is refused. The version row changes the type and
    // keeps the value 0x3C, which fits either width.
    const row rows[] = {
        {"as eMule sends it", [](auto&) {}, tag_form::old_form, true},
        {"with a uint16 port tag",
         [](auto& t) { t.push_back(wire_tag::integer(tagid::port, 4662, tagtype::uint16)); },
         tag_form::old_form, true},
        {"compact tags", [](auto&) {}, tag_form::compact, false},
        {"a uint16 version", [](auto& t) { t[1].type = tagtype::uint16; }, tag_form::old_form,
         false},
        {"a uint32 port tag", [](auto& t) { t.push_back(wire_tag::integer(tagid::port, 4662)); },
         tag_form::old_form, false},
        {"an unknown id", [](auto& t) { t.push_back(wire_tag::integer(tagid::mod_version, 1)); },
         tag_form::old_form, false},
        {"a string-named tag", [](auto& t) { t.push_back(wire_tag::named_integer("x", 1)); },
         tag_form::old_form, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        server_options o;
        o.strict = true;
        o.login.steps = {login_step::message, login_step::id_change};
        fake_ed2k_server server(o);
        raw_client client(server.port());
        auto tags = emule_login_tags();
        r.change(tags);
        client.login(4662, tags, r.form);
        if (!r.accepted) {
            EXPECT_TRUE(client.read_to_end().empty());
            // No wait is needed: the error is recorded before the connection closes, and
            // read_to_end has returned.
            ASSERT_EQ(server.client_errors().size(), 1u);
            // rfind with position 0 tries a match at the start alone, so a result of 0 means
            // "begins with".
            EXPECT_EQ(server.client_errors()[0].rfind("malformed tcp packet: login", 0), 0u)
                << server.client_errors()[0];
            EXPECT_TRUE(server.logins().empty());
            continue;
        }
        auto message = client.read_packet();
        ASSERT_TRUE(message);
        EXPECT_EQ(message->opcode, op::server_message);
        wire_reader in(message->payload);
        EXPECT_EQ(in.str16(), o.login.message + '\0');  // the NUL is counted
        auto id = client.read_packet();
        ASSERT_TRUE(id);
        EXPECT_EQ(id->opcode, op::id_change);
        EXPECT_TRUE(server.client_errors().empty());
    }
}

TEST(FakeServer, StrictModeClosesOnEarlyPacketsAndSendsSizesAs64Bits) {
    server_options o;
    o.strict = true;
    // Opens a gap between the login and OP_IDCHANGE, in which the early packet below is sure to
    // arrive.
    o.login.delay = 300ms;
    fake_ed2k_server server(o);
    server.add_file(catalogue_file::make({0x42}, "big film.mkv", 5'000'000'000ull));
    server.add_file(catalogue_file::make({0x43}, "small film.avi", 1000));

    raw_client early(server.port());
    early.login(4662, emule_login_tags(), tag_form::old_form);
    early.send(frame(kProtoEdonkey, op::get_server_list, {}));  // before OP_IDCHANGE
    EXPECT_TRUE(server.wait_until([&] { return !server.client_errors().empty(); }));
    EXPECT_EQ(server.client_errors()[0].rfind("malformed tcp packet: opcode", 0), 0u);
    // The error is recorded just before the connection closes.
    EXPECT_TRUE(server.wait_until([&] { return server.open_connections() == 0; }));

    raw_client client(server.port());
    client.login(4662, emule_login_tags(), tag_form::old_form);
    for (;;) {
        auto p = client.read_packet();
        ASSERT_TRUE(p);
        if (p->opcode == op::id_change)
            break;
    }
    wire_writer query;
    query.u8(0x01).str16("film");
    client.send(frame(kProtoEdonkey, op::search_request, query.data()));
    std::optional<received_packet> result;
    // Packets of the login answer may still follow OP_IDCHANGE; they are passed over until the
    // search result comes.
    do {
        result = client.read_packet();
        ASSERT_TRUE(result);
    } while (result->opcode != op::search_result);
    wire_reader in(result->payload);
    ASSERT_EQ(in.u32(), 2u);
    // The results come in the order the files were added. The 1000-byte file has to carry a uint64
    // size as well, so the width does not depend on the value.
    for (std::uint64_t size : {5'000'000'000ull, 1000ull}) {
        in.hash();
        in.u32();
        in.u16();
        auto tags = read_tag_list(in);
        const wire_tag* t = find_tag(tags, tagid::file_size);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->type, tagtype::uint64);
        EXPECT_EQ(t->as_integer(), size);
        EXPECT_FALSE(find_tag(tags, tagid::file_size_hi));
    }
}

// Logs in as eMule does, announcing `client_flags`, and reads the server's answer up to its
// OP_IDCHANGE.
void log_in(raw_client& client, std::uint32_t client_flags = 0x11D) {
    auto tags = emule_login_tags();
    tags[2] = wire_tag::integer(tagid::server_flags, client_flags);
    client.login(4662, tags, tag_form::old_form);
    for (;;) {
        auto p = client.read_packet();
        ASSERT_TRUE(p) << "no OP_IDCHANGE";
        if (p->opcode == op::id_change)
            return;
    }
}

// The matches of one search, read from its OP_SEARCHRESULT, or nothing when no answer came.
std::optional<std::uint32_t> result_count(raw_client& client) {
    for (;;) {
        auto p = client.read_packet();
        if (!p)
            return std::nullopt;
        if (p->opcode == op::search_result)
            return wire_reader(p->payload).u32();
    }
}

// What a refused packet leaves: no answer, a closed connection and one error naming `why`. A
// taken one leaves an answer and no error, and the connection stays open: OP_GETSERVERLIST sent
// after it is still answered.
void expect_refused_or_taken(fake_ed2k_server& server, raw_client& client, bool taken,
                             std::optional<std::uint32_t> matches, const std::string& why) {
    // Call this after the search result has been read: the next packet has to be the server list,
    // with no login packets left in front of it.
    if (taken) {
        EXPECT_TRUE(matches);
        client.send(frame(kProtoEdonkey, op::get_server_list, {}));
        auto list = client.read_packet();
        ASSERT_TRUE(list);
        EXPECT_EQ(list->opcode, op::server_list);
        // The message after << is evaluated when the check fails, so at(0) is not reached while
        // the list is empty.
        EXPECT_TRUE(server.client_errors().empty()) << server.client_errors().at(0);
        return;
    }
    EXPECT_FALSE(matches);
    EXPECT_TRUE(server.wait_until([&] { return server.open_connections() == 0; }));
    auto errors = server.client_errors();
    ASSERT_EQ(errors.size(), 1u);
    // The prefix has to be at the very start, while `why` may appear anywhere after it; rows can
    // therefore give part of the reason.
    EXPECT_EQ(errors[0].rfind("malformed tcp packet: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(why), std::string::npos) << errors[0];
}

TEST(FakeServer, StrictModeInflatesPackedPacketsOnlyWhenBothSidesAnnouncedZlib) {
    struct row {
        const char* what;
        bool strict;
        std::uint32_t client_flags;  // CT_SERVER_FLAGS of the login
        std::uint32_t server_flags;  // OP_IDCHANGE flags
        bool taken;
        const char* why;
    };
    // The flags differ in bit 0x01: 0x11D and 0x119 have it, 0x11C and 0x118 do not. One side
    // without it is enough for a refusal, and the error says which side it was.
    const row rows[] = {
        {"both announced zlib", true, 0x11D, 0x119, true, ""},
        {"the client did not", true, 0x11C, 0x119, false, "client's login did not announce zlib"},
        {"the client announced nothing", true, 0, 0x119, false, "did not announce zlib"},
        {"the server did not", true, 0x11D, 0x118, false, "server did not announce compression"},
        {"lenient, neither did", false, 0, 0, true, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        server_options o;
        o.strict = r.strict;
        o.login.tcp_flags = r.server_flags;
        fake_ed2k_server server(o);
        server.add_file(catalogue_file::make({1}, "some film.avi", 1000));
        raw_client client(server.port());
        ASSERT_NO_FATAL_FAILURE(log_in(client, r.client_flags));
        wire_writer query;
        query.u8(0x01).str16("film");
        client.send(frame_packed(op::search_request, query.data()));
        auto matches = result_count(client);
        ASSERT_NO_FATAL_FAILURE(expect_refused_or_taken(server, client, r.taken, matches, r.why));
        if (r.taken) {
            EXPECT_EQ(matches, 1u);
        }
        ASSERT_TRUE(server.wait_for_searches(r.taken ? 1 : 0));
    }
    // A packed login: nothing has been announced yet.
    fake_ed2k_server server;
    raw_client client(server.port());
    // The flags travel inside the login, so a packed login comes before they can be known, even
    // though its tags hold 0x11D.
    wire_writer login;
    login.hash(hash16{1}).u32(0).u16(4662);
    write_tag_list(login, emule_login_tags(), tag_form::old_form);
    client.send(frame_packed(op::login_request, login.data()));
    EXPECT_TRUE(client.read_to_end().empty());
    // The client has read to the end already and sent no search, so nullopt stands in for the
    // matches.
    ASSERT_NO_FATAL_FAILURE(
        expect_refused_or_taken(server, client, false, std::nullopt, "did not announce zlib"));
    EXPECT_TRUE(server.logins().empty());
}

TEST(FakeServer, StrictModeTakes64BitTermsOnlyWhenBothSidesAnnouncedLargeFiles) {
    // AND(size > n, "film"), n as a 64-bit (0x08) or a 32-bit (0x03) node.
    auto query = [](bool wide, std::uint64_t n) {
        wire_writer w;
        // An operator node with AND; the size term and the word written next are its two operands.
        w.u8(0x00).u8(0x00);
        if (wide)
            w.u8(0x08).u64(n);
        else
            w.u8(0x03).u32(static_cast<std::uint32_t>(n));
        // Comparison 1 is "greater", then a name length of 1 and the id. This part is the same for
        // both widths.
        w.u8(1).u16(1).u8(tagid::file_size);
        w.u8(0x01).str16("film");
        return w.take();
    };
    struct row {
        const char* what;
        bool strict;
        std::uint32_t client_flags;
        std::uint32_t server_flags;
        bool wide;
        std::uint64_t more_than;
        bool taken;
        std::uint32_t matches;
        const char* why;
    };
    // Here the flags differ in bit 0x100: 0x11D and 0x119 have it, 0x01D and 0x019 do not. What
    // counts is the node type and not the value, so 1000 in a 64-bit node needs the bits too. Of
    // the files with 6000000000 and 1000000 bytes, one is larger than 5000000000 and both are
    // larger than 1000.
    const row rows[] = {
        {"both announced large files", true, 0x11D, 0x119, true, 5'000'000'000ull, true, 1, ""},
        {"a small value in a 64-bit node", true, 0x11D, 0x119, true, 1000, true, 2, ""},
        {"the server did not", true, 0x11D, 0x019, true, 5'000'000'000ull, false, 0,
         "server did not announce large files"},
        {"the client did not", true, 0x01D, 0x119, true, 5'000'000'000ull, false, 0,
         "client's login did not announce large files"},
        {"a 32-bit node, neither did", true, 0x01D, 0x019, false, 1000, true, 2, ""},
        {"lenient, neither did", false, 0x01D, 0x019, true, 5'000'000'000ull, true, 1, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        server_options o;
        o.strict = r.strict;
        o.login.tcp_flags = r.server_flags;
        fake_ed2k_server server(o);
        server.add_file(catalogue_file::make({1}, "big film.mkv", 6'000'000'000ull));
        server.add_file(catalogue_file::make({2}, "small film.avi", 1'000'000));
        raw_client client(server.port());
        ASSERT_NO_FATAL_FAILURE(log_in(client, r.client_flags));
        client.send(frame(kProtoEdonkey, op::search_request, query(r.wide, r.more_than)));
        auto matches = result_count(client);
        ASSERT_NO_FATAL_FAILURE(expect_refused_or_taken(server, client, r.taken, matches, r.why));
        if (r.taken) {
            EXPECT_EQ(matches, r.matches);
        }
        // A search refused for its terms is still recorded, with the reason in `refused`. A packed
        // packet refused before it is inflated does not get that far.
        ASSERT_TRUE(server.wait_for_searches(1));
        EXPECT_EQ(server.searches()[0].refused.empty(), r.taken);
    }
}

TEST(FakeServer, StrictModeRefusesSearchesWithMetaTermsItDoesNotEvaluate) {
    struct row {
        const char* what;
        bool strict;
        const char* payload;
        bool taken;
        std::uint32_t matches;
        const char* why;
    };
    // Both file names contain "film", but codec and bitrate are set on the first file alone, hence
    // one match; its bitrate of 192 is at least 128. An unknown term is refused even in an OR
    // whose other side matches. The lenient server counts it as a match, which leaves both files.
    const row rows[] = {
        {"codec", true, "00 00 01 04 00 66 69 6C 6D 02 04 00 68 32 36 34 01 00 D5", true, 1, ""},
        {"bitrate", true, "00 00 01 04 00 66 69 6C 6D 03 80 00 00 00 03 01 00 D4", true, 1, ""},
        {"a string-named tag", true,
         "00 00 01 04 00 66 69 6C 6D 03 80 00 00 00 03 07 00 62 69 74 72 61 74 65", false, 0,
         R"(meta term ["bitrate">=128] not known)"},
        {"an unknown id in an OR", true, "00 01 01 04 00 66 69 6C 6D 02 01 00 78 01 00 55", false,
         0, R"(meta term [0x55="x"] not known)"},
        {"lenient, an unknown id", false, "00 00 01 04 00 66 69 6C 6D 02 01 00 78 01 00 55", true,
         2, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        server_options o;
        o.strict = r.strict;
        fake_ed2k_server server(o);
        auto with_codec = catalogue_file::make({1}, "one film.mkv", 1000);
        with_codec.extra_tags = {wire_tag::text(tagid::media_codec, "H264"),
                                 wire_tag::integer(tagid::media_bitrate, 192)};
        server.add_file(with_codec);
        server.add_file(catalogue_file::make({2}, "other film.avi", 1000));
        raw_client client(server.port());
        ASSERT_NO_FATAL_FAILURE(log_in(client));
        client.send(frame(kProtoEdonkey, op::search_request, from_hex(r.payload)));
        auto matches = result_count(client);
        ASSERT_NO_FATAL_FAILURE(expect_refused_or_taken(server, client, r.taken, matches, r.why));
        if (r.taken) {
            EXPECT_EQ(matches, r.matches);
        }
    }
}

TEST(FakeServer, MatchesWholeWordsOrSubstringsAsSet) {
    struct row {
        word_match words;
        const char* term;
        std::uint32_t matches;
    };
    // Whole words are cut at the underscore and the brackets, so "films" is found in "Two_Films
    // [old].mkv" while "film" is not. As a substring "o" is in both names, and "film one" fails
    // because the order counts.
    const row rows[] = {
        {word_match::whole_words, "o", 0},        {word_match::substrings, "o", 2},
        {word_match::whole_words, "film", 1},     {word_match::substrings, "film", 2},
        {word_match::whole_words, "films", 1},    {word_match::substrings, "ilm", 2},
        {word_match::whole_words, "one film", 1}, {word_match::whole_words, "film one", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.term) +
                     (r.words == word_match::substrings ? " substrings" : ""));
        server_options o;
        o.search.words = r.words;
        fake_ed2k_server server(o);
        server.add_file(catalogue_file::make({1}, "one film.avi", 1000));
        server.add_file(catalogue_file::make({2}, "Two_Films [old].mkv", 1000));
        raw_client client(server.port());
        ASSERT_NO_FATAL_FAILURE(log_in(client));
        wire_writer query;
        query.u8(0x01).str16(r.term);
        client.send(frame(kProtoEdonkey, op::search_request, query.data()));
        // The optional is compared with the number, so a missing answer fails too. A search
        // without matches still has to bring a result packet with the count 0.
        EXPECT_EQ(result_count(client), r.matches);
    }
}

// Searches sent in one go, faster than any refill: the limit's ten are answered, the eleventh
// drops the client. OP_QUERY_MORE_RESULT does not count.
TEST(FakeServer, StrictModeDropsAClientThatSearchesTooFast) {
    struct row {
        const char* what;
        bool strict;
        int searches;
        int query_more_after_each;
        int answered;  // OP_SEARCHRESULTs for searches
    };
    // The number answered is searches, not packets: ten searches with three more pages each bring
    // 10 * (1 + 3) = 40 packets.
    const row rows[] = {
        {"ten", true, 10, 0, 10},
        {"ten, each with three pages more", true, 10, 3, 10},
        {"eleven", true, 11, 0, 10},
        {"lenient, thirty", false, 30, 0, 30},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        server_options o;
        o.strict = r.strict;
        // With one result a packet and five matching files, a search leaves four pages, enough for
        // the three that a row asks for.
        o.search.results_per_packet = 1;
        fake_ed2k_server server(o);
        for (std::uint8_t i = 0; i < 5; ++i)
            server.add_file(catalogue_file::make({i}, "film " + std::to_string(i) + ".avi", 1000));
        raw_client client(server.port());
        ASSERT_NO_FATAL_FAILURE(log_in(client));
        wire_writer query;
        query.u8(0x01).str16("film");
        // Everything is collected and sent with one call, so that the searches reach the server
        // well within a second.
        bytes burst;
        for (int i = 0; i < r.searches; ++i) {
            auto one = frame(kProtoEdonkey, op::search_request, query.data());
            burst.insert(burst.end(), one.begin(), one.end());
            for (int m = 0; m < r.query_more_after_each; ++m) {
                auto more = frame(kProtoEdonkey, op::query_more_result, {});
                burst.insert(burst.end(), more.begin(), more.end());
            }
        }
        client.send(burst);
        const int expected_packets = r.answered * (1 + r.query_more_after_each);
        for (int i = 0; i < expected_packets; ++i) {
            auto p = client.read_packet();
            ASSERT_TRUE(p) << "answer " << i;
            if (p->opcode != op::search_result)
                --i;  // the rest of the login's answer
        }
        // When the client stays connected, no further result is due and 0 is passed as a value
        // that counts as an answer. When it is dropped, result_count has to run into the end of
        // the stream and give nullopt.
        const bool dropped = r.answered < r.searches;
        // Dropped: the stream ends without another answer.
        auto after = dropped ? result_count(client) : std::optional<std::uint32_t>(0);
        ASSERT_NO_FATAL_FAILURE(expect_refused_or_taken(server, client, !dropped, after,
                                                        "search limit of 10 a second reached"));
        // The search that broke the limit is recorded as well, so eleven sent means eleven
        // recorded, and the last one carries the refusal.
        ASSERT_TRUE(server.wait_for_searches(static_cast<std::size_t>(r.searches)));
        auto searches = server.searches();
        ASSERT_EQ(searches.size(), static_cast<std::size_t>(r.searches));
        EXPECT_EQ(searches.back().refused.empty(), !dropped);
    }
}

}  // namespace
}  // namespace quillon::testing
