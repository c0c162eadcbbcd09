/*
 * Decodes percent-escapes in one pass and leaves the UTF-8 check to the common helper.
 */
#include "server/http/percent.hpp"

#include "common/utf8.hpp"

namespace tachline::http {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode_path(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text: a trailing "%4" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                // The loop's own step skips the third character. Decoded output is not looked at
                // again, so "%2541" gives "%41", not "A".
                i += 2;
                continue;
            }
        }
        decoded += text[i];
    }
    return decoded;
}

bool is_valid_utf8(std::string_view bytes) { return utf8::is_valid(bytes); }

}  // namespace tachline::http
