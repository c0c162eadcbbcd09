#include "http/query.hpp"

#include <algorithm>

#include "http/percent.hpp"

namespace tachline::http {
namespace {

constexpr std::string_view replacement_character = "\xef\xbf\xbd";

// Replaces each maximal ill-formed subpart with one U+FFFD, as browsers' UTF-8 decoder does.
std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text += bytes[i++];
            continue;
        }
        std::size_t needed;
        unsigned char low = 0x80, high = 0xbf;  // allowed range of the next byte
        if (lead >= 0xc2 && lead <= 0xdf) {
            needed = 1;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            needed = 2;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            needed = 3;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        } else {
            text += replacement_character;
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        bool complete = true;
        for (std::size_t seen = 0; seen < needed; ++seen, ++next) {
            if (next == bytes.size()) {
                complete = false;
                break;
            }
            const auto c = static_cast<unsigned char>(bytes[next]);
            if (c < low || c > high) {
                complete = false;
                break;
            }
            low = 0x80;
            high = 0xbf;
        }
        if (complete) {
            text.append(bytes.substr(i, needed + 1));
        } else {
            // The byte that broke the sequence starts over as a possible lead byte.
            text += replacement_character;
        }
        i = next;
    }
    return text;
}

std::string decode_component(std::string_view raw) {
    std::string spaced(raw);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return decode_utf8_lossy(percent_decode_path(spaced));
}

}  // namespace

QueryMap decode_form(std::string_view text) {
    QueryMap pairs;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view piece = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        if (piece.empty()) continue;
        const std::size_t equals = piece.find('=');
        const std::string_view name = piece.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1);
        pairs.insert_or_assign(decode_component(name), decode_component(value));
    }
    return pairs;
}

}  // namespace tachline::http
