#pragma once
// The building blocks of the Office text: the archive over the document's bytes, bounded part
// reads, the numbered part lists and the text-run walk of one part.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tolvek::documents::office {

inline constexpr std::uint64_t document_read_budget = 33'554'432;  // 32 MiB of decompressed XML
inline constexpr std::uint64_t part_cap = 16'777'216;              // 16 MiB per part
inline constexpr std::size_t text_cap = 4'194'304;                 // 4 MiB of text

inline constexpr std::string_view too_much_text = "The Office document contains too much text";

class Archive {
 public:
  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();
  struct Impl;
  explicit Archive(std::unique_ptr<Impl> impl);
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The bytes must stay alive as long as the archive.
Result<Archive> open_office_archive(std::string_view bytes);
bool has_entry(const Archive& archive, std::string_view name);
Result<std::string> read_office_part(const Archive& archive, std::string_view name, std::uint64_t& budget);
std::vector<std::string> numbered_office_parts(const Archive& archive, std::string_view prefix);

struct RunNames {
  std::vector<std::string_view> paragraphs;
  std::vector<std::string_view> separators;
};
const RunNames& word_run_names();
const RunNames& slide_run_names();

Result<std::string> extract_ooxml_text_runs(std::string_view xml, const RunNames& names);
Status push_text_separator(std::string& text);

// What is left below the text cap (0 at or over it).
inline std::size_t room_left(const std::string& text) { return text.size() >= text_cap ? 0 : text_cap - text.size(); }

// Appends the piece, or refuses it when it would pass the text cap.
inline Status append_checked(std::string& text, std::string_view piece) {
  if (piece.size() > room_left(text)) return fail(std::string(too_much_text));
  text.append(piece);
  return {};
}

}  // namespace tolvek::documents::office
