/*
 * Follows a result request from its query string to the printed report and the answer.
 * parse_result_query turns the query into texts and byte counts, build_result_report joins them
 * with the peer address, the User-Agent, the server's own byte count and the running totals, and
 * handle_result does the whole for one request. The totals outlive a request, so the handler test
 * compares two reports in a row instead of expecting fixed totals. Printing goes through the
 * report queue, which has to be drained before captured output is read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/fields.hpp>

#include "server/report/report_queue.hpp"
#include "server/report/result.hpp"

namespace {

namespace net = boost::asio;
using tachline::http::BodyKind;
using tachline::http::PeerAddress;
using tachline::http::Request;
using tachline::report::build_result_report;
using tachline::report::first_user_agent;
using tachline::report::handle_result;
using tachline::report::parse_byte_count;
using tachline::report::parse_result_query;
using tachline::report::ResultQuery;
using tachline::report::TrafficSnapshot;

constexpr std::uint64_t max_u64 = 18446744073709551615u;

// A malformed text gives 0 as a whole, never the part that could be read: 12a is 0, not 12.
// Overflow has to be judged by value and not by length, since leading zeros are allowed before the
// maximum. A sum that merely wrapped round would turn 18446744073709551620 into 4.
TEST(ParseByteCount, AcceptsOnlyAnOptionalPlusAndDigitsUpToTheMaximum) {
    struct Case {
        std::string text;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"1234567890", 1234567890},
        {"+1073741824", 1073741824},
        {"0007", 7},
        {"18446744073709551615", max_u64},
        {"+018446744073709551615", max_u64},
        {"18446744073709551616", 0},
        {"18446744073709551620", 0},
        {"99999999999999999999", 0},
        {"184467440737095516150", 0},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {"-5", 0},
        {"-0", 0},
        {"++1", 0},
        {"+-1", 0},
        {"1073741824.0", 0},
        {"1.", 0},
        {"1e9", 0},
        {" 1", 0},
        {"1 ", 0},
        {"0x10", 0},
        {"12a", 0},
        {"\xef\xbc\x91", 0},  // full-width digit one
        {std::string("1\0", 2), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_byte_count(c.text), c.expected);
    }
}

// A missing text figure becomes "-" and a missing count 0, while a key without a value gives an
// empty text. The last of several equal keys wins even if it is invalid: 5 followed by x gives 0.
// Decoding comes before the number is read, so a plus sign has to be sent as %2B to count as one.
TEST(ParseResultQuery, TakesTheFiveFiguresByExactKey) {
    struct Case {
        std::optional<std::string> query;
        // These texts are taken as sent, with no check that they are numbers; the report cuts them
        // and replaces their control characters when it draws the rows.
        std::string ping, download, upload;
        std::uint64_t download_bytes, upload_bytes;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "-", "-", "-", 0, 0},
        {"", "-", "-", "-", 0, 0},
        {"ping=1.2&download=941.37&upload=87.05&downloadBytes=1234567890&uploadBytes=98765432", "1.2", "941.37",
         "87.05", 1234567890, 98765432},
        {"uploadBytes=2&upload=3&downloadBytes=4&download=5&ping=6", "6", "5", "3", 4, 2},
        {"ping=&download=5", "", "5", "-", 0, 0},
        {"ping&upload", "", "-", "", 0, 0},
        {"ping=1&ping=2", "2", "-", "-", 0, 0},
        {"Ping=7&DOWNLOAD=1&downloadbytes=9&UploadBytes=9", "-", "-", "-", 0, 0},
        {"ping=12%2B3", "12+3", "-", "-", 0, 0},
        {"ping=12+3", "12 3", "-", "-", 0, 0},
        {"downloadBytes=%2B1073741824", "-", "-", "-", 1073741824, 0},
        {"downloadBytes=+1073741824", "-", "-", "-", 0, 0},  // '+' decodes to a space
        {"downloadBytes=%201&uploadBytes=1e9", "-", "-", "-", 0, 0},
        {"downloadBytes=%31%32", "-", "-", "-", 12, 0},
        {"uploadBytes=18446744073709551615", "-", "-", "-", 0, max_u64},
        {"uploadBytes=18446744073709551616", "-", "-", "-", 0, 0},
        {"downloadBytes=5&downloadBytes=x", "-", "-", "-", 0, 0},
        {"ping=%FF", "\xef\xbf\xbd", "-", "-", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.value_or("<no query>"));
        const std::optional<std::string_view> query =
            c.query ? std::optional<std::string_view>(*c.query) : std::nullopt;
        const ResultQuery parsed = parse_result_query(query);
        EXPECT_EQ(parsed.ping, c.ping);
        EXPECT_EQ(parsed.download, c.download);
        EXPECT_EQ(parsed.upload, c.upload);
        EXPECT_EQ(parsed.download_bytes, c.download_bytes);
        EXPECT_EQ(parsed.upload_bytes, c.upload_bytes);
    }
}

// An invalid figure is left out rather than replaced by "-", so it gets no row. Times are rounded
// by size, and rounding can carry a figure into the next form: 99.96 becomes 100 and 0.996 becomes
// 1.0. A figure sent with fewer digits gets none added, so 5 stays 5. Four decimals or seven
// digits before the point are refused.
TEST(ParseResultQuery, TakesTheMeasuredFiguresOnlyInTheirValidForms) {
    struct Case {
        std::string query;
        std::optional<std::string> jitter, loaded_down, loaded_up, grade, rpm;
        // Kept as texts because the way a figure is written matters: 62.0 and 62 are different
        // results here.
        bool both;
    };
    const std::nullopt_t none = std::nullopt;
    const std::vector<Case> cases = {
        {"ping=1.2", none, none, none, none, none, false},
        {"jitter=0.4&loadedDown=62.04&loadedUp=118&grade=C&rpm=714&both=1", "0.4", "62.0", "118", "C", "714", true},
        // written by the figure rule, never finer than sent
        {"jitter=0.02&loadedDown=99.96&loadedUp=0.996", "0.02", "100", "1.0", none, none, false},
        {"jitter=5&loadedDown=0.2", "5", "0.2", none, none, none, false},
        {"grade=A%2B&rpm=007", none, none, none, "A+", "7", false},
        // every other form is left out
        {"jitter=-1&loadedDown=1e3&loadedUp=.5", none, none, none, none, none, false},
        {"jitter=1.&loadedDown=1.2345&loadedUp=1234567", none, none, none, none, none, false},
        {"jitter=%201&loadedDown=nan&loadedUp=inf", none, none, none, none, none, false},
        {"jitter=0x1&loadedDown=1,5&loadedUp=", none, none, none, none, none, false},
        {"grade=a&rpm=-3", none, none, none, none, none, false},
        {"grade=A+&rpm=12345678", none, none, none, none, none, false},  // '+' decodes to a space
        {"grade=E&rpm=1.5", none, none, none, none, none, false},
        {"grade=%1b%5b2J&rpm=", none, none, none, none, none, false},
        {"both=true", none, none, none, none, none, false},
        {"both=0&Jitter=1&JITTER=1", none, none, none, none, none, false},
        {"both", none, none, none, none, none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const ResultQuery parsed = parse_result_query(c.query);
        EXPECT_EQ(parsed.measured.jitter, c.jitter);
        EXPECT_EQ(parsed.measured.loaded_down, c.loaded_down);
        EXPECT_EQ(parsed.measured.loaded_up, c.loaded_up);
        EXPECT_EQ(parsed.measured.grade, c.grade);
        EXPECT_EQ(parsed.measured.rpm, c.rpm);
        EXPECT_EQ(parsed.measured.both, c.both);
    }
}

TEST(ParseResultQuery, TakesTheStreamsLossAndDelayVariationInRangeOrNotAtAll) {
    struct Case {
        std::string query;
        std::optional<std::string> loss_down, loss_up, ipdv_down, ipdv_up;
    };
    const std::nullopt_t none = std::nullopt;
    const std::vector<Case> cases = {
        {"ping=1.2", none, none, none, none},
        {"lossDown=2.067&lossUp=0.5&ipdvDown=1.25&ipdvUp=0.812", "2.067", "0.5", "1.3", "0.81"},
        // no loss is a figure; 100 % is the most
        {"lossDown=0&lossUp=100&ipdvDown=0&ipdvUp=0.0", "0", "100", "0", "0.0"},
        {"lossDown=100.000&lossUp=099.9", "100.000", "99.9", none, none},
        // out of range or of another form: left out, as every other figure
        {"lossDown=100.001&lossUp=-1&ipdvDown=-0.5&ipdvUp=1e3", none, none, none, none},
        {"lossDown=1000&lossUp=.5&ipdvDown=1234567&ipdvUp=1.2345", none, none, none, none},
        {"lossDown=nan&lossUp=2%25&ipdvDown=inf&ipdvUp=", none, none, none, none},
        {"lossDown=0.0001&lossUp=1.&LossDown=1", none, none, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const ResultQuery parsed = parse_result_query(c.query);
        EXPECT_EQ(parsed.measured.loss_down, c.loss_down);
        EXPECT_EQ(parsed.measured.loss_up, c.loss_up);
        EXPECT_EQ(parsed.measured.ipdv_down, c.ipdv_down);
        EXPECT_EQ(parsed.measured.ipdv_up, c.ipdv_up);
    }
}

PeerAddress v6_peer(const char* text, unsigned long scope, unsigned short port) {
    net::ip::address_v6 address = net::ip::make_address_v6(text);
    address.scope_id(scope);
    return {address, port};
}

TEST(FirstUserAgent, TakesTheFirstValueAsRawBytes) {
    // A null pointer means a request without headers and gives the same result as headers that
    // lack the field.
    EXPECT_EQ(first_user_agent(nullptr), std::nullopt);
    boost::beast::http::fields headers;
    headers.set("Accept", "*/*");
    EXPECT_EQ(first_user_agent(&headers), std::nullopt);
    // insert keeps both fields of the same name, where set would replace the first with the
    // second.
    headers.insert(boost::beast::http::field::user_agent, "first/1.0 \xc3\xa9");
    headers.insert(boost::beast::http::field::user_agent, "second/2.0");
    EXPECT_EQ(first_user_agent(&headers), std::optional<std::string_view>("first/1.0 \xc3\xa9"));
    boost::beast::http::fields empty_value;
    empty_value.insert(boost::beast::http::field::user_agent, "");
    // An empty value is not the same as no header: it leads to an empty client text, where an
    // absent one gives "Unknown".
    EXPECT_EQ(first_user_agent(&empty_value), std::optional<std::string_view>(""));
}

