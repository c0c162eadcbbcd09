#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tachline::startup {

/// Modules of light margin around the code, as readers need it.
inline constexpr int qr_quiet_zone = 4;

/// The text as a QR code (byte mode, error correction M) for a terminal: two rows of modules
/// per line in Unicode half blocks, the quiet zone included, black on white set by colour
/// codes so that it reads the same on dark and light terminals. Each line ends in a line feed.
/// None when the build has no QR encoder or the text does not fit a code.
std::optional<std::vector<std::string>> qr_code_lines(std::string_view text);

}  // namespace tachline::startup
