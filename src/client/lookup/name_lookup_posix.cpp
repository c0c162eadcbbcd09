#include "client/lookup/name_lookup.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The client asks the DNS servers of resolv.conf itself, so a static executable needs no
// name service modules.
namespace tachline::client::lookup {

namespace {

constexpr std::uint16_t dns_port = 53;

using Clock = std::chrono::steady_clock;
using Outcome = DnsAnswer::Outcome;

/// A socket descriptor closed on destruction.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

/// The server's DNS port as a socket address.
std::pair<sockaddr_storage, socklen_t> socket_address(const address& server) {
    const net::ip::tcp::endpoint endpoint(server, dns_port);
    sockaddr_storage storage{};
    std::memcpy(&storage, endpoint.data(), endpoint.size());
    return {storage, static_cast<socklen_t>(endpoint.size())};
}

/// The longest single wait, so that Ctrl+C arriving just before a poll is seen soon.
constexpr std::chrono::milliseconds stop_check_interval{100};

enum class Ready { yes, timed_out, stopped };

/// Waits until fd is ready for events, the deadline passes or the lookup is stopped.
Ready wait_ready(int fd, short events, Clock::time_point deadline, const Bounds& bounds) {
    while (true) {
        if (bounds.stopped()) return Ready::stopped;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Ready::timed_out;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min(left, stop_check_interval).count()));
        if (ready > 0) return Ready::yes;
        if (ready < 0 && errno != EINTR) return Ready::timed_out;
    }
}

/// Sends all bytes or reads exactly size bytes on a stream socket before the deadline.
bool transfer(int fd, std::uint8_t* data, std::size_t size, bool sending, Clock::time_point deadline,
              const Bounds& bounds) {
    std::size_t done = 0;
    while (done < size) {
        if (wait_ready(fd, sending ? POLLOUT : POLLIN, deadline, bounds) != Ready::yes) return false;
        const ssize_t n = sending ? ::send(fd, data + done, size - done, MSG_NOSIGNAL)
                                  : ::recv(fd, data + done, size - done, 0);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

/// One query over TCP, for an answer too long for a datagram; not_ours when none came.
DnsAnswer ask_over_tcp(const address& server, const std::vector<std::uint8_t>& query, std::uint16_t id,
                       const std::string& name, std::uint16_t type, Clock::time_point deadline, const Bounds& bounds) {
    const DnsAnswer none{};
    Socket socket(::socket(server.is_v4() ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return none;
    const auto [peer, peer_size] = socket_address(server);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&peer), peer_size) < 0 && errno != EINPROGRESS)
        return none;
    if (wait_ready(socket.get(), POLLOUT, deadline, bounds) != Ready::yes) return none;
    int error = 0;
    socklen_t error_size = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &error_size) < 0 || error != 0) return none;

    std::vector<std::uint8_t> framed{static_cast<std::uint8_t>(query.size() >> 8),
                                     static_cast<std::uint8_t>(query.size())};
    framed.insert(framed.end(), query.begin(), query.end());
    if (!transfer(socket.get(), framed.data(), framed.size(), true, deadline, bounds)) return none;
    std::uint8_t length[2];
    if (!transfer(socket.get(), length, 2, false, deadline, bounds)) return none;
    std::vector<std::uint8_t> message(static_cast<std::size_t>(length[0] << 8 | length[1]));
    if (!transfer(socket.get(), message.data(), message.size(), false, deadline, bounds)) return none;
    auto answer = parse_answer(message, id, name, type);
    // Over TCP there is no second datagram to wait for, and a truncated answer is no better.
    if (answer.outcome == Outcome::not_ours || answer.outcome == Outcome::truncated) {
        return DnsAnswer{Outcome::server_failure};
    }
    return answer;
}

std::uint16_t random_id() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<std::uint16_t>(generator());
}

