#pragma once
// The keyed hash and slot formula of the asset table's perfect-hash maps. tools/asset_table.mjs
// computes the same values when it picks the displacement pairs: keep the two in step.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/asset_table.hpp"

namespace tolvek::config::detail {

constexpr std::uint64_t mix64(std::uint64_t h) {
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h;
}

constexpr std::uint64_t keyed_hash(std::string_view bytes, std::uint64_t key) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ key;
  for (unsigned char byte : bytes) {
    h ^= byte;
    h *= 0x100000001b3ull;
  }
  return mix64(h ^ key);
}

// The slot of a key in a map of `slots` entries with the given displacement pairs.
inline std::size_t slot_of(std::string_view key, std::uint64_t hash_key,
                           std::span<const DisplacementPair> pairs, std::size_t slots) {
  const std::uint64_t h = keyed_hash(key, hash_key);
  const DisplacementPair& pair = pairs[(h >> 32) % pairs.size()];
  const std::uint64_t f1 = h & 0xffffffffull;
  const std::uint64_t f2 = mix64(h + 0x9e3779b97f4a7c15ull) & 0xffffffffull;
  return static_cast<std::size_t>((pair.d2 + f1 * pair.d1 + f2) % slots);
}

}  // namespace tolvek::config::detail
