#pragma once
// One secret text held by its owner and known to the scrubbing (see remember_secret in scrub.hpp)
// for exactly as long as it is held: remembered on construction, forgotten on destruction or when it
// is replaced. Move-only, so that a text is never forgotten twice nor left remembered by a copy
// nobody owns; a moved-from holder holds nothing.

#include <string>
#include <string_view>

namespace tolvek::diagnostics {

class HeldSecret {
 public:
  HeldSecret() = default;
  explicit HeldSecret(std::string text);
  ~HeldSecret();

  HeldSecret(HeldSecret&& other) noexcept;
  // Forgets the text held so far (after the new one has been taken, so that replacing a text by
  // itself keeps it known throughout).
  HeldSecret& operator=(HeldSecret&& other) noexcept;
  HeldSecret(const HeldSecret&) = delete;
  HeldSecret& operator=(const HeldSecret&) = delete;

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

}  // namespace tolvek::diagnostics
