/*
 * Sends a block many times by pointing the buffers of a gathering write at the same memory. The
 * head travels with the first batch and the last chunk with the final one; 40 repeats go out as
 * 16, 16 and 8.
 */
#include "server/http/repeated_body.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "server/http/response_write.hpp"

namespace tachline::http {

namespace {

// Repeats handed to the socket in one gathering write: the most iovecs one call takes.
constexpr std::size_t repeats_per_write = 16;

}  // namespace

std::string chunk_size_line(std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string line;
    // Digits come lowest first and are put in front: 256 gives "0", "00", "100". Testing at the
    // end lets 0 still yield "0".
    do {
        line.insert(line.begin(), digits[size & 0xf]);
        size >>= 4;
    } while (size != 0);
    return line.append("\r\n");
}

net::awaitable<boost::beast::error_code> write_repeated_block_by_copy(net::ip::tcp::socket& socket,
                                                                      std::string_view head, std::string_view block,
                                                                      std::uint64_t repeats, bool chunked) {
    // The buffers refer to this string, so it must live until the last write ends. An empty block
    // must not be sent chunked, as its size line would end the body.
    const std::string size_line = chunk_size_line(block.size());
    std::array<net::const_buffer, 3 * repeats_per_write + 1> parts;
    std::uint64_t left = repeats;
    // Runs once even for zero repeats, so that the head, and the last chunk when chunked, still go
    // out.
    do {
        const auto now = static_cast<std::size_t>(std::min<std::uint64_t>(left, repeats_per_write));
        std::size_t n = 0;
        for (std::size_t i = 0; i < now; ++i) {
            if (chunked) parts[n++] = net::buffer(size_line);
            parts[n++] = net::buffer(block);
            if (chunked) parts[n++] = net::buffer(chunk_end);
        }
        left -= now;
        if (left == 0 && chunked) parts[n++] = net::buffer(last_chunk);
        if (boost::beast::error_code ec = co_await write_all(socket, head, std::span(parts.data(), n))) co_return ec;
        // Cleared so that later batches do not send the head again.
        head = {};
    } while (left > 0);
    co_return boost::beast::error_code{};
}

}  // namespace tachline::http
