#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "client/meter/run_result.hpp"

namespace tachline::client {

/// The query of the result request (GET /result), exactly as the page builds it.
/// A label, when not empty, follows as the last key, percent-encoded.
std::string result_request_target(const RunResult& result, std::string_view label = {}, std::string_view test_id = {});

/// The --json output: one object and a line end, every key present whether or not the run
/// finished. The one place the object is built.
std::string json_text(const RunResult& result);

/// The human form: a few aligned lines for what finished, each broken between words to stay
/// within a terminal of that many columns (one column short of it, as a line that fills the
/// width wraps on some consoles).
std::string human_text(const RunResult& result, std::size_t columns = 80);

}  // namespace tachline::client
