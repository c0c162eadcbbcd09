#pragma once

#include <functional>

#include "client/phase.hpp"

namespace tachline::client {

/// The live progress line on standard error, redrawn in place; silent when not enabled.
class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : enabled_(enabled) {}

    /// What run_phase calls with each update; empty when disabled.
    std::function<void(const PhaseProgress&)> callback();
    /// Removes the line.
    void clear();

    /// The line's text for one update, without the carriage return.
    static std::string text(const PhaseProgress& progress);

private:
    bool enabled_;
    /// Whether a line is on the screen.
    bool shown_ = false;
};

}  // namespace tachline::client
