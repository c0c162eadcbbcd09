#include "client/transfer/streams.hpp"

#include <algorithm>
#include <optional>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/optional.hpp>

#include "client/transfer/network_options.hpp"
#include "client/transfer/send_queue.hpp"
#include "common/use_tuple.hpp"

namespace tachline::client {

namespace http = beast::http;

namespace {

/// One read takes up to this much from the socket; the parser works on it in place.
constexpr std::size_t read_size = 1 << 20;
/// The largest piece any system's upload is written in.
constexpr std::size_t largest_send_piece = 1 << 20;
/// The first pause of a stream after a failed request, and the longest one.
constexpr std::chrono::milliseconds first_retry_pause{protocol::retry_first_ms};
constexpr std::chrono::milliseconds longest_retry_pause{protocol::retry_max_ms};
/// Bytes at the start of every download body checked to be zeros: the server's first chunk.
constexpr std::uint64_t zero_check_size = protocol::download_block_bytes;

/// The one block every upload body is made of; never written, so its pages stay the zero page.
char zero_block[largest_send_piece];

/// A request body of zeros of a given length, handed out as views of the one block.
struct upload_zeros_body {
    using value_type = std::uint64_t;

    static std::uint64_t size(value_type length) { return length; }

    class writer {
    public:
        using const_buffers_type = net::const_buffer;

        template <bool is_request, class Fields>
        writer(const http::header<is_request, Fields>&, const value_type& length)
            : left_(length), piece_(std::min(send_piece_size(), sizeof zero_block)) {}

        void init(beast::error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
            ec = {};
            if (left_ == 0) return boost::none;
            const std::size_t n = left_ < piece_ ? static_cast<std::size_t>(left_) : piece_;
            left_ -= n;
            return std::make_pair(net::const_buffer(zero_block, n), left_ > 0);
        }

    private:
        std::uint64_t left_;
        std::size_t piece_;
    };
};


/// What one download answer's body came to: bytes counted, and whether the checked start
/// of it was all zeros.
struct DownloadTally {
    std::uint64_t received = 0;
    std::uint64_t checked = 0;
    bool not_zeros = false;
};

/// A response body that is counted and, over its first zero_check_size bytes, checked to be
/// zeros; never copied or kept.
struct counting_body {
    struct value_type {
        DownloadTally* tally = nullptr;
    };

    class reader {
    public:
        template <bool is_request, class Fields>
        // The parser makes its reader with itself, before the tally is set.
        reader(http::header<is_request, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
            ec = {};
            DownloadTally& tally = *body_.tally;
            std::size_t n = 0;
            for (const net::const_buffer piece : beast::buffers_range_ref(buffers)) {
                if (tally.checked < zero_check_size) {
                    const auto* data = static_cast<const unsigned char*>(piece.data());
                    const std::size_t look = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), zero_check_size - tally.checked));
                    if (std::any_of(data, data + look, [](unsigned char c) { return c != 0; })) {
                        tally.not_zeros = true;
                        ec = http::error::bad_chunk;
                        return n;
                    }
                    tally.checked += look;
                }
                n += piece.size();
            }
            tally.received += n;
            return n;
        }

