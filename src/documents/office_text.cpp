/*
 * Pulls plain text out of office documents held in memory. Each entry function opens the archive,
 * reads the XML parts it needs against one budget and turns them into text; Word and PowerPoint
 * share a run extractor, while Excel has its own readers for shared strings and cells. Size checks
 * on the appends stop the work at the text cap, and TRY hands the first failure straight to the
 * caller, so no partial text is returned.
 */
#include "documents/office_text.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "documents/detail/office_parts.hpp"
#include "documents/detail/xml_reader.hpp"

namespace tolvek::documents {
namespace {

using office::append_checked;
using office::room_left;
using office::too_much_text;

// Checks the room before appending, so the separator cannot carry the text past the cap.
Status append_part_separator(std::string& text) {
  if (room_left(text) < 2) return fail(std::string(too_much_text));
  text.append("\n\n");
  return {};
}

// An index into the shared strings: an optional "+", then digits only, without overflow.
std::optional<std::size_t> shared_index(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::size_t index = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::size_t>(c - '0');
    // Tests before multiplying: index * 10 + digit fits exactly when index is at most (max -
    // digit) / 10. If the maximum were 255, 25 followed by 5 would pass and 25 followed by 6 would
    // not.
    if (index > (std::numeric_limits<std::size_t>::max() - digit) / 10) return std::nullopt;
    index = index * 10 + digit;
  }
  return index;
}

Result<std::vector<std::string>> read_shared_strings(std::string_view xml_text) {
  xml::Reader reader(xml_text);
  std::vector<std::string> table;
  std::string current;
  bool in_text = false;
  for (;;) {
    xml::Event event = TRY(reader.next());
    switch (event.kind) {
      case xml::EventKind::end_of_input:
        return table;
      case xml::EventKind::start: {
        std::string_view local = xml::element_local_name(event.value);
        if (local == "si") current.clear();
        else if (local == "t") in_text = true;
        break;
      }
      case xml::EventKind::end: {
        std::string_view local = xml::element_local_name(event.value);
        // A closing si stores its string even when empty, because cells refer to entries by
        // position. Several t runs inside one si join into a single string.
        if (local == "t") in_text = false;
        else if (local == "si") table.push_back(current);
        break;
      }
      case xml::EventKind::text:
        // The table as a whole is bounded by the part cap; a string past the text cap could never be
        // appended to the text anyway.
        if (in_text) current.append(event.value);
        break;
      case xml::EventKind::reference:
        if (in_text) current.append(TRY(xml::resolve_reference(event.value)));
        break;
      case xml::EventKind::empty:
        break;
    }
  }
}

constexpr std::string_view bad_shared_reference = "The Excel workbook contains an invalid shared string reference";

// Appends one sheet's cells to `text`; the sheet's own text starts at `sheet_start`.
Status append_sheet_text(std::string_view xml_text, const std::vector<std::string>& shared, std::string& text,
                         std::size_t sheet_start) {
  xml::Reader reader(xml_text);
  std::string value;
  bool is_shared = false;
  bool in_value = false;
  // Measured from the sheet's own start, so trimming and separators do not touch the title line or
  // an earlier sheet.
  auto sheet_empty = [&] { return text.size() == sheet_start; };
  for (;;) {
    xml::Event event = TRY(reader.next());
    switch (event.kind) {
      case xml::EventKind::end_of_input:
        while (!sheet_empty() && (text.back() == '\t' || text.back() == '\n')) text.pop_back();
        return {};
      case xml::EventKind::start: {
        std::string_view local = xml::element_local_name(event.value);
        if (local == "c") {
          // Reset for each cell, or a cell without a value would repeat the one before it.
          value.clear();
          is_shared = false;
          for (const auto& attribute : event.attributes)
            if (xml::attribute_local_name(attribute.name) == "t" && attribute.raw_value == "s") is_shared = true;
        } else if (local == "v" || local == "t") {
          in_value = true;
        }
        break;
      }
      case xml::EventKind::end: {
        std::string_view local = xml::element_local_name(event.value);
        if (local == "v" || local == "t") {
          in_value = false;
        } else if (local == "c") {
          std::string_view cell = value;
          // For a shared cell the stored value is an index from zero: "3" means the fourth entry.
          // A value that is no number or lies past the table fails the whole workbook.
          if (is_shared) {
            auto index = shared_index(value);
            if (!index || *index >= shared.size()) return fail(std::string(bad_shared_reference));
            cell = shared[*index];
          }
          // Leaves the switch, not the loop. An empty cell adds no tab either, so x, empty, y in
          // one row gives "x", one tab, "y".
          if (cell.empty()) break;
          if (!sheet_empty() && text.back() != '\n' && text.back() != '\t') TRY(append_checked(text, "\t"));
          TRY(append_checked(text, cell));
        } else if (local == "row") {
          if (!sheet_empty() && text.back() == '\t') text.pop_back();
          // A row without text adds no line feed, so empty rows leave no blank lines.
          if (!sheet_empty() && text.back() != '\n') {
            if (text.size() >= office::text_cap) return fail(std::string(too_much_text));
            text.push_back('\n');
          }
        }
        break;
      }
      case xml::EventKind::text:
        if (in_value) value.append(event.value);
        break;
      case xml::EventKind::reference:
        if (in_value) value.append(TRY(xml::resolve_reference(event.value)));
        break;
      case xml::EventKind::empty:
        break;
    }
  }
}

// Title lines are written even for empty sheets, so having some text proves nothing: two empty
// sheets leave "Sheet 1" and "Sheet 2", and the answer is false. Lines that begin with "Sheet "
// are therefore not counted.
bool has_readable_cell_line(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && !line.starts_with("Sheet ")) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

Result<std::string> extract_docx_text(std::string_view bytes) {
  office::Archive archive = TRY(office::open_office_archive(bytes));
  std::uint64_t budget = office::document_read_budget;
  std::string xml_text = TRY(office::read_office_part(archive, "word/document.xml", budget));
  std::string text = TRY(office::extract_ooxml_text_runs(xml_text, office::word_run_names()));
  if (text.empty()) return fail("The Word document contains no readable text");
  return text;
}

Result<std::string> extract_pptx_text(std::string_view bytes) {
  office::Archive archive = TRY(office::open_office_archive(bytes));
  std::vector<std::string> slides = office::numbered_office_parts(archive, "ppt/slides/slide");
  if (slides.empty()) return fail("The PowerPoint document contains no slides");
  std::string text;
  // Declared once, outside the loop, because the read limit applies to the whole document and not
  // to each slide.
  std::uint64_t budget = office::document_read_budget;
  std::size_t n = 0;
  for (const std::string& slide : slides) {
    // Counts positions in the list, not the numbers in part names: if slide2 is absent, slide3
    // appears as "Slide 2".
    ++n;
    std::string xml_text = TRY(office::read_office_part(archive, slide, budget));
    std::string slide_text = TRY(office::extract_ooxml_text_runs(xml_text, office::slide_run_names()));
    TRY(append_checked(text, fmt::format("Slide {}\n", n)));
    TRY(append_checked(text, slide_text));
    TRY(append_part_separator(text));
  }
  return std::string(base::trim_white_space(text));
}

Result<std::string> extract_xlsx_text(std::string_view bytes) {
  office::Archive archive = TRY(office::open_office_archive(bytes));
  std::uint64_t budget = office::document_read_budget;
  std::vector<std::string> shared;
  // The part is optional. Without it the table stays empty, and a cell that refers to a shared
  // string fails the bounds check.
  if (office::has_entry(archive, "xl/sharedStrings.xml")) {
    std::string xml_text = TRY(office::read_office_part(archive, "xl/sharedStrings.xml", budget));
    shared = TRY(read_shared_strings(xml_text));
  }
  std::vector<std::string> sheets = office::numbered_office_parts(archive, "xl/worksheets/sheet");
  if (sheets.empty()) return fail("The Excel workbook contains no sheets");
  std::string text;
  std::size_t n = 0;
  for (const std::string& sheet : sheets) {
    ++n;
    std::string xml_text = TRY(office::read_office_part(archive, sheet, budget));
    TRY(append_checked(text, fmt::format("Sheet {}\n", n)));
    // text.size() is taken after the title was appended, so the sheet starts right behind its
    // title line.
    TRY(append_sheet_text(xml_text, shared, text, text.size()));
    TRY(append_part_separator(text));
  }
  std::string trimmed(base::trim_white_space(text));
  if (!has_readable_cell_line(trimmed)) return fail("The Excel workbook contains no readable cells");
  return trimmed;
}

}  // namespace tolvek::documents
