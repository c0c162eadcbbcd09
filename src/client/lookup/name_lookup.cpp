#include "client/lookup/name_lookup.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

namespace tachline::client::lookup {

namespace {

/// The limits the system resolver keeps to.
constexpr std::size_t max_servers = 3;
constexpr std::size_t max_search_domains = 6;
constexpr int max_ndots = 15;
constexpr int max_timeout_seconds = 30;
constexpr int max_attempts = 5;
/// A name's text form without the final dot; its wire form is two bytes more.
constexpr std::size_t max_name_length = 253;
constexpr std::size_t max_label_length = 63;
constexpr std::uint16_t type_cname = 5;
constexpr std::uint16_t class_in = 1;
/// Longest CNAME chain followed inside one answer.
constexpr int max_cname_steps = 16;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

/// The name without one final dot.
std::string_view without_final_dot(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return name;
}

/// The whitespace-separated words of one line, up to a comment sign.
std::vector<std::string_view> words(std::string_view line, std::string_view comment_signs) {
    if (auto at = line.find_first_of(comment_signs); at != std::string_view::npos) line = line.substr(0, at);
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        const std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

template <class Function>
void for_each_line(std::string_view text, Function function) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        function(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

std::optional<address> parse_address(std::string_view text) {
    boost::system::error_code ec;
    auto parsed = net::ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    return parsed;
}

/// The number after "option:" when the word starts so; clamped to [0, max].
std::optional<int> option_value(std::string_view word, std::string_view option, int max) {
    if (!word.starts_with(option)) return std::nullopt;
    word.remove_prefix(option.size());
    int value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end != word.data() + word.size() || value < 0) return std::nullopt;
    return std::min(value, max);
}

std::uint16_t read16(std::span<const std::uint8_t> m, std::size_t at) {
    return static_cast<std::uint16_t>(m[at] << 8 | m[at + 1]);
}

/// The name at offset in lower case and the offset after it; none when malformed.
std::optional<std::pair<std::string, std::size_t>> read_name(std::span<const std::uint8_t> m, std::size_t at) {
    std::string name;
    std::optional<std::size_t> after;
    // Each pointer must go backwards, so a message cannot make a loop.
    std::size_t limit = at;
    while (true) {
        if (at >= m.size()) return std::nullopt;
        const std::uint8_t length = m[at];
        if ((length & 0xC0) == 0xC0) {
            if (at + 1 >= m.size()) return std::nullopt;
            const std::size_t target = static_cast<std::size_t>(length & 0x3F) << 8 | m[at + 1];
            if (!after) after = at + 2;
            if (target >= limit) return std::nullopt;
            limit = target;
            at = target;
            continue;
        }
        if (length & 0xC0) return std::nullopt;
        if (length == 0) break;
        if (at + 1 + length > m.size()) return std::nullopt;
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(m.data() + at + 1), length);
        if (name.size() > max_name_length) return std::nullopt;
        at += 1 + length;
    }
    return std::pair{lower(name), after ? *after : at + 1};
}

}  // namespace

void add_unique(std::vector<address>& list, const address& a) {
    if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
}

std::optional<std::string> read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<address> addresses_in_hosts(std::string_view hosts_text, std::string_view name) {
    const std::string wanted = lower(without_final_dot(name));
    std::vector<address> found;
    for_each_line(hosts_text, [&](std::string_view line) {
        const auto fields = words(line, "#");
        if (fields.size() < 2) return;
        const auto parsed = parse_address(fields[0]);
        if (!parsed) return;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            if (lower(without_final_dot(fields[i])) == wanted) {
                add_unique(found, *parsed);
                return;
            }
        }
    });
    return found;
}

ResolverConfig parse_resolv_conf(std::string_view text) {
    ResolverConfig config;
    for_each_line(text, [&](std::string_view line) {
        const auto fields = words(line, "#;");
        if (fields.empty()) return;
        if (fields[0] == "nameserver" && fields.size() >= 2) {
            if (config.servers.size() >= max_servers) return;
            if (auto server = parse_address(fields[1])) add_unique(config.servers, *server);
        } else if ((fields[0] == "search" || fields[0] == "domain") && fields.size() >= 2) {
            // The last of these lines wins, as with the system resolver.
            config.search.clear();
            for (std::size_t i = 1; i < fields.size() && config.search.size() < max_search_domains; ++i) {
                const auto domain = without_final_dot(fields[i]);
                if (!domain.empty()) config.search.emplace_back(domain);
            }
        } else if (fields[0] == "options") {
            for (std::size_t i = 1; i < fields.size(); ++i) {
                if (auto n = option_value(fields[i], "ndots:", max_ndots)) config.ndots = *n;
                if (auto n = option_value(fields[i], "timeout:", max_timeout_seconds))
                    config.timeout = std::chrono::seconds(std::max(*n, 1));
                if (auto n = option_value(fields[i], "attempts:", max_attempts)) config.attempts = std::max(*n, 1);
            }
        }
    });
    if (config.servers.empty()) config.servers = {net::ip::make_address("127.0.0.1"), net::ip::make_address("::1")};
    return config;
}

std::vector<std::string> candidate_names(std::string_view name, const ResolverConfig& config) {
    if (name.empty()) return {};
    if (name.back() == '.') return {std::string(without_final_dot(name))};
    std::vector<std::string> out;
    auto add = [&](std::string candidate) {
        if (candidate.size() <= max_name_length && std::find(out.begin(), out.end(), candidate) == out.end())
            out.push_back(std::move(candidate));
    };
    const bool as_given_first = std::count(name.begin(), name.end(), '.') >= config.ndots;
    if (as_given_first) add(std::string(name));
    for (const auto& domain : config.search) add(std::string(name) + "." + domain);
    if (!as_given_first) add(std::string(name));
    return out;
}

