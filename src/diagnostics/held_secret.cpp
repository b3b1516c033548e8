#include "diagnostics/held_secret.hpp"

#include <utility>

#include "base/secure_wipe.hpp"
#include "diagnostics/scrub.hpp"

namespace tolvek::diagnostics {
namespace {

// Forgotten, then overwritten where it stood: a text that is no longer held leaves no copy behind.
void let_go(std::string& text) {
  if (!text.empty()) forget_secret(text);
  base::secure_wipe(text);
}

}  // namespace

HeldSecret::HeldSecret(std::string text) : text_(std::move(text)) {
  if (!text_.empty()) remember_secret(text_);
  // A short text is moved by copying it, and the argument's own buffer still holds it.
  base::secure_wipe(text);
}

HeldSecret::~HeldSecret() { let_go(text_); }

// A moved std::string is not guaranteed empty, and a short one keeps its bytes in its own buffer:
// the source is wiped explicitly. It must not forget the text its successor now holds.
HeldSecret::HeldSecret(HeldSecret&& other) noexcept : text_(std::move(other.text_)) { base::secure_wipe(other.text_); }

HeldSecret& HeldSecret::operator=(HeldSecret&& other) noexcept {
  if (this == &other) return *this;
  std::string previous = std::move(text_);
  base::secure_wipe(text_);
  text_ = std::move(other.text_);
  base::secure_wipe(other.text_);
  let_go(previous);
  return *this;
}

}  // namespace tolvek::diagnostics
