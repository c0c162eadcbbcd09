#include <algorithm>

#include "client/output/result_text.hpp"

namespace tachline::client {

namespace {
std::string speed_field(const std::optional<PhaseResult>& phase) {
    return phase && phase->mbps > 0 ? fixed_ties_up(phase->mbps, 2) : "0";
}
std::string bytes_field(const std::optional<PhaseResult>& phase) {
    return std::to_string(phase ? phase->bytes : 0);
}
}  // namespace

std::string result_request_target(const RunResult& result) {
    // A sub-0.05 ms loopback ping is still reported as the page's smallest figure, never 0.0.
    const std::string ping = result.latency ? fixed_ties_up(std::max(result.latency->ping_ms, 0.1), 1) : "0";
    // A run of the both-directions phase alone reports its directions' figures.
    const auto download = result.download || !result.both ? result.download : std::optional(result.both->download);
    const auto upload = result.upload || !result.both ? result.upload : std::optional(result.both->upload);
    namespace p = protocol;
    std::string target(p::result_path);
    auto field = [&target](std::string_view key, const std::string& value) {
        target.append(target.size() == p::result_path.size() ? "?" : "&").append(key).append("=").append(value);
    };
    field(p::result_ping_key, ping);
    field(p::result_download_key, speed_field(download));
    field(p::result_upload_key, speed_field(upload));
    field(p::result_download_bytes_key, bytes_field(download));
    field(p::result_upload_bytes_key, bytes_field(upload));
    return target;
}

}  // namespace tachline::client
