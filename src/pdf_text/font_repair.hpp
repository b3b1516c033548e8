#pragma once
// Repair of composite fonts that draw through a predefined CJK CMap: before the pages are read,
// each such font gets an embedded encoding CMap in place of the name, a ToUnicode CMap built from
// the codes the document shows, and a descendant copy with half-width widths for one-byte codes.
// The document changes in memory only.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvek::pdf_text {

class LeanObjects;

inline constexpr std::size_t kFontRepairPageCap = 512;

// Where a dictionary lives: an indirect object and a path of keys through inline dictionaries.
struct DictLocation {
  QPDFObjGen object;
  std::vector<std::string> keys;
  bool operator==(const DictLocation&) const = default;
  bool operator<(const DictLocation& other) const {
    if (object != other.object) return object < other.object;
    return keys < other.keys;
  }
};

std::optional<QPDFObjectHandle> dictionary_at_location(QPDF& pdf, const DictLocation& location);
std::optional<DictLocation> dictionary_entry_location(const DictLocation& location, QPDFObjectHandle dict,
                                                      const std::string& key);

// The /Encoding name of a Type0 font when it names a recognised predefined CMap.
std::optional<std::string> predefined_cmap_name_of_font(QPDFObjectHandle font);

// The object identifiers of at most the first 512 pages, in page order.
std::vector<QPDFObjGen> first_pdf_page_ids(QPDF& pdf);

struct ContentOperation {
  std::string op;
  std::vector<QPDFObjectHandle> operands;
};
// The decoded content of each page; a page whose content cannot be read is left out.
std::vector<std::vector<ContentOperation>> decoded_page_contents(QPDF& pdf, const std::vector<QPDFObjGen>& pages);

// (resource name, copy of the font) for each entry whose value is an inline Type0 font dictionary
// with a predefined CMap; references are not followed.
std::vector<std::pair<std::string, QPDFObjectHandle>> predefined_cmap_fonts(QPDFObjectHandle font_dict);

// Rewrites every font with a predefined CMap. Never fails; what cannot be read stays unchanged.
void collect_pdf_to_unicode_cmaps(QPDF& pdf);

// The same over the given page list (the document's, in page order). With `lean`, what is only
// looked at is read past qpdf's object cache, and the search among all objects resolves only those
// whose text names "/Type0"; the document is changed exactly as without it. True when the document
// was changed.
bool repair_predefined_cmap_fonts(QPDF& pdf, const std::vector<QPDFObjGen>& pages, LeanObjects* lean);

}  // namespace tolvek::pdf_text
