/*
 * Three things are checked here: find_asset on small fixed tables, content_type_for on path
 * spellings, and the compiled-in AssetStore table against the directory named by TACHLINE_WEB_DIR.
 * Lookup depends on paths standing in unsigned byte order, so byte_less defines that order once
 * and both the sortedness tests and the directory listing use it. The directory comparison needs
 * the table to be rebuilt after a file is added, removed or edited.
 */
#include "server/assets/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server/unit/assets/asset_cases.hpp"

namespace {

using tachline::assets::AssetStore;
using tachline::assets::content_type_for;
using tachline::assets::EmbeddedAsset;
using tachline::assets::find_asset;

// A small byte-sorted table shaped like the front-end, so lookups do not depend on which files web/ holds yet.
constexpr EmbeddedAsset fixture[] = {
    {"License.md", "licence"},
    {"README.md", "readme"},
    {"assets/css/app.css", "app css"},
    {"assets/css/darkmode.css", "dark css"},
    {"assets/images/icons/apple-touch-icon.png", "touch"},
    {"assets/js/app-2.5.4.js", "client"},
    {"assets/js/app-2.5.4.min.js", "old client"},
    {"hosted.html", "hosted"},
    {"index.html", "page"},
};

// Plain char may be signed, in which case 0xC3 is -61 and would sort before 'a' (97); as unsigned
// it is 195 and sorts after 'z' (122). A path that is a prefix of another sorts first.
bool byte_less(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

TEST(AssetFind, FixtureIsByteSorted) {
    // The lookups below rely on this order, so a new fixture row must go in its sorted place.
    // Capitals come before lower case ('R' is 82, 'a' is 97), and app-2.5.4.js precedes
    // app-2.5.4.min.js because 'j' is below 'm'.
    EXPECT_TRUE(std::is_sorted(std::begin(fixture), std::end(fixture),
                               [](const auto& a, const auto& b) { return byte_less(a.path, b.path); }));
}

TEST(AssetFind, FindsEveryEntryUnderItsPathAndBackslashSpellings) {
    // The key is the spelling asked for, expected_path the spelling stored. They differ only where
    // the key has backslashes, alone or mixed with slashes.
    struct Case {
        std::string_view key;
        std::string_view expected_path;
    };
    const Case cases[] = {
        {"License.md", "License.md"},
        {"index.html", "index.html"},
        {"assets/css/app.css", "assets/css/app.css"},
        {"assets\\css\\app.css", "assets/css/app.css"},
        {"assets/css\\app.css", "assets/css/app.css"},
        {"assets\\css/darkmode.css", "assets/css/darkmode.css"},
        {"assets/js/app-2.5.4.js", "assets/js/app-2.5.4.js"},
        {"assets/js/app-2.5.4.min.js", "assets/js/app-2.5.4.min.js"},
        {"assets\\images\\icons\\apple-touch-icon.png", "assets/images/icons/apple-touch-icon.png"},
    };
    for (const auto& c : cases) {
        const EmbeddedAsset* entry = find_asset(fixture, c.key);
        ASSERT_NE(entry, nullptr) << c.key;
        EXPECT_EQ(entry->path, c.expected_path) << c.key;
        // Compares addresses: the result must point at the table's own element, not at a copy with
        // the same path.
        EXPECT_EQ(entry, &*std::find_if(std::begin(fixture), std::end(fixture),
                                        [&](const auto& e) { return e.path == c.expected_path; }));
    }
}

TEST(AssetFind, NothingButBackslashesIsNormalised) {
    // Near misses of stored names: other case, extra or missing characters, dot segments, doubled
    // slashes, percent escapes and a query. The key "\\index.html" turns into "/index.html" and
    // still misses, since a leading slash is not stripped.
    const std::string_view misses[] = {
        "",
        "INDEX.HTML",
        "Index.html",
        "/index.html",
        "\\index.html",
        "./index.html",
        "assets/../index.html",
        "index.html ",
        " index.html",
        "index.html/",
        "index.htm",
        "index.html2",
        "assets/css/",
        "assets/css",
        "assets//css/app.css",
        "assets%2Fcss%2Fapp.css",
        "assets/images/img.png",
        "license.md",
        "hosted.html?x",
    };
    for (const auto key : misses) {
        // The quotes make an empty key, or one with a blank at either end, visible in the failure
        // message.
        EXPECT_EQ(find_asset(fixture, key), nullptr) << '"' << key << '"';
    }
    using namespace std::string_literals;
    // The s suffix keeps the embedded NUL, giving a key of 11 characters against the stored 10.
    // Passed as a plain C string it would end at the NUL and match.
    EXPECT_EQ(find_asset(fixture, "index.html\0"s), nullptr);
}

TEST(AssetFind, EmptyTableFindsNothing) {
    EXPECT_EQ(find_asset({}, "index.html"), nullptr);
    EXPECT_EQ(find_asset({}, ""), nullptr);
}

// The hex escapes in this table end where a character that is not a hex digit follows, here 't'
// and '.'. A letter from a to f straight after one would be read as part of the escape.
TEST(AssetFind, HighBytesSortAfterAscii) {
    // A signed-char comparison would put the UTF-8 name first and the search would miss entries.
    constexpr EmbeddedAsset table[] = {{"a.css", "1"}, {"z.css", "2"}, {"\xC3\xA9t\xC3\xA9.css", "3"}};
    for (const auto& entry : table) {
        EXPECT_EQ(find_asset(table, entry.path), &entry) << entry.path;
    }
    // These two bytes are only the start of the third path; a prefix must not count as a match.
    EXPECT_EQ(find_asset(table, "\xC3\xA9"), nullptr);
}

// Spellings beyond the shipped files, whose types the shared table checks.
TEST(ContentType, ByExtensionOfTheFinalSegment) {
    struct Case {
        std::string_view path;
        std::string_view type;
    };
    // Letter case is ignored and a backslash ends a segment just as a slash does. A dot that opens
    // the segment starts no extension, so ".md" gets the fallback, while in "..md" the last dot is
    // the second character and gives text/markdown. Only the last extension counts:
    // "index.html.gz" is judged by gz, which has no type of its own.
    const Case cases[] = {
        {"A.CSS", "text/css"},
        {"hosted.HTML", "text/html"},
        {"x.WebManifest", "application/manifest+json"},
        {"x.PnG", "image/png"},
        // The last dot of the final segment decides; dots in directories do not count.
        {"assets.v2/README", "application/octet-stream"},
        {"a.css\\README", "application/octet-stream"},
        {"a.css/README", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {".md", "application/octet-stream"},
        {"docs/.md", "application/octet-stream"},
        {"docs\\.css", "application/octet-stream"},
        {".htaccess", "application/octet-stream"},
        {"..md", "text/markdown"},
        {".hidden.css", "text/css"},
        {"index.", "application/octet-stream"},
        {"index.html.gz", "application/octet-stream"},
        {"index.htm", "application/octet-stream"},
        {"archive.woff3", "application/octet-stream"},
        {"a.txt", "application/octet-stream"},
        {"a.json", "application/octet-stream"},
        {"", "application/octet-stream"},
        {"assets/", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
    }
}

// The compiled-in table against the front-end directory as it is on disk now.
std::vector<std::string> web_listing() {
    std::vector<std::string> paths;
    const std::filesystem::path root = TACHLINE_WEB_DIR;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        // Directories are visited too, but the table has entries for files only.
        if (item.is_regular_file()) {
            // Gives the spelling the table uses: relative to the root, with forward slashes on
            // every platform. A file app.css in assets/css under the root becomes
            // "assets/css/app.css".
            paths.push_back(item.path().lexically_relative(root).generic_string());
        }
    }
    // Directory iteration has no specified order, so the listing is sorted the way the table is
    // before the two are compared element by element.
    std::sort(paths.begin(), paths.end(), byte_less);
    return paths;
}

// Binary mode prevents newline translation, and the stream buffer iterators keep whitespace, so
// sizes and bytes compare exactly. A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedTable, StrictlyByteSorted) {
    const auto table = AssetStore::entries();
    for (std::size_t i = 1; i < table.size(); ++i) {
        // Strict order also rules out duplicates, because byte_less is false for two equal paths.
        EXPECT_TRUE(byte_less(table[i - 1].path, table[i].path)) << table[i - 1].path << " / " << table[i].path;
    }
}

TEST(EmbeddedTable, HoldsExactlyTheFilesOfWebWithTheirBytes) {
    const auto table = AssetStore::entries();
    std::vector<std::string> embedded;
    for (const auto& entry : table) {
        embedded.emplace_back(entry.path);
    }
    // Whole-vector equality catches a missing file, an extra one and a wrong order. It is fatal,
    // so the byte comparison runs only when both sides list the same files.
    ASSERT_EQ(embedded, web_listing()) << "the build's table is stale: re-run the build";
    for (const auto& entry : table) {
        EXPECT_FALSE(entry.path.starts_with('/')) << entry.path;
        // Lookup turns backslashes in the key into slashes, so a stored path containing one could
        // not be found.
        EXPECT_EQ(entry.path.find('\\'), std::string_view::npos) << entry.path;
        const std::string on_disk = read_file(std::filesystem::path(TACHLINE_WEB_DIR) / std::string(entry.path));
        EXPECT_EQ(entry.contents.size(), on_disk.size()) << entry.path;
        // A plain true-or-false check keeps both files' contents, which may be binary, out of the
        // failure message.
        EXPECT_TRUE(entry.contents == on_disk) << entry.path << " differs from the file on disk";
    }
}

TEST(EmbeddedTable, FindReturnsEachEntryItself) {
    for (const auto& entry : AssetStore::entries()) {
        EXPECT_EQ(AssetStore::find(entry.path), &entry) << entry.path;
        std::string backslashed(entry.path);
        std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
        // For a path without directories the replacement changes nothing and this repeats the
        // first lookup.
        EXPECT_EQ(AssetStore::find(backslashed), &entry) << backslashed;
        EXPECT_EQ(AssetStore::find(std::string("/").append(entry.path)), nullptr) << entry.path;
        EXPECT_EQ(AssetStore::find(std::string(entry.path) + " "), nullptr) << entry.path;
    }
}

TEST(EmbeddedTable, ShippedPathsAreFoundWithTheirContentTypes) {
    for (const auto& c : tachline::testing::shipped_paths) {
        EXPECT_NE(AssetStore::find(c.path), nullptr) << c.path;
        EXPECT_EQ(content_type_for(c.path), c.content_type) << c.path;
    }
}

TEST(EmbeddedTable, PathsOutsideTheStoreAreNotFound) {
    // The store itself gives the empty path no meaning; it is serve_asset that turns it into
    // index.html.
    EXPECT_EQ(AssetStore::find(""), nullptr);
    for (const auto key : tachline::testing::missing_paths) EXPECT_EQ(AssetStore::find(key), nullptr) << '"' << key << '"';
}

TEST(EmbeddedTable, OwnFilesAreStored) {
    // Fonts, icons and documents ship with the store itself; a missing one means the embedding lost files.
    const std::string_view expected[] = {
        "License.md",
        "README.md",
        "hosted.html",
        "results.html",
        "assets/fonts/roboto-v30-latin-500.eot",
        "assets/fonts/roboto-v30-latin-500.svg",
        "assets/fonts/roboto-v30-latin-500.ttf",
        "assets/fonts/roboto-v30-latin-500.woff",
        "assets/fonts/roboto-v30-latin-500.woff2",
        "assets/fonts/roboto-v30-latin-regular.eot",
        "assets/fonts/roboto-v30-latin-regular.svg",
        "assets/fonts/roboto-v30-latin-regular.ttf",
        "assets/fonts/roboto-v30-latin-regular.woff",
        "assets/fonts/roboto-v30-latin-regular.woff2",
        "assets/images/icons/android-chrome-192x192.png",
        "assets/images/icons/android-chrome-512x512.png",
        "assets/images/icons/apple-touch-icon.png",
        "assets/images/icons/browserconfig.xml",
        "assets/images/icons/favicon-16x16.png",
        "assets/images/icons/favicon-32x32.png",
        "assets/images/icons/favicon.ico",
        "assets/images/icons/launcher-icon-1x.png",
        "assets/images/icons/launcher-icon-2x.png",
        "assets/images/icons/launcher-icon-3x.png",
        "assets/images/icons/launcher-icon-4x.png",
        "assets/images/icons/mstile-150x150.png",
        "assets/images/icons/safari-pinned-tab.svg",
        "assets/images/icons/site.webmanifest",
    };
    for (const auto path : expected) {
        const EmbeddedAsset* entry = AssetStore::find(path);
        ASSERT_NE(entry, nullptr) << path;
        // A file embedded with no bytes would pass the lookup, so its contents are checked too.
        EXPECT_FALSE(entry->contents.empty()) << path;
    }
}

}  // namespace
