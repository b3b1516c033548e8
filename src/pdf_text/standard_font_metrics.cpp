#include "pdf_text/standard_font_metrics.hpp"

#include <array>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "pdf_text/font_encodings.hpp"

namespace tolvek::pdf_text {
namespace {

struct Family {
  std::string_view name;
  std::array<std::string_view, 4> files;  // regular, bold, italic, bold italic
};

constexpr std::array<Family, 6> kFamilies = {{
    {"Helvetica", {"NimbusSans-Regular", "NimbusSans-Bold", "NimbusSans-Italic", "NimbusSans-BoldItalic"}},
    {"Arial", {"NimbusSans-Regular", "NimbusSans-Bold", "NimbusSans-Italic", "NimbusSans-BoldItalic"}},
    {"Times", {"NimbusRoman-Regular", "NimbusRoman-Bold", "NimbusRoman-Italic", "NimbusRoman-BoldItalic"}},
    {"TimesNewRoman", {"NimbusRoman-Regular", "NimbusRoman-Bold", "NimbusRoman-Italic", "NimbusRoman-BoldItalic"}},
    {"Courier", {"NimbusMonoPS-Regular", "NimbusMonoPS-Bold", "NimbusMonoPS-Italic", "NimbusMonoPS-BoldItalic"}},
    {"CourierNew", {"NimbusMonoPS-Regular", "NimbusMonoPS-Bold", "NimbusMonoPS-Italic", "NimbusMonoPS-BoldItalic"}},
}};

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

std::string standard_font_metrics_file(std::string_view base_font) {
  if (base_font.size() > 7 && base_font[6] == '+') base_font.remove_prefix(7);
  std::string compact;
  for (char c : base_font) {
    if (c != ' ' && c != '-' && c != ',') compact += c;
  }
  for (const Family& family : kFamilies) {
    if (!compact.starts_with(family.name)) continue;
    std::string_view style = std::string_view(compact).substr(family.name.size());
    // "Times" alone is no font; its faces are Times-Roman, Times-Bold, ...
    if (style.starts_with("Roman")) style.remove_prefix(5);
    if (style.starts_with("PS")) style.remove_prefix(2);
    if (style.starts_with("MT")) style.remove_prefix(2);
    const bool bold = contains(style, "Bold");
    const bool italic = contains(style, "Italic") || contains(style, "Oblique");
    std::string leftover(style);
    for (std::string_view word : {"Bold", "Italic", "Oblique", "MT", "PS"}) {
      for (auto at = leftover.find(word); at != std::string::npos; at = leftover.find(word)) leftover.erase(at, word.size());
    }
    if (!leftover.empty()) continue;  // another face or family ("Helvetica-Narrow", "TimesNewRoman")
    return std::string(family.files[(bold ? 1 : 0) + (italic ? 2 : 0)]) + ".afm";
  }
  return {};
}

Result<StandardFontMetrics> read_afm_metrics(const std::string& path) {
  std::ifstream in(path);
  if (!in) return fail("cannot open " + path);
  StandardFontMetrics metrics;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("C ")) continue;
    // "C 32 ; WX 278 ; N space ; B ..."
    double width = -1;
    std::string name;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, ';');) {
      std::istringstream words(field);
      std::string key;
      words >> key;
      if (key == "WX") {
        words >> width;
      } else if (key == "N") {
        words >> name;
      }
    }
    if (width < 0 || name.empty()) continue;
    const std::string text = glyph_name_text(name);
    if (!text.empty()) metrics.width_of_text.emplace(text, width);
  }
  if (metrics.width_of_text.empty()) return fail("no character metrics in " + path);
  return metrics;
}

std::shared_ptr<const StandardFontMetrics> standard_font_metrics(std::string_view base_font) {
  const std::string file = standard_font_metrics_file(base_font);
  if (file.empty()) return nullptr;
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const StandardFontMetrics>> loaded;
  std::lock_guard lock(mutex);
  if (auto it = loaded.find(file); it != loaded.end()) return it->second;
  std::shared_ptr<const StandardFontMetrics> metrics;
  if (auto read = read_afm_metrics(std::string(kStandardFontMetricsDirectory) + "/" + file)) {
    metrics = std::make_shared<const StandardFontMetrics>(std::move(*read));
  }
  loaded.emplace(file, metrics);
  return metrics;
}

}  // namespace tolvek::pdf_text
