/*
 * Turns a font's registry and ordering into a collection name, and that name into a shared table
 * of code points indexed by CID. The fixed list of orderings is checked when the name is made and
 * again when the table is asked for, so no other string becomes part of a file path. Loaded tables
 * stay in one process-wide map behind a mutex, and callers share ownership of a table that no
 * longer changes.
 */
#include "pdf_text/cid_to_unicode.hpp"

#include <array>
#include <charconv>
#include <map>
#include <mutex>

#include "base/fs.hpp"
#include "diagnostics/log.hpp"

namespace tolvek::pdf_text {
namespace {

constexpr std::array<std::string_view, 4> kOrderings = {"Japan1", "GB1", "CNS1", "Korea1"};
// The largest collection (Adobe-GB1) has about 30,000 CIDs; a longer file is not a table.
constexpr std::size_t kMaxCids = 1 << 17;

}  // namespace

Result<CidToUnicodeTable> read_cid_to_unicode_file(const std::string& path) {
  auto read = base::read_text_file(base::posix_file_system(), path);
  if (!read) {
    if (base::is_not_found(read.error())) return fail("cannot open " + path);
    return fail("cannot read " + path);
  }
  CidToUnicodeTable table;
  std::string_view rest = *read;
  while (!rest.empty() && table.size() < kMaxCids) {
    const std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    std::uint32_t cp = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), cp, 16);
    const bool usable = error == std::errc{} && end == line.data() + line.size() && !line.empty() &&
                        cp < 0x110000 && !(cp >= 0xD800 && cp <= 0xDFFF);
    // An unusable line still takes a slot, because the position in the vector is the CID and
    // skipping it would shift all later ones. "0041" gives U+0041; an empty line, "0041,0042" or
    // "D800" gives 0.
    table.push_back(usable ? static_cast<char32_t>(cp) : 0);
  }
  return table;
}

std::string cid_collection_name(std::string_view registry, std::string_view ordering) {
  if (registry != "Adobe") return {};
  for (std::string_view known : kOrderings) {
    if (ordering == known) return "Adobe-" + std::string(known);
  }
  return {};
}

std::shared_ptr<const CidToUnicodeTable> cid_to_unicode_table(const std::string& collection) {
  bool known = false;
  for (std::string_view ordering : kOrderings) known = known || collection == "Adobe-" + std::string(ordering);
  if (!known) return nullptr;
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const CidToUnicodeTable>> loaded;
  // Held through the file read too, so two threads asking for the same collection do not both load
  // it.
  std::lock_guard lock(mutex);
  if (auto it = loaded.find(collection); it != loaded.end()) return it->second;
  std::shared_ptr<const CidToUnicodeTable> table;
  if (auto read = read_cid_to_unicode_file(std::string(kCidToUnicodeDirectory) + "/" + collection)) {
    table = std::make_shared<const CidToUnicodeTable>(std::move(*read));
  } else {
    // Without poppler-data such fonts keep only what their own maps give.
    TOLVEK_LOG_DIAGNOSTIC("Could not read the CID table of a PDF font's character collection: {}", read.error());
  }
  // A failed read is stored as null, so it is tried and logged once per collection.
  loaded.emplace(collection, table);
  return table;
}

}  // namespace tolvek::pdf_text
