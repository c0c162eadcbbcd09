#include <memory>

#include <qrencode.h>

#include "server/startup/qr_code.hpp"

namespace tachline::startup {
namespace {

// Black foreground on a white background, whatever the terminal's own colours; then back to them.
constexpr std::string_view dark_on_light = "\x1b[30;47m";
constexpr std::string_view plain = "\x1b[0m";

}  // namespace

std::optional<std::vector<std::string>> qr_code_lines(std::string_view text) {
    const std::string data(text);
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(data.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code) return std::nullopt;
    const int width = code->width;
    const int side = width + 2 * qr_quiet_zone;
    const auto dark = [&](int row, int column) {
        const int y = row - qr_quiet_zone, x = column - qr_quiet_zone;
        return y >= 0 && y < width && x >= 0 && x < width && (code->data[y * width + x] & 1) != 0;
    };
    std::vector<std::string> lines;
    // The last line's lower half lies below the quiet zone when the side is odd: light as well.
    for (int row = 0; row < side; row += 2) {
        std::string line(dark_on_light);
        for (int column = 0; column < side; ++column) {
            const bool top = dark(row, column), bottom = dark(row + 1, column);
            line += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
        }
        line += plain;
        line += '\n';
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace tachline::startup
