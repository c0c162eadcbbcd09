#pragma once

#include <cstdint>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include "http/message.hpp"
#include "protocol/protocol.hpp"

namespace tachline::http {

/// The shared block of zeros every download chunk refers to.
boost::asio::const_buffer download_payload();

/// The state of one download response body.
struct DownloadStream {
    /// Chunks still to send.
    std::uint64_t frames_left = protocol::download_blocks;
};

/// Body type of the download response: 240 references to the shared zero block and no
/// declared length, so it goes out chunked on HTTP/1.1 and close-delimited on HTTP/1.0.
struct zero_body {
    using value_type = DownloadStream;

    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : frames_left_(body.frames_left) {}

        void init(boost::beast::error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
            ec = {};
            if (frames_left_ == 0) return boost::none;
            --frames_left_;
            return std::pair{download_payload(), frames_left_ > 0};
        }

    private:
        /// Chunks this writer still hands out.
        std::uint64_t frames_left_;
    };
};

/// GET /downloading: 30 MiB of zeros as 240 chunks of the shared block.
Response serve_download(const Request& request);

}  // namespace tachline::http
