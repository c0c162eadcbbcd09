#include "server/http/repeated_body.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/os_error.hpp"
#include "common/use_tuple.hpp"

namespace tachline::http {

namespace {

using error_code = boost::beast::error_code;

// A run of the payload file holds up to this many copies of the block and is at most about
// this long (16 blocks of 128 KiB): the most one sendfile moves, as much as a socket's send
// buffer takes on a fast link; the body repeats the run.
constexpr std::size_t run_copies = 16;
constexpr std::size_t run_target = 2 * 1024 * 1024;

/// A block's payload file and where its two runs lie in it.
struct PayloadFile {
    const char* block = nullptr;
    std::size_t block_size = 0;
    int fd = -1;
    /// Framed copies (size line, block, line end) from 0, then bare copies.
    off_t framed_run = 0;
    off_t bare_run = 0;
};

bool write_at(int fd, std::string_view text, off_t offset) {
    return ::pwrite(fd, text.data(), text.size(), offset) == static_cast<ssize_t>(text.size());
}

// The payload file: first a run of consecutive framed copies of the block for chunked bodies,
// then a run of bare copies for close-delimited ones. It is a sealed in-memory file, so
// sendfile passes its pages to the socket by reference: a run costs one call and no copy.
// A block of zeros is not written at all: it stays holes, which the kernel hands out as its
// one shared zero page, so the file holds a few pages whatever the run's length, and the
// reader on a loopback link copies from a page already in its cache.
PayloadFile make_payload_file(std::string_view block) {
    PayloadFile file{.block = block.data(), .block_size = block.size()};
    const std::string size_line = chunk_size_line(block.size());
    const std::size_t framed_size = size_line.size() + block.size() + chunk_end.size();
    const std::size_t copies = std::clamp<std::size_t>(run_target / std::max<std::size_t>(1, block.size()), 1, run_copies);
    file.framed_run = static_cast<off_t>(copies * framed_size);
    file.bare_run = static_cast<off_t>(copies * block.size());
    const bool holes = std::all_of(block.begin(), block.end(), [](char c) { return c == 0; });

    const int fd = ::memfd_create("tachline-block", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return file;
    bool written = true;
    for (std::size_t i = 0; written && i < copies; ++i) {
        const auto framed_at = static_cast<off_t>(i * framed_size);
        written = write_at(fd, size_line, framed_at) &&
                  write_at(fd, chunk_end, framed_at + static_cast<off_t>(size_line.size() + block.size()));
        if (!holes && written) {
            written = write_at(fd, block, framed_at + static_cast<off_t>(size_line.size())) &&
                      write_at(fd, block, file.framed_run + static_cast<off_t>(i * block.size()));
        }
    }
    if (!written || ::ftruncate(fd, file.framed_run + file.bare_run) != 0 ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return file;
    }
    file.fd = fd;
    return file;
}

// Each worker thread makes its own file per block, on the block's first response.
const PayloadFile& payload_file(std::string_view block) {
    thread_local std::vector<PayloadFile> files;
    for (const PayloadFile& file : files) {
        if (file.block == block.data() && file.block_size == block.size()) return file;
    }
    return files.emplace_back(make_payload_file(block));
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
            co_return errno_error_code();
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
            co_return errno_error_code();
        }
    }
    co_return error_code{};
}

}  // namespace

net::awaitable<error_code> write_repeated_block(net::ip::tcp::socket& socket, std::string_view head,
                                                std::string_view block, std::uint64_t repeats, bool chunked) {
    const PayloadFile& file = payload_file(block);
    if (file.fd < 0 || block.empty()) co_return co_await write_repeated_block_by_copy(socket, head, block, repeats, chunked);
    // The head may be the thread's shared text: copied before the first wait.
    const std::string own_head(head);
    const int fd = file.fd;
    const off_t framed_run = file.framed_run, bare_run = file.bare_run;
    const std::uint64_t framed_size = chunk_size_line(block.size()).size() + block.size() + chunk_end.size();
    boost::system::error_code ignored;
    socket.native_non_blocking(true, ignored);
    if (error_code ec = co_await send_text(socket, own_head, true)) co_return ec;
    // Without chunked coding only the block's bytes go out.
    if (!chunked) co_return co_await send_runs(socket, fd, framed_run, bare_run, repeats * block.size());
    if (error_code ec = co_await send_runs(socket, fd, 0, framed_run, repeats * framed_size)) co_return ec;
    co_return co_await send_text(socket, last_chunk, false);
}

}  // namespace tachline::http
