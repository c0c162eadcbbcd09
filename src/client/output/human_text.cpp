#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "client/output/result_text.hpp"
#include "common/figures.hpp"
#include "common/utf8.hpp"

namespace tachline::client {

namespace {

/// Columns of the label before every figure.
constexpr std::size_t label_width = 10;

std::string ms(double value) { return figures::ms_text(value) + " ms"; }

/// The label column: every figure starts at the same column; a longer label is followed by a space.
std::string label(std::string_view name) {
    std::string text(name);
    text.resize(std::max(text.size() + 1, label_width), ' ');
    return text;
}

/// Columns a text takes, counted high: two for every code point beyond ASCII, as East Asian
/// ones (an OS error text may be in Chinese) take two on a terminal.
std::size_t columns_of(std::string_view text) {
    std::size_t columns = 0;
    while (!text.empty()) {
        const bool ascii = static_cast<unsigned char>(text.front()) < 0x80;
        columns += ascii ? 1 : 2;
        text.remove_prefix(ascii ? 1 : utf8::decode_first(text).length);
    }
    return columns;
}

/// The longest start of a word that takes at most the columns, and at least its first code point.
std::size_t fitting_prefix(std::string_view word, std::size_t columns) {
    std::size_t taken = 0;
    while (taken < word.size()) {
        const std::size_t length = utf8::decode_first(word.substr(taken)).length;
        if (taken > 0 && columns_of(word.substr(0, taken + length)) > columns) break;
        taken += length;
    }
    return taken;
}

/// One line broken between words into lines of at most limit columns, each with its line end;
/// the lines after the first start at the figures' column when there is room for it. Only a
/// word longer than a whole line is broken inside.
std::string fit(std::string_view line, std::size_t limit) {
    const std::string indent(limit >= 3 * label_width ? label_width : 0, ' ');
    std::string out, current;
    bool has_word = false;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t word_start = line.find_first_not_of(' ', at);
        if (word_start == std::string_view::npos) break;
        std::size_t word_end = std::min(line.find(' ', word_start), line.size());
        // A figure keeps its unit beside it ("28 ms", "6 streams").
        while (word_end + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[word_end - 1])) &&
               line[word_end + 1] != ' ') {
            word_end = std::min(line.find(' ', word_end + 1), line.size());
        }
        // The first line keeps its own spaces; a continuation starts at the indent.
        const std::string gap(has_word || out.empty() ? line.substr(at, word_start - at) : std::string_view{});
        std::string_view word = line.substr(word_start, word_end - word_start);
        at = word_end;
        if (columns_of(current + gap + std::string(word)) <= limit) {
            current += gap;
            current += word;
        } else if (columns_of(indent + std::string(word)) <= limit) {
            if (has_word) out += current + "\n";
            current = indent + std::string(word);
        } else {
            // Wider than any line: it fills the rest of this one and goes on in pieces.
            std::string lead = current + gap;
            bool lead_has_word = has_word;
            // Leading spaces that leave no room go, as a line's end would.
            if (!has_word && columns_of(lead) >= limit) lead = indent;
            while (true) {
                const std::size_t used = columns_of(lead);
                const std::size_t piece = fitting_prefix(word, limit > used ? limit - used : 0);
                if (lead_has_word && used + columns_of(word.substr(0, piece)) > limit) {
                    out += current + "\n";
                    lead = indent;
                    lead_has_word = false;
                    continue;
                }
                if (piece == word.size()) break;
                out += lead + std::string(word.substr(0, piece)) + "\n";
                word.remove_prefix(piece);
                lead = indent;
                lead_has_word = false;
            }
            current = lead + std::string(word);
        }
        has_word = true;
    }
    if (has_word) out += current + "\n";
    return out;
}

/// A direction's speed figures and what moved.
std::string transfer_figures(const PhaseResult& phase) {
    return figures::mbps_text(phase.mbps) + " Mbps  (goodput " + figures::mbps_text(shown_goodput_mbps(phase)) +
           " Mbps, " + fixed_ties_up(static_cast<double>(phase.bytes) / 1e6, 1) + " MB in " + fixed_ties_up(phase.seconds, 1) +
           " s, " + std::to_string(phase.streams) + (phase.streams == 1 ? " stream)" : " streams)");
}

std::vector<std::string> reconnect_line(const PhaseResult& phase) {
    if (phase.reconnects == 0) return {};
    return {label("") + std::to_string(phase.reconnects) + (phase.reconnects == 1 ? " reconnect" : " reconnects") +
            " after failed requests" + (phase.reconnect_cause.empty() ? "" : " (last: " + phase.reconnect_cause + ")")};
}

