#pragma once
// Glyph widths of the standard PDF fonts (Helvetica, Times, Courier and their styles), which a PDF
// may use without a /Widths array. They come from the metric-compatible URW fonts' AFM files that
// Debian's fonts-urw-base35 package installs, read once per font when first needed.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::pdf_text {

inline constexpr const char kStandardFontMetricsDirectory[] = "/usr/share/fonts/type1/urw-base35";

struct StandardFontMetrics {
  std::map<std::string, double, std::less<>> width_of_text;  // a glyph's text (UTF-8) → width in 1/1000 em
};

// The AFM file name (without folder) for a /BaseFont name of a standard Latin font or one of its
// common aliases ("Arial,Bold", "TimesNewRoman", a subset prefix "ABCDEF+"); empty otherwise.
std::string standard_font_metrics_file(std::string_view base_font);

// Reads the character metrics of an AFM file: each glyph's name, through its text, to its width.
Result<StandardFontMetrics> read_afm_metrics(const std::string& path);

// The metrics of a standard font (cached); null for other fonts or when the file cannot be read.
std::shared_ptr<const StandardFontMetrics> standard_font_metrics(std::string_view base_font);

}  // namespace tolvek::pdf_text
