/*
 * Edits the text of a mimeapps.list so that one MIME type has one default program, and stores the
 * result. The edit is a pure function from text to text; register_default_handler reads the file,
 * runs the edit and writes only if the text changed. Lines are compared in trimmed form but copied
 * out untrimmed, so the spacing of other entries survives.
 */
#include "desktop/plugins/mime_handler.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/app_paths.hpp"
#include "desktop/plugins/text_file.hpp"

namespace tolvek::desktop {
namespace {

constexpr std::string_view defaults_section = "[Default Applications]";

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The views point into `text`, which must outlive them. A closing newline adds no empty last line:
// "a\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool is_section(std::string_view line) {
  line = trim(line);
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

bool has_key(std::string_view line, std::string_view key) {
  const auto eq = line.find('=');
  return eq != std::string_view::npos && trim(line.substr(0, eq)) == key;
}

}  // namespace

std::string with_default_handler(std::string_view mimeapps, std::string_view mime_type, std::string_view desktop_id) {
  const std::string entry = fmt::format("{}={}", mime_type, desktop_id);
  std::vector<std::string> out;
  bool in_defaults = false;
  bool placed = false;
  std::size_t section_end = 0;  // where a missing key goes: after the section's last non-blank line
  bool seen_defaults = false;
  for (std::string_view line : lines_of(mimeapps)) {
    if (is_section(line)) {
      in_defaults = trim(line) == defaults_section;
      if (in_defaults) {
        seen_defaults = true;
        out.emplace_back(line);
        section_end = out.size();
        continue;
      }
    } else if (in_defaults) {
      if (has_key(line, mime_type)) {
        if (placed) continue;  // a repeated key would be read as the earlier value by some readers
        out.push_back(entry);
        placed = true;
        section_end = out.size();
        continue;
      }
      // Blank lines do not move the mark, so a new key lands before the gap that ends the section.
      // For the lines "[Default Applications]", "a=b", "" and "[X]" the mark goes to 1, then 2,
      // and the entry is inserted at index 2, ahead of the blank line. The + 1 counts this line,
      // which is pushed only below.
      if (!trim(line).empty()) section_end = out.size() + 1;
    }
    out.emplace_back(line);
  }
  if (!placed) {
    if (seen_defaults) {
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(section_end), entry);
    } else {
      if (!out.empty() && !trim(out.back()).empty()) out.emplace_back();
      out.emplace_back(defaults_section);
      out.push_back(entry);
    }
  }
  // Every line gets a newline, so a last line that came without one gains it, and the text then
  // counts as changed.
  std::string text;
  for (const auto& line : out) {
    text += line;
    text += '\n';
  }
  return text;
}

Status register_default_handler(const std::filesystem::path& mimeapps_file, std::string_view mime_type,
                                std::string_view desktop_id) {
  auto current = TRY(read_text_file(mimeapps_file));
  const std::string updated = with_default_handler(current.value_or(""), mime_type, desktop_id);
  // Without a current text this test fails and the file is written.
  if (current && *current == updated) return {};
  return replace_text_file(mimeapps_file, updated);
}

Status register_deep_link_default(std::string_view identifier) {
  auto config = TRY(base::xdg_config_home());
  return register_default_handler(config / "mimeapps.list", deep_link_mime_type, fmt::format("{}.desktop", identifier));
}

}  // namespace tolvek::desktop
