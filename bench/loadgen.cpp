// Load client for the Tachline benchmark: one small program, one subcommand per figure.
//
// Every load subcommand prints one line of key=value pairs on stdout, among them the
// client's own CPU use (user+sys seconds and percent of wall time, summed over its
// threads, plus its busiest thread) so that a client-bound figure shows as such.
// Given --pids, it also reads the server's CPU (utime+stime from /proc/<pid>/stat,
// summed over the processes, busiest thread or process too) over the same window.
//
//   download --port P [--streams 6] [--seconds 10] [--path /downloading] [--spread]
//   upload   --port P [--streams 6] [--seconds 10] [--size 31457280] [--spread]
//   latency  --port P [--count 2000] [--warmup 200] [--path /upload]
//   rps      --port P [--connections 64] [--threads 4] [--seconds 5]
//   hold-downloads --port P [--connections 1000] [--seconds 3] [--stalled] --pids ...   (RSS while in flight)
//   hold-idle      --port P [--connections 10000] [--seconds 3] --pids ...  (RSS while idle)
//   rss      --pids ...
//   startup  [--count 20] [--marker TEXT] -- PROGRAM [ARGS...]
//   cpu      -- PROGRAM [ARGS...]        (runs it; then prints its user+sys seconds)
//   report   RESULTS_FILE                (prints the table from the collected figures)
//
// --spread (with several --pids): streams start one after another, and a stream whose
// server end landed in a process that already serves one is opened again, so that each
// stream has an nginx worker of its own.
//
// --per-source N (IPv4): every N connections bind the next loopback source address
// (127.1.0.1, 127.1.0.2, ...), so that a server's cap on connections per client address
// does not refuse the many connections of the hold figures.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Ends the whole process through std::exit with status 2, so callers need no error path of their
// own. The message goes to stderr, which keeps stdout to the result lines.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "loadgen: %s\n", what.c_str());
    std::exit(2);
}

// ---------------------------------------------------------------- options

struct Options {
    // A numeric address, since connect_to hands it to inet_pton; a colon in it selects IPv6.
    std::string host = "127.0.0.1";
    // 0 means not given; main refuses that for the modes that connect.
    int port = 0;
    // Empty means the mode's own default: /downloading for the download modes, /upload for the
    // others that send requests.
    std::string path;
    int streams = 6;
    double seconds = 10;
    // Body bytes of one upload request: 30 * 1048576, so 30 MiB.
    std::uint64_t size = 31457280;
    int count = 2000;
    int warmup = 200;
    int connections = 64;
    int threads = 4;
    std::size_t buffer = 1 << 20;
    // SO_RCVBUF for the connections of hold-downloads; the other modes keep the system's default.
    int rcvbuf = 16384;
    // The most one held download reads in one round of hold-downloads.
    int read_bytes = 4096;
    // Seconds between the last connection being set up and the first memory reading in the hold
    // modes.
    double settle = 1.0;
    bool spread = false;
    bool stalled = false;
    // 0 leaves the choice of source address to the kernel.
    int per_source = 0;
    std::string marker = "\xe6\x9c\x8d\xe5\x8a\xa1\xe5\x90\xaf\xe5\x8a\xa8\xe6\x88\x90\xe5\x8a\x9f";  // the ready line's words
    std::vector<int> pids;
    std::vector<std::string> program;
    std::vector<std::string> positional;
};

std::vector<int> parse_pids(const std::string& text) {
    std::vector<int> pids;
    std::stringstream in(text);
    std::string item;
    // Empty items are skipped: "12,,34" gives {12, 34} and an empty text gives no pids.
    while (std::getline(in, item, ',')) {
        if (!item.empty()) pids.push_back(std::stoi(item));
    }
    return pids;
}

Options parse_options(int argc, char** argv, int first) {
    Options o;
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        // Captures i by reference and moves it onto the value, so the loop's own ++i then steps
        // past it. With "--port 80", i goes from "--port" to "80" here and the value is not read
        // as an option of its own.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value for " + a);
            return argv[++i];
        };
        // What follows belongs to the program to be started, so it is copied unread even where it
        // looks like one of our options.
        if (a == "--") {
            for (++i; i < argc; ++i) o.program.emplace_back(argv[i]);
            break;
        }
        if (a == "--host") o.host = value();
        else if (a == "--port") o.port = std::stoi(value());
        else if (a == "--path") o.path = value();
        else if (a == "--streams") o.streams = std::stoi(value());
        else if (a == "--seconds") o.seconds = std::stod(value());
        else if (a == "--size") o.size = std::stoull(value());
        else if (a == "--count") o.count = std::stoi(value());
        else if (a == "--warmup") o.warmup = std::stoi(value());
        else if (a == "--connections") o.connections = std::stoi(value());
        else if (a == "--threads") o.threads = std::stoi(value());
        else if (a == "--buffer") o.buffer = std::stoull(value());
        else if (a == "--rcvbuf") o.rcvbuf = std::stoi(value());
        else if (a == "--read") o.read_bytes = std::stoi(value());
        else if (a == "--settle") o.settle = std::stod(value());
        else if (a == "--marker") o.marker = value();
        else if (a == "--pids") o.pids = parse_pids(value());
        else if (a == "--spread") o.spread = true;
        else if (a == "--stalled") o.stalled = true;
        else if (a == "--per-source") o.per_source = std::stoi(value());
        else if (a.starts_with("--")) die("unknown option " + a);
        else o.positional.push_back(a);
    }
    return o;
}

// ---------------------------------------------------------------- CPU accounting

double rusage_seconds(const rusage& u) {
    // Seconds and microseconds are summed apart and joined as doubles, so microseconds adding up
    // to more than a million need no carry: 1.7 s user and 0.6 s system give 1 + 1300000 / 1e6 =
    // 2.3.
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double self_cpu_seconds() {
    // RUSAGE_SELF covers the whole process, threads that have already ended included, so it can be
    // read after the workers are joined.
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return rusage_seconds(u);
}

double thread_cpu_seconds() {
    // This clock belongs to the calling thread and counts from that thread's start, so a worker
    // has to read it itself, as its last step.
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// utime+stime in clock ticks of one /proc/.../stat file, or -1.
long long stat_ticks(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line)) return -1;
    // The name in brackets may hold spaces and brackets itself, so the last ')' marks its end.
    // Skipping two characters passes the bracket and the space: "42 (a b) S 1 ..." leaves "S 1
    // ...", which begins at field 3.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::stringstream rest(line.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Fields after the name start at field 3 (state); utime and stime are fields 14 and 15.
    for (int n = 3; n <= 15 && (rest >> field); ++n) {
        if (n == 14) utime = std::stoll(field);
        if (n == 15) stime = std::stoll(field);
    }
    return utime + stime;
}

// Ticks per thread (or single-threaded process) of the given processes, keyed "pid/tid".
std::map<std::string, long long> server_ticks(const std::vector<int>& pids) {
    std::map<std::string, long long> ticks;
    for (int pid : pids) {
        const std::string dir = "/proc/" + std::to_string(pid) + "/task";
        DIR* d = ::opendir(dir.c_str());
        // A process that has ended, or whose directory cannot be opened, adds no entries and does
        // not stop the reading.
        if (d == nullptr) continue;
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const long long t = stat_ticks(dir + "/" + e->d_name + "/stat");
            // A thread can end between readdir and the reading of its file; stat_ticks then gives
            // -1 and the thread is left out.
            if (t >= 0) ticks[std::to_string(pid) + "/" + e->d_name] = t;
        }
        ::closedir(d);
    }
    return ticks;
}

// Measures CPU from its construction to the call of finish, so build it right where the measured
// work begins. Members are initialised in the order they are declared: the clock and the client's
// CPU are read first, the server's ticks last, once pids is filled.
struct CpuWindow {
    Clock::time_point start = Clock::now();
    double client_start = self_cpu_seconds();
    std::vector<int> pids;
    std::map<std::string, long long> server_start;

    explicit CpuWindow(std::vector<int> p) : pids(std::move(p)) { server_start = server_ticks(pids); }

