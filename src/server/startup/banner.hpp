#pragma once

#include <string>

namespace tachline::startup {

/// The start-up banner: 17 lines, each ending in a line feed.
std::string banner_text();

/// Writes the banner to standard output in one write.
void print_banner();

}  // namespace tachline::startup
