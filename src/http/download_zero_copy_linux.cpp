#include "http/download_zero_copy.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/download.hpp"
#include "http/use_tuple.hpp"

namespace tachline::http {

namespace {

using error_code = boost::beast::error_code;

error_code last_error() { return {errno, boost::system::system_category()}; }

// One whole chunk on the wire: its size line, the zero block and its line end.
constexpr std::string_view chunk_head = "20000\r\n";
constexpr std::string_view chunk_end = "\r\n";
constexpr std::size_t framed_size = chunk_head.size() + DOWNLOAD_CHUNK_SIZE + chunk_end.size();
static_assert(DOWNLOAD_CHUNK_SIZE == 0x20000);

// The zero block once more, framed as a chunk, in a sealed in-memory file: sendfile passes
// its pages to the socket by reference, so a chunk costs one call and no copy. Each worker
// thread makes its own on its first download, so threads never contend for the same pages.
int make_payload_file() {
    const int fd = ::memfd_create("tachline-download", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    const net::const_buffer block = download_payload();
    const bool written =
        ::pwrite(fd, chunk_head.data(), chunk_head.size(), 0) == static_cast<ssize_t>(chunk_head.size()) &&
        ::pwrite(fd, block.data(), block.size(), chunk_head.size()) == static_cast<ssize_t>(block.size()) &&
        ::pwrite(fd, chunk_end.data(), chunk_end.size(), chunk_head.size() + block.size()) ==
            static_cast<ssize_t>(chunk_end.size());
    if (!written || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int payload_file() {
    thread_local const int fd = make_payload_file();
    return fd;
}

net::awaitable<error_code> wait_writable(net::ip::tcp::socket& socket) {
    auto [ec] = co_await socket.async_wait(net::ip::tcp::socket::wait_write, use_tuple);
    co_return ec;
}

// Sends a small text; with more, MSG_MORE keeps it in one segment with what follows.
net::awaitable<error_code> send_text(net::ip::tcp::socket& socket, std::string_view text, bool more) {
    while (!text.empty()) {
        const ssize_t n = ::send(socket.native_handle(), text.data(), text.size(),
                                 MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
        if (n >= 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (error_code ec = co_await wait_writable(socket)) co_return ec;
        } else if (errno != EINTR) {
            co_return last_error();
        }
    }
    co_return error_code{};
}

// Sends bytes [from, to) of the payload file.
net::awaitable<error_code> send_file_range(net::ip::tcp::socket& socket, int file, off_t from, off_t to) {
    off_t offset = from;
    while (offset < to) {
        const ssize_t n = ::sendfile(socket.native_handle(), file, &offset, static_cast<std::size_t>(to - offset));
        if (n > 0) continue;
        if (n == 0) co_return error_code(net::error::eof);
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (error_code ec = co_await wait_writable(socket)) co_return ec;
        } else if (errno != EINTR) {
            co_return last_error();
        }
    }
    co_return error_code{};
}

}  // namespace

bool zero_copy_download_available() { return payload_file() >= 0; }

net::awaitable<error_code> write_download_zero_copy(net::ip::tcp::socket& socket, std::string_view head, bool chunked) {
    boost::system::error_code ignored;
    socket.native_non_blocking(true, ignored);
    const int file = payload_file();
    // Without chunked coding only the zero bytes go out.
    const off_t from = chunked ? 0 : static_cast<off_t>(chunk_head.size());
    const off_t to = chunked ? static_cast<off_t>(framed_size) : from + static_cast<off_t>(DOWNLOAD_CHUNK_SIZE);
    if (error_code ec = co_await send_text(socket, head, true)) co_return ec;
    for (std::uint64_t frame = 0; frame < DOWNLOAD_FRAMES; ++frame) {
        if (error_code ec = co_await send_file_range(socket, file, from, to)) co_return ec;
    }
    if (chunked) co_return co_await send_text(socket, "0\r\n\r\n", false);
    co_return error_code{};
}

}  // namespace tachline::http
