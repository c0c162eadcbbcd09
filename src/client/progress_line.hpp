#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "client/transfer/phase.hpp"

namespace tachline::client {

/// The live progress line on standard error, redrawn in place and never wider than the
/// terminal, whose width is read at each update; silent when not enabled.
class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : enabled_(enabled) {}

    /// What run_phase calls with each update; empty when disabled.
    std::function<void(const PhaseProgress&)> callback();
    /// What the idle UDP stream calls with the share of its time gone; empty when disabled.
    std::function<void(double)> udp_callback();
    /// Removes the line.
    void clear();

    /// The line's text for one update in at most max_columns columns, without the carriage
    /// return: the loaded ping goes first when it does not fit, then the bar shrinks. Both
    /// directions at once show both live speeds.
    static std::string text(const PhaseProgress& progress, std::size_t max_columns = 79);
    /// The idle UDP stream's line: "UDP idle [####....]", the bar shrunk to fit.
    static std::string udp_text(double done, std::size_t max_columns = 79);

private:
    void draw(const std::string& line, int width);
    bool enabled_;
    /// Whether a line is on the screen, and its length.
    bool shown_ = false;
    std::size_t shown_length_ = 0;
};

}  // namespace tachline::client
