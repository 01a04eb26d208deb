#pragma once
// The page's files as the build embeds them: every file under src/ compressed with Brotli, keyed by
// its path below src/ with a leading "/" ("/index.html", "/assets/journal-2024-02-12.webp"), plus
// the content-security hash sources that the HTML responses carry. The build tool
// (embed_assets.cpp) writes the one instance of this table into a generated source file.
//
// Threads: the table is constant; any thread may read it.

#include <span>
#include <string_view>

namespace quillet::assets {

struct EmbeddedAsset {
  std::string_view key;
  std::span<const unsigned char> compressed;  // Brotli stream
};

enum class HashTarget { Script, Style };

// "'sha256-<base64>'" for one inline element (or one script the shell needs to allow).
struct HashSource {
  HashTarget target;
  std::string_view source;
};

// The hash sources of the inline <script> and <style> elements of one HTML document.
struct PageHashes {
  std::string_view key;
  std::span<const HashSource> hashes;
};

struct AssetTable {
  std::span<const EmbeddedAsset> assets;
  std::span<const PageHashes> page_hashes;
  // Added to every HTML response: the bridge core script's hash (see CMakeLists.txt for why).
  std::span<const HashSource> global_hashes;
};

// The table generated from src/ at build time.
const AssetTable& embedded_asset_table();

}  // namespace quillet::assets
