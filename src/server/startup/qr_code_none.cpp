#include "server/startup/qr_code.hpp"

namespace tachline::startup {

// This build has no QR encoder: the addresses are printed as text alone.
std::optional<std::vector<std::string>> qr_code_lines(std::string_view) { return std::nullopt; }

}  // namespace tachline::startup