/// The loaded latency's lines: the round trips (and the time-outs, when there were any), then
/// the responsiveness and the grade.
std::vector<std::string> loaded_lines(const RunResult& result, const LoadedLatency& loaded) {
    std::string round_trips = label("");
    if (loaded.summary.median) {
        round_trips += "loaded median " + ms(*loaded.summary.median) + ", p90 " + ms(*loaded.summary.p90);
    } else {
        round_trips += loaded.timeouts > 0 ? "loaded ping: no answer" : "loaded ping: not measured";
    }
    if (loaded.timeouts > 0) {
        round_trips += " (" + std::to_string(loaded.samples + loaded.timeouts) + " probes, " + std::to_string(loaded.timeouts) +
                       " timed out)";
    }
    std::string verdict;
    if (const auto rpm = shape::responsiveness_rpm(loaded.probes)) verdict = "responsiveness " + fixed_ties_up(*rpm, 0) + " RPM";
    if (const auto grade = loaded_grade(result, loaded)) {
        verdict += (verdict.empty() ? "grade " : ", grade ") + std::string(shape::grade_name(grade->grade));
    }
    if (verdict.empty()) return {round_trips};
    return {round_trips, label("") + verdict};
}

std::string percent(double value) { return fixed_ties_up(value, value > 0 && value < 1 ? 2 : 1) + " %"; }

/// A UDP stream's one line: loss per direction, round trips and jitter, or why none.
std::vector<std::string> udp_line(std::string_view name, const std::optional<udp::Outcome>& outcome) {
    if (!outcome) return {};
    if (!outcome->figures) return {label(name) + "UDP not measured: " + outcome->error};
    const udp::Figures& f = *outcome->figures;
    std::string line = label(name) + "UDP loss " + percent(f.loss_up_pct) + " up, " + percent(f.loss_down_pct) + " down (" +
                       std::to_string(f.sent) + " sent" + (f.tallied ? "" : ", split by the running count") + ")";
    if (f.rtt_ms) line += ", rtt " + ms(f.rtt_ms->median) + " (p99 " + ms(f.rtt_ms->p99) + ")";
    if (f.jitter_up_ms) line += ", jitter " + ms(*f.jitter_up_ms) + " up, " + ms(*f.jitter_down_ms) + " down";
    for (const auto& [count, what] : {std::pair{f.late, "late"}, std::pair{f.reordered, "reordered"},
                                      std::pair{f.duplicated, "duplicated"}}) {
        if (count > 0) line += ", " + std::to_string(count) + " " + what;
    }
    return {line};
}

void append(std::vector<std::string>& lines, std::vector<std::string> more) {
    lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

void phase_lines(std::vector<std::string>& lines, const RunResult& result, const char* name, const std::optional<PhaseResult>& phase) {
    if (!phase) return;
    lines.push_back(label(name) + transfer_figures(*phase));
    append(lines, loaded_lines(result, phase->loaded));
    append(lines, udp_line("", phase->udp));
    append(lines, reconnect_line(*phase));
}

void both_lines(std::vector<std::string>& lines, const RunResult& result) {
    if (!result.both) return;
    const BothResult& both = *result.both;
    lines.push_back(label("Both") + "download " + transfer_figures(both.download));
    lines.push_back(label("") + "upload   " + transfer_figures(both.upload));
    append(lines, loaded_lines(result, both.loaded));
    append(lines, udp_line("", both.udp));
    append(lines, reconnect_line(both.download));
    append(lines, reconnect_line(both.upload));
}

}  // namespace

std::string human_text(const RunResult& result, std::size_t columns) {
    if (result.server.empty()) return "";
    std::vector<std::string> lines{label("Server") + result.server};
    if (result.latency) lines.push_back(label("Ping") + ms(result.latency->ping_ms) + "  (jitter " + ms(result.latency->jitter_ms) + ")");
    append(lines, udp_line("Idle", result.udp_idle));
    phase_lines(lines, result, "Download", result.download);
    phase_lines(lines, result, "Upload", result.upload);
    both_lines(lines, result);
    if (const auto grade = test_grade(result)) lines.push_back(label(grade_label(*grade)) + grade_sentence(*grade));
    std::string text;
    const std::size_t limit = columns > 1 ? columns - 1 : 1;
    for (const std::string& line : lines) text += fit(line, limit);
    return text;
}

}  // namespace tachline::client
