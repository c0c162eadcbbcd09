#include "client/meter/udp_figures.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace tachline::client::udp {

namespace {

double ms(std::int64_t us) { return static_cast<double>(us) / 1000.0; }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

std::optional<double> nearest_rank(std::vector<double> values, double p) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::optional<double> interarrival_jitter_ms(const std::vector<std::pair<std::int64_t, std::int64_t>>& arrivals,
                                             std::vector<double>* series) {
    if (arrivals.size() < 2) return std::nullopt;
    double jitter = 0;
    for (std::size_t j = 1; j < arrivals.size(); ++j) {
        const auto& [send_i, arrive_i] = arrivals[j - 1];
        const auto& [send_j, arrive_j] = arrivals[j];
        const double d = ms((arrive_j - arrive_i) - (send_j - send_i));
        jitter += (std::fabs(d) - jitter) / 16;
        if (series) series->push_back(jitter);
    }
    return jitter;
}

Figures figures(const Record& record) {
    Figures out;
    const std::size_t sent = record.sent_us.size();
    out.sent = sent;
    // The first answer to each probe, in order of arrival; the rest are duplicates.
    std::vector<const Reply*> first(sent, nullptr);
    std::vector<const Reply*> in_time;  // first answers in time, in order of arrival
    std::uint32_t highest_count = 0;
    std::int64_t highest_seq = -1;
    for (const Reply& reply : record.replies) {
        if (reply.seq >= sent) continue;  // not a probe of this stream
        highest_count = std::max(highest_count, reply.count);
        if (first[reply.seq]) {
            ++out.duplicated;
            continue;
        }
        first[reply.seq] = &reply;
        if (reply.seq < highest_seq) ++out.reordered;
        highest_seq = std::max<std::int64_t>(highest_seq, reply.seq);
        const std::int64_t sent_us = record.sent_us[reply.seq];
        if (reply.received_us > record.wait_end_us || reply.received_us - sent_us > late_after_us) {
            ++out.late;
        } else {
            in_time.push_back(&reply);
        }
    }

    // Loss per direction: what the server counted against what was sent and what came back.
    const std::uint64_t counted = record.tally ? *record.tally : highest_count;
    out.tallied = record.tally.has_value();
    std::uint64_t answered = 0, run = 0;
    for (std::size_t seq = 0; seq < sent; ++seq) {
        if (first[seq]) {
            ++answered;
            run = 0;
        } else {
            out.longest_loss_run = std::max(out.longest_loss_run, ++run);
            out.lost_ms.push_back(ms(record.sent_us[seq] - record.sent_us[0]));
        }
    }
    out.lost_up = sent > counted ? sent - counted : 0;
    out.lost_down = counted > answered ? counted - answered : 0;
    out.loss_up_pct = sent ? 100.0 * static_cast<double>(out.lost_up) / static_cast<double>(sent) : 0;
    out.loss_down_pct = counted ? 100.0 * static_cast<double>(out.lost_down) / static_cast<double>(counted) : 0;

    if (in_time.empty()) return out;
    std::vector<double> rtts;
    for (const Reply* reply : in_time) rtts.push_back(ms(reply->received_us - record.sent_us[reply->seq]));
    out.rtt_ms = RttSummary{median(rtts), *nearest_rank(rtts, 0.90), *nearest_rank(rtts, 0.99)};

    // Jitter towards the server in the server's order of arrival (its running count), towards
    // the client in the client's; the server answers at once, so its receive time is the
    // answer's send time.
    std::vector<const Reply*> by_server = in_time;
    std::stable_sort(by_server.begin(), by_server.end(),
                     [](const Reply* a, const Reply* b) { return a->count < b->count; });
    std::vector<std::pair<std::int64_t, std::int64_t>> up, down;
    for (const Reply* reply : by_server) up.emplace_back(record.sent_us[reply->seq], reply->server_us);
    for (const Reply* reply : in_time) down.emplace_back(reply->server_us, reply->received_us);
    std::vector<double> up_series, down_series;
    out.jitter_up_ms = interarrival_jitter_ms(up, &up_series);
    out.jitter_down_ms = interarrival_jitter_ms(down, &down_series);
    for (std::size_t i = 0; i < up_series.size(); ++i) {
        out.jitter_up_series.emplace_back(ms(record.sent_us[by_server[i + 1]->seq] - record.sent_us[0]), up_series[i]);
        out.jitter_down_series.emplace_back(ms(record.sent_us[in_time[i + 1]->seq] - record.sent_us[0]), down_series[i]);
    }

    // RFC 3393's delay variation of each pair of consecutive sequence numbers both answered
    // in time: the one-way delay of the second less that of the first, per direction.
    std::vector<double> ipdv_up, ipdv_down;
    auto on_time = [&](std::size_t seq) {
        const Reply* reply = first[seq];
        return reply && reply->received_us <= record.wait_end_us && reply->received_us - record.sent_us[seq] <= late_after_us;
    };
    for (std::size_t seq = 0; seq + 1 < sent; ++seq) {
        if (!on_time(seq) || !on_time(seq + 1)) continue;
        const Reply& a = *first[seq];
        const Reply& b = *first[seq + 1];
        ipdv_up.push_back(std::fabs(ms((b.server_us - record.sent_us[seq + 1]) - (a.server_us - record.sent_us[seq]))));
        ipdv_down.push_back(std::fabs(ms((b.received_us - b.server_us) - (a.received_us - a.server_us))));
    }
    out.ipdv_up_p99_ms = nearest_rank(ipdv_up, 0.99);
    out.ipdv_down_p99_ms = nearest_rank(ipdv_down, 0.99);
    return out;
}

}  // namespace tachline::client::udp