    // key=value text for the window up to now; thread_max is the client's busiest thread's CPU seconds.
    std::string finish(double thread_max = -1) const {
        // Wall time and client CPU are taken before the server's ticks are read, so the walk
        // through /proc below adds to neither.
        const double wall = seconds_since(start);
        const double client = self_cpu_seconds() - client_start;
        char text[512];
        std::snprintf(text, sizeof text, "wall_s=%.3f client_cpu_s=%.3f client_pct=%.0f", wall, client,
                      100.0 * client / wall);
        std::string out = text;
        // The default of -1 marks a caller without worker threads, and the field is then left out.
        if (thread_max >= 0) {
            std::snprintf(text, sizeof text, " client_thread_max_pct=%.0f", 100.0 * thread_max / wall);
            out += text;
        }
        if (!pids.empty()) {
            const auto end = server_ticks(pids);
            const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
            long long total = 0, busiest = 0;
            int busy = 0;
            std::vector<long long> per_task;
            for (const auto& [task, t] : end) {
                const auto it = server_start.find(task);
                // The sum runs over the tasks present at the end. A task that was not there at the
                // start began within the window, so its ticks count from 0.
                const long long d = t - (it == server_start.end() ? 0 : it->second);
                total += d;
                busiest = std::max(busiest, d);
                // Busy means more than a tenth of one core. At 100 ticks a second and a 5 s window
                // that is more than 50 ticks.
                if (d / hz > 0.1 * wall) ++busy;
                per_task.push_back(d);
            }
            // Sorting through reverse iterators puts the largest first, which lets the loop below
            // stop at the first small value.
            std::sort(per_task.rbegin(), per_task.rend());
            std::snprintf(text, sizeof text, " server_cpu_s=%.2f server_pct=%.0f server_task_max_pct=%.0f server_tasks_busy=%d",
                          total / hz, 100.0 * total / hz / wall, 100.0 * busiest / hz / wall, busy);
            out += text;
            std::string tasks;
            for (long long d : per_task) {
                // Tasks under 2 % of a core are not listed. Over 10 s at 100 ticks a second, tasks
                // with 950, 400 and 10 ticks give "95/40": the last used 0.1 s, below the 0.2 s
                // needed.
                if (d / hz < 0.02 * wall) break;
                tasks += (tasks.empty() ? "" : "/") + std::to_string(static_cast<int>(100.0 * d / hz / wall));
            }
            out += " server_tasks_pct=" + (tasks.empty() ? std::string("0") : tasks);
        }
        return out;
    }
};

// Adds up VmRSS, which /proc gives in kB, process by process; a page that several of them share is
// therefore counted once for each. A process that is gone adds 0.
long rss_kib(const std::vector<int>& pids) {
    long total = 0;
    for (int pid : pids) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with("VmRSS:")) total += std::stol(line.substr(6));
        }
    }
    return total;
}

// ---------------------------------------------------------------- sockets

// The source address of the index-th connection with --per-source: 127.1.0.1 onwards.
in_addr loopback_source(int per_source, int index) {
    // Integer division puts per_source neighbouring indexes on one address. At 100 per address,
    // connection 250 has n = 3.
    const auto n = static_cast<std::uint32_t>(index / per_source) + 1;
    return in_addr{htonl((127u << 24) | (1u << 16) | ((n / 254) << 8) | (n % 254 + 1))};
}

// Connects to the server; with source_index >= 0 and --per-source, from that connection's
// own loopback source address.
int connect_to(const Options& o, int rcvbuf = 0, bool nodelay = false, int source_index = -1) {
    const bool v6 = o.host.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Failures come back as the negated errno. One test for fd < 0 therefore finds them, and
    // callers get the cause from -fd.
    if (fd < 0) return -errno;
    if (!v6 && o.per_source > 0 && source_index >= 0) {
        sockaddr_in source{};
        // The port stays 0, so the kernel picks a free one and bind settles the address alone.
        source.sin_family = AF_INET;
        source.sin_addr = loopback_source(o.per_source, source_index);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            // errno is saved before close, which may overwrite it.
            const int e = errno;
            ::close(fd);
            return -e;
        }
    }
    // Has to come before connect, because the TCP window scale is agreed in the handshake and
    // depends on the receive buffer.
    if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (nodelay) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    // A blocking send or recv that waits longer than 5 s fails with EAGAIN. This keeps a silent
    // server from holding a thread for good, since the loops look at their deadline between calls.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    int rc;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<std::uint16_t>(o.port));
        ::inet_pton(AF_INET6, o.host.c_str(), &a.sin6_addr);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(o.port));
        ::inet_pton(AF_INET, o.host.c_str(), &a.sin_addr);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc < 0) {
        const int e = errno;
        ::close(fd);
        return -e;
    }
    return fd;
}

// send may take a part, so the loop drops what went out and offers the rest. MSG_NOSIGNAL turns a
// closed peer into an error return. On a non-blocking socket a full send buffer counts as failure
// too. After false some bytes may already be sent, so the connection cannot carry another request.
bool send_all(int fd, std::string_view data, int flags = 0) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), flags | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// ---------------------------------------------------------------- HTTP/1.1 response parser

/// Incremental response parser: counts body bytes, understands Content-Length,
/// chunked (with trailers) and close-delimited bodies.
class ResponseParser {
public:
    // head leads to length_body, chunk_size or until_close, or straight to done when there is no
    // body. A chunked body goes round chunk_size, chunk_data and chunk_crlf until a size of 0
    // leads to trailers and then done.
    enum class State { head, length_body, chunk_size, chunk_data, chunk_crlf, trailers, until_close, done };

    // Readies the parser for the next response. body_bytes and chunks run on, so a caller that
    // wants them per response sets them to 0 itself; the length and the chunked flag are cleared
    // when the status line arrives.
    void reset() {
        state_ = State::head;
        line_.clear();
        status_ = 0;
        close_ = false;
        headers_done_ = false;
    }

    /// Takes bytes up to and including the next line feed (all of them when there is none
    /// yet) and hands each completed line to handle; returns how many were taken.
    template <class Handler>
    std::size_t take_line(const char* p, std::size_t n, Handler handle) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
        const std::size_t take = nl ? static_cast<std::size_t>(nl - p) + 1 : n;
        // A line that lies whole in the buffer is passed on as a view without a copy. Gathering in
        // line_ is for a line split over two reads, such as "HTTP/1.1 2" and then "00 OK".
        if (nl && line_.empty()) {
            (this->*handle)(std::string_view(p, take));
        } else {
            line_.append(p, take);
            if (nl) {
                // Moved into a local so that line_ is empty again before the handler runs, while
                // the handler's view still points at living text.
                const std::string line = std::move(line_);
                line_.clear();
                (this->*handle)(line);
            }
        }
        return take;
    }

    /// Consumes bytes of [p, p+n) up to the end of the response; returns how many.
    std::size_t feed(const char* p, std::size_t n) {
        std::size_t used = 0;
        // Bytes behind the end of the response stay untouched and the return value tells where it
        // ended. The callers here send the next request after the answer is complete, so they need
        // not look at it.
        while (used < n && state_ != State::done) {
            switch (state_) {
            case State::head: {
                used += take_line(p + used, n - used, &ResponseParser::header_line);
                break;
            }
            case State::length_body:
            case State::chunk_data: {
                // The minimum is taken in 64 bits, as a body may be larger than the buffer. With
                // left_ = 100 and 1460 bytes on offer, 100 are taken and the state moves on.
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, n - used));
                used += take;
                left_ -= take;
                body_bytes += take;
                // left_ is above 0 on entry to these states: a length of 0 goes straight to done
                // in header_line and a chunk size of 0 to the trailers in framing_line.
                if (left_ == 0) state_ = state_ == State::length_body ? State::done : State::chunk_crlf;
                break;
            }
            case State::chunk_crlf:
            case State::chunk_size:
            case State::trailers: {
                used += take_line(p + used, n - used, &ResponseParser::framing_line);
                break;
            }
            case State::until_close:
                // With no framing, everything that arrives is body, and it takes eof() to end the
                // response.
                body_bytes += n - used;
                used = n;
                break;
            case State::done:
                break;
            }
        }
        return used;
    }

    /// The peer closed: a close-delimited body ends there.
    void eof() {
        // In the other states a close cuts the response short. done() then stays false, which is
        // how callers tell a complete answer from a broken one.
        if (state_ == State::until_close) state_ = State::done;
    }

    bool done() const { return state_ == State::done; }
    // True once the blank line after the final answer's headers is read; an interim 1xx answer
    // sets it back.
    bool headers_done() const { return headers_done_; }
    int status() const { return status_; }
    bool must_close() const { return close_; }
    bool failed() const { return failed_; }

    // Payload alone: headers, chunk sizes and line ends are not counted.
    std::uint64_t body_bytes = 0;
    // Chunks that carry data; the closing one of size 0 is not among them.
    std::uint64_t chunks = 0;

