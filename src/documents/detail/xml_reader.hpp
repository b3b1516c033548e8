#pragma once
// A small pull reader for the XML parts of Office documents. It reports start tags, end tags and
// empty elements apart, character data untouched, and each general reference ("&name;" or a
// character reference) as an event of its own, unresolved: what a reference means is the caller's
// choice. Comments, CDATA sections, processing instructions and the document type declaration are
// skipped, so no entity declared in a document is ever expanded. End tags must match their start
// tags. Views point into the input, which must outlive the reader.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tolvek::documents::xml {

enum class EventKind { start, end, empty, text, reference, end_of_input };

struct Attribute {
  std::string_view name;
  std::string_view raw_value;  // between the quotes, references not resolved
};

struct Event {
  EventKind kind = EventKind::end_of_input;
  // Element name (qualified) for start, end and empty; the text for text; the part between "&"
  // and ";" for a reference.
  std::string_view value;
  std::vector<Attribute> attributes;  // start and empty only
};

class Reader {
 public:
  explicit Reader(std::string_view xml) : xml_(xml) {}
  // The next event; end_of_input once the input is used up (and again after that).
  Result<Event> next();

 private:
  std::string error(std::string_view what) const;
  Result<std::size_t> skip_past(std::string_view terminator, std::string_view what);
  Result<std::size_t> skip_doctype();
  Result<Event> tag();

  std::string_view xml_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;
};

// The name after the first colon (elements), or after the last colon (attributes); the whole name
// when it has none.
std::string_view element_local_name(std::string_view qualified);
std::string_view attribute_local_name(std::string_view qualified);

// The text a general reference stands for: the five predefined entities and character references.
// Any other name fails with "Unknown XML entity: " and the name; a bad character reference with the
// reader's description of it.
Result<std::string> resolve_reference(std::string_view reference);

}  // namespace tolvek::documents::xml
