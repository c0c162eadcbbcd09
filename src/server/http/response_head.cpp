/*
 * Assembles a response head in a string the caller supplies, clearing it first so that a reused
 * string keeps its capacity. The status line goes in first, the fields follow and an empty line
 * closes the head. Version and keep-alive together decide the Connection field, version and length
 * the body framing.
 */
#include "server/http/response_head.hpp"

#include <charconv>

#include "server/http/date.hpp"

namespace tachline::http {

namespace {

void append_number(std::string& out, std::size_t value) {
    // The largest 64-bit value has 20 digits, so the conversion always fits and its error code is
    // not looked at.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

}  // namespace

void format_response_head(std::string& out, const Response& response, unsigned version, bool keep_alive,
                          std::optional<std::size_t> content_length) {
    out.clear();
    out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    append_number(out, static_cast<std::size_t>(response.status));
    out += ' ';
    out += beast::http::obsolete_reason(response.status);
    out += "\r\n";
    if (!response.content_type.empty()) append_field(out, "Content-Type", response.content_type);
    if (!response.allow.empty()) append_field(out, "Allow", response.allow);
    // Appended as it stands, so it must be empty or whole lines that each end in CRLF.
    out += response.extra_fields;
    // Each version's default goes unsaid; only the other choice is named.
    if (version >= 11 && !keep_alive) append_field(out, "Connection", "close");
    if (version < 11 && keep_alive) append_field(out, "Connection", "keep-alive");
    // A length of 0 is still declared; only an absent one leads to chunked coding or, over
    // HTTP/1.0, to no framing field.
    if (content_length) {
        out += "Content-Length: ";
        append_number(out, *content_length);
        out += "\r\n";
    } else if (version >= 11) {
        append_field(out, "Transfer-Encoding", "chunked");
    }
    append_field(out, "Date", http_date_now());
    out += "\r\n";
}

}  // namespace tachline::http
