#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tolvek::base {

Status fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom returns at most 32 MiB per call and may be interrupted; loop until full.
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("random source unavailable: {}", std::strerror(errno)));
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

Result<Bytes> random_bytes(std::size_t count) {
  Bytes bytes(count);
  TRY(fill_random(bytes));
  return bytes;
}

Result<std::uint64_t> random_u64() {
  std::uint8_t raw[8];
  TRY(fill_random(raw));
  std::uint64_t value = 0;
  for (std::uint8_t b : raw) value = (value << 8) | b;
  return value;
}

Result<std::string> random_alnum(std::size_t count) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // 62 * 4 = 248: bytes at or above it are rejected so that every character is equally likely.
  constexpr unsigned kLimit = 248;
  std::string text;
  text.reserve(count);
  std::uint8_t pool[64];
  while (text.size() < count) {
    TRY(fill_random(pool));
    for (std::uint8_t b : pool) {
      if (b >= kLimit) continue;
      text.push_back(kAlphabet[b % 62]);
      if (text.size() == count) break;
    }
  }
  return text;
}

}  // namespace tolvek::base
