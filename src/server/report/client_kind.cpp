#include "server/report/client_kind.hpp"

#include <algorithm>
#include <array>

namespace tachline::report {
namespace {

/// One browser family test; empty entries in the arrays are unused.
struct FamilyRule {
    /// The lower-case text must contain at least one of these.
    std::array<std::string_view, 2> any_of;
    /// ...and none of these.
    std::array<std::string_view, 2> none_of;
    /// Label prefix, or the whole label when there are no markers.
    std::string_view label;
    /// Case-sensitive version markers, tried in order.
    std::array<std::string_view, 2> markers;
};

// Order matters: the first rule that holds decides.
constexpr FamilyRule family_rules[] = {
    {{"edg/", "edge/"}, {}, "Edge / ", {"Edg/", "Edge/"}},
    {{"chrome/"}, {"edg"}, "Chrome / ", {"Chrome/"}},
    {{"firefox/"}, {}, "Firefox / ", {"Firefox/"}},
    {{"safari/"}, {"chrome", "edg"}, "Safari / ", {"Version/"}},
    {{"opr/", "opera/"}, {}, "Opera / ", {"OPR/", "Opera/"}},
    {{"vivaldi/"}, {}, "Vivaldi / ", {"Vivaldi/"}},
    {{"brave/"}, {}, "Brave / Unknown", {}},
};

bool contains_any(std::string_view text, const std::array<std::string_view, 2>& needles) {
    return std::any_of(needles.begin(), needles.end(), [&](std::string_view needle) {
        return !needle.empty() && text.find(needle) != std::string_view::npos;
    });
}

bool holds(const FamilyRule& rule, std::string_view lower) {
    return contains_any(lower, rule.any_of) && !contains_any(lower, rule.none_of);
}

// Only tab and visible ASCII pass, so the label can never carry control or non-ASCII bytes.
bool is_usable_text(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool is_version_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

std::optional<std::string> extract_version(std::string_view user_agent, std::span<const std::string_view> markers) {
    for (std::string_view marker : markers) {
        const std::size_t at = user_agent.find(marker);
        if (at == std::string_view::npos) continue;
        std::string_view run = user_agent.substr(at + marker.size());
        run = run.substr(0, std::find_if_not(run.begin(), run.end(), is_version_char) - run.begin());
        if (run.empty()) continue;
        const std::size_t first_dot = run.find('.');
        if (first_dot != std::string_view::npos) run = run.substr(0, run.find('.', first_dot + 1));
        return std::string(run);
    }
    return std::nullopt;
}

std::string detect_client_kind(std::optional<std::string_view> user_agent) {
    const std::string_view text = user_agent && is_usable_text(*user_agent) ? *user_agent : "Unknown";
    const std::string lower = ascii_lower(text);
    for (const FamilyRule& rule : family_rules) {
        if (!holds(rule, lower)) continue;
        if (rule.markers[0].empty()) return std::string(rule.label);
        const std::size_t marker_count = rule.markers[1].empty() ? 1 : 2;
        const std::optional<std::string> version = extract_version(text, std::span(rule.markers.data(), marker_count));
        return std::string(rule.label) + version.value_or("Unknown");
    }
    return std::string(text);
}

}  // namespace tachline::report
