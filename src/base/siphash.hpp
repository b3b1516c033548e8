#pragma once
// SipHash (Aumasson and Bernstein): a keyed 64-bit hash. The number of compression rounds (c) and
// finalisation rounds (d) are parameters of one core; SipHash-1-3 is the form used for the keyed
// tables, SipHash-2-4 the original.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.hpp"

namespace tolvek::base {

struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// Incremental hashing: the result equals the one-shot hash of all bytes written, however split.
class SipHasher {
 public:
  SipHasher(SipKey key, int c_rounds, int d_rounds);

  void write(ByteView bytes);
  void write(std::string_view text) { write(as_bytes(text)); }
  // The hash of everything written so far; the hasher can go on being written to.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;   // bytes not yet compressed, little-endian
  std::size_t tail_len_ = 0;
  std::uint64_t length_ = 0;
  int c_rounds_, d_rounds_;
};

std::uint64_t siphash(SipKey key, ByteView bytes, int c_rounds, int d_rounds);

inline std::uint64_t siphash13(SipKey key, ByteView bytes) { return siphash(key, bytes, 1, 3); }
inline std::uint64_t siphash13(SipKey key, std::string_view text) { return siphash13(key, as_bytes(text)); }
inline std::uint64_t siphash24(SipKey key, ByteView bytes) { return siphash(key, bytes, 2, 4); }
inline std::uint64_t siphash24(SipKey key, std::string_view text) { return siphash24(key, as_bytes(text)); }

}  // namespace tolvek::base
