#include "diagnostics/held_secret.hpp"

#include <utility>

#include "diagnostics/scrub.hpp"

namespace tolvek::diagnostics {

HeldSecret::HeldSecret(std::string text) : text_(std::move(text)) {
  if (!text_.empty()) remember_secret(text_);
}

HeldSecret::~HeldSecret() {
  if (!text_.empty()) forget_secret(text_);
}

// A moved std::string is not guaranteed empty, so the source is emptied explicitly: it must not
// forget the text its successor now holds.
HeldSecret::HeldSecret(HeldSecret&& other) noexcept : text_(std::exchange(other.text_, std::string())) {}

HeldSecret& HeldSecret::operator=(HeldSecret&& other) noexcept {
  if (this == &other) return *this;
  std::string previous = std::exchange(text_, std::exchange(other.text_, std::string()));
  if (!previous.empty()) forget_secret(previous);
  return *this;
}

}  // namespace tolvek::diagnostics
