// The client's own name lookup without sockets: the hosts file, resolv.conf, the names tried,
// the query bytes and the reading of answers.
#include "client/lookup/name_lookup.hpp"

#include <gtest/gtest.h>

#include "client/transfer/connection.hpp"

namespace tachline::client::lookup {
namespace {

// Keeps the order of the list, so a comparison with its result checks the order of the addresses
// as well as their values.
std::vector<std::string> texts(const std::vector<address>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.to_string());
    return out;
}

using Strings = std::vector<std::string>;

// The last line has no newline, so last.lan is found only if the end of the text also ends a line.
constexpr std::string_view hosts_file =
    "# The machine's own names\n"
    "127.0.0.1\tlocalhost\n"
    "::1     localhost ip6-localhost ip6-loopback   # loopback\n"
    "192.168.1.10 nas.lan NAS Files.  \n"
    "not-an-address broken.lan\n"
    "192.168.1.11\n"
    "  10.0.0.5 nas.lan\n"
    "192.168.1.10 nas.lan\n"
    "fd00::2 router.lan\n"
    "10.0.0.9 hidden.lan# a comment right after the name\n"
    "#10.0.0.8 commented.lan\n"
    "10.0.0.7 last.lan";

TEST(HostsFile, AddressesOfAName) {
    const struct {
        std::string_view name;
        Strings expected;
    } cases[] = {
        {"localhost", {"127.0.0.1", "::1"}},
        {"LocalHost.", {"127.0.0.1", "::1"}},
        {"ip6-loopback", {"::1"}},
        // Aliases, case and a final dot in the file; duplicate addresses once, in file order.
        {"nas", {"192.168.1.10"}},
        {"files", {"192.168.1.10"}},
        {"nas.lan", {"192.168.1.10", "10.0.0.5"}},
        {"hidden.lan", {"10.0.0.9"}},
        {"last.lan", {"10.0.0.7"}},
        {"router.lan", {"fd00::2"}},
        // Not whole names, bad addresses, lines without names and comments give nothing.
        {"local", {}},
        {"nas.la", {}},
        {"broken.lan", {}},
        {"192.168.1.11", {}},
        {"commented.lan", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(addresses_in_hosts(hosts_file, c.name)), c.expected) << c.name;
}

TEST(ResolvConf, ServersSearchAndOptions) {
    const auto config = parse_resolv_conf(
        "; written by hand\n"
        "nameserver 192.168.1.1\n"
        "nameserver not-an-address\n"
        "nameserver fd00::53   # the router's IPv6 address\n"
        "nameserver 192.168.1.1\n"
        "search first.example\n"
        "domain home.lan.\n"
        "nameserver 10.0.0.53\n"
        "nameserver 10.0.0.54\n"
        "options ndots:2 timeout:3 bogus attempts:4\n"
        "options timeout:x\n");
    // Three servers at most, bad and repeated ones left out; the last search or domain line wins.
    EXPECT_EQ(texts(config.servers), (Strings{"192.168.1.1", "fd00::53", "10.0.0.53"}));
    // The domain line replaces the earlier search list instead of adding to it, and its name loses
    // the final dot.
    EXPECT_EQ(config.search, Strings{"home.lan"});
    EXPECT_EQ(config.ndots, 2);
    // The later timeout:x is no number and leaves the 3 seconds already read; it does not bring
    // back the default of 5.
    EXPECT_EQ(config.timeout, std::chrono::seconds(3));
    // An unknown option is passed over without giving up the rest of its line, where attempts:4
    // still follows.
    EXPECT_EQ(config.attempts, 4);
}

TEST(ResolvConf, DefaultsAndLimits) {
    const auto empty = parse_resolv_conf("");
    // With no nameserver line the machine itself is asked, over IPv4 first and then IPv6.
    EXPECT_EQ(texts(empty.servers), (Strings{"127.0.0.1", "::1"}));
    EXPECT_TRUE(empty.search.empty());
    EXPECT_EQ(empty.ndots, 1);
    EXPECT_EQ(empty.timeout, std::chrono::seconds(5));
    EXPECT_EQ(empty.attempts, 2);

    // Numbers out of range move to the nearest limit rather than to the default: ndots 40 becomes
    // 15, attempts 99 becomes 5. Of the eight search domains the first six stay.
    const auto clamped = parse_resolv_conf(
        "search a b c d e f g h\noptions ndots:40 timeout:0 attempts:99\noptions timeout:600\n");
    EXPECT_EQ(clamped.search, (Strings{"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(clamped.ndots, 15);
    EXPECT_EQ(clamped.timeout, std::chrono::seconds(30));
    EXPECT_EQ(clamped.attempts, 5);
    // The lower limit needs a text of its own: above, timeout:600 follows timeout:0 and wins, so
    // only the upper limit shows there.
    EXPECT_EQ(parse_resolv_conf("options timeout:0").timeout, std::chrono::seconds(1));
}

// A name with at least ndots dots is tried as it stands first, one with fewer after the search
// domains. So nas.home, with one dot, leads its list at ndots 1 and ends it at ndots 2. A final
// dot marks the name as complete: nas. skips the search domains and is tried without the dot.
TEST(CandidateNames, SearchDomainsByDots) {
    ResolverConfig config;
    config.search = {"home.lan", "example.org"};
    const struct {
        std::string_view name;
        int ndots;
        Strings expected;
    } cases[] = {
        {"nas", 1, {"nas.home.lan", "nas.example.org", "nas"}},
        {"nas.home", 1, {"nas.home", "nas.home.home.lan", "nas.home.example.org"}},
        {"nas.home", 2, {"nas.home.home.lan", "nas.home.example.org", "nas.home"}},
        {"nas.", 1, {"nas"}},
        {"", 1, {}},
    };
    for (const auto& c : cases) {
        config.ndots = c.ndots;
        EXPECT_EQ(candidate_names(c.name, config), c.expected) << c.name << " ndots " << c.ndots;
    }
}

// The id goes out high byte first. Each label follows its length, and a zero length ends the name,
// so nas.lan takes nine bytes between the 12-byte header and the type.
TEST(Query, WireForm) {
    const std::vector<std::uint8_t> expected{0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0,  // header, RD
                                             3, 'n', 'a', 's', 3, 'l', 'a', 'n', 0,            // nas.lan
                                             0, 28, 0, 1};                                     // AAAA, IN
    EXPECT_EQ(make_query(0x1234, "nas.lan", type_aaaa), expected);
    EXPECT_EQ(make_query(0x1234, "nas.lan.", type_aaaa), expected);

    // A label holds at most 63 bytes, because the top two bits of its length byte have other uses.
    // The 63 letters pass here, and one more in the list below is refused.
    const std::string longest_label(63, 'a');
    EXPECT_FALSE(make_query(1, longest_label + ".lan", type_a).empty());
    // Refusal shows as an empty query. An empty label, as in a..b or .a, cannot be sent, since its
    // zero length would end the name early.
    for (const std::string& bad : {std::string(), std::string("."), std::string("a..b"), std::string(".a"),
                                  longest_label + "a.lan", std::string(254, 'a')}) {
        EXPECT_TRUE(make_query(1, bad, type_a).empty()) << bad;
    }
}

/// A DNS response built record by record.
class Response {
public:
    // Writes the fields in wire order: id, flags, one question, then zero answer, authority and
    // additional records. These six 16-bit fields make 12 bytes, so the question's name starts at
    // offset 12, which record_at_question relies on.
    Response(std::uint16_t id, std::uint16_t flags, std::string_view name, std::uint16_t type) {
        put16(id);
        put16(flags);
        put16(1);
        put16(0);
        put16(0);
        put16(0);
        put_name(name);
        put16(type);
        put16(1);
    }
    /// A record whose owner is the question's name (a compression pointer to offset 12).
    Response& record_at_question(std::uint16_t type, std::vector<std::uint8_t> data) {
        // The two top bits of 0xC0 mark a pointer, and the remaining 14 bits are the offset, here
        // 12.
        return record({0xC0, 12}, type, std::move(data));
    }
    // Takes the owner as raw wire bytes rather than text, so a test can pass a pointer, a name
    // from name(), or bytes that form no valid name.
    Response& record(std::vector<std::uint8_t> owner, std::uint16_t type, std::vector<std::uint8_t> data,
                     std::uint16_t record_class = 1) {
        bytes_.insert(bytes_.end(), owner.begin(), owner.end());
        put16(type);
        put16(record_class);
        // The time to live, four bytes: 0x0E10 is 3600 seconds.
        bytes_.insert(bytes_.end(), {0, 0, 0x0E, 0x10});
        put16(static_cast<std::uint16_t>(data.size()));
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        // Byte 7 is the low half of the answer count. Nothing carries into byte 6, so a response
        // may hold at most 255 records.
        ++bytes_[7];
        return *this;
    }
    // Gives the wire form of a name alone, for an owner or for CNAME data. It starts from the
    // private empty constructor, as a header would otherwise come before the name.
    static std::vector<std::uint8_t> name(std::string_view text) {
        Response r;
        r.put_name(text);
        return r.bytes_;
    }
    // Refers into this object. After a chain on a temporary Response the bytes must be copied
    // within the same statement, as the tests do with plain auto; binding a reference instead
    // would leave it dangling.
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    Response() = default;
    void put16(std::uint16_t v) {
        bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes_.push_back(static_cast<std::uint8_t>(v));
    }
    // Writes nas.lan as 3 nas 3 lan 0. Label lengths are not checked: one above 63 would set the
    // top bits of the length byte and no longer read as a plain label.
    void put_name(std::string_view text) {
        while (!text.empty()) {
            const auto dot = text.find('.');
            // For the last label find gives npos, and substr then takes all that is left.
            const auto label = text.substr(0, dot);
            bytes_.push_back(static_cast<std::uint8_t>(label.size()));
            bytes_.insert(bytes_.end(), label.begin(), label.end());
            text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
        }
        bytes_.push_back(0);
    }
    std::vector<std::uint8_t> bytes_;
};

constexpr std::uint16_t id = 0xBEEF;
/// A response, recursion desired and available.
constexpr std::uint16_t ok = 0x8180;
const std::vector<std::uint8_t> v4{192, 168, 1, 10};
const std::vector<std::uint8_t> v6{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};

using Outcome = DnsAnswer::Outcome;

// The low four bits of the flags are the response code: 3 means no such name, while 2 and 5 both
// count as a server failure. 0x8380 adds the truncation bit, and then even a complete record
// yields no address. 0x0100 lacks the top bit that marks a response.
TEST(Answer, OutcomeAndAddresses) {
    const struct {
        const char* what;
        std::vector<std::uint8_t> message;
        std::uint16_t type;
        Outcome outcome;
        Strings addresses;
    } cases[] = {
        {"an A record", Response(id, ok, "nas.lan", type_a).record_at_question(type_a, v4).bytes(), type_a,
         Outcome::found, {"192.168.1.10"}},
        {"an AAAA record", Response(id, ok, "nas.lan", type_aaaa).record_at_question(type_aaaa, v6).bytes(), type_aaaa,
         Outcome::found, {"fd00::10"}},
        {"the question's name in other case",
         Response(id, ok, "NAS.Lan", type_a).record_at_question(type_a, v4).bytes(), type_a, Outcome::found,
         {"192.168.1.10"}},
        {"no records: the name has no address of the type", Response(id, ok, "nas.lan", type_a).bytes(), type_a,
         Outcome::found, {}},
        {"records of another type or class, or of a wrong length, are not addresses",
         Response(id, ok, "nas.lan", type_a)
             .record_at_question(type_aaaa, v6)
             .record({0xC0, 12}, type_a, v4, 3)
             .record_at_question(type_a, {1, 2, 3})
             .bytes(),
         type_a, Outcome::found, {}},
        {"a record of another name is not the name's",
         Response(id, ok, "nas.lan", type_a).record(Response::name("evil.lan"), type_a, v4).bytes(), type_a,
         Outcome::found, {}},
        {"no such name", Response(id, 0x8183, "nas.lan", type_a).bytes(), type_a, Outcome::no_such_name, {}},
        {"server failure", Response(id, 0x8182, "nas.lan", type_a).bytes(), type_a, Outcome::server_failure, {}},
        {"refused", Response(id, 0x8185, "nas.lan", type_a).bytes(), type_a, Outcome::server_failure, {}},
        {"truncated", Response(id, 0x8380, "nas.lan", type_a).record_at_question(type_a, v4).bytes(), type_a,
         Outcome::truncated, {}},
        {"another id", Response(id + 1, ok, "nas.lan", type_a).record_at_question(type_a, v4).bytes(), type_a,
         Outcome::not_ours, {}},
        {"another name", Response(id, ok, "nas.lan.evil", type_a).record_at_question(type_a, v4).bytes(), type_a,
         Outcome::not_ours, {}},
        {"another type", Response(id, ok, "nas.lan", type_aaaa).record_at_question(type_aaaa, v6).bytes(), type_a,
         Outcome::not_ours, {}},
        {"a query, not a response", Response(id, 0x0100, "nas.lan", type_a).bytes(), type_a, Outcome::not_ours, {}},
        {"a header alone", {0xBE, 0xEF, 0x81, 0x80, 0, 1, 0, 0}, type_a, Outcome::not_ours, {}},
    };
    for (const auto& c : cases) {
        // The question is always for nas.lan under this id; c.type is the type asked for, which
        // need not be the one the message was built with. A message whose id, name or type differs
        // is not ours, whatever records it holds.
        const auto answer = parse_answer(c.message, id, "nas.lan", c.type);
        EXPECT_EQ(answer.outcome, c.outcome) << c.what;
        EXPECT_EQ(texts(answer.addresses), c.addresses) << c.what;
    }
}

TEST(Answer, CnameChainEndsAtTheAddressesOfItsLastName) {
    auto message = Response(id, ok, "www.lan", type_a)
                       .record(Response::name("other.lan"), type_a, {10, 0, 0, 1})
                       .record_at_question(5, Response::name("web.lan"))
                       .record(Response::name("web.lan"), 5, Response::name("nas.lan"))
                       .record(Response::name("nas.lan"), type_a, v4)
                       .record(Response::name("nas.lan"), type_a, {192, 168, 1, 11})
                       .bytes();
    const auto answer = parse_answer(message, id, "www.lan", type_a);
    EXPECT_EQ(answer.outcome, Outcome::found);
    EXPECT_EQ(texts(answer.addresses), (Strings{"192.168.1.10", "192.168.1.11"}));
}

TEST(Answer, MalformedRecordsAreAServerFailure) {
    auto cut = Response(id, ok, "nas.lan", type_a).record_at_question(type_a, v4).bytes();
    // Takes away half of the address, while the record's length field still promises four bytes.
    cut.resize(cut.size() - 2);
    // The owner name points at itself: a loop.
    auto loop = Response(id, ok, "nas.lan", type_a).bytes();
    // The size of a response without records is the offset where its first record will start: 12
    // for the header, 9 for the name and 4 for type and class make 25. The same question is built
    // again below, so a pointer to 25 placed there leads to itself.
    const auto at = static_cast<std::uint8_t>(loop.size());
    auto looped = Response(id, ok, "nas.lan", type_a).record({0xC0, at}, type_a, v4).bytes();
    // A label length with the reserved top bits.
    auto reserved = Response(id, ok, "nas.lan", type_a).record({0x80, 0}, type_a, v4).bytes();
    // One more answer counted than there is.
    auto counted = Response(id, ok, "nas.lan", type_a).record_at_question(type_a, v4).bytes();
    ++counted[7];
    for (const auto* message : {&cut, &looped, &reserved, &counted}) {
        // The id and question match in all four, so the message is the server's answer and a
        // broken one, unlike the cases that are not ours.
        EXPECT_EQ(parse_answer(*message, id, "nas.lan", type_a).outcome, Outcome::server_failure);
    }
}

TEST(Lookup, AddressLiteralsAndBadNamesNeedNoServer) {
    // Neither path is meant to exist, so the results do not depend on the files of the machine
    // running the test.
    const Files none{"/nonexistent/hosts", "/nonexistent/resolv.conf"};
    for (const std::string literal : {"192.168.1.10", "::1", "fd00::10"}) {
        const auto found = lookup_host(literal, none);
        ASSERT_TRUE(std::holds_alternative<std::vector<address>>(found)) << literal;
        EXPECT_EQ(texts(std::get<std::vector<address>>(found)), Strings{literal});
    }
    // The result holds either addresses or an error text. If it held addresses, std::get would
    // throw and the test would fail.
    EXPECT_EQ(std::get<std::string>(lookup_host("", none)), "empty host name");
    // Names no DNS query can carry are refused before any server is asked.
    for (const std::string& bad : {std::string("a..b"), std::string(64, 'a') + ".lan", std::string(254, 'a')}) {
        EXPECT_EQ(std::get<std::string>(lookup_host(bad, none)), "not a valid host name") << bad;
    }
}

// The loopback answer covers names under localhost at any depth, in any case and with a final dot.
// With both families wanted, IPv6 comes first.
TEST(Lookup, LocalhostIsTheLoopbackInEachFamily) {
    // Whatever the hosts file and the DNS servers would say; the family filter applies.
    const struct {
        const char* name;
        Family family;
        Strings addresses;
    } cases[] = {
        {"localhost", Family::any, {"::1", "127.0.0.1"}},
        {"LocalHost.", Family::v4, {"127.0.0.1"}},
        {"box.LOCALHOST", Family::v6, {"::1"}},
        {"a.b.localhost.", Family::any, {"::1", "127.0.0.1"}},
    };
    for (const auto& c : cases) {
        const auto found = resolve(ServerAddress{c.name, 3000}, c.family);
        // The message after << is evaluated only when the check fails. On success, std::get would
        // throw, as there is no error text to take.
        ASSERT_TRUE(std::holds_alternative<Server>(found)) << c.name << ": " << std::get<std::string>(found);
        Strings addresses;
        for (const auto& e : std::get<Server>(found).endpoints) {
            EXPECT_EQ(e.port(), 3000) << c.name;
            addresses.push_back(e.address().to_string());
        }
        EXPECT_EQ(addresses, c.addresses) << c.name;
    }
}

// An empty answer means the name gets no special treatment. The whole last label decides:
// mylocalhost merely ends in the same letters, and localhost.lan has the label in the wrong place.
TEST(Lookup, SpecialUseNames) {
    const struct {
        std::string_view name;
        std::optional<Strings> answer;
    } cases[] = {
        {"localhost", Strings{"::1", "127.0.0.1"}},
        {"LOCALHOST.", Strings{"::1", "127.0.0.1"}},
        {"nas.localhost", Strings{"::1", "127.0.0.1"}},
        {"invalid", Strings{"error: no such host: names under .invalid cannot exist"}},
        {"nosuchhost.invalid", Strings{"error: no such host: names under .invalid cannot exist"}},
        {"x.INVALID.", Strings{"error: no such host: names under .invalid cannot exist"}},
        // Ordinary names, .test ones too, and names that only look alike.
        {"nas.test", std::nullopt},
        {"localhost.lan", std::nullopt},
        {"mylocalhost", std::nullopt},
        {"notinvalid", std::nullopt},
        {"invalid.lan", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto answer = special_use_name(c.name);
        // Stops at a mismatch, so that past the next line both sides are sure to hold a value.
        ASSERT_EQ(answer.has_value(), c.answer.has_value()) << c.name;
        if (!answer) continue;
        // Errors get a prefix and become a list of one, so a single comparison serves both kinds
        // of result.
        const Strings got = std::holds_alternative<std::string>(*answer)
                                ? Strings{"error: " + std::get<std::string>(*answer)}
                                : texts(std::get<std::vector<address>>(*answer));
        EXPECT_EQ(got, *c.answer) << c.name;
    }
}

}  // namespace
}  // namespace tachline::client::lookup
