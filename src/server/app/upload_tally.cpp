/*
 * Counts received upload bytes per address and test in 100 ms steps and reports each count's
 * recent course as JSON. An upload's answer carries a counter that adds to the one shared tally; a
 * later count request builds the same key from its own address and query and reads the history
 * back. Both sides take the mutex and treat a tally idle for 256 steps as absent. An entry holds a
 * running total and a ring of the totals at the start of recent steps.
 */
#include "server/app/upload_tally.hpp"

#include <algorithm>
#include <functional>
#include <string>

#include "server/app/upload.hpp"
#include "server/http/query.hpp"

namespace tachline::app {

namespace ip = boost::asio::ip;

namespace {

bool is_test_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

http::Response text_answer(http::beast::http::status status, std::string_view text) {
    return {.status = status, .content_type = "text/plain", .body_kind = http::BodyKind::bytes, .bytes = text};
}

}  // namespace

UploadTally::Key::Key(const ip::address& from, std::string test_id)
    : address(from.is_v6() && from.to_v6().is_v4_mapped() ? ip::address(ip::make_address_v4(ip::v4_mapped, from.to_v6()))
                                                          : from),
      test(std::move(test_id)) {}

std::size_t UploadTally::KeyHash::operator()(const Key& key) const {
    return std::hash<ip::address>{}(key.address) * 31 + std::hash<std::string>{}(key.test);
}

std::int64_t UploadTally::step_of(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() / step.count();
}

bool UploadTally::make_room(std::int64_t now) {
    if (entries_.size() < tally_limit) return true;
    // The one idle longest goes; a forgotten one is as good as absent, a merely idle one may
    // still come back, so the tallies begun after it do not claim their first bytes.
    Entries::iterator oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (idle_steps(it->second, now) < moving_steps) continue;
        if (oldest == entries_.end() || it->second.last_step < oldest->second.last_step) oldest = it;
    }
    if (oldest == entries_.end()) {
        crowded_step_ = now;
        return false;
    }
    if (!forgotten(oldest->second, now)) crowded_step_ = now;
    entries_.erase(oldest);
    return true;
}

bool UploadTally::add(const Key& key, std::uint64_t bytes, Clock::time_point at) {
    const std::int64_t now = step_of(at);
    const std::scoped_lock lock(mutex_);
    auto found = entries_.find(key);
    // With its last bytes at step 100, a tally has been idle for 256 whole steps at step 357; from
    // then on its key starts again from zero.
    if (found != entries_.end() && forgotten(found->second, now)) {
        entries_.erase(found);
        found = entries_.end();
    }
    if (found == entries_.end()) {
        if (!make_room(now)) return false;
        found = entries_.emplace(key, Entry{}).first;
        Entry& fresh = found->second;
        fresh.first_step = fresh.last_step = now;
        // After a crowding at step 1000, a tally begun at step 1256 may lack earlier bytes, while
        // one begun at 1257 counts as complete: a tally dropped at step 1000 would be forgotten by
        // then anyway.
        fresh.counted_from_start = !crowded_step_ || now - *crowded_step_ > static_cast<std::int64_t>(history_steps);
        fresh.counts[static_cast<std::size_t>(now) % history_steps] = 0;
    }
    Entry& entry = found->second;
    // Steps that began since the latest count start at the total so far; a clock that
    // does not advance (or bytes counted late) just adds to the current step.
    if (now > entry.last_step) {
        // With the latest bytes at step 10 and new ones at step 13, slots 11, 12 and 13 all take
        // the total before the new bytes. The range never exceeds 256 steps, so no slot is written
        // twice.
        const std::int64_t from_step = std::max(entry.last_step + 1, now - static_cast<std::int64_t>(history_steps) + 1);
        for (std::int64_t s = from_step; s <= now; ++s) entry.counts[static_cast<std::size_t>(s) % history_steps] = entry.total;
        entry.last_step = now;
    }
    // Added after the slots are filled, so that a step's slot leaves out the bytes arriving during
    // that step.
    entry.total += bytes;
    return true;
}

