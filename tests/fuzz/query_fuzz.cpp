// The form decoder on arbitrary text: it never fails and hands out only well-formed UTF-8.
#include "fuzz/fuzz_check.hpp"
#include "server/http/percent.hpp"
#include "server/http/query.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text = tachline::fuzz::text_of(data, size);
    for (const auto& [key, value] : tachline::http::decode_form(text)) {
        FUZZ_CHECK(tachline::http::is_valid_utf8(key));
        FUZZ_CHECK(tachline::http::is_valid_utf8(value));
    }
    return 0;
}