        void finish(beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

/// How one request of a stream ended.
enum class Outcome {
    /// Answered as Tachline answers; the connection can carry the next request.
    carried,
    /// Answered as Tachline answers; the connection closes.
    closes,
    /// Not answered, or answered otherwise: a failure.
    failed,
};

template <class Body>
void set_common_fields(http::request<Body>& request, const Server& server) {
    request.set(http::field::host, server.address.authority());
    request.set(http::field::user_agent, user_agent());
}

net::awaitable<void> pause(std::chrono::milliseconds delay) {
    net::steady_timer timer(co_await net::this_coro::executor, delay);
    co_await timer.async_wait(use_tuple);
}

/// An answer's status and media type in a message: "200 text/html".
template <class Fields>
std::string answer_text(const http::response_header<Fields>& header) {
    const auto type = header[http::field::content_type];
    const std::string media(beast::string_view(type).substr(0, type.find(';')));
    std::string text = std::to_string(header.result_int());
    return text + (media.empty() ? " without a Content-Type" : " " + printable(media, 40));
}

bool is_octet_stream(beast::string_view content_type) {
    const beast::string_view media = content_type.substr(0, content_type.find(';'));
    std::string trimmed(media);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.pop_back();
    return beast::iequals(trimmed, "application/octet-stream");
}

/// Feeds what the buffer holds to the parser, stopping after the header unless told to go
/// on; false on a parse error.
template <class Parser>
bool parse_buffered(Parser& parser, beast::flat_buffer& buffer, bool past_header, beast::error_code& ec) {
    ec = {};
    while (buffer.size() > 0 && !parser.is_done() && (past_header || !parser.is_header_done())) {
        const std::size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec == http::error::need_more) {
            ec = {};
            return true;
        }
        if (ec) return false;
        if (used == 0) return true;
    }
    return true;
}

/// One download on an open connection. The answer must be 200, application/octet-stream,
/// and its body start with zeros before any of it is counted.
net::awaitable<Outcome> download_once(beast::tcp_stream& stream, beast::flat_buffer& buffer, const Server& server,
                                      DownloadCounter& counter, StreamEvents& events) {
    http::request<http::empty_body> request{http::verb::get, cache_busting_target(protocol::download_path), 11};
    set_common_fields(request, server);
    if (auto [ec, n] = co_await http::async_write(stream, request, use_tuple); ec) {
        events.lost(connection_error_text(ec, server.address));
        co_return Outcome::failed;
    }

    DownloadTally tally;
    std::optional<http::response_parser<counting_body>> parser;
    auto fresh_parser = [&] {
        parser.emplace();
        parser->body_limit(boost::none);
        parser->get().body().tally = &tally;
    };
    fresh_parser();
    bool header_checked = false;
    std::uint64_t counted = 0;
    for (;;) {
        beast::error_code parse_ec;
        const bool parsed = parse_buffered(*parser, buffer, header_checked, parse_ec);
        if (!header_checked && parsed && parser->is_header_done()) {
            const auto& header = parser->get().base();
            if (interim_status(header.result_int())) {
                fresh_parser();
                continue;
            }
            if (header.result() != http::status::ok || !is_octet_stream(header[http::field::content_type])) {
                events.other_answer(answer_text(header));
                co_return Outcome::failed;
            }
            header_checked = true;
            parser->eager(true);
            continue;
        }
        if (tally.not_zeros) {
            events.other_answer("200 application/octet-stream with a body that is not zeros");
            co_return Outcome::failed;
        }
        if (!parsed) {
            if (header_checked) {
                events.lost("the download answer broke off its HTTP framing (" + parse_ec.message() + ")");
            } else {
                events.other_answer("something that is not HTTP (" + parse_ec.message() + ")");
            }
            co_return Outcome::failed;
        }
        // The first bytes count once the check has seen them all, or the whole body.
        if (tally.checked >= zero_check_size || parser->is_done()) {
            if (tally.received > counted) {
                counter.bytes.fetch_add(tally.received - counted, std::memory_order_relaxed);
                counted = tally.received;
                events.tachline_answer();
            }
        }
        if (parser->is_done()) {
            if (tally.received == 0) {
                // An empty answer again and again would be a busy loop measuring nothing.
                events.other_answer("200 application/octet-stream with an empty body");
                co_return Outcome::failed;
            }
            co_return parser->keep_alive() ? Outcome::carried : Outcome::closes;
        }
        if (buffer.size() >= read_size) {
            events.other_answer("an answer head larger than 1 MiB");
            co_return Outcome::failed;
        }
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(read_size - buffer.size()), use_tuple);
        if (ec) {
            if (ec == net::error::eof && !parser->got_some() && buffer.size() == 0) {
                events.lost("the server closed the connection without answering the download");
            } else {
                events.lost(connection_error_text(
                    ec == net::error::eof ? beast::error_code(http::error::partial_message) : ec, server.address));
            }
            co_return Outcome::failed;
        }
        buffer.commit(n);
    }
}

