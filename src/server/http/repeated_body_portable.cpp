#include "server/http/repeated_body.hpp"

namespace tachline::http {

// Without sendfile the block goes out from memory.
net::awaitable<boost::beast::error_code> write_repeated_block(net::ip::tcp::socket& socket, std::string_view head,
                                                              std::string_view block, std::uint64_t repeats,
                                                              bool chunked) {
    co_return co_await write_repeated_block_by_copy(socket, head, block, repeats, chunked);
}

}  // namespace tachline::http
