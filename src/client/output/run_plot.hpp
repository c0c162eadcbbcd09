#pragma once

#include <string>

#include "client/meter/run_result.hpp"
#include "client/output/plot_svg.hpp"

namespace tachline::client {

/// What --plot draws of a run: every phase that finished, with its series, probes and grade,
/// under a title with the time the run started.
plot::Plot run_plot(const RunResult& result);

}  // namespace tachline::client
