#include "http/download_zero_copy.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/download.hpp"
#include "http/use_tuple.hpp"

namespace tachline::http {

namespace {

using error_code = boost::beast::error_code;

error_code last_error() { return {errno, boost::system::system_category()}; }

constexpr std::size_t hex_digits(std::size_t n) {
    std::size_t digits = 1;
    while (n >>= 4) ++digits;
    return digits;
}

// A chunk's size line, "<hex size>\r\n", in lower case as the HTTP serializer writes it.
constexpr auto chunk_head_text = [] {
    std::array<char, hex_digits(protocol::download_block_bytes) + 2> line{};
    std::size_t n = protocol::download_block_bytes;
    for (std::size_t i = line.size() - 2; i-- > 0; n >>= 4) line[i] = "0123456789abcdef"[n & 0xf];
    line[line.size() - 2] = '\r';
    line[line.size() - 1] = '\n';
    return line;
}();
constexpr std::string_view chunk_head(chunk_head_text.data(), chunk_head_text.size());
constexpr std::string_view chunk_end = "\r\n";
constexpr std::string_view last_chunk = "0\r\n\r\n";
constexpr std::size_t framed_size = chunk_head.size() + protocol::download_block_bytes + chunk_end.size();

// Chunks in one run of the payload file: a run (2 MiB) is the most one sendfile moves, as
// much as a socket's send buffer takes on a fast link; the body repeats the run.
constexpr std::size_t run_chunks = std::min<std::size_t>(16, protocol::download_blocks);
constexpr off_t framed_run = static_cast<off_t>(run_chunks * framed_size);
constexpr off_t bare_run = static_cast<off_t>(run_chunks * protocol::download_block_bytes);

bool write_at(int fd, std::string_view text, off_t offset) {
    return ::pwrite(fd, text.data(), text.size(), offset) == static_cast<ssize_t>(text.size());
}

// The payload file: first a run of consecutive framed chunks (size line, zero block, line
// end) for chunked bodies, then a run of bare zeros for close-delimited ones. It is a sealed
// in-memory file, so sendfile passes its pages to the socket by reference: a run costs one
// call and no copy. Only the framing is written; the zero blocks stay holes, which the
// kernel hands out as its one shared zero page, so the file holds a few pages, whatever the
// run's length, and the reader on a loopback link copies from a page already in its cache.
// Each worker thread makes its own on its first download.
int make_payload_file() {
    const int fd = ::memfd_create("tachline-download", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    std::string between;  // one chunk's end and the next one's size line
    between.append(chunk_end).append(chunk_head);
    bool written = write_at(fd, chunk_head, 0);
    for (std::size_t i = 1; written && i < run_chunks; ++i) {
        written = write_at(fd, between, static_cast<off_t>(i * framed_size - chunk_end.size()));
    }
    if (!written || !write_at(fd, chunk_end, framed_run - static_cast<off_t>(chunk_end.size())) ||
        ::ftruncate(fd, framed_run + bare_run) != 0 ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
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

// Sends `total` bytes that repeat the file's run [start, start + run): each call moves as
// much of the current run as the socket takes, and the next run starts again at `start`.
net::awaitable<error_code> send_runs(net::ip::tcp::socket& socket, int file, off_t start, off_t run,
                                     std::uint64_t total) {
    off_t in_run = 0;
    while (total > 0) {
        off_t offset = start + in_run;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(total, static_cast<std::uint64_t>(run - in_run)));
        const ssize_t n = ::sendfile(socket.native_handle(), file, &offset, want);
        if (n > 0) {
            total -= static_cast<std::uint64_t>(n);
            in_run = (in_run + n) % run;
        } else if (n == 0) {
            co_return error_code(net::error::eof);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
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
    if (error_code ec = co_await send_text(socket, head, true)) co_return ec;
    // Without chunked coding only the zero bytes go out.
    if (!chunked) co_return co_await send_runs(socket, file, framed_run, bare_run, protocol::download_blocks * protocol::download_block_bytes);
    if (error_code ec = co_await send_runs(socket, file, 0, framed_run, protocol::download_blocks * framed_size)) co_return ec;
    co_return co_await send_text(socket, last_chunk, false);
}

}  // namespace tachline::http
