#include "app/upload_tally.hpp"

#include <algorithm>
#include <string>

#include "app/upload.hpp"

namespace tachline::app {

namespace ip = boost::asio::ip;

std::int64_t UploadTally::step_of(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() / step.count();
}

ip::address UploadTally::key(const ip::address& from) {
    if (from.is_v6() && from.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, from.to_v6());
    return from;
}

void UploadTally::add(const ip::address& from, std::uint64_t bytes, Clock::time_point at) {
    const std::int64_t now = step_of(at);
    const std::scoped_lock lock(mutex_);
    auto found = entries_.find(key(from));
    if (found == entries_.end()) {
        if (entries_.size() >= address_limit) {
            const auto idle = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                return a.second.last_step < b.second.last_step;
            });
            entries_.erase(idle);
        }
        found = entries_.emplace(key(from), Entry{}).first;
        Entry& fresh = found->second;
        fresh.first_step = fresh.last_step = now;
        fresh.counts[static_cast<std::size_t>(now) % history_steps] = 0;
    }
    Entry& entry = found->second;
    // Steps that began since the latest count start at the total so far; a clock that
    // does not advance (or bytes counted late) just adds to the current step.
    if (now > entry.last_step) {
        const std::int64_t from_step = std::max(entry.last_step + 1, now - static_cast<std::int64_t>(history_steps) + 1);
        for (std::int64_t s = from_step; s <= now; ++s) entry.counts[static_cast<std::size_t>(s) % history_steps] = entry.total;
        entry.last_step = now;
    }
    entry.total += bytes;
}

std::vector<std::uint64_t> UploadTally::history(const ip::address& from, Clock::time_point at) const {
    const std::int64_t now = step_of(at);
    const std::scoped_lock lock(mutex_);
    const auto found = entries_.find(key(from));
    if (found == entries_.end()) return {0};
    const Entry& entry = found->second;
    std::vector<std::uint64_t> counts{entry.total};
    // The count at `at` - k x step, rounded down, is the one at the start of step now - k;
    // before the first bytes it was 0, and the history ends there.
    for (std::size_t k = 1; k <= history_steps; ++k) {
        const std::int64_t s = now - static_cast<std::int64_t>(k);
        if (s > entry.last_step) {
            counts.push_back(entry.total);
        } else if (s <= entry.first_step) {
            counts.push_back(0);
            break;
        } else if (entry.last_step - s < static_cast<std::int64_t>(history_steps)) {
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

http::Response receive_counted_upload(const http::Request& request) {
    http::Response response = receive_upload(request);
    response.body_counter = &count_upload;
    return response;
}

void count_upload(const http::PeerAddress& from, std::uint64_t bytes) {
    upload_tally().add(from.address(), bytes, UploadTally::Clock::now());
}

http::Response serve_received(const http::Request& request) {
    const std::vector<std::uint64_t> counts = upload_tally().history(request.peer.address(), UploadTally::Clock::now());
    auto text = std::make_shared<std::string>("{\"step_ms\":" + std::to_string(UploadTally::step.count()) + ",\"bytes\":[");
    for (std::size_t i = 0; i < counts.size(); ++i) text->append(i ? "," : "").append(std::to_string(counts[i]));
    text->append("]}");
    http::Response response{.status = http::beast::http::status::ok, .content_type = "application/json",
                            .body_kind = http::BodyKind::bytes};
    response.bytes = *text;
    response.owned = std::move(text);
    return response;
}

}  // namespace tachline::app
