// The offer parser on arbitrary text: what it accepts holds to the answer's rules (ICE
// characters and lengths, a token mid, 32 fingerprint bytes), and the answer written from it
// keeps its line structure whatever the offer held.
#include <algorithm>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_check.hpp"
#include "server/webrtc/sdp.hpp"

namespace sdp = tachline::webrtc::sdp;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = sdp::parse_offer(text);
    if (const auto* refusal = std::get_if<sdp::Refusal>(&parsed)) {
        FUZZ_CHECK(!refusal->text.empty() && refusal->text.back() == '.');
        return 0;
    }
    const sdp::Offer& offer = std::get<sdp::Offer>(parsed);
    const auto ice = [](const std::string& s, std::size_t min) {
        return s.size() >= min && s.size() <= 256 && std::all_of(s.begin(), s.end(), [](char c) {
                   return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
               });
    };
    FUZZ_CHECK(ice(offer.ice_ufrag, 4) && ice(offer.ice_pwd, 22));
    FUZZ_CHECK(!offer.mid.empty() && offer.mid.size() <= 32);
    FUZZ_CHECK(offer.mid.find_first_of(" \r\n\t:") == std::string::npos);
    FUZZ_CHECK(offer.sctp_port != 0);
    const std::string answer = sdp::write_answer({.mid = offer.mid, .session_id = 1, .ice_ufrag = "AAAAAAAA",
                                                  .ice_pwd = "AAAAAAAAAAAAAAAAAAAAAAAA",
                                                  .fingerprint = sdp::fingerprint_text(offer.fingerprint),
                                                  .address = boost::asio::ip::make_address("10.0.0.1"), .port = 3000});
    FUZZ_CHECK(std::count(answer.begin(), answer.end(), '\n') == 18);
    FUZZ_CHECK(std::count(answer.begin(), answer.end(), '\r') == 18);
    FUZZ_CHECK(answer.find("\r\na=mid:" + offer.mid + "\r\n") != std::string::npos);
    return 0;
}