private:
    static std::string_view trim_end(std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        return line;
    }

    // The value of header "name:" (name in lower case) if the line is that header.
    static std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
        // The length is tested first because a view has no terminator to stop the comparison. name
        // includes the colon, so a longer header name with the same start does not match.
        if (line.size() < name.size() || ::strncasecmp(line.data(), name.data(), name.size()) != 0) return std::nullopt;
        line.remove_prefix(name.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        return line;
    }

    // A plain search for the word anywhere in the text, so "close" is also found in a list such as
    // "upgrade, close".
    static bool contains_nocase(std::string_view text, std::string_view word) {
        for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
            if (::strncasecmp(text.data() + i, word.data(), word.size()) == 0) return true;
        }
        return false;
    }

    void header_line(std::string_view raw) {
        const std::string_view line = trim_end(raw);
        // A status of 0 means that the status line is still to come, for the first answer as well
        // as for the one after an interim answer.
        if (status_ == 0) {
            // "HTTP/1.1 200 OK"
            if (line.size() < 12 || !line.starts_with("HTTP/1.")) {
                failed_ = true;
                // Not 0, or the next line would be taken for a status line again.
                status_ = -1;
                return;
            }
            // "HTTP/1.1 " fills positions 0 to 8, so the code's digits are at 9, 10 and 11; the
            // length of 12 asked for above covers them.
            status_ = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
            // Position 7 is the minor version. HTTP/1.0 closes after the answer unless it says
            // otherwise, HTTP/1.1 stays open; a Connection header may change either below.
            close_ = line[7] == '0';
            // Cleared for each status line, so the framing of an interim answer or of the previous
            // response does not carry over.
            length_.reset();
            chunked_ = false;
            return;
        }
        if (line.empty()) {
            headers_done_ = true;
            // Chunked is asked first and so wins over a Content-Length sent along with it, as
            // HTTP/1.1 wants.
            if (chunked_) state_ = State::chunk_size;
            else if (length_) {
                left_ = *length_;
                // An empty body brings no further byte, so the response has to end here, or the
                // caller would wait in recv for data that does not come.
                state_ = left_ == 0 ? State::done : State::length_body;
            } else if (status_ == 204 || status_ == 304 || status_ / 100 == 1) {
                state_ = State::done;
            } else {
                // Neither a length nor chunks: the end of the connection is the end of the body,
                // and so the connection cannot be used again.
                state_ = State::until_close;
                close_ = true;
            }
            if (status_ / 100 == 1 && state_ == State::done) {  // interim answer: the real one follows
                status_ = 0;
                headers_done_ = false;
                state_ = State::head;
            }
            return;
        }
        // Setting bit 0x20 turns an ASCII capital into its small letter, so "Content-Length" and
        // "content-length" meet in one case. Headers with other first letters skip the
        // comparisons.
        switch (line[0] | 0x20) {
        case 'c':
            if (auto v = header_value(line, "content-length:")) {
                // strtoull needs a terminated text, which the view is not, hence the copy.
                length_ = std::strtoull(std::string(*v).c_str(), nullptr, 10);
            } else if (auto v = header_value(line, "connection:")) {
                if (contains_nocase(*v, "close")) close_ = true;
                // Tested after "close", so keep-alive wins if both are named. This is also how an
                // HTTP/1.0 answer can keep its connection open.
                if (contains_nocase(*v, "keep-alive")) close_ = false;
            }
            break;
        case 't':
            if (auto v = header_value(line, "transfer-encoding:")) chunked_ = contains_nocase(*v, "chunked");
            break;
        default:
            break;
        }
    }

    void framing_line(std::string_view raw) {
        const std::string_view line = trim_end(raw);
        // The line feed that ends a chunk's data comes here as a line of its own. It has to be
        // empty; if it is not, the data did not end where the size said.
        if (state_ == State::chunk_crlf) {
            if (!line.empty()) failed_ = true;
            state_ = State::chunk_size;
        } else if (state_ == State::chunk_size) {
            // Sizes are hexadecimal and strtoull stops at the first other character, so a chunk
            // extension is ignored: "1000;a=b" gives 4096.
            left_ = std::strtoull(std::string(line).c_str(), nullptr, 16);
            if (left_ == 0) state_ = State::trailers;
            else {
                ++chunks;
                state_ = State::chunk_data;
            }
        } else if (line.empty()) {
            // Trailer lines are read and dropped until a blank one ends the response.
            state_ = State::done;
        }
    }

    State state_ = State::head;
    std::string line_;
    int status_ = 0;
    bool close_ = false;
    bool chunked_ = false;
    bool headers_done_ = false;
    bool failed_ = false;
    // Empty means that no Content-Length was sent, which differs from a length of 0: the one reads
    // until close, the other is complete at once.
    std::optional<std::uint64_t> length_;
    // Bytes still to come of the body, or of the current chunk when chunked.
    std::uint64_t left_ = 0;
};

std::string get_request(const Options& o, std::string_view path) {
    // No Connection header is sent: HTTP/1.1 keeps the connection open by default, and the loops
    // that send request after request on one socket rely on that.
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: " + o.host + "\r\nUser-Agent: tachline-bench\r\n\r\n";
}


// ---------------------------------------------------------------- which server process holds a connection

// The socket inode of the server's end of our loopback connection fd, from /proc/net/tcp{,6}.
unsigned long long peer_inode(int fd) {
    sockaddr_storage local{}, remote{};
    socklen_t ll = sizeof local, rl = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) < 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &rl) < 0)
        return 0;
    auto port_of = [](const sockaddr_storage& a) -> unsigned {
        if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
        return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    };
    // In the server's row of the table the two ends are swapped: its local port is our remote one
    // and its remote port is ours.
    const unsigned client_port = port_of(local), server_port = port_of(remote);
    // Both tables are searched because an IPv4 connection to a socket that listens on IPv6 is
    // listed in tcp6.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // Drops the line with the column titles.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::stringstream f(line);
            std::string sl, laddr, raddr, st, queues, timer, retr, uid, timeout, inode;
            // The inode is the tenth column. The two queue sizes are joined by a colon, as are the
            // timer's fields, so each pair is read as one word.
            if (!(f >> sl >> laddr >> raddr >> st >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
            // Addresses and ports are in hexadecimal: in "0100007F:1F90" the part after the colon
            // is port 8080.
            const auto lp = std::stoul(laddr.substr(laddr.find(':') + 1), nullptr, 16);
            const auto rp = std::stoul(raddr.substr(raddr.find(':') + 1), nullptr, 16);
            // 01 is the state ESTABLISHED; rows of closing connections on the same ports are
            // passed over.
            if (lp == server_port && rp == client_port && st == "01") return std::stoull(inode);
        }
    }
    return 0;
}

