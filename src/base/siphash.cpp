/*
 * Folds a message into four 64-bit words of keyed state, eight bytes at a time, then condenses
 * them to one 64-bit value. Bytes that do not fill a word wait in the tail between writes, and the
 * closing step works on a copy of the state, which leaves the hasher itself unchanged.
 */
#include "base/siphash.hpp"

#include <bit>

namespace tolvek::base {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

}  // namespace

SipHasher::SipHasher(SipKey key, int c_rounds, int d_rounds)
    : v0_(key.k0 ^ 0x736f6d6570736575ULL),
      v1_(key.k1 ^ 0x646f72616e646f6dULL),
      v2_(key.k0 ^ 0x6c7967656e657261ULL),
      v3_(key.k1 ^ 0x7465646279746573ULL),
      c_rounds_(c_rounds),
      d_rounds_(d_rounds) {}

void SipHasher::compress(std::uint64_t m) {
  State s{v0_, v1_, v2_, v3_};
  s.v3 ^= m;
  for (int i = 0; i < c_rounds_; ++i) s.round();
  s.v0 ^= m;
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

void SipHasher::write(ByteView bytes) {
  length_ += bytes.size();
  std::size_t i = 0;
  // Complete a pending word first.
  while (tail_len_ > 0 && tail_len_ < 8 && i < bytes.size()) {
    tail_ |= std::uint64_t{bytes[i++]} << (8 * tail_len_++);
  }
  if (tail_len_ == 8) {
    compress(tail_);
    tail_ = 0;
    tail_len_ = 0;
  }
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t m = 0;
    // Built by shifts, so the byte order of the host does not matter: bytes 01 02 up to 08 give
    // 0x0807060504030201.
    for (int k = 7; k >= 0; --k) m = (m << 8) | bytes[i + static_cast<std::size_t>(k)];
    compress(m);
  }
  // Fewer than eight bytes are left here, and the tail is empty if there are any.
  for (; i < bytes.size(); ++i) tail_ |= std::uint64_t{bytes[i]} << (8 * tail_len_++);
}

std::uint64_t SipHasher::finish() const {
  State s{v0_, v1_, v2_, v3_};
  // At most seven bytes wait in the tail, which leaves the top byte free for the length modulo
  // 256: "abc" gives 0x0300000000636261.
  const std::uint64_t b = (length_ << 56) | tail_;
  s.v3 ^= b;
  for (int i = 0; i < c_rounds_; ++i) s.round();
  s.v0 ^= b;
  s.v2 ^= 0xff;
  for (int i = 0; i < d_rounds_; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash(SipKey key, ByteView bytes, int c_rounds, int d_rounds) {
  SipHasher hasher(key, c_rounds, d_rounds);
  hasher.write(bytes);
  return hasher.finish();
}

}  // namespace tolvek::base