std::optional<std::vector<std::uint64_t>> UploadTally::history(const Key& key, Clock::time_point at) const {
    const std::int64_t now = step_of(at);
    const std::scoped_lock lock(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end() || forgotten(found->second, now)) return std::nullopt;
    const Entry& entry = found->second;
    std::vector<std::uint64_t> counts{entry.total};
    // The count at `at` - k x step, rounded down, is the one at the start of step now - k;
    // before the first bytes it was 0, and the history ends there.
    for (std::size_t k = 1; k <= history_steps; ++k) {
        // With first_step 10, last_step 12 and now 14, step 13 repeats the total, steps 12 and 11
        // come from the ring, and step 10 gives the closing 0, since the first bytes came after it
        // began.
        const std::int64_t s = now - static_cast<std::int64_t>(k);
        if (s > entry.last_step) {
            counts.push_back(entry.total);
        } else if (s <= entry.first_step) {
            if (entry.counted_from_start) counts.push_back(0);
            break;
        } else if (entry.last_step - s < static_cast<std::int64_t>(history_steps)) {
            // The slot belongs to step s only while s is less than 256 steps behind the last: with
            // last_step 300, slot 44 holds step 300, no longer step 44.
            counts.push_back(entry.counts[static_cast<std::size_t>(s) % history_steps]);
        } else {
            break;
        }
    }
    return counts;
}

UploadTally& upload_tally() {
    static UploadTally tally;
    return tally;
}

std::optional<std::string> test_of(std::optional<std::string_view> query) {
    if (!query) return std::string{};
    const http::QueryMap pairs = http::decode_form(*query);
    const auto found = pairs.find(protocol::upload_test_key);
    if (found == pairs.end()) return std::string{};
    const std::string& id = found->second;
    // A key given with an empty value is malformed, unlike a missing key, which means no test is
    // named.
    if (id.empty() || id.size() > protocol::upload_test_id_max || !std::all_of(id.begin(), id.end(), is_test_id_char)) {
        return std::nullopt;
    }
    return id;
}

http::Response receive_counted_upload(const http::Request& request) {
    http::Response response = receive_upload(request);
    std::optional<std::string> test = test_of(request.query);
    if (!test) return response;
    // The counter owns its key, so it needs nothing from the request when it runs. The result of
    // add() is dropped: bytes that a full table turns away do not change the answer.
    response.body_counter = [key = UploadTally::Key(request.peer.address(), std::move(*test))](std::uint64_t bytes) {
        upload_tally().add(key, bytes, UploadTally::Clock::now());
    };
    return response;
}

http::Response serve_received(const http::Request& request) {
    using status = http::beast::http::status;
    std::optional<std::string> test = test_of(request.query);
    if (!test) return text_answer(status::bad_request, "malformed test id\n");
    // Read before the id is moved into the key below.
    const bool named = !test->empty();
    const auto counts = upload_tally().history({request.peer.address(), std::move(*test)}, UploadTally::Clock::now());
    if (!counts && named) return text_answer(status::not_found, "no count for this test\n");
    // Either branch gives a temporary vector, which the reference keeps alive until the function
    // returns.
    const std::vector<std::uint64_t>& shown = counts ? *counts : std::vector<std::uint64_t>{0};
    // Appended in order: GCC 12 takes a literal put before a temporary string for an overlapping copy (-Wrestrict).
    auto text = std::make_shared<std::string>("{\"step_ms\":");
    text->append(std::to_string(UploadTally::step.count())).append(",\"bytes\":[");
    for (std::size_t i = 0; i < shown.size(); ++i) text->append(i ? "," : "").append(std::to_string(shown[i]));
    text->append("]}");
    http::Response response{.status = status::ok, .content_type = "application/json", .body_kind = http::BodyKind::bytes};
    response.bytes = *text;
    response.owned = std::move(text);
    return response;
}

}  // namespace tachline::app
