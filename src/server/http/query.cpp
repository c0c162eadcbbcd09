/*
 * Splits form text into pairs and decodes each name and value only after the split, so that an
 * escaped "%26" or "%3D" ends up as data, not as a separator.
 */
#include "server/http/query.hpp"

#include <algorithm>

#include "common/utf8.hpp"
#include "server/http/percent.hpp"

namespace tachline::http {
namespace {

std::string decode_component(std::string_view raw) {
    std::string spaced(raw);
    // Before percent-decoding, so that an escaped plus survives: "a+b%2Bc" becomes "a b+c".
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return utf8::decode_lossy(percent_decode_path(spaced));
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
        // Without '=' the whole piece is the name and the value is empty; "a=b=c" gives "a" the
        // value "b=c".
        const std::string_view name = piece.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1);
        pairs.insert_or_assign(decode_component(name), decode_component(value));
    }
    return pairs;
}

}  // namespace tachline::http
