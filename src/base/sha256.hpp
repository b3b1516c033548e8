#pragma once
// SHA-256 (FIPS 180-4) through OpenSSL's EVP interface, its library opened with the first digest.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace tolvek::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView bytes);
inline Sha256Digest sha256(std::string_view text) { return sha256(as_bytes(text)); }

// 64 lower-case hexadecimal digits.
std::string sha256_hex(ByteView bytes);
inline std::string sha256_hex(std::string_view text) { return sha256_hex(as_bytes(text)); }

// Incremental hashing for data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(ByteView bytes);
  void update(std::string_view text) { update(as_bytes(text)); }
  // Ends the hash; the object starts over afterwards.
  Sha256Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace tolvek::base
