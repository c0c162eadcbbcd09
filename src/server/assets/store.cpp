#include "server/assets/store.hpp"

#include <algorithm>
#include <string>

namespace tachline::assets {

namespace {

struct ContentType {
    std::string_view extension;
    std::string_view type;
};

// Lower-case extensions; a path's extension is folded to ASCII lower case before the search.
constexpr ContentType content_types[] = {
    {"css", "text/css"},
    {"eot", "application/vnd.ms-fontobject"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"js", "text/javascript"},
    {"md", "text/markdown"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"webmanifest", "application/manifest+json"},
    {"woff", "application/font-woff"},
    {"woff2", "font/woff2"},
    {"xml", "text/xml"},
};

constexpr std::string_view default_content_type = "application/octet-stream";

bool equals_ascii_lower(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

}  // namespace

const EmbeddedAsset* AssetStore::find(std::string_view path) { return find_asset(entries(), path); }

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
    // The caller's text stays untouched; only the scratch copy has its separators unified.
    std::string key(path);
    std::replace(key.begin(), key.end(), '\\', '/');

    // string_view compares through char_traits<char>, which orders bytes as unsigned, as the table is sorted.
    const auto it = std::lower_bound(table.begin(), table.end(), std::string_view(key),
                                     [](const EmbeddedAsset& entry, std::string_view k) { return entry.path < k; });
    if (it == table.end() || it->path != key) {
        return nullptr;
    }
    return &*it;
}

std::string_view content_type_for(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    const auto segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = segment.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string_view::npos || dot == 0) {
        return default_content_type;
    }
    const auto extension = segment.substr(dot + 1);
    for (const auto& entry : content_types) {
        if (equals_ascii_lower(extension, entry.extension)) {
            return entry.type;
        }
    }
    return default_content_type;
}

}  // namespace tachline::assets