// The process among pids holding the server's end of fd, or 0.
int server_owner(int fd, const std::vector<int>& pids) {
    const unsigned long long inode = peer_inode(fd);
    if (inode == 0) return 0;
    // The link of a socket in /proc/<pid>/fd reads "socket:[inode]", which ties the row found in
    // the TCP table to a process.
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    for (int pid : pids) {
        const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
        DIR* d = ::opendir(dir.c_str());
        // A process whose descriptors we may not list is skipped, so its connections end up as
        // owner 0, unknown.
        if (d == nullptr) continue;
        while (dirent* e = ::readdir(d)) {
            char target[128];
            // readlink writes no terminator, hence the length n in the comparison; a link longer
            // than the buffer is cut and does not match.
            const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == wanted) {
                ::closedir(d);
                return pid;
            }
        }
        ::closedir(d);
    }
    return 0;
}

// ---------------------------------------------------------------- download and upload streams

alignas(4096) char zeros[1 << 20];

/// One stream's counters; bytes are read by the main thread at the window's start.
struct StreamResult {
    // bytes and started are atomic because the main thread reads them while the stream runs. The
    // plain counters below belong to the stream's thread and are read after it is joined.
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> started{false};
    std::uint64_t responses = 0;
    std::uint64_t connects = 0;
    std::uint64_t errors = 0;
    std::uint64_t chunks = 0;
    std::uint64_t respread = 0;
    double cpu = 0;
};

/// With --spread, the server processes that already serve a stream: one stream each.
struct Placement {
    // Guards taken and tries_left, which the stream threads share.
    std::mutex lock;
    std::vector<int> taken;
    // Refusals allowed for all streams together. Without a limit, a server that keeps handing
    // connections to the same process would be asked for ever.
    int tries_left = 40;

    // Whether the stream on fd may stay where it landed.
    bool claim(int fd, const Options& o) {
        if (!o.spread || o.pids.size() < 2) return true;
        // Looked up before the lock is taken, as it walks through /proc for each process.
        const int owner = server_owner(fd, o.pids);
        std::lock_guard guard(lock);
        // An unknown owner is accepted, and so is any owner once the tries are used up. With pids
        // {11, 12} and 11 taken, landing in 11 costs a try and returns false, while landing in 12
        // is entered and kept.
        if (owner == 0 || tries_left <= 0 || std::find(taken.begin(), taken.end(), owner) == taken.end()) {
            taken.push_back(owner);
            return true;
        }
        --tries_left;
        return false;
    }
};

/// The end of the measuring window, set once every stream runs (steady_clock ticks).
struct Deadline {
    // Starts at the largest value, so streams opened before the window do not stop early. Relaxed
    // order is enough, as no other data is handed over with it.
    std::atomic<Clock::rep> at{std::numeric_limits<Clock::rep>::max()};
    bool passed() const { return Clock::now().time_since_epoch().count() >= at.load(std::memory_order_relaxed); }
};

/// Opens the stream's connection when it has none; a failed attempt is counted and
/// retried after a pause.
bool connected(const Options& o, int& fd, StreamResult& r) {
    if (fd >= 0) return true;
    // On failure fd holds a negative errno, which still reads as "no connection", so the next call
    // tries again.
    fd = connect_to(o);
    if (fd < 0) {
        ++r.errors;
        // Keeps a refusing server from turning the loop into a busy spin; the caller looks at the
        // deadline before the next attempt.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
    }
    ++r.connects;
    return true;
}

// Repeats one request on a kept connection until the deadline. Body bytes are published as they
// arrive, not per response, so the window can open and close in the middle of a transfer.
void download_stream(const Options& o, const Deadline& deadline, Placement& placement, StreamResult& r) {
    const std::string request = get_request(o, o.path.empty() ? "/downloading" : o.path);
    // new char[] without parentheses leaves the memory unset, which saves filling a buffer that
    // recv overwrites anyway.
    std::unique_ptr<char[]> buffer(new char[o.buffer]);
    ResponseParser parser;
    int fd = -1;
    while (!deadline.passed()) {
        if (!connected(o, fd, r)) continue;
        parser.reset();
        // Set to 0 for each response, together with counted below, which holds how much of it is
        // already in r.bytes.
        parser.body_bytes = 0;
        parser.chunks = 0;
        if (!send_all(fd, request)) {
            ++r.errors;
            ::close(fd);
            fd = -1;
            continue;
        }
        bool broken = false;
        std::uint64_t counted = 0;
        while (!parser.done()) {
            const ssize_t n = ::recv(fd, buffer.get(), o.buffer, 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                // eof() comes before the test: it completes a body that ends with the connection,
                // and what is still not done after it was cut off.
                parser.eof();
                if (!parser.done()) broken = true;
                break;
            }
            parser.feed(buffer.get(), static_cast<std::size_t>(n));
            // Adds the growth since the last read: if body_bytes goes from 1000 to 5000, 4000 are
            // added.
            r.bytes.fetch_add(parser.body_bytes - counted, std::memory_order_relaxed);
            counted = parser.body_bytes;
            // The claim waits for the headers because an answer shows that a server process has
            // accepted the connection. Before that, no process holds the socket and server_owner
            // could not find one.
            if (parser.headers_done() && !r.started.load(std::memory_order_relaxed)) {
                if (!placement.claim(fd, o)) {
                    // Set while started is still false; the code after the loop uses this pair to
                    // reopen the connection without counting an error.
                    broken = true;
                    break;
                }
                r.started.store(true, std::memory_order_relaxed);
            }
            // Leaves a response half read. It counts neither as a response nor as an error, and
            // the connection is closed below.
            if (deadline.passed()) break;
        }
        if (broken && !r.started.load(std::memory_order_relaxed)) {  // landed on a busy process: again
            ++r.respread;
            ::close(fd);
            fd = -1;
            continue;
        }
        r.chunks += parser.chunks;
        if (parser.done()) {
            ++r.responses;
            // A complete answer with another status, or with bad framing, counts both as a
            // response and as an error.
            if (parser.status() != 200 || parser.failed()) ++r.errors;
        }
        if (broken) ++r.errors;
        // The connection is used again when the response was read to its end; otherwise the rest
        // of the body would be taken for the next answer's head.
        if (broken || !parser.done() || parser.must_close()) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) ::close(fd);
    // Read here because the main thread has no access to this thread's clock once it has ended.
    r.cpu = thread_cpu_seconds();
}

// Sends one request after another on a kept connection, each body made from the same block of
// zeros. Bytes count when the kernel has taken them, so the figure moves on during a request and
// not just at its answer.
void upload_stream(const Options& o, const Deadline& deadline, Placement& placement, StreamResult& r) {
    const std::string head = "POST " + (o.path.empty() ? std::string("/upload") : o.path) + " HTTP/1.1\r\nHost: " +
                             o.host + "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(o.size) + "\r\n\r\n";
    char answer[4096];
    ResponseParser parser;
    int fd = -1;
    while (!deadline.passed()) {
        if (!connected(o, fd, r)) continue;
        // MSG_MORE holds the head back until body bytes follow, so it does not travel in a small
        // packet of its own.
        if (!send_all(fd, head, MSG_MORE)) {
            ++r.errors;
            ::close(fd);
            fd = -1;
            continue;
        }
        std::uint64_t left = o.size;
        bool broken = false;
        while (left > 0) {
            // The block is sent over and over: a body of 30 MiB needs at least 30 sends, more when
            // the kernel takes less at a time.
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof zeros));
            const ssize_t n = ::send(fd, zeros, want, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                broken = true;
                break;
            }
            left -= static_cast<std::size_t>(n);
            r.bytes.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
            if (deadline.passed()) break;
        }
        if (broken) {
            ++r.errors;
            ::close(fd);
            fd = -1;
            continue;
        }
        if (left > 0) break;  // time is up mid-body
        parser.reset();
        while (!parser.done()) {
            const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                // An answer without a length is complete when the server closes; for others done()
                // stays false and the test below counts an error.
                parser.eof();
                break;
            }
            parser.feed(answer, static_cast<std::size_t>(n));
        }
        if (!parser.done() || parser.status() != 200 || parser.failed()) {
            ++r.errors;
            ::close(fd);
            fd = -1;
            continue;
        }
        ++r.responses;
        // Unlike a download, an upload claims its place after the first whole answer. What was
        // sent until then is taken off again by the starting values in run_streams.
        if (!r.started.load(std::memory_order_relaxed)) {
            if (!placement.claim(fd, o)) {  // landed on a busy process: again
                ++r.respread;
                ::close(fd);
                fd = -1;
                continue;
            }
            r.started.store(true, std::memory_order_relaxed);
        }
        if (parser.must_close()) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) ::close(fd);
    r.cpu = thread_cpu_seconds();
}

