/*
 * Rewrites, inside an open QPDF document, the Type0 fonts whose /Encoding is the name of a
 * predefined CMap. The passes build on each other: resource dictionaries of the pages, font
 * dictionaries and forms reached from them, inline fonts made indirect, candidates among the
 * objects, strings shown, and last the new streams set into the fonts. Between the early passes a
 * dictionary travels as a location, not a handle, so that it can be looked at in a lean copy and
 * fetched from qpdf only to be changed. Where a lean copy cannot be made, qpdf reads the object.
 */
#include "pdf_text/font_repair.hpp"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "pdf_text/lean_objects.hpp"
#include "pdf_text/predefined_cmap.hpp"

namespace tolvek::pdf_text {
namespace {

// Bounds the climb through /Parent, counting the page itself, so that a loop of parent links ends.
constexpr int kMaxAncestors = 64;

// Content streams put operands before their operator, so objects pile up until an operator takes
// them. Operands left over at the end belong to no operation and are dropped.
class OperationCollector : public QPDFObjectHandle::ParserCallbacks {
 public:
  std::vector<ContentOperation> operations;
  void handleObject(QPDFObjectHandle obj) override {
    if (obj.isOperator()) {
      operations.push_back({obj.getOperatorValue(), std::move(operands_)});
      operands_.clear();
    } else {
      operands_.push_back(obj);
    }
  }
  void handleEOF() override {}

