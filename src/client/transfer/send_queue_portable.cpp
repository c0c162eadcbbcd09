#include "client/transfer/send_queue.hpp"

namespace tachline::client {

// No send-queue query: a small send buffer keeps the unsent part small instead, and pieces
// of this size let the count follow the link.
std::size_t send_piece_size() { return 128 << 10; }

int watch_send_queue(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(boost::asio::socket_base::send_buffer_size(static_cast<int>(send_piece_size())), ignored);
    return -1;
}

std::uint64_t unsent_bytes(int) { return 0; }

}  // namespace tachline::client
