#include "client/streams.hpp"

#include <algorithm>
#include <sstream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/optional.hpp>

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

#include "client/options.hpp"

namespace tachline::client {

namespace http = beast::http;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
/// One read takes up to this much from the socket; the parser works on it in place.
constexpr std::size_t read_size = 1 << 20;
/// Size of each upload request body: 30 blocks of 1 MiB, as the page sends.
constexpr std::uint64_t upload_body_size = 30ull << 20;
#ifdef _WIN32
/// Windows has no send-queue query: a small send buffer keeps the unsent part small instead,
/// and pieces of this size let the count follow the link.
constexpr std::size_t write_piece = 128 << 10;
#else
constexpr std::size_t write_piece = 1 << 20;
#endif
/// Pause before a new connection attempt after a failed one.
constexpr auto reconnect_pause = std::chrono::milliseconds(100);

/// The one block every upload body is made of; never written, so its pages stay the zero page.
char zero_block[write_piece];

/// A request body of zeros of a given length, handed out as views of the one block.
struct zero_body {
    using value_type = std::uint64_t;

    static std::uint64_t size(value_type length) { return length; }

    class writer {
    public:
        using const_buffers_type = net::const_buffer;

        template <bool is_request, class Fields>
        writer(const http::header<is_request, Fields>&, const value_type& length) : left_(length) {}

        void init(beast::error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
            ec = {};
            if (left_ == 0) return boost::none;
            const std::size_t n = left_ < write_piece ? static_cast<std::size_t>(left_) : write_piece;
            left_ -= n;
            return std::make_pair(net::const_buffer(zero_block, n), left_ > 0);
        }

    private:
        std::uint64_t left_;
    };
};

/// Bytes the socket has not yet had acknowledged by the peer.
std::uint64_t unacknowledged(int socket) {
#ifdef __linux__
    int queued = 0;
    if (socket >= 0 && ::ioctl(socket, SIOCOUTQ, &queued) == 0 && queued > 0) return static_cast<std::uint64_t>(queued);
#else
    (void)socket;
#endif
    return 0;
}

template <class Body>
void set_common_fields(http::request<Body>& request, const Server& server) {
    request.set(http::field::host, server.address.authority());
    request.set(http::field::user_agent, user_agent());
}

net::awaitable<void> pause(std::chrono::milliseconds delay) {
    net::steady_timer timer(co_await net::this_coro::executor, delay);
    co_await timer.async_wait(use_tuple);
}

/// Feeds what the buffer holds to the parser; false on a parse error.
bool parse_buffered(http::response_parser<http::empty_body>& parser, beast::flat_buffer& buffer) {
    beast::error_code ec;
    while (buffer.size() > 0 && !parser.is_done()) {
        const std::size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec == http::error::need_more) return true;
        if (ec) return false;
        if (used == 0) return true;
    }
    return true;
}

/// One download on an open connection; whether the connection can carry the next one.
net::awaitable<bool> download_once(beast::tcp_stream& stream, beast::flat_buffer& buffer, const Server& server,
                                   DownloadCounter& counter) {
    http::request<http::empty_body> request{http::verb::get, cache_busting_target("/downloading"), 11};
    set_common_fields(request, server);
    if (auto [ec, n] = co_await http::async_write(stream, request, use_tuple); ec) co_return false;

    http::response_parser<http::empty_body> parser;
    parser.body_limit(boost::none);
    parser.eager(true);
    // The body is counted from the chunk framing and never copied or looked at.
    std::uint64_t received = 0;
    auto count = [&received](std::uint64_t, beast::string_view body, beast::error_code&) {
        received += body.size();
        return body.size();
    };
    parser.on_chunk_body(count);
    for (;;) {
        const bool parsed = parse_buffered(parser, buffer);
        if (received > 0) {
            counter.bytes.fetch_add(received, std::memory_order_relaxed);
            received = 0;
        }
        if (!parsed) co_return false;
        if (parser.is_done()) co_return parser.keep_alive();
        if (buffer.size() >= read_size) co_return false;  // a header that does not fit
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(read_size - buffer.size()), use_tuple);
        if (ec) co_return false;
        buffer.commit(n);
    }
}