TEST(BuildResultReport, FillsEveryValueFromItsSource) {
    // The upload count differs from the server's count passed below, so a mix-up would show:
    // 999999999 bytes are about 0.93 GB, not 0.5.
    const ResultQuery query = {.ping = "1.2", .download = "941.37", .upload = "87.05",
                               .download_bytes = 1073741824, .upload_bytes = 999999999};
    const TrafficSnapshot totals = {.tests = 7, .bytes_sent = 3355443200, .bytes_received = max_u64};
    std::tm time{};
    time.tm_year = 125;
    time.tm_mday = 9;
    // The received row is the server's count, not what the client says it sent.
    const auto report = build_result_report(query, 536870912, v6_peer("::ffff:10.0.0.2", 0, 4321),
                                            std::string_view("Mozilla/5.0 Firefox/121.0"), totals, time);
    EXPECT_EQ(report.server_time.tm_year, 125);
    EXPECT_EQ(report.server_time.tm_mday, 9);
    EXPECT_EQ(report.client_kind, "Firefox / 121.0");
    EXPECT_EQ(report.client_address, "10.0.0.2:4321");
    EXPECT_EQ(report.ping, "1.2");
    EXPECT_EQ(report.download, "941.37");
    EXPECT_EQ(report.upload, "87.05");
    // Exact comparison works here because each amount divided by 2^30 is a fraction a double holds
    // exactly: 1, 0.5 and 3.125. The largest 64-bit count rounds to 2^64 and so gives 2^34.
    EXPECT_EQ(report.sent_gb, 1.0);
    EXPECT_EQ(report.received_gb, 0.5);
    EXPECT_EQ(report.tests, 7u);
    EXPECT_EQ(report.total_sent_gb, 3.125);
    EXPECT_EQ(report.total_received_gb, 0x1p34);
    // Nothing received, a default address and no User-Agent are all accepted.
    EXPECT_EQ(build_result_report(query, 0, {}, std::nullopt, totals, time).client_kind, "Unknown");
}

