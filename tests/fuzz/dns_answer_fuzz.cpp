// The client's name lookup on arbitrary bytes: a DNS answer (its own id, so every input
// reaches the question), and the same bytes as a hosts file and as resolv.conf. Addresses
// read from an answer are of the family asked for; resolv.conf stays within the resolver's
// limits.
#include "client/lookup/name_lookup.hpp"
#include "fuzz/fuzz_check.hpp"

namespace lookup = tachline::client::lookup;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::span<const std::uint8_t> message(data, size);
    const std::uint16_t id = size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 0;
    for (const std::uint16_t type : {lookup::type_a, lookup::type_aaaa}) {
        const auto answer = lookup::parse_answer(message, id, "nas.lan", type);
        for (const auto& address : answer.addresses) FUZZ_CHECK(type == lookup::type_a ? address.is_v4() : address.is_v6());
        if (answer.outcome != lookup::DnsAnswer::Outcome::found) FUZZ_CHECK(answer.addresses.empty());
    }

    const std::string_view text = tachline::fuzz::text_of(data, size);
    (void)lookup::addresses_in_hosts(text, "localhost");
    const auto config = lookup::parse_resolv_conf(text);
    FUZZ_CHECK(!config.servers.empty() && config.servers.size() <= 3);
    FUZZ_CHECK(config.search.size() <= 6);
    FUZZ_CHECK(config.ndots >= 0 && config.ndots <= 15);
    FUZZ_CHECK(config.attempts >= 1 && config.attempts <= 5);
    for (const auto& name : lookup::candidate_names("nas", config)) {
        FUZZ_CHECK(name.size() <= 253);
        (void)lookup::make_query(id, name, lookup::type_a);
    }
    return 0;
}
