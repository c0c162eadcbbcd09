#pragma once

// Reads a QR code drawn on a terminal in half blocks back to its text, with zbarimg.

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace tachline::testing {

/// The modules of half-block lines: two rows per line, true for dark; colour codes skipped.
inline std::vector<std::vector<bool>> half_block_modules(const std::vector<std::string>& lines) {
    std::vector<std::vector<bool>> rows;
    for (const std::string& line : lines) {
        std::vector<bool> top, bottom;
        for (std::size_t i = 0; i < line.size();) {
            if (line[i] == '\x1b') {  // a colour code: ESC [ ... m
                i = line.find('m', i);
                i = i == std::string::npos ? line.size() : i + 1;
                continue;
            }
            const std::string_view rest = std::string_view(line).substr(i);
            bool up = false, down = false;
            std::size_t length = 1;
            if (rest.starts_with("█")) up = down = true, length = 3;
            else if (rest.starts_with("▀")) up = true, length = 3;
            else if (rest.starts_with("▄")) down = true, length = 3;
            else if (rest.front() == '\n' || rest.front() == '\r') { ++i; continue; }
            top.push_back(up);
            bottom.push_back(down);
            i += length;
        }
        rows.push_back(top);
        rows.push_back(bottom);
    }
    return rows;
}

/// What zbarimg reads from the modules drawn as a greyscale image, 8 pixels per module with a
/// white margin of its own; "" when it finds no code.
inline std::string decode_modules(const std::vector<std::vector<bool>>& rows, const std::string& directory) {
    constexpr std::size_t scale = 8, margin = 4;
    std::size_t columns = 0;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    const std::size_t width = (columns + 2 * margin) * scale, height = (rows.size() + 2 * margin) * scale;
    std::string pixels(width * height, static_cast<char>(255));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            if (!rows[y][x]) continue;
            for (std::size_t dy = 0; dy < scale; ++dy) {
                for (std::size_t dx = 0; dx < scale; ++dx) {
                    pixels[((y + margin) * scale + dy) * width + (x + margin) * scale + dx] = 0;
                }
            }
        }
    }
    const std::string file = directory + "qr-" + std::to_string(::getpid()) + ".pgm";
    {
        std::ofstream out(file, std::ios::binary);
        out << "P5\n" << width << " " << height << "\n255\n" << pixels;
    }
    std::string text;
    if (FILE* pipe = ::popen(("zbarimg --raw -q '" + file + "' 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        ::pclose(pipe);
    }
    std::remove(file.c_str());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace tachline::testing
