// The run's result store, its JSON and CSV forms, the label rule and the results key.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "server/app/result_store.hpp"
#include "server/app/results.hpp"
#include "server/report/result.hpp"

namespace tachline::app {
namespace {

using namespace std::chrono_literals;
namespace ip = boost::asio::ip;

// Only the address is set. The store's add() gives the id, counting from 1, and a result without a
// span counts as one that moved no data.
StoredResult from(const char* address) {
    StoredResult result;
    result.address = ip::make_address(address);
    return result;
}

// Keeps the order of the view, which is newest first, so the expected lists below count down.
std::vector<std::uint64_t> ids(const ResultStore::View& view) {
    std::vector<std::uint64_t> taken;
    for (const StoredResult& r : view.results) taken.push_back(r.id);
    return taken;
}

// Five results go into room for three: ids 1 and 2 are dropped and counted, and ids go on rising
// past the bound.
TEST(ResultStore, KeepsTheNewestUpToItsBoundAndCountsTheDropped) {
    ResultStore store(3);
    for (int i = 0; i < 5; ++i) store.add(from("10.0.0.1"));
    const ResultStore::View view = store.view({.all = true});
    EXPECT_EQ(ids(view), (std::vector<std::uint64_t>{5, 4, 3}));
    EXPECT_EQ(view.dropped, 2u);
}

TEST(ResultStore, TheRunsStoreHoldsTenThousand) {
    EXPECT_EQ(ResultStore::default_capacity, 10'000u);
    ResultStore store;
    for (int i = 0; i < 10'001; ++i) store.add(from("10.0.0.1"));
    const ResultStore::View view = store.view({.all = true});
    EXPECT_EQ(view.results.size(), 10'000u);
    // Id 1 of the 10,001 is gone, so the last entry of the newest-first view is id 2.
    EXPECT_EQ(view.results.back().id, 2u);
    EXPECT_EQ(view.dropped, 1u);
}

// Four threads file 200 results each. The 800 stay under the bound of 1000, so a gap in the ids
// cannot come from dropping old results.
TEST(ResultStore, ResultsFiledFromSeveralThreadsGetEveryIdOnce) {
    ResultStore store(1000, &result_json);
    auto feed = std::make_shared<http::FeedQueue>();
    ASSERT_TRUE(store.subscribe(feed, {.all = true}));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store] {
            for (int i = 0; i < 200; ++i) {
                store.add(from("10.0.0.1"));
                // Reads run between the other threads' writes, so add() and view() must both hold
                // up under concurrent use.
                store.view({.all = true});
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<std::uint64_t> filed = ids(store.view({.all = true}));
    ASSERT_EQ(filed.size(), 800u);
    // Index 0 holds 800 and index 799 holds 1, with no gap or repeat.
    for (std::size_t i = 0; i < filed.size(); ++i) EXPECT_EQ(filed[i], 800 - i);
    // One message per result, as no result has a span that could mark an earlier one and send it
    // again. The queue's limit must be at least 800, or the feed would have ended and take() would
    // give nothing to dereference.
    EXPECT_EQ(feed->take()->size(), 800u);
}

TEST(ResultStore, AViewerWithoutTheKeySeesItsOwnAddressOnly) {
    ResultStore store;
    store.add(from("10.0.0.1"));
    store.add(from("10.0.0.2"));
    store.add(from("10.0.0.1"));
    // Ids are counted across all addresses, so an address's own view can have gaps: here 3 and 1,
    // without 2.
    EXPECT_EQ(ids(store.view({.all = false, .own = ip::make_address("10.0.0.1")})), (std::vector<std::uint64_t>{3, 1}));
    EXPECT_EQ(ids(store.view({.all = false, .own = ip::make_address("10.0.0.3")})), std::vector<std::uint64_t>{});
    EXPECT_EQ(ids(store.view({.all = true})), (std::vector<std::uint64_t>{3, 2, 1}));
}

// Filing a result can also mark one filed before it, so the flags are read only after all entries
// of a case are in.
TEST(ResultStore, MarksBothTestsWhoseTransfersOverlapFromTwoAddresses) {
    const SteadyClock::time_point t0{};
    struct Entry {
        const char* address;
        int first_s, result_s;  // a negative start: no transfer at all
    };
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::vector<bool> overlapped;  // in filing order
    };
    // Entries stand in the order of their results. In the last case 25-40 meets 20-30 but not
    // 0-10, so the third marks the second and leaves the first alone.
    const Case cases[] = {
        {"one after the other", {{"10.0.0.1", 0, 10}, {"10.0.0.2", 11, 20}}, {false, false}},
        {"side by side", {{"10.0.0.1", 0, 10}, {"10.0.0.2", 5, 12}}, {true, true}},
        {"one inside the other", {{"10.0.0.1", 2, 8}, {"10.0.0.2", 0, 10}}, {true, true}},
        {"the same address", {{"10.0.0.1", 0, 10}, {"10.0.0.1", 5, 12}}, {false, false}},
        {"a ping alone", {{"10.0.0.1", 0, 10}, {"10.0.0.2", -1, 5}}, {false, false}},
        {"a later third", {{"10.0.0.1", 0, 10}, {"10.0.0.2", 20, 30}, {"10.0.0.3", 25, 40}}, {false, true, true}},
    };
    for (const Case& c : cases) {
        ResultStore store;
        for (const Entry& e : c.entries) {
            StoredResult result = from(e.address);
            // A negative start leaves the span unset, so the ping at 5 s stays unmarked although
            // it falls inside the other's 0-10.
            if (e.first_s >= 0) result.span = TransferSpan{t0 + std::chrono::seconds(e.first_s), t0 + std::chrono::seconds(e.result_s)};
            store.add(result);
        }
        const ResultStore::View view = store.view({.all = true});
        for (std::size_t i = 0; i < c.overlapped.size(); ++i) {
            // The view is newest first and the expected flags are in filing order, so the index
            // runs from the back: of three results, i = 0 reads index 2.
            EXPECT_EQ(view.results[view.results.size() - 1 - i].overlapped, c.overlapped[i]) << c.name << ", result " << i + 1;
        }
    }
}

// The first activity() of an address opens its span, later ones add their bytes, and close() hands
// the span out and forgets it. Times are passed in, so nothing here has to wait.
TEST(TransferSpans, RunFromTheFirstTransferToTheResultWithTheBytesReceived) {
    TransferSpans spans;
    const SteadyClock::time_point t0 = SteadyClock::now();
    const ip::address a = ip::make_address("::ffff:10.0.0.1"), b = ip::make_address("10.0.0.2");
    spans.activity(a, t0);
    // The IPv4-mapped form and the plain one are the same address, so this joins the span begun at
    // t0 and does not open one at 1 s.
    spans.activity(ip::make_address("10.0.0.1"), t0 + 1s, 1000);
    spans.activity(b, t0 + 2s, 5);
    const auto span = spans.close(ip::make_address("10.0.0.1"), t0 + 3s);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->first, t0);
    EXPECT_EQ(span->result, t0 + 3s);
    // The first call names no bytes and the second 1000; the 5 bytes of the other address stay out
    // of the sum.
    EXPECT_EQ(span->uploaded, 1000u);
    // Closed: the address's next result moved no data.
    EXPECT_FALSE(spans.close(a, t0 + 4s));
    // A test given up long ago is not the start of the next.
    spans.activity(b, t0 + 2s + TransferSpans::stale_after + 1s);
    // b was never closed, but its earlier activity lies stale_after plus 1 s before the new one,
    // so the span starts at the new one and not at t0 + 2 s.
    EXPECT_EQ(spans.close(b, t0 + 2s + TransferSpans::stale_after + 2s)->first, t0 + 2s + TransferSpans::stale_after + 1s);
}

TEST(LiveResults, EachSessionIsPushedWhatItMaySee) {
    ResultStore store(10, &result_json);
    auto own = std::make_shared<http::FeedQueue>(), all = std::make_shared<http::FeedQueue>();
    // The filter given here decides which later results reach the queue. Both sessions subscribe
    // before the first add(), so neither misses one.
    ASSERT_TRUE(store.subscribe(own, {.all = false, .own = ip::make_address("10.0.0.1")}));
    ASSERT_TRUE(store.subscribe(all, {.all = true}));
    store.add(from("10.0.0.1"));
    store.add(from("10.0.0.2"));
    const auto mine = own->take(), every = all->take();
    ASSERT_EQ(mine->size(), 1u);
    EXPECT_TRUE((*mine)[0].starts_with("{\"id\":1,"));
    ASSERT_EQ(every->size(), 2u);
    // A feed runs in filing order, oldest first, unlike a view. The comma in the prefix keeps id 2
    // from matching 20.
    EXPECT_TRUE((*every)[1].starts_with("{\"id\":2,"));
}

TEST(LiveResults, AnEarlierResultMarkedOverlappedIsSentAgainUnderItsId) {
    const SteadyClock::time_point t0{};
    auto spanned = [t0](const char* address, int first_s, int result_s) {
        StoredResult result = from(address);
        result.span = TransferSpan{t0 + std::chrono::seconds(first_s), t0 + std::chrono::seconds(result_s)};
        return result;
    };
    ResultStore store(10, &result_json);
    auto own = std::make_shared<http::FeedQueue>(), other = std::make_shared<http::FeedQueue>();
    ASSERT_TRUE(store.subscribe(own, {.all = false, .own = ip::make_address("10.0.0.1")}));
    ASSERT_TRUE(store.subscribe(other, {.all = false, .own = ip::make_address("10.0.0.3")}));
    store.add(spanned("10.0.0.1", 0, 10));
    // 5-12 overlaps 0-10, which marks result 1 and sends it to its own address a second time.
    // Result 2 itself is not for that session.
    store.add(spanned("10.0.0.2", 5, 12));
    // A third that overlaps both marks no one anew: nothing is sent again.
    store.add(spanned("10.0.0.3", 6, 14));
    const auto mine = own->take(), theirs = other->take();
    ASSERT_EQ(mine->size(), 2u);
    EXPECT_TRUE((*mine)[0].starts_with("{\"id\":1,"));
    EXPECT_NE((*mine)[0].find("\"overlapped\":false"), std::string::npos);
    EXPECT_TRUE((*mine)[1].starts_with("{\"id\":1,"));
    EXPECT_NE((*mine)[1].find("\"overlapped\":true"), std::string::npos);
    // Only its own result, overlapped when it came: the earlier ones are not another address's to see.
    ASSERT_EQ(theirs->size(), 1u);
    EXPECT_TRUE((*theirs)[0].starts_with("{\"id\":3,"));
    EXPECT_NE((*theirs)[0].find("\"overlapped\":true"), std::string::npos);
}

TEST(LiveResults, ASessionTooFarBehindIsEndedNotQueuedWithoutEnd) {
    ResultStore store(10, &result_json);
    auto slow = std::make_shared<http::FeedQueue>();
    int wakes = 0;
    slow->attach([&wakes] { ++wakes; });
    ASSERT_TRUE(store.subscribe(slow, {.all = true}));
    // Nothing takes from the queue, so it fills exactly to its limit, with one wake per message.
    // The store's bound of 10 does not shorten the queue.
    for (std::size_t i = 0; i < http::FeedQueue::limit; ++i) store.add(from("10.0.0.1"));
    EXPECT_EQ(wakes, static_cast<int>(http::FeedQueue::limit));
    // One message past the limit ends the feed: push() refuses it, and take() then gives nothing,
    // not even what was queued before.
    EXPECT_FALSE(slow->push("one more"));
    EXPECT_FALSE(slow->take());
    // A session that has ended is woken no more and dropped from the store.
    auto gone = std::make_shared<http::FeedQueue>();
    ASSERT_TRUE(store.subscribe(gone, {.all = true}));
    gone->attach([&wakes] { ++wakes; });
    gone->detach();
    // Both feeds count into the same variable, so an unchanged count shows that neither the
    // detached feed nor the overflowed one is woken.
    const int before = wakes;
    store.add(from("10.0.0.1"));
    EXPECT_EQ(wakes, before);
}

TEST(Label, TakesSixtyFourCodePointsMadeSafeForTheTerminal) {
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        std::string given;
        std::optional<std::string> kept;
    };
    // An empty label is no label. Each control or invisible formatting character becomes one
    // U+FFFD, so the escape, CR and LF in one case give three, and a lone zero-width space still
    // leaves a label. The emoji is the 64th character and stays whole, while the x after it is
    // cut.
    const Case cases[] = {
        {"", std::nullopt},
        {"kitchen, 5 GHz", "kitchen, 5 GHz"},
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), std::string(64, 'a')},
        // Cut at 64 characters, not bytes: 65 three-byte characters keep 64 whole ones.
        {[] { std::string s; for (int i = 0; i < 65; ++i) s += "标"; return s; }(),
         [] { std::string s; for (int i = 0; i < 64; ++i) s += "标"; return s; }()},
        {std::string(63, 'a') + "😀x", std::string(63, 'a') + "😀"},
        {"a\x1b[2Jb\r\n", "a" + fffd + "[2Jb" + fffd + fffd},
        {"left\xe2\x80\xaeright", "left" + fffd + "right"},
        {"\xe2\x80\x8b", fffd},
    };
    for (const Case& c : cases) EXPECT_EQ(report::parse_label(c.given), c.kept) << c.given;
}

TEST(ResultKey, IsLongRandomAndUrlSafe) {
    const std::string& key = results_key();
    // Each character of a 64-letter alphabet carries 6 bits, so 128 bits need at least 22
    // characters (132 bits); 21 would give 126.
    EXPECT_GE(key.size() * 6, 128u);
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    // The key stays the same between calls, so a link made with it goes on matching while the
    // process runs.
    EXPECT_EQ(results_key(), key);
}

TEST(ResultKey, OnlyTheWholeKeyMatches) {
    EXPECT_TRUE(key_matches("key=abc123", "abc123"));
    EXPECT_TRUE(key_matches("x=1&key=abc123", "abc123"));
    // Too short, too long, a wrong last character, a wrong name and a name in other case all fail:
    // neither a prefix nor a near match is enough.
    for (std::string_view query : {"", "key=", "key=abc12", "key=abc1234", "key=abc124", "kee=abc123", "KEY=abc123"}) {
        EXPECT_FALSE(key_matches(query, "abc123")) << query;
    }
    EXPECT_FALSE(key_matches(std::nullopt, "abc123"));
    // An empty key matches nothing, or a query with an empty value would open the results.
    EXPECT_FALSE(key_matches("key=", ""));
}

TEST(IsoTime, WritesTheLocalTimeWithItsOffset) {
    // 2027-01-02 22:05:09 UTC.
    const std::time_t when = 1798927509;
    EXPECT_EQ(iso_time_text(when, 0), "2027-01-02T22:05:09+00:00");
    EXPECT_EQ(iso_time_text(when, 90), "2027-01-02T23:35:09+01:30");
    EXPECT_EQ(iso_time_text(when, -300), "2027-01-02T17:05:09-05:00");
    // Two hours past 22:05 crosses midnight, so the date must move along with the hour.
    EXPECT_EQ(iso_time_text(when, 120), "2027-01-03T00:05:09+02:00");
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so this is 2027-01-03 00:05:09. It is a day
    // ahead of the UTC date; comparing hours alone would give -1320 minutes and not 120.
    local.tm_year = 127, local.tm_mon = 0, local.tm_mday = 3, local.tm_hour = 0, local.tm_min = 5, local.tm_sec = 9;
    EXPECT_EQ(utc_offset_minutes(local, when), 120);
}

/// Two results: a full one with a label a spreadsheet would run, and a ping alone.
std::vector<StoredResult> fixture() {
    // The ids are set by hand because these results never pass through a store; they stand newest
    // first, as in a view.
    StoredResult full = from("192.168.1.20");
    full.id = 2;
    full.time = 1798927509;
    full.utc_offset_minutes = 60;
    full.label = "=HYPERLINK(\"x\"), \"room\"";
    full.client = "Chrome / 120.0";
    full.server = "192.168.1.23:3000";
    full.ping_ms = 1.2, full.jitter_ms = 0.4, full.download_mbps = 941.37, full.upload_mbps = 0.5;
    full.loaded_down_ms = 62, full.loaded_up_ms = 118;
    full.grade = "A+", full.rpm = 714;
    // The upload loss is a measured zero, which must come out as a number, unlike a field left
    // unset.
    full.loss_down_pct = 2.067, full.loss_up_pct = 0, full.ipdv_down_ms = 1.25, full.ipdv_up_ms = 0.81;
    full.bytes_down = 1234567890, full.bytes_up = 98765432;
    full.overlapped = true;
    // The fields left unset here must become null in JSON and empty in CSV, while the byte counts
    // and the overlap flag have plain defaults, 0 and false.
    StoredResult ping = from("fe80::1");
    ping.id = 1;
    ping.time = 1798927500;
    ping.client = "curl/8.4.0";
    ping.server = "x";
    ping.ping_ms = 3.5;
    return {full, ping};
}

TEST(ResultsJson, WritesEveryKeyWithNullsForWhatWasNotMeasured) {
    // The time is shifted by the result's own offset: 22:05:09 UTC plus 60 minutes is
    // 23:05:09+01:00. The server is not among the keys.
    EXPECT_EQ(results_json(fixture()),
              "[{\"id\":2,\"time\":\"2027-01-02T23:05:09+01:00\",\"label\":\"=HYPERLINK(\\\"x\\\"), \\\"room\\\"\","
              "\"address\":\"192.168.1.20\",\"client\":\"Chrome / 120.0\",\"ping_ms\":1.2,\"jitter_ms\":0.4,"
              "\"download_mbps\":941.37,\"upload_mbps\":0.5,\"loaded_down_ms\":62,\"loaded_up_ms\":118,\"grade\":\"A+\","
              "\"rpm\":714,\"overlapped\":true,\"bytes_down\":1234567890,\"bytes_up\":98765432,\"loss_down_pct\":2.067,"
              "\"loss_up_pct\":0,\"ipdv_down_ms\":1.25,\"ipdv_up_ms\":0.81},"
              "{\"id\":1,\"time\":\"2027-01-02T22:05:00+00:00\",\"label\":null,\"address\":\"fe80::1\",\"client\":\"curl/8.4.0\","
              "\"ping_ms\":3.5,\"jitter_ms\":null,\"download_mbps\":null,\"upload_mbps\":null,\"loaded_down_ms\":null,"
              "\"loaded_up_ms\":null,\"grade\":null,\"rpm\":null,\"overlapped\":false,\"bytes_down\":0,\"bytes_up\":0,\"loss_down_pct\":null,\"loss_up_pct\":null,"
              "\"ipdv_down_ms\":null,\"ipdv_up_ms\":null}]");
    EXPECT_EQ(results_json({}), "[]");
}

TEST(ResultsCsv, HasThePagesColumnsThenAddressAndDevice) {
    // Numbers are rounded for reading here, where JSON keeps them: 941.37 becomes 941.4 and 1.25
    // becomes 1.3. The single loaded ping column stays empty even in the full row, as the two
    // directions have columns of their own. The last row ends in CRLF too.
    EXPECT_EQ(results_csv(fixture()),
              "Date and time,Server,Ping (ms),Jitter (ms),Loaded ping (ms),Download (Mbps),Upload (Mbps),Label,"
              "Loaded ping download (ms),Loaded ping upload (ms),Grade,Responsiveness (RPM),Address,Device,Loss download (%),"
              "Loss upload (%),Delay variation download (ms),Delay variation upload (ms)\r\n"
              "2027-01-02T23:05:09+01:00,192.168.1.23:3000,1.2,0.4,,941.4,0.500,\"'=HYPERLINK(\"\"x\"\"), \"\"room\"\"\","
              "62.0,118,A+,714,192.168.1.20,Chrome / 120.0,2.067,0.000,1.3,0.81\r\n"
              "2027-01-02T22:05:00+00:00,x,3.5,,,,,,,,,,fe80::1,curl/8.4.0,,,,\r\n");
}

TEST(ResultsCsv, FieldsASpreadsheetWouldRunGetAnApostrophe) {
    struct Case {
        std::string_view given, written;
    };
    // Only the first character decides about the apostrophe, so a=b stays as it is. The apostrophe
    // goes inside the quotes that a comma, quote or newline calls for: =a,b gets both.
    const Case cases[] = {
        {"plain", "plain"}, {"=1+2", "'=1+2"}, {"+1", "'+1"}, {"-1", "'-1"}, {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},    {"a=b", "a=b"},    {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""}, {"=a,b", "\"'=a,b\""}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(csv_field(c.given), c.written) << c.given;
}

}  // namespace
}  // namespace tachline::app
