#pragma once
// The AI providers by their wire names, held here until the provider records provide their own.

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "json/enumeration.hpp"

namespace tolvek::records::detail {

enum class AiProvider : std::uint8_t { groq, openai, openrouter, gemini, alibaba };

constexpr auto json_enum(std::type_identity<AiProvider>) {
  return json::enumeration<AiProvider>({{"groq", AiProvider::groq},
                                        {"openai", AiProvider::openai},
                                        {"openrouter", AiProvider::openrouter},
                                        {"gemini", AiProvider::gemini},
                                        {"alibaba", AiProvider::alibaba}});
}

inline std::string_view ai_provider_as_str(AiProvider provider) { return json::enum_name(provider); }

}  // namespace tolvek::records::detail
