/*
 * Opens a ZIP archive held in memory, reads size-bounded UTF-8 parts out of it and turns the XML
 * of one part into plain text. A caller opens the archive first, can list the numbered parts, and
 * hands the same budget to successive reads so that their decompressed sizes add up. The text walk
 * pulls events from xml::Reader, keeps the character data of "t" elements and derives line feeds
 * and tabs from the element names it is given. Problems with the input come back as failed
 * results.
 */
#include "documents/detail/office_parts.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "documents/detail/xml_reader.hpp"

namespace tolvek::documents::office {

// Owns the libzip handle. Discarding closes it without writing anything back. A moved-from Archive
// holds no Impl, so impl() must not be called on it.
struct Archive::Impl {
  zip_t* zip = nullptr;
  ~Impl() {
    if (zip) zip_discard(zip);
  }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header because unique_ptr can delete an Impl only where the
// type is complete.
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

namespace {

// The message can live inside the error object, so it is copied before zip_error_fini releases it.
// The error must not be used afterwards.
std::string zip_error_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

// libzip wants a terminated string, which a string_view does not promise, hence the copy. Flags of
// 0 make the match case-sensitive.
std::optional<zip_uint64_t> locate(const Archive& archive, std::string_view name) {
  std::string owned(name);
  zip_int64_t index = zip_name_locate(archive.impl().zip, owned.c_str(), 0);
  if (index < 0) return std::nullopt;
  return static_cast<zip_uint64_t>(index);
}

// An unsigned decimal with an optional leading "+", without overflow.
std::optional<std::uint64_t> part_number(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. For the largest
    // value, 18446744073709551615, the last digit 5 passes (1844674407370955161 is the limit),
    // while a 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool among(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Appends a line feed unless the text is empty or ends with one.
Status push_newline(std::string& text) {
  if (text.empty() || text.back() == '\n') return {};
  if (text.size() >= text_cap) return fail(std::string(too_much_text));
  text.push_back('\n');
  return {};
}

}  // namespace

Result<Archive> open_office_archive(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) return fail("Invalid Office document: " + zip_error_text(&error));
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!zip) {
    // A failed open leaves the source with the caller; after a successful one the archive handle
    // owns it and frees it.
    zip_source_free(source);
    return fail("Invalid Office document: " + zip_error_text(&error));
  }
  zip_error_fini(&error);
  auto impl = std::make_unique<Archive::Impl>();
  impl->zip = zip;
  return Archive(std::move(impl));
}

bool has_entry(const Archive& archive, std::string_view name) { return locate(archive, name).has_value(); }

Result<std::string> read_office_part(const Archive& archive, std::string_view name, std::uint64_t& budget) {
  std::string missing = fmt::format("Office document is missing {}", name);
  auto index = locate(archive, name);
  if (!index) return fail(missing);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive.impl().zip, *index, 0, &stat) != 0) return fail(missing);
  const std::uint64_t limit = std::min(budget, part_cap);
  // The declared size allows a refusal before anything is inflated, but it may be absent or wrong,
  // so the loop below counts the real bytes too.
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > limit) return fail(std::string(too_much_text));
  zip_file_t* file = zip_fopen_index(archive.impl().zip, *index, 0);
  if (!file) return fail(missing);
  std::string data;
  char buffer[65536];
  bool failed = false;
  std::string failure;
  int failure_code = ZIP_ER_OK;
  // Reads at most one byte beyond the limit. With a limit of 100, an entry of exactly 100 bytes
  // asks for one more and gets 0, while a longer one reaches 101 and is refused below.
  while (data.size() <= limit) {
    std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, limit + 1 - data.size());
    zip_int64_t got = zip_fread(file, buffer, want);
    if (got < 0) {
      zip_error_t* error = zip_file_get_error(file);
      failure_code = zip_error_code_zip(error);
      failure = zip_error_strerror(error);
      failed = true;
      break;
    }
    if (got == 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  zip_fclose(file);
  // An entry that inflates past its declared size is a bomb or damaged: either way it is refused as
  // too large rather than read on.
  const bool beyond_declared = (stat.valid & ZIP_STAT_SIZE) && data.size() > stat.size;
  if (beyond_declared || data.size() > limit) return fail(std::string(too_much_text));
  if (failed) {
    if (failure_code == ZIP_ER_INCONS) return fail(std::string(too_much_text));
    return fail(fmt::format("Could not read {}: {}", name, failure));
  }
  // Cannot wrap, because the size is at most the limit and the limit is at most the budget. Failed
  // reads above charge nothing; a part with bad UTF-8 is still charged.
  budget -= data.size();
  if (auto error = base::find_utf8_error(data))
    return fail(fmt::format("Could not read {}: {}", name, base::describe(*error)));
  return data;
}

