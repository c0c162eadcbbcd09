#pragma once

#include <span>
#include <string_view>

namespace tachline::assets {

/// One compiled-in front-end file.
struct EmbeddedAsset {
    /// Path below the front-end root, '/' separated, no leading '/', case as in the tree.
    std::string_view path;
    /// The file's bytes, unaltered, in read-only data for the life of the process.
    std::string_view contents;
};

/// The compiled-in front-end: a constant table sorted by path in unsigned byte order.
struct AssetStore {
    /// Every entry, in table order.
    static std::span<const EmbeddedAsset> entries();

    /// The entry stored under path with '\' read as '/', compared byte for byte; null if none.
    static const EmbeddedAsset* find(std::string_view path);
};

/// The entry of a byte-sorted table stored under path with '\' read as '/'; null if none.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

/// Content-Type for a path, from the extension of its final segment; never with a charset.
std::string_view content_type_for(std::string_view path);

}  // namespace tachline::assets