/// What one server said about one name, both types taken together.
struct Reply {
    enum Kind {
        addresses,
        /// NXDOMAIN: the name does not exist.
        no_such_name,
        /// Both types answered without an address: the name exists but has none.
        no_data,
        /// SERVFAIL, REFUSED and the like, or an answer that cannot be read.
        failure,
        /// Nothing came in time (or nothing listens there).
        silent,
        stopped,
    };
    Kind kind = silent;
    std::vector<address> found;
    int rcode = 0;
};

/// The A and AAAA answers of one server for one name, asked side by side over one UDP
/// socket, waited for until the deadline.
Reply ask_server(const address& server, const std::string& name, Clock::time_point deadline, const Bounds& bounds) {
    const std::uint16_t types[] = {type_aaaa, type_a};
    std::vector<DnsAnswer> answers(2);
    std::uint16_t ids[2];
    std::vector<std::uint8_t> queries[2];
    for (int i = 0; i < 2; ++i) {
        ids[i] = random_id();
        queries[i] = make_query(ids[i], name, types[i]);
    }
    Reply reply;
    if (queries[0].empty()) return reply;

    Socket socket(::socket(server.is_v4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return reply;
    const auto [peer, peer_size] = socket_address(server);
    // A connected socket takes datagrams from that server alone and hears of a closed port.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&peer), peer_size) < 0) return reply;
    for (const auto& query : queries) {
        if (::send(socket.get(), query.data(), query.size(), 0) < 0) return reply;
    }

    bool waiting[2] = {true, true};
    std::uint8_t buffer[65536];
    Ready ready = Ready::yes;
    while (waiting[0] || waiting[1]) {
        ready = wait_ready(socket.get(), POLLIN, deadline, bounds);
        if (ready != Ready::yes) break;
        const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;  // refused: nothing listens there
        }
        const std::span<const std::uint8_t> message(buffer, static_cast<std::size_t>(n));
        for (int i = 0; i < 2; ++i) {
            if (!waiting[i]) continue;
            auto answer = parse_answer(message, ids[i], name, types[i]);
            if (answer.outcome == Outcome::not_ours) continue;
            waiting[i] = false;
            answers[i] = answer.outcome == Outcome::truncated
                             ? ask_over_tcp(server, queries[i], ids[i], name, types[i], deadline, bounds)
                             : std::move(answer);
            break;
        }
        // A name that does not exist has no address of the other type either.
        if (answers[0].outcome == Outcome::no_such_name || answers[1].outcome == Outcome::no_such_name) break;
    }
    if (bounds.stopped()) {
        reply.kind = Reply::stopped;
        return reply;
    }
    for (const auto& a : answers) {
        for (const auto& each : a.addresses) add_unique(reply.found, each);
    }
    auto any = [&](Outcome outcome) {
        return std::find_if(answers.begin(), answers.end(), [&](const DnsAnswer& a) { return a.outcome == outcome; });
    };
    if (!reply.found.empty()) {
        reply.kind = Reply::addresses;
    } else if (any(Outcome::no_such_name) != answers.end()) {
        reply.kind = Reply::no_such_name;
    } else if (answers[0].outcome == Outcome::found && answers[1].outcome == Outcome::found) {
        reply.kind = Reply::no_data;
    } else if (const auto failed = any(Outcome::server_failure); failed != answers.end()) {
        reply.kind = Reply::failure;
        reply.rcode = failed->rcode;
    }
    return reply;
}

std::string server_list(const std::vector<address>& servers) {
    std::string out;
    for (const auto& server : servers) out += (out.empty() ? "" : ", ") + server.to_string();
    return out;
}

std::string rcode_name(int rcode) {
    switch (rcode) {
        case 0: return "an answer that cannot be read";
        case 1: return "FORMERR";
        case 2: return "SERVFAIL";
        case 4: return "NOTIMP";
        case 5: return "REFUSED";
        default: return "RCODE " + std::to_string(rcode);
    }
}

// How the search over the candidate names ends, as the system resolver does it:
// - addresses end it at once;
// - NXDOMAIN and NODATA are definite for their name, and the next candidate is asked;
// - a SERVFAIL or REFUSED moves on to the next server; when every server that answered
//   failed so, the next candidate is asked too (one broken search domain does not hide the
//   others), and the failure is what is reported if no candidate has an address;
// - silence from every server, through all attempts, ends the search: the servers are not
//   reachable, and asking them about more names only makes the user wait;
// - the deadline and Ctrl+C end it wherever it is.
// The first round shares what is left of the time among the servers, so that a silent first
// server does not take all of it; later rounds wait resolv.conf's timeout for each.
std::variant<std::vector<address>, std::string> ask_dns(std::string_view name, const ResolverConfig& config,
                                                        const Bounds& bounds) {
    bool any_no_data = false;
    std::vector<std::pair<address, int>> failures;
    bool out_of_time = false;
    for (const auto& candidate : candidate_names(name, config)) {
        std::vector<bool> gave_up(config.servers.size(), false);
        // Superseded by another server's definite answer for the same name.
        std::vector<std::pair<address, int>> refusals;
        bool settled = false, answered = false;
        for (int attempt = 0; attempt < config.attempts && !settled && !out_of_time; ++attempt) {
            for (std::size_t s = 0; s < config.servers.size() && !settled; ++s) {
                if (gave_up[s]) continue;
                const auto now = Clock::now();
                if (now >= bounds.deadline) {
                    out_of_time = true;
                    break;
                }
                auto wait = std::chrono::duration_cast<Clock::duration>(config.timeout);
                if (attempt == 0) {
                    const auto left = bounds.deadline - now;
                    wait = std::min(wait, left / static_cast<long>(config.servers.size() - s));
                }
                const address& server = config.servers[s];
                auto reply = ask_server(server, candidate, wait >= bounds.deadline - now ? bounds.deadline : now + wait,
                                        bounds);
                switch (reply.kind) {
                    case Reply::addresses: return std::move(reply.found);
                    case Reply::stopped: return std::string(interrupted_text);
                    case Reply::no_data: any_no_data = true; [[fallthrough]];
                    case Reply::no_such_name: settled = answered = true; break;
                    case Reply::failure:
                        // Asking a server again that refused brings the same answer.
                        gave_up[s] = answered = true;
                        refusals.emplace_back(server, reply.rcode);
                        break;
                    case Reply::silent: break;
                }
            }
            if (std::all_of(gave_up.begin(), gave_up.end(), [](bool b) { return b; })) break;
        }
        if (bounds.stopped()) return std::string(interrupted_text);
        if (!settled) failures.insert(failures.end(), refusals.begin(), refusals.end());
        if (!answered || out_of_time) {
            out_of_time = out_of_time || Clock::now() >= bounds.deadline;
            return "no answer from the name servers (" + server_list(config.servers) + ")" +
                   (out_of_time ? " within the time-out" : "");
        }
    }
    if (any_no_data) return std::string("the name has no IPv6 or IPv4 address");
    if (!failures.empty()) {
        std::string list;
        for (const auto& [server, rcode] : failures) {
            const std::string entry = server.to_string() + ": " + rcode_name(rcode);
            if (list.find(entry) == std::string::npos) list += (list.empty() ? "" : ", ") + entry;
        }
        return "the name servers would not answer (" + list + ")";
    }
    return std::string("no such host");
}

}  // namespace

std::variant<std::vector<address>, std::string> ask_name_servers(std::string_view name, const Files& files,
                                                                 const Bounds& bounds) {
    return ask_dns(name, parse_resolv_conf(read_text_file(files.resolv_conf).value_or("")), bounds);
}

std::variant<net::ip::tcp::resolver::results_type, std::string> resolve_endpoints(const std::string& host,
                                                                                 std::uint16_t port,
                                                                                 const Bounds& bounds) {
    using tcp = net::ip::tcp;
    auto found = lookup_host(host, {}, bounds);
    if (auto* error = std::get_if<std::string>(&found)) return std::move(*error);
    std::vector<tcp::endpoint> endpoints;
    for (const auto& a : std::get<std::vector<address>>(found)) endpoints.emplace_back(a, port);
    return tcp::resolver::results_type::create(endpoints.begin(), endpoints.end(), host, std::to_string(port));
}

}  // namespace tachline::client::lookup
