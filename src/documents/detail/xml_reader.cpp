/*
 * Splits XML text into events by looking at the byte at the current position and consuming one
 * construct per call. Start tags push their name on a stack of open elements and end tags must pop
 * the same name, so input that ends with an element still open is an error. The position moves
 * only once a construct has been read completely. The helpers at the end cut namespace prefixes
 * off names and turn a reference event into its text.
 */
#include "documents/detail/xml_reader.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "base/utf8.hpp"

namespace tolvek::documents::xml {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool ends_name(char c) { return is_space(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\''; }

}  // namespace

// The reported byte is where the failing construct begins, not the offending character inside it,
// because pos_ has not moved yet.
std::string Reader::error(std::string_view what) const {
  return fmt::format("XML error at byte {}: {}", pos_, what);
}

// Returns the position after the terminator and leaves pos_ alone; the caller assigns it on
// success.
Result<std::size_t> Reader::skip_past(std::string_view terminator, std::string_view what) {
  std::size_t at = xml_.find(terminator, pos_);
  if (at == std::string_view::npos) return fail(error(fmt::format("unterminated {}", what)));
  return at + terminator.size();
}

Result<std::size_t> Reader::skip_doctype() {
  // "<!DOCTYPE" with an optional internal subset in brackets; quoted texts may hold any bracket.
  int brackets = 0;
  // The quote character that is open, or 0. In <!DOCTYPE a [<!ENTITY b "]>">]> the quoted "]>" is
  // passed over, the next ">" is still inside the brackets, and only the last one ends the
  // declaration.
  char quote = 0;
  for (std::size_t i = pos_ + 2; i < xml_.size(); ++i) {
    char c = xml_[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      if (brackets > 0) --brackets;
    } else if (c == '>' && brackets == 0) {
      return i + 1;
    }
  }
  return fail(error("unterminated document type declaration"));
}

Result<Event> Reader::tag() {
  // At "<" of a start, end or empty tag.
  const bool closing = pos_ + 1 < xml_.size() && xml_[pos_ + 1] == '/';
  // Skips "<" or "</".
  std::size_t i = pos_ + (closing ? 2 : 1);
  std::size_t name_start = i;
  while (i < xml_.size() && !ends_name(xml_[i])) ++i;
  std::string_view name = xml_.substr(name_start, i - name_start);
  if (name.empty()) return fail(error("a tag without a name"));
  if (closing) {
    while (i < xml_.size() && is_space(xml_[i])) ++i;
    if (i >= xml_.size() || xml_[i] != '>') return fail(error(fmt::format("malformed end tag </{}", name)));
    if (open_.empty()) return fail(error(fmt::format("end tag </{}> without a start tag", name)));
    // Compares qualified names, so the prefix must match as well.
    if (open_.back() != name)
      return fail(error(fmt::format("end tag </{}> does not match the start tag <{}>", name, open_.back())));
    open_.pop_back();
    pos_ = i + 1;
    return Event{EventKind::end, name, {}};
  }
  Event event{EventKind::start, name, {}};
  for (;;) {
    // Remembers where the last name or value ended, to tell whether white space followed. In
    // a="1"b="2" nothing separates the two and the tag is refused, while a="1"/> passes because
    // ">" and "/" are tested first.
    std::size_t before = i;
    while (i < xml_.size() && is_space(xml_[i])) ++i;
    if (i >= xml_.size()) return fail(error(fmt::format("unterminated start tag <{}", name)));
    if (xml_[i] == '>') {
      pos_ = i + 1;
      open_.push_back(name);
      return event;
    }
    if (xml_[i] == '/') {
      if (i + 1 >= xml_.size() || xml_[i + 1] != '>') return fail(error(fmt::format("malformed tag <{}", name)));
      pos_ = i + 2;
      // An empty element is not pushed on open_, and no end event follows it; callers must handle
      // it on its own.
      event.kind = EventKind::empty;
      return event;
    }
    if (i == before) return fail(error(fmt::format("attributes of <{}> must be separated by white space", name)));
    std::size_t attribute_start = i;
    while (i < xml_.size() && !ends_name(xml_[i])) ++i;
    std::string_view attribute = xml_.substr(attribute_start, i - attribute_start);
    // Reached when a delimiter stands where a name should, as in <a ="1">.
    if (attribute.empty()) return fail(error(fmt::format("malformed attribute in <{}>", name)));
    while (i < xml_.size() && is_space(xml_[i])) ++i;
    if (i >= xml_.size() || xml_[i] != '=')
      return fail(error(fmt::format("attribute {} of <{}> has no value", attribute, name)));
    ++i;
    while (i < xml_.size() && is_space(xml_[i])) ++i;
    if (i >= xml_.size() || (xml_[i] != '"' && xml_[i] != '\''))
      return fail(error(fmt::format("attribute {} of <{}> is not quoted", attribute, name)));
    char quote = xml_[i++];
    std::size_t value_start = i;
    while (i < xml_.size() && xml_[i] != quote) {
      // XML forbids a bare "<" in attribute values. This also catches a missing closing quote at
      // the next tag instead of far beyond it.
      if (xml_[i] == '<') return fail(error(fmt::format("'<' in the value of attribute {}", attribute)));
      ++i;
    }
    if (i >= xml_.size()) return fail(error(fmt::format("unterminated value of attribute {}", attribute)));
    event.attributes.push_back({attribute, xml_.substr(value_start, i - value_start)});
    ++i;
  }
}

// Loops because skipped constructs yield no event; each pass either returns or moves pos_ past one
// of them.
Result<Event> Reader::next() {
  for (;;) {
    if (pos_ >= xml_.size()) {
      // Input that was cut short fails here rather than passing as a shorter document.
      if (!open_.empty()) return fail(error(fmt::format("the document ends inside <{}>", open_.back())));
      return Event{EventKind::end_of_input, {}, {}};
    }
    char c = xml_[pos_];
    if (c == '&') {
      std::size_t i = pos_ + 1;
      // The scan gives up early, so a stray "&" does not search the whole input. A name of 64
      // bytes still passes; with 65 the ";" is not reached.
      while (i < xml_.size() && xml_[i] != ';' && !is_space(xml_[i]) && xml_[i] != '<' && xml_[i] != '&' &&
             i - pos_ <= 64)
        ++i;
      // The last test refuses "&;", a reference without a name.
      if (i >= xml_.size() || xml_[i] != ';' || i == pos_ + 1) return fail(error("malformed reference"));
      Event event{EventKind::reference, xml_.substr(pos_ + 1, i - pos_ - 1), {}};
      pos_ = i + 1;
      return event;
    }
    if (c != '<') {
      // Text stops at a reference, so "a&amp;b" arrives as text "a", reference "amp" and text "b".
      // Callers must join the pieces themselves.
      std::size_t end = xml_.find_first_of("<&", pos_);
      if (end == std::string_view::npos) end = xml_.size();
      Event event{EventKind::text, xml_.substr(pos_, end - pos_), {}};
      pos_ = end;
      return event;
    }
    // The order matters: "<!--" and "<![CDATA[" also start with "<!", and would be scanned by the
    // bracket rules of skip_doctype if that test came first.
    std::string_view rest = xml_.substr(pos_);
    if (rest.starts_with("<?")) {
      pos_ = TRY(skip_past("?>", "processing instruction"));
    } else if (rest.starts_with("<!--")) {
      pos_ = TRY(skip_past("-->", "comment"));
    } else if (rest.starts_with("<![CDATA[")) {
      pos_ = TRY(skip_past("]]>", "CDATA section"));
    } else if (rest.starts_with("<!")) {
      pos_ = TRY(skip_doctype());
    } else {
      return tag();
    }
  }
}

// The two helpers differ only for names with several colons: "a:b:c" gives "b:c" here and "c" from
// attribute_local_name.
std::string_view element_local_name(std::string_view qualified) {
  std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::string_view attribute_local_name(std::string_view qualified) {
  std::size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

Result<std::string> resolve_reference(std::string_view reference) {
  if (reference == "lt") return std::string("<");
  if (reference == "gt") return std::string(">");
  if (reference == "amp") return std::string("&");
  if (reference == "apos") return std::string("'");
  if (reference == "quot") return std::string("\"");
  if (!reference.starts_with('#')) return fail(fmt::format("Unknown XML entity: {}", reference));
  std::string_view digits = reference.substr(1);
  unsigned base = 10;
  // XML allows only a lower-case "x" here; "#X41" is read as decimal and fails at the "X".
  if (!digits.empty() && digits.front() == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  std::uint32_t value = 0;
  // Makes "#" and "#x" invalid, as they have no digits.
  bool valid = !digits.empty();
  for (char d : digits) {
    unsigned digit;
    if (d >= '0' && d <= '9') digit = static_cast<unsigned>(d - '0');
    else if (base == 16 && d >= 'a' && d <= 'f') digit = static_cast<unsigned>(d - 'a' + 10);
    else if (base == 16 && d >= 'A' && d <= 'F') digit = static_cast<unsigned>(d - 'A' + 10);
    else {
      valid = false;
      break;
    }
    value = value * base + digit;
    // Checking after each digit keeps the next step within 32 bits: the largest value carried
    // over, 0x10FFFF, times 16 plus 15 is 17825791. For "#x41" the value goes 4, then 4 * 16 + 1 =
    // 65, which is "A".
    if (value > 0x10FFFF) {
      valid = false;
      break;
    }
  }
  // Only characters that XML allows in a document may be referred to.
  if (valid) {
    // Leaves out zero, most control characters, the surrogates and 0xFFFE and 0xFFFF, so
    // append_utf8 gets only code points that UTF-8 can encode.
    bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                   (value >= 0xE000 && value <= 0xFFFD) || value >= 0x10000;
    valid = allowed;
  }
  if (!valid) return fail(fmt::format("XML error: invalid character reference &{};", reference));
  std::string out;
  base::append_utf8(out, static_cast<char32_t>(value));
  return out;
}

}  // namespace tolvek::documents::xml
