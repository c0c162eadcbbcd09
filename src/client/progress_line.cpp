#include "client/progress_line.hpp"

#include "console.hpp"

namespace tachline::client {

namespace {
constexpr int bar_width = 24;
/// Wide enough to cover any line drawn before.
constexpr std::size_t line_width = 78;
}  // namespace

std::string ProgressLine::text(const PhaseProgress& progress) {
    const int filled = static_cast<int>(progress.done * bar_width + 0.5);
    std::string line = progress.direction == Direction::download ? "Download [" : "Upload   [";
    line += std::string(filled, '#') + std::string(bar_width - filled, '.') + "] " + to_fixed(progress.live_mbps, 2) + " Mbps";
    line += progress.loaded_ms ? "  loaded ping " + to_fixed(*progress.loaded_ms, 1) + " ms" : "";
    return line;
}

std::function<void(const PhaseProgress&)> ProgressLine::callback() {
    if (!enabled_) return {};
    return [this](const PhaseProgress& progress) {
        std::string line = text(progress);
        if (line.size() < line_width) line.resize(line_width, ' ');
        console::err("\r" + line);
        shown_ = true;
    };
}

void ProgressLine::clear() {
    if (!shown_) return;
    console::err("\r" + std::string(line_width, ' ') + "\r");
    shown_ = false;
}

}  // namespace tachline::client
