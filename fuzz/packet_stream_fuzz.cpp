// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes, in arbitrary chunks, through the stream decoder and every message
// reader a connection would call on the packets that come out.
#include <cstdlib>

#include "ed2k/error_code.hpp"
#include "ed2k/messages.hpp"
#include "ed2k/packet.hpp"

namespace {

void read_as_every_message(const ed2k::packet& p) {
    using namespace ed2k;
    try {
        switch (p.opcode) {
            case OP_SERVERMESSAGE:
                read_server_message(p.payload);
                break;
            case OP_IDCHANGE:
                read_id_change(p.payload);
                break;
            case OP_SERVERSTATUS:
                read_server_status(p.payload);
                break;
            case OP_SERVERIDENT:
                read_server_ident(p.payload);
                break;
            case OP_SERVERLIST:
                read_server_list(p.payload);
                break;
            case OP_SEARCHRESULT:
                read_search_result(p.payload);
                break;
            case OP_HELLO:
                read_hello(p.payload, true);
                break;
            case OP_HELLOANSWER:
                read_hello(p.payload, false);
                break;
            case OP_MESSAGE:
                read_chat_message(p.payload);
                break;
            case OP_CHATCAPTCHAREQ: {
                auto picture = read_captcha_request(p.payload);
                if (picture && picture->size() > MAX_CAPTCHA_SIZE)
                    std::abort();
                break;
            }
            default:
                break;
        }
    } catch (const libed2k_exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the chunk size, so packets straddle reads in every way.
    const std::size_t chunk = 1 + data[0] % 64;
    ed2k::packet_decoder decoder;
    for (std::size_t pos = 1; pos < size; pos += chunk) {
        decoder.feed({data + pos, std::min(chunk, size - pos)});
        while (auto p = decoder.next()) {
            if (p->payload.size() > ed2k::MAX_INFLATED_PAYLOAD)
                std::abort();
            read_as_every_message(*p);
        }
        if (decoder.buffered() > ed2k::MAX_ED2K_PACKET_LEN + ed2k::PACKET_HEADER_SIZE + chunk) {
            std::abort();  // the decoder must never hold more than one packet and one read
        }
    }
    return 0;
}
