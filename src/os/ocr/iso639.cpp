#include "os/ocr/iso639.hpp"

#include <algorithm>
#include <iterator>

namespace tolvek::os::ocr {
namespace {

struct Iso639Row {
  std::string_view key;
  std::string_view value;
};

#include "os/iso639_tables.inc"

template <std::size_t N>
const Iso639Row* find_row(const Iso639Row (&table)[N], std::string_view key) {
  auto it = std::lower_bound(std::begin(table), std::end(table), key,
                             [](const Iso639Row& row, std::string_view k) { return row.key < k; });
  if (it == std::end(table) || it->key != key) return nullptr;
  return it;
}

// The 639-1 column is not sorted, so the reverse lookup scans; the table has some 8000 rows and the
// lookup runs a handful of times per capture.
const Iso639Row* find_by_value(std::string_view value) {
  for (const auto& row : kIso639_3) {
    if (row.value == value) return &row;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string_view> iso639_3_from_iso639_1(std::string_view code) {
  if (code.size() != 2) return std::nullopt;
  const Iso639Row* row = find_by_value(code);
  if (row == nullptr) return std::nullopt;
  return row->key;
}

bool is_iso639_3_code(std::string_view code) {
  return code.size() == 3 && find_row(kIso639_3, code) != nullptr;
}

std::optional<std::string_view> iso639_1_from_iso639_3(std::string_view code) {
  const Iso639Row* row = find_row(kIso639_3, code);
  if (row == nullptr || row->value.empty()) return std::nullopt;
  return row->value;
}

std::optional<std::string_view> iso639_3_from_bibliographic(std::string_view code) {
  // The bibliographic table is in the file's order, which follows the terminology code: scan it.
  for (const auto& row : kIso639_2B) {
    if (row.key == code) return row.value;
  }
  return std::nullopt;
}

}  // namespace tolvek::os::ocr
