// A /result request head of arbitrary bytes, parsed as the server parses it, through the
// report as the handler builds it: every line is well-formed UTF-8 without control
// characters (but the tabs a User-Agent may hold), ends in its line feed, and the frame lines up: every row between its two
// "║" has one width (CJK and emoji counted two columns), and every border line is as wide
// (its box-drawing characters one column each).
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/parser.hpp>

#include "common/utf8.hpp"
#include "fuzz/fuzz_check.hpp"
#include "server/http/connection.hpp"
#include "server/http/discard_body.hpp"
#include "server/report/report.hpp"
#include "server/report/result.hpp"

namespace {

namespace bhttp = boost::beast::http;
using namespace tachline;

bool has_control_character(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        // A User-Agent may hold horizontal tabs, and the browser row shows it as it is.
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return true;
        // U+0080-U+009F
        if (byte == 0xc2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) <= 0x9f) return true;
    }
    return false;
}

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    bhttp::request_parser<http::discard_body> parser;
    parser.header_limit(http::request_head_limit);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    if (ec || !parser.is_header_done()) return 0;

    const std::string_view target = parser.get().target();
    const std::size_t question = target.find('?');
    const report::ResultQuery query =
        report::parse_result_query(question == std::string_view::npos ? std::nullopt
                                                                       : std::optional(target.substr(question + 1)));
    const http::PeerAddress peer(size % 2 ? boost::asio::ip::make_address("fe80::1%1") : boost::asio::ip::make_address("127.0.0.1"),
                                 static_cast<unsigned short>(size));
    const report::TrafficSnapshot totals{.tests = 1, .bytes_sent = query.download_bytes, .bytes_received = query.upload_bytes};
    std::tm time{};
    time.tm_year = 126;
    time.tm_mday = 22;
    const report::ResultReport result =
        report::build_result_report(query, query.upload_bytes, peer, report::first_user_agent(&parser.get()), totals, time);

    std::optional<std::size_t> row_width;
    std::vector<std::size_t> border_widths;
    for (const std::string& line : report::render_result_report(result)) {
        FUZZ_CHECK(!line.empty() && line.back() == '\n');
        const std::string_view text(line.data(), line.size() - 1);
        FUZZ_CHECK(utf8::is_valid(text));
        FUZZ_CHECK(!has_control_character(text));
        if (text.starts_with("║")) {
            FUZZ_CHECK(text.ends_with(" ║"));
            // The two "║" are one column each, not the two display_width gives them.
            const std::size_t width = report::display_width(text) - 2;
            if (!row_width) row_width = width;
            FUZZ_CHECK(width == *row_width);
        } else if (!text.empty()) {
            border_widths.push_back(code_points(text));
        }
    }
    FUZZ_CHECK(row_width.has_value() && !border_widths.empty());
    for (std::size_t width : border_widths) FUZZ_CHECK(width == *row_width);
    return 0;
}
