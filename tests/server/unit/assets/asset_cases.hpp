#pragma once

// Paths of the shipped front-end as a browser may ask for them, shared by the tests of the
// store and of the static file handler, so both levels are held to the same table.

#include <string_view>

namespace tachline::testing {

/// A shipped file under one spelling of its path, and the type it is served as.
struct ShippedPath {
    std::string_view path;
    std::string_view content_type;
};

inline constexpr ShippedPath shipped_paths[] = {
    {"License.md", "text/markdown"},
    {"README.md", "text/markdown"},
    {"index.html", "text/html"},
    {"hosted.html", "text/html"},
    {"results.html", "text/html"},
    {"assets/css/app.css", "text/css"},
    {"assets/js/app-2.5.4.js", "text/javascript"},
    {"assets/js/app-2.5.4.min.js", "text/javascript"},
    {"assets/js/options.js", "text/javascript"},
    {"assets/js/meter.js", "text/javascript"},
    {"assets/js/chart.js", "text/javascript"},
    {"assets/images/app.svg", "image/svg+xml"},
    {"assets/fonts/roboto-v30-latin-500.eot", "application/vnd.ms-fontobject"},
    {"assets/fonts/roboto-v30-latin-500.svg", "image/svg+xml"},
    {"assets/fonts/roboto-v30-latin-regular.ttf", "font/ttf"},
    {"assets/fonts/roboto-v30-latin-regular.woff", "application/font-woff"},
    {"assets/fonts/roboto-v30-latin-regular.woff2", "font/woff2"},
    {"assets/images/icons/site.webmanifest", "application/manifest+json"},
    {"assets/images/icons/browserconfig.xml", "text/xml"},
    {"assets/images/icons/favicon.ico", "image/x-icon"},
    {"assets/images/icons/favicon-16x16.png", "image/png"},
    // Backslashes, as some Windows clients send them, name the same files.
    {"assets\\images\\icons\\favicon.ico", "image/x-icon"},
    {"assets/images\\icons/mstile-150x150.png", "image/png"},
    {"assets\\css\\app.css", "text/css"},
};

/// Paths that name no shipped file: other letter case, leading or dot segments, directories,
/// encoded separators, trailing blanks, misplaced files.
inline constexpr std::string_view missing_paths[] = {
    "Index.html",
    "INDEX.HTML",
    "/index.html",
    "./index.html",
    "assets/../index.html",
    "index.html ",
    "assets/",
    "assets/css/",
    "assets/images/icons",
    "assets/images/icons/",
    "assets/images/img.png",
    "downloading/x",
    "mstile-150x150.png",
    "%zz",
    "assets%2Fimages%2Ficons%2Ffavicon.ico",
    "assets/images/icons/FAVICON.ICO",
    "assets/css/assets/fonts/roboto-v30-latin-regular.woff2",
    "assets/css/..fonts/roboto-v30-latin-regular.woff2",
    "/",
};

}  // namespace tachline::testing