std::vector<std::uint8_t> make_query(std::uint16_t id, std::string_view name, std::uint16_t type) {
    name = without_final_dot(name);
    if (name.empty() || name.size() > max_name_length) return {};
    // Header: the id, recursion desired, one question.
    std::vector<std::uint8_t> query{static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0x01, 0x00,
                                    0, 1, 0, 0, 0, 0, 0, 0};
    while (true) {
        const auto dot = name.find('.');
        const auto label = name.substr(0, dot);
        if (label.empty() || label.size() > max_label_length) return {};
        query.push_back(static_cast<std::uint8_t>(label.size()));
        query.insert(query.end(), label.begin(), label.end());
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    query.insert(query.end(), {0, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0,
                               static_cast<std::uint8_t>(class_in)});
    return query;
}

DnsAnswer parse_answer(std::span<const std::uint8_t> m, std::uint16_t id, std::string_view name, std::uint16_t type) {
    using Outcome = DnsAnswer::Outcome;
    DnsAnswer answer;
    if (m.size() < 12 || read16(m, 0) != id) return answer;
    const std::uint16_t flags = read16(m, 2);
    const bool response = flags & 0x8000;
    const int opcode = (flags >> 11) & 0xF;
    if (!response || opcode != 0) return answer;
    const int rcode = flags & 0xF;
    const std::uint16_t questions = read16(m, 4), answers = read16(m, 6);

    std::size_t at = 12;
    if (questions != 1) {
        // A server that refuses a query it cannot read may leave the question out.
        if (questions == 0 && rcode != 0) {
            answer.outcome = Outcome::server_failure;
            answer.rcode = rcode;
        }
        return answer;
    }
    const auto question = read_name(m, at);
    if (!question || question->second + 4 > m.size()) return answer;
    at = question->second;
    const std::string wanted = lower(without_final_dot(name));
    if (question->first != wanted || read16(m, at) != type || read16(m, at + 2) != class_in) return answer;
    at += 4;

    if (flags & 0x0200) {
        answer.outcome = Outcome::truncated;
        return answer;
    }
    answer.rcode = rcode;
    if (rcode == 3) {
        answer.outcome = Outcome::no_such_name;
        return answer;
    }
    if (rcode != 0) {
        answer.outcome = Outcome::server_failure;
        return answer;
    }

    std::map<std::string, std::string> aliases;
    std::vector<std::pair<std::string, address>> records;
    for (std::uint16_t i = 0; i < answers; ++i) {
        const auto owner = read_name(m, at);
        if (!owner || owner->second + 10 > m.size()) {
            answer.outcome = Outcome::server_failure;
            return answer;
        }
        at = owner->second;
        const std::uint16_t record_type = read16(m, at), record_class = read16(m, at + 2);
        const std::uint16_t length = read16(m, at + 8);
        at += 10;
        if (at + length > m.size()) {
            answer.outcome = Outcome::server_failure;
            return answer;
        }
        const auto data = m.subspan(at, length);
        if (record_class == class_in) {
            if (record_type == type_cname) {
                if (auto target = read_name(m, at)) aliases.emplace(owner->first, target->first);
            } else if (record_type == type && type == type_a && length == 4) {
                net::ip::address_v4::bytes_type bytes;
                std::copy(data.begin(), data.end(), bytes.begin());
                records.emplace_back(owner->first, net::ip::address_v4(bytes));
            } else if (record_type == type && type == type_aaaa && length == 16) {
                net::ip::address_v6::bytes_type bytes;
                std::copy(data.begin(), data.end(), bytes.begin());
                records.emplace_back(owner->first, net::ip::address_v6(bytes));
            }
        }
        at += length;
    }

    std::string current = wanted;
    for (int step = 0; step < max_cname_steps; ++step) {
        const auto alias = aliases.find(current);
        if (alias == aliases.end()) break;
        current = alias->second;
    }
    answer.outcome = Outcome::found;
    for (const auto& [owner, a] : records) {
        if (owner == current) add_unique(answer.addresses, a);
    }
    return answer;
}

std::optional<std::variant<std::vector<address>, std::string>> special_use_name(std::string_view name) {
    const std::string wanted = lower(without_final_dot(name));
    auto is_under = [&](std::string_view domain) {
        return wanted == domain || (wanted.size() > domain.size() && wanted.ends_with(domain) &&
                                    wanted[wanted.size() - domain.size() - 1] == '.');
    };
    // Reserved names: a server could only answer them wrongly, or slowly.
    if (is_under("localhost")) {
        return std::vector<address>{net::ip::address_v6::loopback(), net::ip::address_v4::loopback()};
    }
    if (is_under("invalid")) return std::string("no such host: names under .invalid cannot exist");
    return std::nullopt;
}

std::variant<std::vector<address>, std::string> lookup_host(std::string_view name, const Files& files,
                                                            const Bounds& bounds) {
    if (auto literal = parse_address(name)) return std::vector<address>{*literal};
    if (without_final_dot(name).empty()) return std::string("empty host name");
    if (make_query(0, name, type_a).empty()) return std::string("not a valid host name");
    if (auto special = special_use_name(name)) return std::move(*special);
    if (auto hosts = read_text_file(files.hosts)) {
        auto found = addresses_in_hosts(*hosts, name);
        if (!found.empty()) return found;
    }
    return ask_name_servers(name, files, bounds);
}

}  // namespace tachline::client::lookup