// Streams start one after another, each once the one before has its transfer going, so that
// a server with one process per core (nginx) gets them on different workers as it would
// from clients that do not arrive in the same microsecond. The window opens when all run.
int run_streams(const Options& o, bool upload) {
    // Made at full size at once: the elements hold atomics and cannot be moved, and the threads
    // keep references to them.
    std::vector<StreamResult> results(static_cast<std::size_t>(o.streams));
    std::vector<std::thread> threads;
    Deadline deadline;
    Placement placement;
    for (int i = 0; i < o.streams; ++i) {
        StreamResult& r = results[static_cast<std::size_t>(i)];
        threads.emplace_back([&] {
            if (upload) upload_stream(o, deadline, placement, r);
            else download_stream(o, deadline, placement, r);
        });
        // A stream that does not get going within 2 s does not hold up the others; the window then
        // opens without waiting for it.
        const auto give_up = Clock::now() + std::chrono::milliseconds(2000);
        while (!r.started.load() && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::vector<std::uint64_t> before;
    // The bytes sent or received while the streams were starting are noted here and subtracted
    // below.
    for (auto& r : results) before.push_back(r.bytes.load());
    CpuWindow window(o.pids);
    // Counted from the window's own start, so the streams stop o.seconds after CPU counting began.
    // This assignment is what lets the stream threads end, so it has to come before the join.
    deadline.at = (window.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds)))
                      .time_since_epoch()
                      .count();
    for (auto& t : threads) t.join();
    // Taken after the join, so the last calls that ran past the deadline count in the time as well
    // as in the bytes.
    const double wall = seconds_since(window.start);
    std::uint64_t bytes = 0, responses = 0, connects = 0, errors = 0, chunks = 0, respread = 0;
    double thread_max = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& r = results[i];
        bytes += r.bytes.load() - before[i];
        // These counters cover the stream's whole life, including the start before the window
        // opened; the bytes alone are limited to the window.
        responses += r.responses;
        connects += r.connects;
        errors += r.errors;
        chunks += r.chunks;
        respread += r.respread;
        thread_max = std::max(thread_max, r.cpu);
    }
    const std::string cpu = window.finish(thread_max);
    // Gbit/s uses powers of ten and GiB powers of two: 12.5e9 bytes in 10 s are 10.00 Gbit/s and
    // 11.642 GiB.
    std::printf("mode=%s gbps=%.2f gib=%.3f bytes=%llu responses=%llu connects=%llu respread=%llu errors=%llu chunks=%llu %s\n",
                upload ? "upload" : "download", static_cast<double>(bytes) * 8 / wall / 1e9,
                static_cast<double>(bytes) / (1024.0 * 1024 * 1024), static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(responses), static_cast<unsigned long long>(connects),
                static_cast<unsigned long long>(respread), static_cast<unsigned long long>(errors),
                static_cast<unsigned long long>(chunks), cpu.c_str());
    return 0;
}

// ---------------------------------------------------------------- latency (sequential probes)

// One request and its whole answer on a blocking connection; false on failure.
bool exchange(int fd, const std::string& request, ResponseParser& parser, char* buffer, std::size_t size) {
    if (!send_all(fd, request)) return false;
    parser.reset();
    while (!parser.done()) {
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            // A close before the answer is complete is a failure even for a body without a length,
            // since the caller needs the connection again.
            return false;
        }
        parser.feed(buffer, static_cast<std::size_t>(n));
    }
    // must_close counts as failure for the same reason: the next probe goes out on this socket.
    return parser.status() == 200 && !parser.failed() && !parser.must_close();
}

// Takes v by value because it sorts it, so callers keep their order. p runs from 0 (smallest) to 1
// (largest); an empty list gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // The rank may fall between two values and is then interpolated: for {10, 20, 30, 40} and p =
    // 0.5 it is 1.5, giving 20 + (30 - 20) * 0.5 = 25.
    const double rank = p * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(rank));
    const auto hi = static_cast<std::size_t>(std::ceil(rank));
    return v[lo] + (v[hi] - v[lo]) * (rank - static_cast<double>(lo));
}

int run_latency(const Options& o) {
    const std::string request = get_request(o, o.path.empty() ? "/upload" : o.path);
    // TCP_NODELAY, so that a small request is not held back for an earlier segment's
    // acknowledgement, which would show up as latency.
    const int fd = connect_to(o, 0, true);
    if (fd < 0) die(std::string("connect: ") + std::strerror(-fd));
    char buffer[65536];
    ResponseParser parser;
    // Runs before the window opens, so neither its round trips nor its CPU are in the figures.
    for (int i = 0; i < o.warmup; ++i) {
        if (!exchange(fd, request, parser, buffer, sizeof buffer)) die("warm-up probe failed");
    }
    std::vector<double> us;
    // Reserved ahead, so the list does not grow and copy itself between probes.
    us.reserve(static_cast<std::size_t>(o.count));
    CpuWindow window(o.pids);
    for (int i = 0; i < o.count; ++i) {
        const auto t0 = Clock::now();
        // One failed probe ends the run, so percentiles are not printed from an incomplete series.
        if (!exchange(fd, request, parser, buffer, sizeof buffer)) die("probe failed");
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const std::string cpu = window.finish();
    ::close(fd);
    std::printf("mode=latency n=%d median_us=%.1f p90_us=%.1f p99_us=%.1f max_us=%.1f min_us=%.1f %s\n", o.count,
                percentile(us, 0.5), percentile(us, 0.9), percentile(us, 0.99), percentile(us, 1.0),
                percentile(us, 0.0), cpu.c_str());
    return 0;
}

// ---------------------------------------------------------------- requests per second

struct ProbeConnection {
    // Closed by run_rps at the end, not by a destructor, so moving the struct into its group does
    // not close it.
    int fd = -1;
    ResponseParser parser;
};

int run_rps(const Options& o) {
    const std::string request = get_request(o, o.path.empty() ? "/upload" : o.path);
    // At least one thread, and no more than there are connections, so that with one or more
    // connections no thread is left without work.
    const int threads = std::max(1, std::min(o.threads, o.connections));
    std::vector<std::vector<ProbeConnection>> groups(static_cast<std::size_t>(threads));
    for (int i = 0; i < o.connections; ++i) {
        ProbeConnection c;
        c.fd = connect_to(o, 0, true);
        if (c.fd < 0) die(std::string("connect: ") + std::strerror(-c.fd));
        // Switched after the blocking connect; the workers need it so that recv returns when a
        // socket is empty.
        set_nonblocking(c.fd);
        // Dealt out in turn: 64 connections on 4 threads make 16 for each.
        groups[static_cast<std::size_t>(i % threads)].push_back(std::move(c));
    }
    std::atomic<std::uint64_t> total{0}, errors{0};
    std::vector<double> cpu(static_cast<std::size_t>(threads));
    CpuWindow window(o.pids);
    const auto deadline = window.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the threads start; the rest is
        // captured by reference and outlives the join below.
        workers.emplace_back([&, t] {
            auto& group = groups[static_cast<std::size_t>(t)];
            const int ep = ::epoll_create1(EPOLL_CLOEXEC);
            std::uint64_t done = 0, failed = 0;
            for (std::size_t i = 0; i < group.size(); ++i) {
                epoll_event ev{};
                ev.events = EPOLLIN;
                // The event carries the index into the group. The group is not resized while the
                // workers run, so the index stays right.
                ev.data.u64 = i;
                ::epoll_ctl(ep, EPOLL_CTL_ADD, group[i].fd, &ev);
                group[i].parser.reset();
                // The first request of each connection. After it, a new one goes out when an
                // answer is complete, so a connection has one request under way and the rate
                // follows the server's speed.
                if (!send_all(group[i].fd, request)) ++failed;
            }
            char buffer[65536];
            epoll_event events[256];
            std::size_t open = group.size();
            while (open > 0 && Clock::now() < deadline) {
                // The wait of 10 ms at most brings the loop back to the deadline even when no
                // answer arrives.
                const int n = ::epoll_wait(ep, events, 256, 10);
                for (int k = 0; k < n; ++k) {
                    auto& c = group[events[k].data.u64];
                    for (;;) {
                        const ssize_t r = ::recv(c.fd, buffer, sizeof buffer, 0);
                        // The answer is not complete yet. The parser keeps its state and epoll
                        // reports the socket again when more arrives.
                        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                        if (r <= 0) {
                            if (r < 0 && errno == EINTR) continue;
                            ++failed;
                            ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                            // The descriptor leaves the epoll set here but is closed after the
                            // join. When the last one has gone, the thread stops before the
                            // deadline.
                            --open;
                            break;
                        }
                        c.parser.feed(buffer, static_cast<std::size_t>(r));
                        if (c.parser.done()) {
                            if (c.parser.status() == 200) ++done;
                            else ++failed;
                            c.parser.reset();
                            if (!send_all(c.fd, request)) ++failed;
                            // Back to the other events after one answer, so a fast connection does
                            // not keep the thread from the rest.
                            break;
                        }
                    }
                }
            }
            ::close(ep);
            // The threads count in locals and add up once at the end, so they do not contend for
            // the shared counters during the run.
            total += done;
            errors += failed;
            cpu[static_cast<std::size_t>(t)] = thread_cpu_seconds();
        });
    }
    for (auto& w : workers) w.join();
    const double wall = seconds_since(window.start);
    // cpu has at least one element, as threads is at least 1, so dereferencing max_element is
    // valid.
    const std::string usage = window.finish(*std::max_element(cpu.begin(), cpu.end()));
    for (auto& g : groups) {
        for (auto& c : g) ::close(c.fd);
    }
    std::printf("mode=rps connections=%d threads=%d requests=%llu errors=%llu rps=%.0f %s\n", o.connections, threads,
                static_cast<unsigned long long>(total.load()), static_cast<unsigned long long>(errors.load()),
                static_cast<double>(total.load()) / wall, usage.c_str());
    return 0;
}