std::vector<std::string> numbered_office_parts(const Archive& archive, std::string_view prefix) {
  std::vector<std::pair<std::uint64_t, std::string>> found;
  zip_int64_t count = zip_get_num_entries(archive.impl().zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(archive.impl().zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!raw) continue;
    std::string name = base::utf8_lossy(raw);
    // The length test stops prefix and suffix from overlapping, which would make the subtraction
    // below wrap.
    if (!name.starts_with(prefix) || !name.ends_with(".xml") || name.size() < prefix.size() + 4) continue;
    std::string_view middle = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
    auto number = part_number(middle);
    // A middle that is no number, or is empty, gets the largest key and so sorts last.
    found.emplace_back(number.value_or(std::numeric_limits<std::uint64_t>::max()), std::move(name));
  }
  // Numeric order puts part 2 before part 10, which text order would not. Stability keeps equal
  // keys in archive order.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  names.reserve(found.size());
  for (auto& entry : found) names.push_back(std::move(entry.second));
  return names;
}

const RunNames& word_run_names() {
  static const RunNames names{{"p", "tr"}, {"tc", "tab"}};
  return names;
}

const RunNames& slide_run_names() {
  static const RunNames names{{"p"}, {}};
  return names;
}

// Turns the line feed left by a cell's last paragraph into a tab, so a row stays on one line.
// Cells A and B give "A\n", "A\t", "A\tB\n", "A\tB\t", and the row's end adds the line feed. A tab
// is not doubled, so an empty cell adds none.
Status push_text_separator(std::string& text) {
  if (text.empty()) return {};
  if (text.back() == '\n') text.pop_back();
  if (text.empty() || text.back() == '\t') return {};
  if (text.size() >= text_cap) return fail(std::string(too_much_text));
  text.push_back('\t');
  return {};
}

Result<std::string> extract_ooxml_text_runs(std::string_view xml_text, const RunNames& names) {
  xml::Reader reader(xml_text);
  std::string text;
  bool in_text = false;
  // Counts open "tabs" elements: a "tab" inside one defines a tab stop and is not a tab in the
  // text.
  std::size_t tab_depth = 0;
  for (;;) {
    xml::Event event = TRY(reader.next());
    switch (event.kind) {
      case xml::EventKind::end_of_input:
        return std::string(base::trim_white_space(text));
      case xml::EventKind::start: {
        std::string_view local = xml::element_local_name(event.value);
        if (local == "tabs") ++tab_depth;
        else if (local == "t") in_text = true;
        break;
      }
      case xml::EventKind::end: {
        std::string_view local = xml::element_local_name(event.value);
        if (local == "tabs") {
          if (tab_depth > 0) --tab_depth;
        } else if (local == "t") {
          in_text = false;
        }
        if (among(names.paragraphs, local)) TRY(push_newline(text));
        else if (among(names.separators, local) && tab_depth == 0) TRY(push_text_separator(text));
        break;
      }
      case xml::EventKind::empty: {
        std::string_view local = xml::element_local_name(event.value);
        if (local == "br") {
          TRY(push_newline(text));
        } else if (among(names.separators, local) && tab_depth == 0) {
          // Unlike push_text_separator this keeps a preceding line feed, so a tab element at the
          // start of a line adds nothing and does not join two lines.
          if (!text.empty() && text.back() != '\t' && text.back() != '\n') {
            if (text.size() >= text_cap) return fail(std::string(too_much_text));
            text.push_back('\t');
          }
        }
        break;
      }
      case xml::EventKind::text:
        if (in_text) TRY(append_checked(text, event.value));
        break;
      case xml::EventKind::reference:
        // References outside "t" are not resolved, so an unknown entity there does not fail the
        // part.
        if (in_text) TRY(append_checked(text, TRY(xml::resolve_reference(event.value))));
        break;
    }
  }
}

}  // namespace tolvek::documents::office
