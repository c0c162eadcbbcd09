#include <algorithm>

#include "client/meter/shape.hpp"
#include "client/output/result_text.hpp"
#include "common/figures.hpp"

namespace tachline::client {

namespace {
std::string speed_field(const std::optional<PhaseResult>& phase) {
    return phase && phase->mbps > 0 ? fixed_ties_up(phase->mbps, 2) : "0";
}
std::string bytes_field(const std::optional<PhaseResult>& phase) {
    return std::to_string(phase ? phase->bytes : 0);
}

/// The probes beside a phase by its name, or none when it did not run.
const LoadedLatency* loaded_of(const RunResult& result, std::string_view phase) {
    if (phase == "download" && result.download) return &result.download->loaded;
    if (phase == "upload" && result.upload) return &result.upload->loaded;
    if (phase == "both" && result.both) return &result.both->loaded;
    return nullptr;
}

/// A direction's loaded median, or that of the both-directions phase when the direction did
/// not run alone.
std::optional<double> loaded_median(const RunResult& result, std::string_view direction) {
    const LoadedLatency* own = loaded_of(result, direction);
    if (own && own->summary.median) return own->summary.median;
    const LoadedLatency* both = loaded_of(result, "both");
    return both ? both->summary.median : std::nullopt;
}
}  // namespace

std::string result_request_target(const RunResult& result, std::string_view label, std::string_view test_id) {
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
    // What else was measured, written as the client prints it, each only when there is one.
    if (result.latency) field(p::result_jitter_key, figures::ms_text(result.latency->jitter_ms));
    if (const auto ms = loaded_median(result, "download")) field(p::result_loaded_down_key, figures::ms_text(*ms));
    if (const auto ms = loaded_median(result, "upload")) field(p::result_loaded_up_key, figures::ms_text(*ms));
    if (const auto grade = test_grade(result)) {
        // "A+" in a query needs its '+' escaped, or it reads as a space.
        std::string name(shape::grade_name(grade->grade));
        if (name.ends_with('+')) name.replace(name.size() - 1, 1, "%2B");
        field(p::result_grade_key, name);
        const LoadedLatency* quoted = loaded_of(result, grade->quoted);
        if (const auto rpm = quoted ? shape::responsiveness_rpm(quoted->probes) : std::nullopt) {
            field(p::result_rpm_key, fixed_ties_up(*rpm, 0));
        }
    }
    if (result.both) field(p::result_both_key, "1");
    if (!label.empty()) {
        static constexpr char hex[] = "0123456789ABCDEF";
        std::string encoded;
        for (char c : label) {
            const auto byte = static_cast<unsigned char>(c);
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                               c == '_' || c == '.' || c == '~';
            if (plain) {
                encoded += c;
            } else {
                encoded += '%';
                encoded += hex[byte >> 4];
                encoded += hex[byte & 15];
            }
        }
        field(p::result_label_key, encoded);
    }
    // The test the uploads named (letters and digits only), for the server's count of them.
    if (upload && !test_id.empty()) field(p::upload_test_key, std::string(test_id));
    return target;
}

}  // namespace tachline::client