/// One upload on an open connection; whether the connection can carry the next one.
net::awaitable<bool> upload_once(beast::tcp_stream& stream, beast::flat_buffer& buffer, const Server& server,
                                 UploadCounter& counter) {
    http::request<zero_body> request{http::verb::post, cache_busting_target("/upload"), 11};
    set_common_fields(request, server);
    request.set(http::field::content_type, "application/octet-stream");
    request.body() = upload_body_size;
    request.prepare_payload();
    std::ostringstream header;
    header << request.base();
    const std::uint64_t header_size = header.str().size();

    http::request_serializer<zero_body> serializer{request};
    std::uint64_t sent = 0;
    while (!serializer.is_done()) {
        auto [ec, n] = co_await http::async_write_some(stream, serializer, use_tuple);
        if (ec) co_return false;
        const std::uint64_t body_before = sent > header_size ? sent - header_size : 0;
        sent += n;
        counter.wrote((sent > header_size ? sent - header_size : 0) - body_before);
    }
    http::response_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    co_return !ec && parser.get().keep_alive();
}

/// After the delay, connects and sends one request after another, reconnecting when the
/// connection is lost, until the coroutine is destroyed.
template <class Hooks>
net::awaitable<void> keep_requesting(const Server& server, std::chrono::milliseconds delay, Hooks hooks) {
    co_await pause(delay);
    beast::tcp_stream stream(co_await net::this_coro::executor);
    beast::flat_buffer buffer;
    for (;;) {
        if (co_await connect_stream(stream, server)) {
            stream.close();
            co_await pause(reconnect_pause);
            continue;
        }
        buffer.clear();
        hooks.opened(stream);
        bool carried_one = false;
        while (co_await hooks.once(stream, buffer)) carried_one = true;
        hooks.closing();
        stream.close();
        // A server that drops every request is not hammered with new connections.
        if (!carried_one) co_await pause(reconnect_pause);
    }
}

}  // namespace

std::uint64_t UploadCounter::received() {
    std::lock_guard lock(mutex_);
    // The send queue also holds each request's head, which written_ does not count, so the
    // difference can dip when a new request starts; what the server received never falls.
    reported_ = std::max(reported_, closed_ + delivered());
    return reported_;
}

void UploadCounter::open(int socket) {
    std::lock_guard lock(mutex_);
    socket_ = socket;
    open_ = true;
    written_ = 0;
}

void UploadCounter::wrote(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    written_ += bytes;
}

void UploadCounter::close() {
    std::lock_guard lock(mutex_);
    closed_ += delivered();
    open_ = false;
    written_ = 0;
}

std::uint64_t UploadCounter::delivered() const {
    if (!open_) return 0;
    const std::uint64_t queued = unacknowledged(socket_);
    return written_ > queued ? written_ - queued : 0;
}

net::awaitable<void> download_stream(const Server& server, std::chrono::milliseconds delay, DownloadCounter& counter) {
    struct Hooks {
        const Server& server;
        DownloadCounter& counter;
        void opened(beast::tcp_stream&) {}
        net::awaitable<bool> once(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
            return download_once(stream, buffer, server, counter);
        }
        void closing() {}
    };
    return keep_requesting(server, delay, Hooks{server, counter});
}

net::awaitable<void> upload_stream(const Server& server, std::chrono::milliseconds delay, UploadCounter& counter) {
    struct Hooks {
        const Server& server;
        UploadCounter& counter;
        void opened(beast::tcp_stream& stream) {
#ifdef __linux__
            counter.open(stream.socket().native_handle());
#else
            beast::error_code ignored;
            stream.socket().set_option(net::socket_base::send_buffer_size(static_cast<int>(write_piece)), ignored);
            counter.open(-1);
#endif
        }
        net::awaitable<bool> once(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
            return upload_once(stream, buffer, server, counter);
        }
        void closing() { counter.close(); }
    };
    return keep_requesting(server, delay, Hooks{server, counter});
}

}  // namespace tachline::client
