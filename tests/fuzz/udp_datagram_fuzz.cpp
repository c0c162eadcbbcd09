// The UDP datagram path on arbitrary bytes: a request is what the layout says and nothing else,
// it reads back as written, and an answer is never longer than what caused it.
#include <algorithm>
#include <span>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "protocol/udp_wire.hpp"
#include "server/udp/datagram.hpp"
#include "server/udp/token_store.hpp"

namespace {

namespace wire = tachline::protocol::udp;
using tachline::udp::TokenStore;

/// The token of the seed corpus's requests, live for 127.0.0.1.
constexpr wire::Token seed_token = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static TokenStore store;
    static tachline::udp::Counters counters;
    static long second = 0;
    const auto from = boost::asio::ip::make_address("127.0.0.1");
    // A second per input: the caps refill, so the caps never hide the answering path.
    const TokenStore::Clock::time_point now{std::chrono::seconds(++second)};
    if (second % 500 == 1) store.add(seed_token, from, now);

    const std::span<const std::uint8_t> datagram(data, size);
    const auto request = wire::parse_request(datagram);
    const bool layout = size >= 32 && size <= 1472 && data[0] == 'T' && data[1] == 'L' && data[2] == 1 &&
                        (data[3] == 1 || data[3] == 2);
    FUZZ_CHECK(request.has_value() == layout);
    if (request) {
        std::vector<std::uint8_t> again(size);
        FUZZ_CHECK(wire::write_request(*request, again));
        FUZZ_CHECK(std::equal(again.begin(), again.begin() + 32, data));
    }
    const auto reply = wire::parse_reply(datagram);
    if (reply) {
        std::vector<std::uint8_t> again(size);
        FUZZ_CHECK(wire::write_reply(*reply, again));
        FUZZ_CHECK(std::equal(again.begin(), again.begin() + 28, data));
    }

    std::vector<std::uint8_t> out(wire::max_size + 1);
    const auto answered = tachline::udp::answer(datagram, from, out, store, counters, now);
    FUZZ_CHECK(!answered || (request && *answered == size && request->token == seed_token));
    if (answered) FUZZ_CHECK(wire::parse_reply(std::span(out.data(), *answered))->sequence == request->sequence);
    return 0;
}