// ---------------------------------------------------------------- memory under held connections

const char* error_name(int e) {
    switch (e) {
    case ECONNREFUSED: return "refused";
    case ECONNRESET: return "reset";
    case ETIMEDOUT:
    // What a blocking call returns when the socket's own 5 s limit runs out.
    case EAGAIN: return "timeout";
    default: return "other";
    }
}

struct Failures {
    std::map<std::string, int> by_kind;
    int total = 0;
    void add(const std::string& kind) {
        ++by_kind[kind];
        ++total;
    }
    std::string text() const {
        std::string out = "failed=" + std::to_string(total);
        // The map keeps the kinds in alphabetical order, giving for example "failed=3
        // failed_refused=1 failed_timeout=2".
        for (const auto& [k, n] : by_kind) out += " failed_" + k + "=" + std::to_string(n);
        return out;
    }
};

// Peers that have closed (or sent anything unexpected) among the held connections.
int count_closed(const std::vector<int>& fds, bool expect_data) {
    // A snapshot: poll is called with a timeout of 0 and reports what is already known about each
    // socket. POLLRDHUP also shows a peer that has closed its sending side.
    std::vector<pollfd> polls;
    // Unread body data is normal on a held download, so readability is asked for just where
    // nothing should arrive.
    for (int fd : fds) polls.push_back({fd, static_cast<short>(POLLRDHUP | (expect_data ? 0 : POLLIN)), 0});
    ::poll(polls.data(), polls.size(), 0);
    int closed = 0;
    for (const auto& p : polls) {
        // POLLHUP and POLLERR are reported without being asked for, so they are tested here though
        // they are not in the request above.
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | (expect_data ? 0 : POLLIN))) ++closed;
    }
    return closed;
}

int run_hold_downloads(const Options& o) {
    const std::string request = get_request(o, o.path.empty() ? "/downloading" : o.path);
    std::vector<int> fds;
    Failures failures;
    // Large enough for both uses: the reads of the head and a round's read of o.read_bytes.
    std::vector<char> buffer(static_cast<std::size_t>(std::max(o.read_bytes, 65536)));
    const auto start = Clock::now();
    for (int i = 0; i < o.connections; ++i) {
        // A small receive buffer limits how much body the client's kernel takes in, so an unread
        // download backs up at the server, where its memory use is to be seen.
        const int fd = connect_to(o, o.rcvbuf, false, i);
        if (fd < 0) {
            failures.add(error_name(-fd));
            continue;
        }
        // Needed for the head alone; what read_round receives later is thrown away unparsed.
        ResponseParser parser;
        bool ok = send_all(fd, request);
        while (ok && !parser.headers_done()) {
            const ssize_t n = ::recv(fd, buffer.data(), 512, 0);  // the head, and a little of the body
            if (n <= 0) {
                failures.add(n == 0 ? "closed" : error_name(errno));
                ok = false;
                break;
            }
            parser.feed(buffer.data(), static_cast<std::size_t>(n));
        }
        if (!ok) {
            ::close(fd);
            continue;
        }
        if (parser.status() != 200) {
            failures.add("status");
            ::close(fd);
            continue;
        }
        // The head was read with blocking calls and their time limit; from here on an empty socket
        // must not delay the round over the others.
        set_nonblocking(fd);
        fds.push_back(fd);
    }
    const double setup = seconds_since(start);
    // Read a little from each now and then, so every download stays in flight, slowly;
    // stalled clients never read again.
    auto read_round = [&] {
        if (o.stalled) return;
        // The result is ignored: an empty socket gets its turn in the next round and a closed one
        // is found by count_closed.
        for (int fd : fds) {
            (void)::recv(fd, buffer.data(), static_cast<std::size_t>(o.read_bytes), MSG_DONTWAIT);
        }
    };
    const auto settle_end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.settle));
    while (Clock::now() < settle_end) {
        read_round();
        // At most ten rounds a second, so with the default of 4096 bytes a download takes in about
        // 40 KiB a second at most.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const long rss = rss_kib(o.pids);
    // Taken next to the first memory reading, so the two describe the same moment; closes during
    // the hold that follows are not in it.
    const int closed = count_closed(fds, true);
    const auto hold_end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    // Starts from the settled value and is raised by a sample about every 100 ms.
    long rss_peak = rss;
    while (Clock::now() < hold_end) {
        read_round();
        rss_peak = std::max(rss_peak, rss_kib(o.pids));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (int fd : fds) ::close(fd);
    std::printf("mode=hold-downloads wanted=%d held=%zu %s closed_by_server=%d setup_s=%.2f rss_kib=%ld rss_peak_kib=%ld\n",
                o.connections, fds.size(), failures.text().c_str(), closed, setup, rss, rss_peak);
    return 0;
}

// Each connection completes one request and is then left open without further traffic, so the
// memory read is that of connections the server keeps for reuse.
int run_hold_idle(const Options& o) {
    const std::string request = get_request(o, o.path.empty() ? "/upload" : o.path);
    std::vector<int> fds;
    Failures failures;
    char buffer[4096];
    const auto start = Clock::now();
    for (int i = 0; i < o.connections; ++i) {
        const int fd = connect_to(o, 0, false, i);
        if (fd < 0) {
            failures.add(error_name(-fd));
            continue;
        }
        ResponseParser parser;
        bool ok = send_all(fd, request);
        while (ok && !parser.done()) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                failures.add(n == 0 ? "closed" : error_name(errno));
                ok = false;
                break;
            }
            parser.feed(buffer, static_cast<std::size_t>(n));
        }
        // An answer that announces a close cannot be held idle, so it is listed under "status"
        // like a wrong code.
        if (ok && (parser.status() != 200 || parser.must_close())) {
            failures.add("status");
            ok = false;
        }
        if (!ok) {
            ::close(fd);
            continue;
        }
        fds.push_back(fd);
    }
    const double setup = seconds_since(start);
    std::this_thread::sleep_for(std::chrono::duration<double>(o.settle));
    // Read after settling and before the hold, when the work of setting up has had time to die
    // down.
    const long rss = rss_kib(o.pids);
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    // Counted at the end of the hold, unlike in hold-downloads: a server that drops idle
    // connections within the settling and holding time shows up here.
    const int closed = count_closed(fds, false);
    for (int fd : fds) ::close(fd);
    std::printf("mode=hold-idle wanted=%d held=%zu %s closed_by_server=%d setup_s=%.2f rss_kib=%ld\n", o.connections,
                fds.size(), failures.text().c_str(), closed, setup, rss);
    return 0;
}