 private:
  std::vector<QPDFObjectHandle> operands_;
};

// Gathers the raw string bytes of the four text-showing operators. Numbers are passed over: [(A)
// -120 (B)] TJ adds A and B. The current font is not tracked, so strings drawn with other fonts
// are gathered as well.
void add_shown_strings(const std::vector<ContentOperation>& operations, std::vector<std::string>& shown) {
  for (const auto& op : operations) {
    if (op.op != "Tj" && op.op != "TJ" && op.op != "'" && op.op != "\"") continue;
    for (auto operand : op.operands) {
      if (operand.isString()) {
        shown.push_back(operand.getStringValue());
      } else if (operand.isArray()) {
        for (auto& item : operand.getArrayAsVector())
          if (item.isString()) shown.push_back(item.getStringValue());
      }
    }
  }
}

// A font to rewrite, held by identifier. The descendant is a shallow copy of the first
// /DescendantFonts entry, so giving it new widths leaves the original, which other fonts may
// share, as it was.
struct Candidate {
  QPDFObjGen font;
  std::string cmap_name;
  std::optional<QPDFObjectHandle> descendant;
  bool has_to_unicode = false;
};

// Builds a /W array of start codes, each followed by its list of widths: a range from 32 to 34
// becomes 32 [500 500 500]. Both ends of a range count, and 500 is half of the 1000-unit em.
QPDFObjectHandle half_width_array(const PredefinedCMap& cmap) {
  auto w = QPDFObjectHandle::newArray();
  for (const auto& [low, high] : half_width_ranges(cmap)) {
    w.appendItem(QPDFObjectHandle::newInteger(low));
    auto widths = QPDFObjectHandle::newArray();
    for (std::uint32_t c = low; c <= high; ++c) widths.appendItem(QPDFObjectHandle::newInteger(500));
    w.appendItem(widths);
  }
  return w;
}

}  // namespace

namespace {

// Follows the keys through inline dictionaries only. A reference on the way ends the search,
// because what lies behind it has a location of its own. For a stream the path starts in its
// dictionary.
std::optional<QPDFObjectHandle> dictionary_along(QPDFObjectHandle object, const DictLocation& location) {
  if (object.isStream()) object = object.getDict();
  if (!object.isDictionary()) return std::nullopt;
  for (const auto& key : location.keys) {
    if (!object.hasKey(key)) return std::nullopt;
    auto next = object.getKey(key);
    if (next.isIndirect() || !next.isDictionary()) return std::nullopt;
    object = next;
  }
  return object;
}

// A dictionary only looked at: from a direct copy when `lean` can make one.
std::optional<QPDFObjectHandle> read_dictionary(QPDF& pdf, LeanObjects* lean, const DictLocation& location) {
  if (lean != nullptr) {
    if (auto copy = lean->copy(location.object, pdf)) return dictionary_along(*copy, location);
  }
  return dictionary_at_location(pdf, location);
}

// Whether `dict` holds `key` with a value other than null, as qpdf's hasKey says, without a
// referenced value being resolved into qpdf's cache when `lean` can read it.
bool has_value(QPDF& pdf, LeanObjects* lean, QPDFObjectHandle dict, const std::string& key) {
  auto value = dict.getKey(key);
  if (lean != nullptr && value.isIndirect()) {
    if (auto copy = lean->copy(value.getObjGen(), pdf)) return !copy->isNull();
  }
  return dict.hasKey(key);
}

// With `lean`, a reference becomes a location without a look at its target; a target that is no
// dictionary is turned away when the location is read.
std::optional<DictLocation> entry_location(QPDF& pdf, LeanObjects* lean, const DictLocation& location,
                                           QPDFObjectHandle dict, const std::string& key) {
  if (lean == nullptr) return dictionary_entry_location(location, dict, key);
  if (!dict.isDictionary() || !has_value(pdf, lean, dict, key)) return std::nullopt;
  auto value = dict.getKey(key);
  if (value.isIndirect()) return DictLocation{value.getObjGen(), {}};
  return dictionary_entry_location(location, dict, key);
}

// Names arrive with their # escapes decoded, so /Type#30 counts as well.
bool names_type0(std::string_view text) {
  bool found = false;
  for_each_object_name(text, [&](std::string_view name) { found = found || name == "/Type0"; });
  return found;
}

Candidate candidate_of(QPDFObjectHandle object, std::string name) {
  Candidate c{object.getObjGen(), std::move(name), std::nullopt, object.getKey("/ToUnicode").isStream()};
  auto descendants = object.getKey("/DescendantFonts");
  if (descendants.isArray() && descendants.getArrayNItems() > 0 && descendants.getArrayItem(0).isDictionary()) {
    c.descendant = descendants.getArrayItem(0).shallowCopy();
  }
  return c;
}

// The candidates among the objects that `lean` finds naming "/Type0", and the fonts made indirect
// by the repair itself. Nothing when that search cannot stand for a look at every object: an object
// that `lean` cannot read, or an object that is the bare name /Type0 (another font's /Subtype could
// refer to it).
std::optional<std::vector<Candidate>> lean_candidates(QPDF& pdf, LeanObjects& lean, std::vector<QPDFObjGen> ids) {
  if (!lean.for_each_text([&](QPDFObjGen id, std::string_view text) {
        if (names_type0(text)) ids.push_back(id);
      })) {
    return std::nullopt;
  }
  // Text is visited file objects first and then stream by stream, so sorting is what gives the
  // same ascending order as the full search.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<Candidate> candidates;
  for (const auto& id : ids) {
    auto copy = lean.copy(id, pdf);
    // Fonts the repair has just made indirect have no entry in the file's table, so no copy exists
    // and qpdf supplies them.
    auto object = copy ? *copy : pdf.getObject(id);
    if (object.isName()) return std::nullopt;
    if (object.isStream() || !predefined_cmap_name_of_font(object)) continue;
    // The copy only filters. A parsed copy is a direct object without an identifier, so the
    // candidate has to come from qpdf's own object.
    auto font = pdf.getObject(id);
    if (auto name = predefined_cmap_name_of_font(font)) candidates.push_back(candidate_of(font, *name));
  }
  return candidates;
}

}  // namespace

std::optional<QPDFObjectHandle> dictionary_at_location(QPDF& pdf, const DictLocation& location) {
  return dictionary_along(pdf.getObject(location.object), location);
}

// A reference starts a fresh location with no keys. An inline dictionary extends the path: object
// 12 with an inline /Resources gives object 12 and the key /Resources.
std::optional<DictLocation> dictionary_entry_location(const DictLocation& location, QPDFObjectHandle dict,
                                                      const std::string& key) {
  if (!dict.isDictionary() || !dict.hasKey(key)) return std::nullopt;
  auto value = dict.getKey(key);
  if (value.isIndirect()) return DictLocation{value.getObjGen(), {}};
  if (value.isDictionary()) {
    DictLocation next = location;
    next.keys.push_back(key);
    return next;
  }
  return std::nullopt;
}

// Embedded encodings are streams, not names, and give no result. A font that has been repaired
// therefore no longer matches, and a second run passes it by.
std::optional<std::string> predefined_cmap_name_of_font(QPDFObjectHandle font) {
  if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type0")) return std::nullopt;
  auto encoding = font.getKey("/Encoding");
  if (!encoding.isName()) return std::nullopt;
  std::string name = encoding.getName().substr(1);
  if (!predefined_cmap_descriptor(name)) return std::nullopt;
  return name;
}

std::vector<QPDFObjGen> first_pdf_page_ids(QPDF& pdf) {
  std::vector<QPDFObjGen> ids;
  for (auto& page : pdf.getAllPages()) {
    if (ids.size() >= kFontRepairPageCap) break;
    ids.push_back(page.getObjGen());
  }
  return ids;
}

// A page that fails leaves no empty slot, so positions in the result need not match positions in
// `pages`.
std::vector<std::vector<ContentOperation>> decoded_page_contents(QPDF& pdf, const std::vector<QPDFObjGen>& pages) {
  std::vector<std::vector<ContentOperation>> contents;
  for (const auto& id : pages) {
    try {
      OperationCollector collector;
      QPDFPageObjectHelper(pdf.getObject(id)).parseContents(&collector);
      contents.push_back(std::move(collector.operations));
    } catch (const std::runtime_error&) {
      // A page whose content cannot be read is left out.
    }
  }
  return contents;
}

std::vector<std::pair<std::string, QPDFObjectHandle>> predefined_cmap_fonts(QPDFObjectHandle font_dict) {
  std::vector<std::pair<std::string, QPDFObjectHandle>> out;
  if (!font_dict.isDictionary()) return out;
  for (const auto& key : font_dict.getKeys()) {
    auto value = font_dict.getKey(key);
    if (value.isIndirect() || !value.isDictionary()) continue;
    if (!predefined_cmap_name_of_font(value)) continue;
    out.emplace_back(key, value.shallowCopy());
  }
  return out;
}

void collect_pdf_to_unicode_cmaps(QPDF& pdf) { repair_predefined_cmap_fonts(pdf, first_pdf_page_ids(pdf), nullptr); }

// Inline fonts must become indirect before the candidates are searched, since a candidate is known
// by its object identifier. Strings come from the capped page list and the forms found on the way,
// while the search for fonts covers the whole document.
bool repair_predefined_cmap_fonts(QPDF& pdf, const std::vector<QPDFObjGen>& all_pages, LeanObjects* lean) {
  const std::vector<QPDFObjGen> pages(all_pages.begin(),
                                      all_pages.begin() + static_cast<std::ptrdiff_t>(
                                                              std::min(all_pages.size(), kFontRepairPageCap)));
  if (lean != nullptr && !lean->usable()) lean = nullptr;

  // Resource dictionaries of the pages, inherited through /Parent.
  std::vector<DictLocation> work;
  for (const auto& page : pages) {
    DictLocation at{page, {}};
    for (int seen = 0; seen < kMaxAncestors; ++seen) {
      auto dict = read_dictionary(pdf, lean, at);
      if (!dict) break;
      // The nearest node with a /Resources value ends the climb even when that value is no
      // dictionary: inheritance applies only where the entry is absent.
      if (has_value(pdf, lean, *dict, "/Resources")) {
        if (auto res = entry_location(pdf, lean, at, *dict, "/Resources")) work.push_back(*res);
        break;
      }
      auto parent = dict->getKey("/Parent");
      if (!parent.isIndirect()) break;
      at = DictLocation{parent.getObjGen(), {}};
    }
  }

  // Font dictionaries and forms reachable from them.
  std::set<DictLocation> processed;
  std::vector<DictLocation> font_dicts;
  std::vector<QPDFObjGen> forms;
  while (!work.empty()) {
    DictLocation at = std::move(work.back());
    work.pop_back();
    // Pages often share resources, and a form can reach itself through its own, so each location
    // is handled once; otherwise the loop might not end.
    if (!processed.insert(at).second) continue;
    auto dict = read_dictionary(pdf, lean, at);
    if (!dict) continue;
    if (auto fonts = entry_location(pdf, lean, at, *dict, "/Font")) font_dicts.push_back(*fonts);
    auto xobjects = dict->getKey("/XObject");
    if (lean != nullptr && xobjects.isIndirect()) {
      if (auto copy = lean->copy(xobjects.getObjGen(), pdf)) xobjects = *copy;
    }
    if (!xobjects.isDictionary()) continue;
    for (const auto& key : xobjects.getKeys()) {
      auto x = xobjects.getKey(key);
      if (!x.isIndirect() || !x.isStream()) continue;
      if (!x.getDict().getKey("/Subtype").isNameAndEquals("/Form")) continue;
      // A form is listed once however many dictionaries name it, which also keeps its strings from
      // being read again later.
      if (std::find(forms.begin(), forms.end(), x.getObjGen()) != forms.end()) continue;
      forms.push_back(x.getObjGen());
      if (auto res = entry_location(pdf, lean, {x.getObjGen(), {}}, x.getDict(), "/Resources")) work.push_back(*res);
    }
  }

  // Inline candidates become indirect objects. The dictionary is looked at first and changed, in
  // qpdf's own object, only when it holds one.
  std::vector<QPDFObjGen> hoisted;
  for (const auto& at : font_dicts) {
    auto seen_dict = read_dictionary(pdf, lean, at);
    if (!seen_dict || predefined_cmap_fonts(*seen_dict).empty()) continue;
    // Two resource dictionaries can name the same font dictionary, and a lean copy still shows the
    // file's inline fonts after the first visit has replaced them. Taking qpdf's own object here
    // finds references by then, so no font is made indirect twice.
    auto dict = dictionary_at_location(pdf, at);
    if (!dict) continue;
    for (auto& [key, font] : predefined_cmap_fonts(*dict)) {
      auto indirect = pdf.makeIndirectObject(font);
      hoisted.push_back(indirect.getObjGen());
      dict->replaceKey(key, indirect);
    }
  }

  // Candidates among all objects, in ascending identifier order.
  std::optional<std::vector<Candidate>> found;
  if (lean != nullptr) found = lean_candidates(pdf, *lean, hoisted);
  if (!found) {
    found.emplace();
    auto objects = pdf.getAllObjects();
    std::sort(objects.begin(), objects.end(),
              [](QPDFObjectHandle& a, QPDFObjectHandle& b) { return a.getObjGen() < b.getObjGen(); });
    for (auto& object : objects) {
      if (object.isStream()) continue;
      if (auto name = predefined_cmap_name_of_font(object)) found->push_back(candidate_of(object, *name));
    }
  }
  std::vector<Candidate>& candidates = *found;
  // Moving an inline font out is already a change to the document, even if nothing is left to
  // rewrite.
  if (candidates.empty()) return !hoisted.empty();

  std::vector<std::string> shown;
  // Decoding the page contents serves only the ToUnicode CMaps, so it is skipped when every
  // candidate already has one.
  const bool need_strings =
      std::any_of(candidates.begin(), candidates.end(), [](const Candidate& c) { return !c.has_to_unicode; });
  if (need_strings) {
    for (const auto& operations : decoded_page_contents(pdf, pages)) add_shown_strings(operations, shown);
    for (const auto& form : forms) {
      try {
        OperationCollector collector;
        pdf.getObject(form).parseAsContents(&collector);
        // Reached only after the whole form has parsed; a form that fails midway adds none of its
        // strings.
        add_shown_strings(collector.operations, shown);
      } catch (const std::runtime_error&) {
      }
    }
  }

  // One stream of each kind per CMap name, shared by the fonts that use it. The map's first lookup
  // yields an uninitialized handle, which is the sign that the stream has still to be made.
  std::map<std::string, QPDFObjectHandle> encoding_streams, to_unicode_streams;
  for (auto& c : candidates) {
    const auto cmap = predefined_cmap_descriptor(c.cmap_name);
    if (!cmap) continue;
    auto& encoding = encoding_streams[c.cmap_name];
    if (!encoding.isInitialized()) encoding = pdf.newStream(encoding_cmap_text(*cmap));
    QPDFObjectHandle to_unicode;
    if (!c.has_to_unicode) {
      auto& cached = to_unicode_streams[c.cmap_name];
      if (!cached.isInitialized()) {
        cached = pdf.newStream(to_unicode_cmap_text(bfchar_lines(*cmap, distinct_cmap_codes(shown, cmap->ranges))));
      }
      to_unicode = cached;
    }
    std::optional<QPDFObjectHandle> descendant;
    if (c.descendant) {
      // Replaces the whole /W of the copy; widths listed there before are not merged.
      c.descendant->replaceKey("/W", half_width_array(*cmap));
      descendant = pdf.makeIndirectObject(*c.descendant);
    }
    auto font = pdf.getObject(c.font);
    if (!font.isDictionary()) continue;
    font.replaceKey("/Encoding", encoding);
    // Still uninitialized when the font came with a ToUnicode stream, which is then kept.
    if (to_unicode.isInitialized()) font.replaceKey("/ToUnicode", to_unicode);
    if (descendant) font.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({*descendant}));
  }
  return true;
}

}  // namespace tolvek::pdf_text