// getline removes the newlines, so rows are compared without them, and the blank line that ends a
// report becomes an empty last entry.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Reads the number in row 10. stoull stops at the first character that is not a digit, so the unit
// and the padding after it do no harm. at() throws on a report that is too short instead of
// reading past its end.
std::uint64_t test_count_of(const std::vector<std::string>& report) {
    const std::string row = report.at(10);
    const std::string label = "║ 累计测试:   ";
    EXPECT_EQ(row.rfind(label, 0), 0u);
    return std::stoull(row.substr(label.size()));
}

TEST(HandleResult, PrintsTheReportAndAnswersOk) {
    boost::beast::http::fields headers;
    headers.insert(boost::beast::http::field::user_agent, "curl/8.4.0");
    Request request;
    request.path = "/result";
    request.query = "ping=3.4&download=5&downloadBytes=1073741824&uploadBytes=%2B999999999";
    // The request holds only a pointer, so the headers must live until handle_result has returned.
    request.headers = &headers;
    request.peer = v6_peer("::ffff:127.0.0.1", 0, 40123);

    // Capture starts before the call and ends only after wait_for_reports; without that wait the
    // report might not have been written yet.
    testing::internal::CaptureStdout();
    const auto response = handle_result(request, 536870912);
    tachline::console::wait_for_reports();
    const std::vector<std::string> first = lines_of(testing::internal::GetCapturedStdout());

    EXPECT_EQ(response.status, boost::beast::http::status::ok);
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_EQ(response.body_kind, BodyKind::bytes);
    EXPECT_EQ(response.bytes, "OK");

    // The test stops on another line count, since the indexes below would then point at the wrong
    // rows or past the end.
    ASSERT_EQ(first.size(), 17u);
    EXPECT_EQ(first[4], "║ 客户端类型: curl/8.4.0          ║");
    EXPECT_EQ(first[5], "║ IP 地址:   127.0.0.1:40123      ║");
    EXPECT_EQ(first[6], "║ Ping:      3.4 ms               ║");
    EXPECT_EQ(first[7], "║ 下载速度:   5 Mbps              ║");
    EXPECT_EQ(first[8], "║ 上传速度:   - Mbps              ║");
    EXPECT_EQ(first[11], "║ 本次发送:   1.000 GB            ║");
    // 536870912 bytes counted by the server make 0.500, whatever upload count the query claims.
    EXPECT_EQ(first[12], "║ 本次接收:   0.500 GB            ║");
    EXPECT_EQ(first[16], "");

    // A result without a query still counts one test and adds nothing to the totals.
    Request bare;
    // This request is given neither a query nor headers, so each figure falls back to its default.
    bare.peer = v6_peer("::1", 0, 3001);
    testing::internal::CaptureStdout();
    handle_result(bare, 0);
    tachline::console::wait_for_reports();
    const std::vector<std::string> second = lines_of(testing::internal::GetCapturedStdout());
    ASSERT_EQ(second.size(), 17u);
    // Compared with the first report because the count belongs to the whole process and may
    // already have been raised by other tests.
    EXPECT_EQ(test_count_of(second), test_count_of(first) + 1);
    EXPECT_EQ(second[4], "║ 客户端类型: Unknown             ║");
    EXPECT_EQ(second[5], "║ IP 地址:   [::1]:3001           ║");
    EXPECT_EQ(second[6], "║ Ping:      - ms                 ║");
    EXPECT_EQ(second[11], "║ 本次发送:   0.000 GB            ║");
    // Adding zero bytes must leave both total rows the same down to the last character.
    EXPECT_EQ(second[13], first[13]);
    EXPECT_EQ(second[14], first[14]);
}

}  // namespace