// ---------------------------------------------------------------- start-up time

std::vector<char*> argv_of(std::vector<std::string>& program) {
    // The pointers lead into program's strings, which must stay alive and unchanged until exec.
    // The closing null pointer is what execvp takes as the end of the list.
    std::vector<char*> args;
    for (auto& s : program) args.push_back(s.data());
    args.push_back(nullptr);
    return args;
}

// Starts program with stdout to out_fd (unless -1) and stderr to /dev/null (if quiet); the
// child dies with us, so an interrupted run leaves nothing behind.
pid_t spawn(std::vector<std::string>& program, int out_fd, bool quiet) {
    // Built before the fork, so the child has no memory to allocate.
    auto args = argv_of(program);
    // Noted before the fork for the child's comparison below.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) die("fork");
    // From here on the child leaves through exec or _exit and does not return to the caller. It
    // sets SIGPIPE back to its default, because main ignores that signal and an ignored signal
    // stays ignored across exec.
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before the prctl call took effect, its death would bring no signal
        // any more. The child then has another parent and leaves by itself.
        if (::getppid() != parent) ::_exit(127);
        // The copy made by dup2 is not close-on-exec, so stdout survives exec while the pipe's
        // original descriptors are closed by it.
        if (out_fd >= 0) ::dup2(out_fd, STDOUT_FILENO);
        if (quiet) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, STDERR_FILENO);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

int run_startup(Options& o) {
    if (o.program.empty()) die("startup needs -- PROGRAM");
    std::vector<double> ms;
    for (int i = 0; i < o.count; ++i) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) < 0) die("pipe");
        // Taken before the fork, so the time includes creating the process and loading the
        // program.
        const auto t0 = Clock::now();
        // The parent closes its own writing end right after this; while it stayed open, read could
        // not report the end when the child exits early.
        const pid_t pid = spawn(o.program, out[1], true);
        ::close(out[1]);
        std::string seen;
        bool ready = false;
        char buffer[4096];
        for (;;) {
            pollfd p{out[0], POLLIN, 0};
            // The 5 s are for the whole start, not for each wait: after 1200 ms, poll waits 3800
            // ms at most.
            const int remaining = 5000 - static_cast<int>(seconds_since(t0) * 1000);
            if (remaining <= 0 || ::poll(&p, 1, remaining) <= 0) break;
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            // Gathered, because the marker may be split over two reads.
            seen.append(buffer, static_cast<std::size_t>(n));
            const auto at = seen.find(o.marker);
            // The marker's line has to be complete, so the clock stops when the line feed has
            // arrived too.
            if (at != std::string::npos && seen.find('\n', at) != std::string::npos) {
                ready = true;
                break;
            }
        }
        // Read before the child is told to stop, so its shutdown is not timed.
        const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        ::close(out[0]);
        // Tested after the child has been stopped and waited for, so giving up here leaves no
        // process behind.
        if (!ready) die("no ready line from " + o.program[0]);
        ms.push_back(elapsed);
    }
    std::printf("mode=startup n=%d median_ms=%.2f min_ms=%.2f max_ms=%.2f\n", o.count, percentile(ms, 0.5),
                percentile(ms, 0.0), percentile(ms, 1.0));
    return 0;
}

// Runs a program to its end, then reports the CPU it (and its children) used.
int run_cpu(Options& o) {
    if (o.program.empty()) die("cpu needs -- PROGRAM");
    const auto t0 = Clock::now();
    const pid_t pid = spawn(o.program, -1, false);
    int status = 0;
    // Filled by wait4 with the usage of this child and of the descendants it has waited for
    // itself.
    rusage u{};
    ::wait4(pid, &status, 0, &u);
    const double wall = seconds_since(t0);
    std::fflush(stdout);
    std::printf("CPU client_cpu_s=%.3f client_pct=%.0f wall_s=%.3f exit=%d\n", rusage_seconds(u),
                100.0 * rusage_seconds(u) / wall, wall, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    // Passes the program's own exit status on. A program ended by a signal is printed as exit=128
    // but makes this return 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int run_rss(const Options& o) {
    std::printf("mode=rss rss_kib=%ld\n", rss_kib(o.pids));
    return 0;
}

// ---------------------------------------------------------------- report

// Results file: one figure a line, "<figure> <server> <value> [<client %>]", any number of rounds.
struct Figures {
    // Keyed "<figure> <server>", with one value for each line of the results file that names the
    // pair.
    std::map<std::string, std::vector<double>> values;
    // Filled from the lines that have a fourth column, so it may hold fewer values than the list
    // above.
    std::map<std::string, std::vector<double>> client;

    std::optional<double> median(const std::string& figure, const std::string& server) const {
        const auto it = values.find(figure + " " + server);
        if (it == values.end() || it->second.empty()) return std::nullopt;
        // With an even number of rounds this is the mean of the middle two, through percentile's
        // interpolation.
        return percentile(it->second, 0.5);
    }
    std::optional<double> client_median(const std::string& figure, const std::string& server) const {
        const auto it = client.find(figure + " " + server);
        if (it == client.end() || it->second.empty()) return std::nullopt;
        return percentile(it->second, 0.5);
    }
    std::size_t rounds(const std::string& figure, const std::string& server) const {
        const auto it = values.find(figure + " " + server);
        return it == values.end() ? 0 : it->second.size();
    }
};

std::string fmt(std::optional<double> v, int decimals) {
    // A missing figure is shown as a dash, so it is not mistaken for a measured 0.
    if (!v) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, *v);
    return text;
}

std::string client_text(std::optional<double> v) {
    if (!v) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f%%", *v);
    return text;
}

enum class Goal { at_least, at_most };

struct Row {
    std::string label;
    std::string figure;
    std::string server_a = "tachline";
    std::string server_b;  // empty: no anchor, an absolute target
    int decimals = 1;
    Goal goal = Goal::at_least;
    // With a ratio target, 0 means that there is none and the row is shown without a verdict. With
    // an absolute target, 0 is a real limit: none allowed.
    double target = 0;
    bool ratio_target = true;  // target on a/b, else on a itself
    std::string unit;          // of an absolute target
};

