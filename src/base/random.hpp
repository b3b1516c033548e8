#pragma once
// The operating system's cryptographic random source (getrandom), and what is built directly on it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tolvek::base {

// Fills `out` completely, or fails with the system's error text. Never returns partial output.
Status fill_random(std::span<std::uint8_t> out);

Result<Bytes> random_bytes(std::size_t count);

Result<std::uint64_t> random_u64();

// `count` characters drawn uniformly from the 62 ASCII letters and digits, for names of temporary and
// preserved files (".tmp" + six of them, "settings-invalid-" + six of them + ".json").
Result<std::string> random_alnum(std::size_t count);

}  // namespace tolvek::base
