#pragma once
// The user's own provider API keys in the system credential store: one entry per provider under
// "<application identifier>.byok".

#include <array>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::providers {

// The entry names, in the order in which they are removed.
inline constexpr std::array<std::string_view, 5> kProviderKeyEntries = {"groq", "openai", "openrouter", "gemini",
                                                                         "alibaba-us-global"};

std::string byok_credential_namespace(std::string_view app_identifier);

// Removes every provider's key, stopping at the first failure; a missing entry counts as removed.
Status byok_remove_all_credentials(std::string_view app_identifier);

}  // namespace tolvek::providers