int run_report(const Options& o) {
    if (o.positional.empty()) die("report needs RESULTS_FILE");
    std::ifstream in(o.positional[0]);
    if (!in) die("cannot read " + o.positional[0]);
    Figures f;
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream s(line);
        std::string figure, server;
        double value = 0, client = 0;
        // Lines without two words and a number are skipped, which also passes over blank lines.
        if (!(s >> figure >> server >> value)) continue;
        f.values[figure + " " + server].push_back(value);
        if (s >> client) f.client[figure + " " + server].push_back(client);
    }

    // "10,000" from 10000: the counts the run actually used.
    auto count_text = [&](const std::string& figure, const char* fallback) {
        const auto n = f.median(figure, "tachline");
        if (!n) return std::string(fallback);
        const std::string digits = std::to_string(static_cast<long long>(*n));
        // Appended digit by digit: GCC 12 warns falsely (-Wrestrict) on inserting into a string.
        std::string text;
        for (std::size_t i = 0; i < digits.size(); ++i) {
            // A comma goes in where the digits still to come are a multiple of three: in "10000"
            // that is at i = 2 with 3 left, giving "10,000".
            if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
            text += digits[i];
        }
        return text;
    };
    const std::string downloads = count_text("downloads_wanted", "1,000");
    const std::string idle = count_text("idle_conns_wanted", "10,000");
    const std::string idle_wait = count_text("idle_wait_s", "80");

    // In the order of Row's fields. "at_least, 1.1" asks for at least 1.1 times the value of the
    // server in the fourth place; rows with false after the number judge the first server's own
    // value and show the other one for comparison.
    const std::vector<Row> rows = {
        {"download 6 streams, Gbit/s", "dl_gbps", "tachline", "nginx", 1, Goal::at_least, 1.1},
        {"  vs nginx sendfile on", "dl_gbps", "tachline", "nginx_sendfile", 1, Goal::at_least, 0.8},
        {"download server CPU s/GiB", "dl_cpu_per_gib", "tachline", "nginx", 3, Goal::at_most, 1.0},
        {"  vs nginx sendfile on", "dl_cpu_per_gib", "tachline", "nginx_sendfile", 3, Goal::at_most, 0},
        {"upload 6 streams, Gbit/s", "ul_gbps", "tachline", "nginx", 1, Goal::at_least, 1.1},
        {"upload server CPU s/GiB", "ul_cpu_per_gib", "tachline", "nginx", 3, Goal::at_most, 1.0},
        {"probe median round trip, us", "probe_median_us", "tachline", "nginx", 1, Goal::at_most, 1.0},
        {"probe p99 round trip, us", "probe_p99_us", "tachline", "nginx", 1, Goal::at_most, 0},
        {"probe req/s, 64 conns", "probe_rps", "tachline", "nginx", 0, Goal::at_least, 1.0},
        {"  same with wrk -c64 -t4", "wrk_rps", "tachline", "nginx", 0, Goal::at_least, 0},
        {"RSS idle, MiB", "rss_idle_mib", "tachline", "nginx", 1, Goal::at_most, 8, false, "MiB"},
        {"RSS " + downloads + " downloads, MiB", "rss_downloads_mib", "tachline", "nginx", 1, Goal::at_most, 48, false, "MiB"},
        {"RSS " + idle + " idle conns, MiB", "rss_idle_conns_mib", "tachline", "nginx", 1, Goal::at_most, 64, false, "MiB"},
        {"  " + idle + " conns not held", "idle_conns_failed", "tachline", "nginx", 0, Goal::at_most, 0, false, ""},
        {"  " + downloads + " downloads not held", "downloads_failed", "tachline", "nginx", 0, Goal::at_most, 0, false, ""},
        {"RSS " + downloads + " stalled downloads", "rss_stalled_mib", "tachline", "nginx", 1, Goal::at_most, 48, false, "MiB"},
        {"  " + idle + " idle open after " + idle_wait + " s", "idle_open_80s", "tachline", "nginx", 0, Goal::at_most, 0, false, ""},
        {"start-up to ready line, ms", "startup_ms", "tachline", "", 2, Goal::at_most, 20, false, "ms"},
    };

    std::printf("%-30s %10s %10s %7s  %-10s %-4s %s\n", "figure (median)", "Tachline", "nginx", "T/nginx", "target",
                "met", "client CPU T | nginx");
    std::printf("%s\n", std::string(100, '-').c_str());
    for (const Row& r : rows) {
        const auto a = f.median(r.figure, r.server_a);
        const auto b = r.server_b.empty() ? std::nullopt : f.median(r.figure, r.server_b);
        // Figures that neither server has are left out, so a partial run gives a shorter table.
        if (!a && !b) continue;
        std::optional<double> ratio;
        // A divisor of 0, as with counts of failed connections, leaves the ratio empty instead of
        // infinite.
        if (a && b && *b != 0) ratio = *a / *b;
        std::string target, met;
        if (r.ratio_target && r.target > 0) {
            target = (r.goal == Goal::at_least ? ">= " : "<= ") + fmt(r.target, 1) + "x";
            // Without a ratio, because one side is missing, the target is still shown but the
            // verdict stays blank.
            if (ratio) met = ((r.goal == Goal::at_least) ? *ratio >= r.target : *ratio <= r.target) ? "yes" : "NO";
        } else if (!r.ratio_target) {
            // The rows with an absolute target are upper limits, so the sign is fixed here and
            // goal is not read.
            target = "<= " + fmt(r.target, 0) + (r.unit.empty() ? "" : " " + r.unit);
            if (a) met = *a <= r.target ? "yes" : "NO";
        }
        // This row has no ratio target in the table; it is judged against the same server's own
        // median. With a median of 40 us, a p99 of up to 120 us passes.
        if (r.figure == "probe_p99_us") {
            const auto med = f.median("probe_median_us", r.server_a);
            if (a && med) {
                target = "<= 3x med";
                met = *a <= 3 * *med ? "yes" : "NO";
            }
        }
        std::string clients = client_text(f.client_median(r.figure, r.server_a));
        const std::string cb = r.server_b.empty() ? "" : client_text(f.client_median(r.figure, r.server_b));
        if (!cb.empty()) clients += " | " + cb;
        // Two decimals, or three where two would round a miss onto the target.
        const bool close_call = ratio && r.target > 0 && std::fabs(*ratio - r.target) < 0.005;
        // With a target of 1.1, a ratio of 1.098 is printed as "1.098x"; two decimals would show
        // "1.10x" next to a "NO".
        const std::string ratio_text = ratio ? fmt(ratio, close_call ? 3 : 2) + "x" : "";
        std::printf("%-30s %10s %10s %7s  %-10s %-4s %s\n", r.label.c_str(), fmt(a, r.decimals).c_str(),
                    fmt(b, r.decimals).c_str(), ratio_text.c_str(), target.c_str(), met.c_str(), clients.c_str());
    }
    const auto i1 = f.median("iperf_gbps_1", "iperf3");
    const auto i6 = f.median("iperf_gbps_6", "iperf3");
    // The loopback comparison is printed when at least one of its two figures was collected; fmt
    // fills a missing one with a dash.
    if (i1 || i6) {
        std::printf("%-30s %10s %10s\n", "iperf3 loopback, Gbit/s", "1 stream", "6 procs");
        std::printf("%-30s %10s %10s  %s\n", "", fmt(i1, 1).c_str(), fmt(i6, 1).c_str(),
                    ("client CPU " + client_text(f.client_median("iperf_gbps_1", "iperf3")) + " | " +
                     client_text(f.client_median("iperf_gbps_6", "iperf3")))
                        .c_str());
    }
    std::printf("rounds: download %zu, upload %zu, probe %zu; client CPU = user+sys of the load client as %% of one core over the run\n",
                f.rounds("dl_gbps", "tachline"), f.rounds("ul_gbps", "tachline"), f.rounds("probe_rps", "tachline"));
    return 0;
}

void raise_open_file_limit() {
    rlimit limit{};
    // Raises the soft limit to the hard one, which needs no privilege. The hold modes keep one
    // descriptor open per connection, 10,000 of them in a large run, and usual soft limits are far
    // lower.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) die("usage: loadgen MODE [options]; see the head of loadgen.cpp");
    ::signal(SIGPIPE, SIG_IGN);
    // Done before a connection is opened or a program started; a program started by startup or cpu
    // inherits the raised limit.
    raise_open_file_limit();
    const std::string mode = argv[1];
    Options o = parse_options(argc, argv, 2);
    // Worked out by exclusion, so an unknown mode counts as one that connects and is asked for a
    // port before it reaches the last line.
    const bool network = mode != "startup" && mode != "cpu" && mode != "report" && mode != "rss";
    if (network && o.port == 0) die("--port is required");
    if (mode == "download") return run_streams(o, false);
    if (mode == "upload") return run_streams(o, true);
    if (mode == "latency") return run_latency(o);
    if (mode == "rps") return run_rps(o);
    if (mode == "hold-downloads") return run_hold_downloads(o);
    if (mode == "hold-idle") return run_hold_idle(o);
    if (mode == "startup") return run_startup(o);
    if (mode == "cpu") return run_cpu(o);
    if (mode == "rss") return run_rss(o);
    if (mode == "report") return run_report(o);
    die("unknown mode " + mode);
}
