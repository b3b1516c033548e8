/*
 * Finds embedded front-end files by key, unpacks their brotli bodies, and lists the script hashes
 * that apply to a page. Both perfect-hash maps go through slot_of, which yields some slot even for
 * an unknown key, so each lookup must compare the key stored there before using the entry. The
 * tables are only read.
 */
#include "config/asset_table.hpp"

#include <brotli/decode.h>

#include "config/asset_hash.hpp"

namespace tolvek::config {

EmbeddedAssets embedded_assets() { return generated::embedded(); }

std::optional<std::size_t> find_slot(const EmbeddedAssets& assets, std::string_view key) {
  // slot_of takes remainders by both table sizes, so an empty table would divide by zero.
  if (assets.entries.empty() || assets.displacements.empty()) return std::nullopt;
  const std::size_t slot = detail::slot_of(key, assets.hash_key, assets.displacements, assets.entries.size());
  if (assets.entries[slot].key != key) return std::nullopt;
  return slot;
}

std::optional<std::string> brotli_decode(std::span<const unsigned char> stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  unsigned char window[4096];
  const std::uint8_t* next_in = stored.data();
  std::size_t available_in = stored.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // All input is handed over at once, so only a full window calls for another turn; the decoder
  // keeps its place in between. A 10000-byte body arrives as 4096, 4096 and 1808 bytes.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = window;
    std::size_t available_out = sizeof window;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(window), sizeof window - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // NEEDS_MORE_INPUT here means the stream was cut short; trailing bytes after the end are refused.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::optional<std::string> find_asset(const EmbeddedAssets& assets, std::string_view key) {
  auto slot = find_slot(assets, key);
  if (!slot) return std::nullopt;
  const AssetEntry& entry = assets.entries[*slot];
  return brotli_decode({assets.blobs + entry.offset, entry.size});
}

std::vector<HashSource> page_csp_hashes(const EmbeddedAssets& assets, std::string_view page_key) {
  std::vector<HashSource> out;
  out.reserve(assets.global_hashes.size());
  for (std::string_view h : assets.global_hashes) out.push_back({HashKind::script, h});
  // Without a page map the global hashes are the whole answer, and the remainder by zero in
  // slot_of is avoided.
  if (assets.page_count == 0 || !assets.page_entry) return out;
  const std::size_t slot = detail::slot_of(page_key, assets.hash_key, assets.page_displacements, assets.page_count);
  const PageHashes page = assets.page_entry(slot);
  // An unknown page key lands on another page's slot, whose hashes must not be listed for it.
  if (page.key == page_key) {
    for (std::string_view h : page.hashes) out.push_back({HashKind::script, h});
  }
  return out;
}

}  // namespace tolvek::config
