#include "client/progress_line.hpp"

#include <algorithm>

#include "client/terminal.hpp"
#include "common/console.hpp"

namespace tachline::client {

namespace {
constexpr std::size_t full_bar = 24;
}  // namespace

std::string ProgressLine::text(const PhaseProgress& progress, std::size_t max_columns) {
    const bool both = progress.upload_mbps.has_value();
    const std::string name = both ? "Both     " : progress.direction == Direction::download ? "Download " : "Upload   ";
    const std::string live = fixed_ties_up(progress.live_mbps, 2);
    const std::string speed = both ? " down " + live + " up " + fixed_ties_up(*progress.upload_mbps, 2) + " Mbps" : " " + live + " Mbps";
    const std::string ping = progress.loaded_ms ? "  loaded ping " + fixed_ties_up(*progress.loaded_ms, 1) + " ms" : "";
    auto bar = [&](std::size_t width) {
        const auto filled = static_cast<std::size_t>(progress.done * static_cast<double>(width) + 0.5);
        // Appended in order: GCC 12 takes a literal put before a temporary string for an overlapping copy (-Wrestrict).
        return std::string("[").append(filled, '#').append(width - filled, '.').append("]");
    };
    std::string line = name + bar(full_bar) + speed + ping;
    if (line.size() <= max_columns) return line;
    line = name + bar(full_bar) + speed;
    if (line.size() <= max_columns) return line;
    const std::size_t fixed = name.size() + 2 + speed.size();
    if (max_columns >= fixed + 4) return name + bar(max_columns - fixed) + speed;
    line = name + speed.substr(1);
    return line.substr(0, max_columns);
}

std::string ProgressLine::udp_text(double done, std::size_t max_columns) {
    const std::string name = "UDP idle ";
    const std::size_t width = max_columns >= name.size() + 2 + 4 ? std::min(full_bar, max_columns - name.size() - 2) : 0;
    if (width == 0) return name.substr(0, max_columns);
    const auto filled = static_cast<std::size_t>(std::clamp(done, 0.0, 1.0) * static_cast<double>(width) + 0.5);
    return name + "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
}

void ProgressLine::draw(const std::string& line, int width) {
    console::err((shown_ ? erase_drawn_line(shown_length_, width) : std::string("\r")) + line);
    shown_ = true;
    shown_length_ = line.size();
}

std::function<void(const PhaseProgress&)> ProgressLine::callback() {
    if (!enabled_) return {};
    return [this](const PhaseProgress& progress) {
        const int width = terminal_width();
        // One column short of the width: a line that fills it would wrap on some terminals.
        draw(text(progress, static_cast<std::size_t>(width > 1 ? width - 1 : 1)), width);
    };
}

std::function<void(double)> ProgressLine::udp_callback() {
    if (!enabled_) return {};
    return [this](double done) {
        const int width = terminal_width();
        draw(udp_text(done, static_cast<std::size_t>(width > 1 ? width - 1 : 1)), width);
    };
}

void ProgressLine::clear() {
    if (!shown_) return;
    console::err(erase_drawn_line(shown_length_, terminal_width()));
    shown_ = false;
    shown_length_ = 0;
}

}  // namespace tachline::client