/// The answer side of one upload, read while the body is being sent.
struct UploadAnswer {
    explicit UploadAnswer(const net::any_io_executor& executor) : done_signal(executor) {}
    std::optional<http::response_parser<http::string_body>> parser;
    beast::error_code ec;
    bool done = false;
    /// Whether it was 200: the body goes on.
    bool ok = false;
    /// Cancelled when the answer has been read or has failed.
    net::steady_timer done_signal;
};

net::awaitable<void> read_upload_answer(beast::tcp_stream& stream, beast::flat_buffer& buffer, UploadAnswer& answer,
                                        UploadCounter& counter) {
    beast::error_code ec = co_await read_final_answer(stream, buffer, answer.parser, 1 << 20);
    answer.ec = ec;
    answer.ok = !ec && answer.parser->get().result() == http::status::ok;
    if (answer.ok) {
        counter.answered();
    } else {
        // What the body writer still sends would only fill the peer's buffers.
        stream.socket().cancel(ec);
    }
    answer.done = true;
    answer.done_signal.cancel();
}

/// One upload on an open connection. The answer is read while the body goes out; the
/// request's bytes count once it is 200, and any other answer ends the request.
net::awaitable<Outcome> upload_once(beast::tcp_stream& stream, beast::flat_buffer& buffer, const Server& server,
                                    UploadCounter& counter, StreamEvents& events) {
    const auto executor = co_await net::this_coro::executor;
    http::request<upload_zeros_body> request{http::verb::post, upload_target(), 11};
    set_common_fields(request, server);
    request.set(http::field::content_type, "application/octet-stream");
    request.body() = protocol::upload_body_bytes;
    request.prepare_payload();
    std::ostringstream header;
    header << request.base();
    const std::uint64_t header_size = header.str().size();

    counter.request_started();
    UploadAnswer answer(executor);
    answer.done_signal.expires_at(steady_clock::time_point::max());
    net::co_spawn(executor, read_upload_answer(stream, buffer, answer, counter), net::detached);

    http::request_serializer<upload_zeros_body> serializer{request};
    std::uint64_t sent = 0;
    beast::error_code write_ec;
    while (!serializer.is_done() && (answer.ok || !answer.done)) {
        auto [ec, n] = co_await http::async_write_some(stream, serializer, use_tuple);
        if (ec) {
            write_ec = ec;
            break;
        }
        const std::uint64_t body_before = sent > header_size ? sent - header_size : 0;
        sent += n;
        counter.wrote((sent > header_size ? sent - header_size : 0) - body_before);
    }
    // A broken connection ends the read too, with the answer if it came first; a moment
    // is given for that.
    if (write_ec && !answer.done) {
        answer.done_signal.expires_after(std::chrono::seconds(1));
        co_await answer.done_signal.async_wait(use_tuple);
        beast::error_code ignored;
        if (!answer.done) stream.socket().cancel(ignored);
        answer.done_signal.expires_at(steady_clock::time_point::max());
    }
    // The answer reader uses the stream and the buffer: it ends before they go.
    while (!answer.done) co_await answer.done_signal.async_wait(use_tuple);

    if (!answer.ec) {
        const auto& response = answer.parser->get();
        if (response.result() != http::status::ok) {
            events.other_answer(answer_text(response.base()));
            co_return Outcome::failed;
        }
        events.tachline_answer();
        if (write_ec) {
            events.lost(connection_error_text(write_ec, server.address));
            co_return Outcome::failed;
        }
        if (!serializer.is_done()) co_return Outcome::failed;  // answered, then the body was cut short
        co_return response.keep_alive() ? Outcome::carried : Outcome::closes;
    }
    const beast::error_code cause = write_ec ? write_ec : answer.ec;
    events.lost(cause == http::error::end_of_stream
                    ? "the server closed the connection without answering the upload"
                    : connection_error_text(cause, server.address));
    co_return Outcome::failed;
}

