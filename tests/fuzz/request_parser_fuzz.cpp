// Arbitrary bytes through the request parser as a connection feeds it: the server's head
// limit, no body limit, pipelined requests one after another, bodies (chunked ones too)
// consumed and discarded; then the target's path and query through the decoders.
#include <optional>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include "fuzz/fuzz_check.hpp"
#include "server/http/connection.hpp"
#include "server/http/discard_body.hpp"
#include "server/http/percent.hpp"
#include "server/http/query.hpp"

namespace {

namespace bhttp = boost::beast::http;
using Parser = bhttp::request_parser<tachline::http::discard_body>;

void fresh(std::optional<Parser>& parser) {
    parser.emplace();
    parser->header_limit(tachline::http::request_head_limit);
    parser->body_limit(boost::none);
}

// What the router does with a parsed target.
void decode_target(std::string_view target) {
    const std::size_t question = target.find('?');
    const std::string path = tachline::http::percent_decode_path(target.substr(0, question));
    FUZZ_CHECK(path.size() <= target.size());
    if (question != std::string_view::npos) (void)tachline::http::decode_form(target.substr(question + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets the size of the pieces the bytes arrive in, as reads return them.
    const std::size_t piece = std::size_t{data[0]} * 4 + 1;
    const std::string_view input = tachline::fuzz::text_of(data + 1, size - 1);
    std::optional<Parser> parser;
    fresh(parser);
    std::string pending;
    std::size_t head_bytes = 0;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        pending.append(input.substr(at, piece));
        while (!pending.empty()) {
            boost::beast::error_code ec;
            const bool head_before = parser->is_header_done();
            const std::size_t used = parser->put(boost::asio::buffer(pending), ec);
            if (!head_before) head_bytes += used;
            pending.erase(0, used);
            if (ec == bhttp::error::need_more) break;
            if (ec) return 0;  // the server answers the error and closes
            if (parser->is_header_done() && !head_before) {
                // The parser bounds the request line and the header fields each by the limit.
                FUZZ_CHECK(head_bytes <= 2 * std::size_t{tachline::http::request_head_limit});
                decode_target(parser->get().target());
                // As the connection does: the head alone first, then the body as it comes.
                parser->eager(true);
            }
            if (parser->is_done()) {
                head_bytes = 0;
                fresh(parser);
            } else if (used == 0) {
                break;
            }
        }
    }
    return 0;
}
