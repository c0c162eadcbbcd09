// Percent decoding and the UTF-8 checks on arbitrary bytes: decoding never grows the text
// and leaves text without escapes alone; the validator and the lossy decoder agree.
#include "common/utf8.hpp"
#include "fuzz/fuzz_check.hpp"
#include "server/http/percent.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text = tachline::fuzz::text_of(data, size);
    const std::string path = tachline::http::percent_decode_path(text);
    FUZZ_CHECK(path.size() <= text.size());
    if (text.find('%') == std::string_view::npos) FUZZ_CHECK(path == text);

    const bool valid = tachline::http::is_valid_utf8(text);
    FUZZ_CHECK(valid == tachline::utf8::is_valid(text));
    const std::string lossy = tachline::utf8::decode_lossy(text);
    FUZZ_CHECK(tachline::utf8::is_valid(lossy));
    FUZZ_CHECK(valid == (lossy == text));
    return 0;
}
