#pragma once

#include <string>

#include "client/plot_svg.hpp"
#include "client/run_result.hpp"

namespace tachline::client {

/// What --plot draws of a run: every phase that finished, with its series, probes and grade.
plot::Plot run_plot(const RunResult& result, std::string time);

}  // namespace tachline::client
