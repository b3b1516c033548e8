#pragma once
// The embedded front end: a constant perfect-hash map from path key ("/index.html",
// "/assets/index-B5CeeCez.js") to a brotli-compressed body, plus the script hashes that the security
// policy of served pages lists. The tables are generated at build time by tools/asset_table.mjs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::config {

struct AssetEntry {
  std::string_view key;
  std::uint32_t offset = 0;  // into the linked blob
  std::uint32_t size = 0;    // compressed size
};

struct DisplacementPair {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

enum class HashKind { script, style };

// A content-security hash source: "'sha256-<base64>'".
struct HashSource {
  HashKind kind = HashKind::script;
  std::string_view source;
};

// The asset set handed to the generated context: it only refers to the constant tables.
struct EmbeddedAssets {
  std::span<const AssetEntry> entries;              // in slot order
  std::span<const DisplacementPair> displacements;  // one pair for every five keys
  std::span<const std::string_view> global_hashes;  // script hashes of every script file, ascending
  std::uint64_t hash_key = 0;  // shared by both maps
  const unsigned char* blobs = nullptr;
  // The page hash map: page key to the hash sources of that page only.
  std::size_t page_count = 0;
  std::span<const DisplacementPair> page_displacements;
  PageHashes (*page_entry)(std::size_t slot) = nullptr;
};

// The asset set of this build.
EmbeddedAssets embedded_assets();

// The slot of a key, or nothing when the key is not in the map. One hash, one comparison.
std::optional<std::size_t> find_slot(const EmbeddedAssets& assets, std::string_view key);

// The decoded body of a key as a new buffer; nothing for an unknown key or a body that fails to decode.
std::optional<std::string> find_asset(const EmbeddedAssets& assets, std::string_view key);

// The global hash list followed by the page's own list (nothing more for a key that is not a page).
std::vector<HashSource> page_csp_hashes(const EmbeddedAssets& assets, std::string_view page_key);

// Decodes one brotli stream through a 4096-byte output window; nothing when it is not a whole,
// valid stream.
std::optional<std::string> brotli_decode(std::span<const unsigned char> stored);

namespace generated {
// Defined by the generated table of this build.
EmbeddedAssets embedded();
}  // namespace generated

}  // namespace tolvek::config
