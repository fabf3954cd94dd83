// SPDX-License-Identifier: GPL-3.0-or-later
#include "ed2k/server_udp.hpp"

#include <algorithm>
#include <random>

#include "ed2k/archive.hpp"
#include "ed2k/error_code.hpp"
#include "ed2k/tag.hpp"

namespace ed2k {
namespace {

// Builds and reads the datagrams exchanged with eD2k servers, without sending any itself. Requests
// start with the protocol byte and an opcode; for a search, the opcode and the number encoding
// follow from the server's flags. Both answer readers first go through server_udp_opcode and then
// read what the bytes cover. A status answer is taken or refused as one, while a search answer
// keeps the results read before the first error.
constexpr std::uint8_t kProtocol = 0xE3;
constexpr std::uint16_t kUdpPortOffset = 4;
// Any 16 bits added to this leave a value other than 0, which the client keeps for no request
// outstanding.
constexpr std::uint32_t kChallengeBase = 0x55AA0000;

// The smallest tag there is: a compact header and a one-byte value.
constexpr std::size_t kSmallestTag = 3;

bool has(std::uint32_t flags, std::uint32_t bit) {
    return (flags & bit) == bit;
}

// 0xFFFFFFFF itself still fits the 32-bit form; the first number that does not is 4,294,967,296.
bool needs_large_files(const search_request& request) {
    return std::any_of(request.begin(), request.end(), [](const search_request_entry& e) {
        return e.type() == search_request_entry::kind::numeric && e.number() > 0xFFFFFFFFu;
    });
}

std::vector<std::uint8_t> datagram(std::uint8_t opcode, std::span<const std::uint8_t> payload) {
    byte_writer out;
    out.u8(kProtocol);
    out.u8(opcode);
    out.bytes(payload);
    return out.take();
}

shared_file_entry read_entry(byte_reader& in) {
    shared_file_entry e;
    e.m_hFile = in.hash();
    e.m_network_point.m_nIP = in.u32();
    e.m_network_point.m_nPort = in.u16();
    const std::uint32_t count = in.u32();
    // Refused before a tag is read or room is made for one.
    if (count > in.remaining() / kSmallestTag)
        throw libed2k_exception(errors::decode_packet_error);
    e.m_list = tag_list::read_counted(in, count, MAX_SEARCH_RESULT_TAGS);
    return e;
}

}  // namespace

// TCP port 4661 gives 4665. 65532 plus 4 would wrap round to 0 in 16 bits, hence the upper bound.
std::optional<std::uint16_t> server_udp_port(std::uint16_t tcp_port) {
    if (tcp_port == 0 || tcp_port > 0xFFFF - kUdpPortOffset)
        return std::nullopt;
    return static_cast<std::uint16_t>(tcp_port + kUdpPortOffset);
}

std::optional<std::uint8_t> server_udp_opcode(std::span<const std::uint8_t> datagram) {
    // The length goes first, as both bytes are read without any further check.
    if (datagram.size() < 2 || datagram[0] != kProtocol)
        return std::nullopt;
    return datagram[1];
}

std::uint32_t make_server_status_challenge() {
    // One generator per thread, so callers on different threads share no state.
    thread_local std::mt19937 gen(std::random_device{}());
    std::uniform_int_distribution<std::uint32_t> low(0, 0xFFFF);
    return kChallengeBase + low(gen);
}

std::vector<std::uint8_t> make_server_status_request(std::uint32_t challenge) {
    byte_writer out;
    out.u8(kProtocol);
    out.u8(OP_GLOBSERVSTATREQ);
    out.u32(challenge);
    return out.take();
}

std::optional<server_udp_status> read_server_status_answer(std::span<const std::uint8_t> datagram) {
    // An empty optional equals no opcode, so a short or foreign datagram is refused here too.
    if (server_udp_opcode(datagram) != OP_GLOBSERVSTATRES)
        return std::nullopt;
    const std::span<const std::uint8_t> payload = datagram.subspan(2);
    if (payload.size() < 12)
        return std::nullopt;
    // Each group is read only when the payload reaches its end, so a half-present group leaves
    // the fields after it where they are rather than shifting them.
    byte_reader in(payload);
    server_udp_status s;
    s.challenge = in.u32();
    s.users = in.u32();
    s.files = in.u32();
    // With 20 payload bytes max_users is read and the four left over are ignored. The thresholds
    // rise, so each group starts right after the one before.
    if (payload.size() >= 16)
        s.max_users = in.u32();
    if (payload.size() >= 24) {
        s.soft_files = in.u32();
        s.hard_files = in.u32();
    }
    if (payload.size() >= 28)
        s.udp_flags = in.u32();
    if (payload.size() >= 32)
        s.low_id_users = in.u32();
    return s;
}

std::optional<global_search_request> make_global_search_request(const search_request& request,
                                                                std::uint32_t server_udp_flags) {
    if (request.empty())
        return std::nullopt;
    const bool large_files = has(server_udp_flags, SRV_UDPFLG_LARGEFILES);
    if (needs_large_files(request) && !large_files)
        return std::nullopt;
    const std::vector<std::uint8_t> tree = encode_search_request(request, large_files);

    global_search_request r;
    // 0x0102 gives OP_GLOBSEARCHREQ3 and 0x0002 OP_GLOBSEARCHREQ2. 0x0100 alone ends in the last
    // branch, with a tree that may still hold 64-bit terms.
    if (has(server_udp_flags, SRV_UDPFLG_EXT_GETFILES) && large_files) {
        byte_writer payload;
        tag_list flags;
        flags.add(
            tag::make_int(CT_SERVER_UDPSEARCH_FLAGS, SRVCAP_UDP_NEWTAGS_LARGEFILES, TAGTYPE_UINT8));
        flags.write(payload, true);
        payload.bytes(tree);
        r.opcode = OP_GLOBSEARCHREQ3;
        r.datagram = datagram(r.opcode, payload.data());
    } else if (has(server_udp_flags, SRV_UDPFLG_EXT_GETFILES)) {
        r.opcode = OP_GLOBSEARCHREQ2;
        r.datagram = datagram(r.opcode, tree);
    } else {
        r.opcode = OP_GLOBSEARCHREQ;
        r.datagram = datagram(r.opcode, tree);
    }
    return r;
}

std::optional<global_search_answer> read_global_search_answer(
    std::span<const std::uint8_t> datagram) {
    if (server_udp_opcode(datagram) != OP_GLOBSEARCHRES)
        return std::nullopt;
    global_search_answer answer;
    byte_reader in(datagram.subspan(2));
    try {
        // Reaching the limit ends the loop without setting malformed, whatever bytes remain.
        while (answer.entries.size() < MAX_SEARCH_RESULT_ENTRIES) {
            // The entry is added once read_entry has returned, so a result that breaks off leaves
            // nothing behind in the list.
            answer.entries.push_back(read_entry(in));
            if (in.empty())
                return answer;
            // Results carry no length: only a new header says another one follows.
            if (in.remaining() < 2 || in.u8() != kProtocol || in.u8() != OP_GLOBSEARCHRES)
                throw libed2k_exception(errors::decode_packet_error);
        }
    } catch (const libed2k_exception&) {
        answer.malformed = true;
    }
    return answer;
}

}  // namespace ed2k
