/*
 * Lets the upload count leave out bytes the peer has not acknowledged yet: SIOCOUTQ reports them
 * for a TCP descriptor, and a failed query reads as 0.
 */
#include "client/transfer/send_queue.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace tachline::client {

std::size_t send_piece_size() { return 1 << 20; }

int watch_send_queue(boost::asio::ip::tcp::socket& socket) { return socket.native_handle(); }

std::uint64_t unsent_bytes(int handle) {
    int queued = 0;
    if (handle >= 0 && ::ioctl(handle, SIOCOUTQ, &queued) == 0 && queued > 0) return static_cast<std::uint64_t>(queued);
    return 0;
}

}  // namespace tachline::client