/// After the delay, connects and sends one request after another, connecting again when a
/// request fails, after a pause that grows with each failure in a row, until the coroutine
/// is destroyed.
template <class Hooks>
net::awaitable<void> keep_requesting(const Server& server, std::chrono::milliseconds delay, StreamEvents& events,
                                     Hooks hooks) {
    co_await pause(delay);
    beast::tcp_stream stream(co_await net::this_coro::executor);
    // Ends the open connection with a reset when the phase ends the stream: a graceful close
    // would leave its send buffer, megabytes on a slow link, going out into the next phase.
    struct ResetAtEnd {
        beast::tcp_stream& stream;
        ~ResetAtEnd() {
            beast::error_code ignored;
            if (stream.socket().is_open()) stream.socket().set_option(net::socket_base::linger(true, 0), ignored);
        }
    } reset_at_end{stream};
    beast::flat_buffer buffer;
    int failures = 0;
    for (;;) {
        if (failures > 0) {
            co_await pause(retry_pause(failures));
            events.reconnecting();
        }
        if (auto ec = co_await connect_stream(stream, server)) {
            events.lost(ec == beast::error::timeout ? "no connection within " + seconds_text(server.timeout)
                                                    : connection_error_text(ec, server.address));
            stream.close();
            ++failures;
            continue;
        }
        buffer.clear();
        hooks.opened(stream);
        Outcome outcome;
        while ((outcome = co_await hooks.once(stream, buffer)) == Outcome::carried) failures = 0;
        if (outcome == Outcome::failed) {
            ++failures;
        } else {
            failures = 0;
        }
        hooks.closing();
        stream.close();
    }
}

}  // namespace

std::chrono::milliseconds retry_pause(int failures) {
    if (failures <= 0) return std::chrono::milliseconds(0);
    const int doublings = std::min(failures - 1, 8);
    return std::min(first_retry_pause * (1 << doublings), longest_retry_pause);
}

void StreamEvents::other_answer(std::string what) {
    std::lock_guard lock(mutex_);
    if (!other_answer_) other_answer_ = std::move(what);
}

void StreamEvents::lost(std::string cause) {
    std::lock_guard lock(mutex_);
    last_cause_ = std::move(cause);
}

std::optional<std::string> StreamEvents::other_answer() const {
    std::lock_guard lock(mutex_);
    return other_answer_;
}

std::string StreamEvents::last_cause() const {
    std::lock_guard lock(mutex_);
    return last_cause_;
}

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
    unanswered_ = 0;
    answered_ = false;
}

void UploadCounter::request_started() {
    std::lock_guard lock(mutex_);
    answered_ = false;
    unanswered_ = 0;
}

void UploadCounter::wrote(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    written_ += bytes;
    if (!answered_) unanswered_ += bytes;
}

void UploadCounter::answered() {
    std::lock_guard lock(mutex_);
    answered_ = true;
    unanswered_ = 0;
}

void UploadCounter::close() {
    std::lock_guard lock(mutex_);
    closed_ += delivered();
    open_ = false;
    written_ = 0;
    unanswered_ = 0;
}

std::uint64_t UploadCounter::delivered() const {
    if (!open_) return 0;
    const std::uint64_t queued = unsent_bytes(socket_);
    const std::uint64_t acknowledged = written_ > queued ? written_ - queued : 0;
    // Bytes of a request without its answer yet are no measurement: a peer's kernel takes
    // them whoever it is.
    return std::min(acknowledged, written_ - unanswered_);
}

net::awaitable<void> download_stream(const Server& server, std::chrono::milliseconds delay, DownloadCounter& counter,
                                     StreamEvents& events) {
    struct Hooks {
        const Server& server;
        DownloadCounter& counter;
        StreamEvents& events;
        void opened(beast::tcp_stream&) {}
        net::awaitable<Outcome> once(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
            return download_once(stream, buffer, server, counter, events);
        }
        void closing() {}
    };
    return keep_requesting(server, delay, events, Hooks{server, counter, events});
}

net::awaitable<void> upload_stream(const Server& server, std::chrono::milliseconds delay, UploadCounter& counter,
                                   StreamEvents& events) {
    struct Hooks {
        const Server& server;
        UploadCounter& counter;
        StreamEvents& events;
        void opened(beast::tcp_stream& stream) {
            counter.open(watch_send_queue(stream.socket()));
        }
        net::awaitable<Outcome> once(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
            return upload_once(stream, buffer, server, counter, events);
        }
        void closing() { counter.close(); }
    };
    return keep_requesting(server, delay, events, Hooks{server, counter, events});
}

}  // namespace tachline::client
