/*
 * Keeps two mutex-guarded records: the transfers now running for each address, and the results
 * already filed. Transfers open or extend an entry through activity, close takes it out as a span
 * when the result comes, and add compares that span with the stored ones, tells the live sessions
 * and files the result. Sessions are held weakly and leave the list when add or subscribe finds
 * them gone.
 */
#include "server/app/result_store.hpp"

#include <algorithm>

namespace tachline::app {

namespace ip = boost::asio::ip;

ip::address plain_address(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

void TransferSpans::activity(const ip::address& from, SteadyClock::time_point at, std::uint64_t uploaded) {
    const ip::address key = plain_address(from);
    const std::scoped_lock lock(mutex_);
    auto found = entries_.find(key);
    // A gap of exactly stale_after still continues the test; a longer one restarts both first and
    // uploaded.
    if (found != entries_.end() && at - found->second.last > stale_after) {
        entries_.erase(found);
        found = entries_.end();
    }
    if (found == entries_.end()) {
        if (entries_.size() >= address_limit) {
            // This walks the whole map, but only when a new address arrives at the limit.
            const auto quietest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                return a.second.last < b.second.last;
            });
            entries_.erase(quietest);
        }
        found = entries_.emplace(key, Entry{at, at, 0}).first;
    }
    // Callers read the clock before they take the lock, so a slightly older time may come second;
    // last must not go back.
    found->second.last = std::max(found->second.last, at);
    found->second.uploaded += uploaded;
}

std::optional<TransferSpan> TransferSpans::close(const ip::address& from, SteadyClock::time_point at) {
    const std::scoped_lock lock(mutex_);
    const auto found = entries_.find(plain_address(from));
    if (found == entries_.end()) return std::nullopt;
    const Entry entry = found->second;
    entries_.erase(found);
    // The entry is already gone here, so a stale one is not met again.
    if (at - entry.last > stale_after) return std::nullopt;
    return TransferSpan{entry.first, at, entry.uploaded};
}

StoredResult ResultStore::add(StoredResult result) {
    const std::scoped_lock lock(mutex_);
    result.id = next_id_++;
    std::vector<const StoredResult*> marked;
    if (result.span) {
        // Results are filed in the order of their ends, so going back from the newest, the
        // first one that ended before this span began closes the search.
        for (auto it = results_.rbegin(); it != results_.rend(); ++it) {
            if (!it->span) continue;
            // With a new span from 100 s to 110 s, a result that ended at 103 s overlaps and one
            // that ended at 95 s stops the search.
            if (it->span->result < result.span->first) break;
            if (it->address == result.address) continue;
            if (!it->overlapped) marked.push_back(&*it);
            it->overlapped = true;
            result.overlapped = true;
        }
    }
    if (render_ != nullptr) {
        // Sessions hear of the earlier results marked now, whole under their ids, then of the new one.
        std::vector<std::pair<const StoredResult*, std::optional<std::string>>> sent;
        // The search ran newest first, so reversing it sends the marked results in the order of
        // their ids. The pointers hold because results_ changes only after the pushes.
        for (auto it = marked.rbegin(); it != marked.rend(); ++it) sent.emplace_back(*it, std::nullopt);
        sent.emplace_back(&result, std::nullopt);
        std::erase_if(subscribers_, [&](const auto& subscriber) {
            const std::shared_ptr<http::FeedQueue> feed = subscriber.first.lock();
            if (!feed || feed->detached()) return true;
            for (auto& [stored, text] : sent) {
                if (!subscriber.second.sees(*stored)) continue;
                // Rendered for the first session that sees the result, then reused for the others.
                if (!text) text = render_(*stored);
                if (!feed->push(*text)) return true;
            }
            return false;
        });
    }
    // With no capacity the result is still marked, pushed and returned, but counted as dropped.
    if (capacity_ == 0) {
        ++dropped_;
    } else {
        if (results_.size() >= capacity_) {
            results_.pop_front();
            ++dropped_;
        }
        results_.push_back(result);
    }
    return result;
}

ResultStore::View ResultStore::view(const Viewer& viewer) const {
    View view;
    const std::scoped_lock lock(mutex_);
    view.dropped = dropped_;
    view.results.reserve(viewer.all ? results_.size() : 0);
    for (auto it = results_.rbegin(); it != results_.rend(); ++it) {
        if (viewer.sees(*it)) view.results.push_back(*it);
    }
    return view;
}

bool ResultStore::subscribe(std::shared_ptr<http::FeedQueue> feed, Viewer viewer) {
    const std::scoped_lock lock(mutex_);
    // Ended sessions go first, so that they do not count towards the limit.
    std::erase_if(subscribers_, [](const auto& subscriber) {
        const auto alive = subscriber.first.lock();
        return !alive || alive->detached();
    });
    if (subscribers_.size() >= subscriber_limit) return false;
    subscribers_.emplace_back(std::move(feed), std::move(viewer));
    return true;
}

}  // namespace tachline::app
