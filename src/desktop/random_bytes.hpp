#pragma once
// Random bytes from the system generator (getrandom); the IPC key and the page nonces come from here.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvek::desktop {

void fill_random(void* buffer, std::size_t size);
std::uint64_t random_u64();
// 32 random bytes as 64 lower-case hex digits.
std::string random_key_hex();

}  // namespace tolvek::desktop
