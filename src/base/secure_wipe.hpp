#pragma once
// Overwriting memory that held a secret once the secret has been handed on, in a way the compiler
// may not leave out as a dead store: a copy left behind would otherwise live on in freed heap or
// in a stack frame until something happens to reuse it (and a crash dump may copy it out).

#include <cstddef>
#include <span>
#include <string>

namespace tolvek::base {

void secure_wipe(void* data, std::size_t size);
inline void secure_wipe(std::span<char> bytes) { secure_wipe(bytes.data(), bytes.size()); }
// The whole buffer of the text, up to its capacity (bytes of an earlier, longer content too), then
// the text is left empty. Its buffer is kept, so nothing is freed unwiped.
void secure_wipe(std::string& text);

}  // namespace tolvek::base
