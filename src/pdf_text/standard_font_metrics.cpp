/*
 * Finds glyph widths for a standard font by mapping its /BaseFont name to a metrics file and
 * reading that file. standard_font_metrics is the cached way in: it asks
 * standard_font_metrics_file for the file name, then has read_afm_metrics parse the file on first
 * use. Widths are keyed by the text of a glyph, not its name, so a caller looks them up with
 * decoded text. The cache is shared by all threads under one mutex and is keyed by file, so
 * aliases such as Arial and Helvetica share an entry.
 */
#include "pdf_text/standard_font_metrics.hpp"

#include <array>
#include <charconv>
#include <mutex>
#include <utility>

#include "base/fs.hpp"
#include "pdf_text/font_encodings.hpp"

namespace tolvek::pdf_text {
namespace {

// The order of the files is the index computed in standard_font_metrics_file: 1 for bold plus 2
// for italic.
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

bool is_afm_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The next word of `field` (empty when none is left); `field` goes on after it.
std::string_view next_afm_word(std::string_view& field) {
  // The word is a view into the caller's buffer, so it is valid only as long as that text lives.
  std::size_t start = 0;
  while (start < field.size() && is_afm_space(field[start])) ++start;
  std::size_t end = start;
  while (end < field.size() && !is_afm_space(field[end])) ++end;
  const std::string_view word = field.substr(start, end - start);
  field.remove_prefix(end);
  return word;
}

// The number at the start of the rest of `field`, or 0 when there is none.
double afm_number(std::string_view field) {
  // std::from_chars does not skip leading white space, so it is skipped here; otherwise " 278"
  // would fail and give 0.
  std::size_t start = 0;
  while (start < field.size() && is_afm_space(field[start])) ++start;
  double value = 0;
  const auto [end, error] = std::from_chars(field.data() + start, field.data() + field.size(), value);
  (void)end;
  return error == std::errc() ? value : 0;
}

}  // namespace

std::string standard_font_metrics_file(std::string_view base_font) {
  // A subset tag is six characters and a plus sign; the size check makes sure that a name remains
  // after it.
  if (base_font.size() > 7 && base_font[6] == '+') base_font.remove_prefix(7);
  std::string compact;
  for (char c : base_font) {
    // Dropping the separators makes "Arial,Bold", "Arial-Bold" and "Arial Bold" the same name.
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
    // Only a name made up entirely of known style words is accepted. "TimesNewRomanPS-BoldMT"
    // first meets the family "Times", where "NewRoman" is left over, so the search goes on; under
    // "TimesNewRoman" nothing is left, and bold selects NimbusRoman-Bold.afm.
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
  // Read whole and split in place: a document that draws with standard fonts reads these files at
  // every start of the worker, where stream extraction per field would dominate a short document.
  auto read = base::read_text_file(base::posix_file_system(), path);
  if (!read) return fail("cannot open " + path);
  const std::string data = std::move(*read);
  StandardFontMetrics metrics;
  std::string_view rest = data;
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    // Without a final newline eol is npos, and substr then takes the whole rest as the last line.
    const std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (!line.starts_with("C ")) continue;
    // "C 32 ; WX 278 ; N space ; B ..."
    double width = -1;
    std::string_view name;
    std::string_view fields = line;
    while (!fields.empty()) {
      const std::size_t semicolon = fields.find(';');
      std::string_view field = fields.substr(0, semicolon);
      fields = semicolon == std::string_view::npos ? std::string_view() : fields.substr(semicolon + 1);
      const std::string_view key = next_afm_word(field);
      if (key == "WX") {
        width = afm_number(field);
      } else if (key == "N") {
        name = next_afm_word(field);
      }
    }
    // The initial -1 marks a line without a WX field, so a glyph whose real width is 0 is kept.
    if (width < 0 || name.empty()) continue;
    const std::string text = glyph_name_text(std::string(name));
    // emplace keeps the first entry, so when several glyph names stand for the same text, the
    // earliest line in the file sets the width.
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
  // Held while the file is read too, so threads asking at the same time do not load it twice. The
  // metrics are const, so callers can use the result after the lock is gone.
  std::lock_guard lock(mutex);
  if (auto it = loaded.find(file); it != loaded.end()) return it->second;
  std::shared_ptr<const StandardFontMetrics> metrics;
  if (auto read = read_afm_metrics(std::string(kStandardFontMetricsDirectory) + "/" + file)) {
    metrics = std::make_shared<const StandardFontMetrics>(std::move(*read));
  }
  // A failed read is stored as null as well, so a missing file is tried once per process and not
  // again for each font.
  loaded.emplace(file, metrics);
  return metrics;
}

}  // namespace tolvek::pdf_text
