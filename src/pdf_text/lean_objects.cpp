/*
 * Reads single PDF objects straight from the file bytes or from decoded object streams, taking
 * their places from qpdf's cross-reference table and keeping the results out of its object cache.
 * One path parses an object into a copy, another hands out raw text for a name scan, and the page
 * tree walk builds on the copies. Whatever looks unusual gives an empty or false result, so that
 * the caller can turn to qpdf instead. Decoded streams sit in a short list ordered by last use,
 * and the file bytes must outlive the reader, which does not copy them.
 */
#include "pdf_text/lean_objects.hpp"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>

namespace tolvek::pdf_text {
namespace {

// A few decoded object streams are kept: the objects that one page or one walk step asks for
// usually share a stream, and more would only hold memory.
constexpr std::size_t kKeptStreams = 4;

// Digits too many for 64 bits make stoll throw, which counts as no integer.
std::optional<std::int64_t> integer_token(QPDFTokenizer& tokenizer, const std::shared_ptr<InputSource>& input) {
  const auto token = tokenizer.readToken(input, "object");
  if (!token.isInteger()) return std::nullopt;
  try {
    return std::stoll(token.getValue());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

LeanObjects::LeanObjects(QPDF& pdf, std::string_view file) : pdf_(pdf), file_(file) {
  // qpdf reads offsets from the "%PDF" header, which may follow other bytes; only a file that starts
  // with it has offsets that are offsets into `file`.
  try {
    // Strings in an encrypted file would come out of the raw bytes still encrypted, so such a file
    // is left to qpdf.
    if (pdf.isEncrypted() || !file.starts_with("%PDF")) return;
    // The table is a map ordered by identifier, so `entries_` is filled in the order that the
    // binary search in `find` relies on. Free entries are left out and are simply not found.
    for (const auto& [id, entry] : pdf.getXRefTable()) {
      // `where` depends on the type: a file offset for type 1, the number of the containing object
      // stream for type 2.
      if (entry.getType() == 1) entries_.push_back({id, 1, entry.getOffset()});
      if (entry.getType() == 2) entries_.push_back({id, 2, entry.getObjStreamNumber()});
    }
  } catch (const std::exception&) {
    entries_.clear();
    return;
  }
  // Buffer wants a mutable pointer, but this one only wraps the caller's bytes for reading and
  // does not own them.
  auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(file.data()));
  file_buffer_ = std::make_unique<Buffer>(data, file.size());
  file_input_ = std::make_shared<BufferInputSource>("document.pdf", file_buffer_.get(), false);
  usable_ = true;
}

const LeanObjects::Entry* LeanObjects::find(QPDFObjGen id) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                             [](const Entry& e, const QPDFObjGen& key) { return e.id < key; });
  return it != entries_.end() && it->id == id ? &*it : nullptr;
}

// Returns a decoded object stream, loading it if needed. The pointer goes into `streams_`, so the
// next call may move or evict what it points to; callers keep the shared input or data instead.
const LeanObjects::Stream* LeanObjects::stream(int number) {
  for (auto it = streams_.begin(); it != streams_.end(); ++it) {
    if (it->number != number) continue;
    // A hit moves to the back, which leaves the longest unused stream in front: 3 5 7 9 with a hit
    // on 5 becomes 3 7 9 5.
    std::rotate(it, it + 1, streams_.end());
    return &streams_.back();
  }
  // The object stream itself is stored in the file; qpdf reads it (its dictionary) as usual.
  const Entry* entry = find(QPDFObjGen(number, 0));
  // An object stream has to lie directly in the file. One that claims to be inside another stream
  // is refused.
  if (entry == nullptr || entry->type != 1) return nullptr;
  Stream s;
  s.number = number;
  try {
    auto object = pdf_.getObject(QPDFObjGen(number, 0));
    if (!object.isStream()) return nullptr;
    auto dict = object.getDict();
    auto n = dict.getKey("/N"), first = dict.getKey("/First");
    if (!dict.getKey("/Type").isNameAndEquals("/ObjStm") || !n.isInteger() || !first.isInteger()) return nullptr;
    s.data = object.getStreamData(qpdf_dl_generalized);
    s.input = std::make_shared<BufferInputSource>("object stream", s.data.get(), false);
    QPDFTokenizer tokenizer;
    // The stream opens with /N pairs of object number and offset, the offset counted from /First.
    // With /First 20, the pair 11 35 puts object 11 at byte 55.
    for (long long i = 0; i < n.getIntValue(); ++i) {
      const auto number_of_object = integer_token(tokenizer, s.input);
      const auto offset = integer_token(tokenizer, s.input);
      if (!number_of_object || !offset) return nullptr;
      const std::int64_t at = *offset + first.getIntValue();
      if (at < 0 || at > static_cast<std::int64_t>(s.data->getSize())) return nullptr;
      s.offsets[static_cast<int>(*number_of_object)] = at;
      s.sorted_offsets.push_back(at);
    }
    // The header need not list objects by position, and the end of one is found from the next
    // higher offset.
    std::sort(s.sorted_offsets.begin(), s.sorted_offsets.end());
  } catch (const std::exception&) {
    return nullptr;
  }
  // Eviction waits until the new stream has loaded, so a failed load costs no kept one.
  if (streams_.size() >= kKeptStreams) streams_.erase(streams_.begin());
  streams_.push_back(std::move(s));
  return &streams_.back();
}

// Parses one object at an offset. In the file it must be framed as in 12 0 obj ... endobj, while
// inside an object stream the bare value stands alone. References in the result belong to
// `context`.
std::optional<QPDFObjectHandle> LeanObjects::parse_at(const std::shared_ptr<InputSource>& input, std::int64_t offset,
                                                      QPDFObjGen id, bool in_file, QPDF& context) {
  try {
    input->seek(offset, SEEK_SET);
    QPDFTokenizer tokenizer;
    if (in_file) {
      const auto number = integer_token(tokenizer, input);
      const auto generation = integer_token(tokenizer, input);
      // An unreadable number is an empty optional and never equals the identifier, so this also
      // catches a wrong offset.
      if (number != id.getObj() || generation != id.getGen()) return std::nullopt;
      if (!tokenizer.readToken(input, "object").isWord("obj")) return std::nullopt;
    }
    bool empty = false;
    auto object = QPDFObjectHandle::parse(input, "object", tokenizer, empty, nullptr, &context);
    if (empty) return std::nullopt;
    // A stream, or an object without its end that qpdf would read its own way.
    if (in_file && !tokenizer.readToken(input, "object").isWord("endobj")) return std::nullopt;
    return object;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<QPDFObjectHandle> LeanObjects::copy(QPDFObjGen id, QPDF& context) {
  if (!usable_) return std::nullopt;
  const Entry* entry = find(id);
  if (entry == nullptr) return std::nullopt;
  if (entry->type == 1) return parse_at(file_input_, entry->where, id, true, context);
  // Objects inside object streams have generation 0 by definition.
  if (id.getGen() != 0) return std::nullopt;
  const Stream* s = stream(static_cast<int>(entry->where));
  if (s == nullptr) return std::nullopt;
  const auto at = s->offsets.find(id.getObj());
  if (at == s->offsets.end()) return std::nullopt;
  const auto input = s->input;  // kept alive while it is read, whatever the next read evicts
  return parse_at(input, at->second, id, false, context);
}

// Hands out the raw text of every listed object. Text from the file runs on to the end of the
// file, so the callback has to stop at the object's end itself; text from an object stream is
// already cut. A false result can follow some calls, and what they gathered is then incomplete.
bool LeanObjects::for_each_text(const std::function<void(QPDFObjGen, std::string_view)>& each) {
  if (!usable_) return false;
  std::map<int, std::vector<QPDFObjGen>> by_stream;
  for (const Entry& e : entries_) {
    if (e.type == 2) {
      by_stream[static_cast<int>(e.where)].push_back(e.id);
      continue;
    }
    if (e.where < 0 || e.where >= static_cast<std::int64_t>(file_.size())) return false;
    each(e.id, file_.substr(static_cast<std::size_t>(e.where)));
  }
  // Stream by stream, so that each one is decoded once.
  for (const auto& [number, ids] : by_stream) {
    const Stream* s = stream(number);
    if (s == nullptr) return false;
    // These copies stay valid if the callback reads further objects and thereby evicts this
    // stream.
    const auto data = s->data;
    const std::string_view bytes(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    const std::vector<std::int64_t> sorted = s->sorted_offsets;
    const std::map<int, std::int64_t> offsets = s->offsets;
    for (const QPDFObjGen& id : ids) {
      const auto at = offsets.find(id.getObj());
      if (id.getGen() != 0 || at == offsets.end()) return false;
      // An object ends where the next higher offset begins. With offsets 0, 40 and 90 in 120
      // bytes, the object at 40 ends at 90 and the last one at 120.
      auto next = std::upper_bound(sorted.begin(), sorted.end(), at->second);
      const std::int64_t end = next == sorted.end() ? static_cast<std::int64_t>(bytes.size()) : *next;
      each(id, bytes.substr(static_cast<std::size_t>(at->second), static_cast<std::size_t>(end - at->second)));
    }
  }
  return true;
}

namespace {

// What the page tree walk needs of one node, taken from a copy in a scratch document. A value that
// is a reference is not followed there (it would read as null): such a node counts as unusual.
struct TreeNode {
  // While this is false the other fields keep their defaults and say nothing about the object.
  bool dictionary = false;
  bool unusual = false;
  bool has_kids = false;
  bool pages_type = false, page_type = false;
  bool has_parent = false;
  std::vector<QPDFObjGen> kids;
};

// Turns tree nodes into plain values and identifiers, which stay valid when the scratch document
// that held the copies is replaced.
class TreeReader {
 public:
  TreeReader(QPDF& pdf, LeanObjects& objects) : pdf_(pdf), objects_(objects) {}

  std::optional<TreeNode> node(QPDFObjGen id) {
    auto object = objects_.copy(id, scratch());
    if (!object) return std::nullopt;
    TreeNode n;
    if (!object->isDictionary()) return n;
    n.dictionary = true;
    auto kids = object->getKey("/Kids"), type = object->getKey("/Type"), parent = object->getKey("/Parent");
    n.unusual = kids.isIndirect() || type.isIndirect();
    n.has_kids = !kids.isNull();
    // The reference test comes first because a parent reference would read as null in the scratch
    // document.
    n.has_parent = parent.isIndirect() || !parent.isNull();
    n.pages_type = type.isNameAndEquals("/Pages");
    n.page_type = type.isNameAndEquals("/Page");
    if (n.has_kids && !kids.isArray()) n.unusual = true;
    if (kids.isArray()) {
      for (int i = 0; i < kids.getArrayNItems(); ++i) {
        auto kid = kids.getArrayItem(i);
        if (!kid.isIndirect()) {
          n.unusual = true;
          break;
        }
        n.kids.push_back(kid.getObjGen());
      }
    }
    return n;
  }

  std::optional<QPDFObjGen> pages_root() {
    auto root = pdf_.getTrailer().getKey("/Root");
    if (!root.isIndirect()) return std::nullopt;
    auto catalog = objects_.copy(root.getObjGen(), scratch());
    if (!catalog || !catalog->isDictionary()) return std::nullopt;
    auto pages = catalog->getKey("/Pages");
    if (!pages.isIndirect()) return std::nullopt;
    return pages.getObjGen();
  }

 private:
  // References made while parsing stay in the scratch document; it is renewed now and then. No copy
  // outlives the step that made it.
  QPDF& scratch() {
    // The counter moves only once a scratch document exists, so the first call creates it and
    // every 256th call after that replaces it.
    if (!scratch_ || ++reads_ % 256 == 0) {
      scratch_ = std::make_unique<QPDF>();
      scratch_->setLogger(pdf_.getLogger());
      scratch_->setSuppressWarnings(true);
      scratch_->emptyPDF();
    }
    return *scratch_;
  }

  QPDF& pdf_;
  LeanObjects& objects_;
  std::unique_ptr<QPDF> scratch_;
  std::size_t reads_ = 0;
};

constexpr int kMaxTreeDepth = 256;

// Goes depth first through /Kids in order, which yields the pages in document order. Inner nodes
// and pages each have a set of those already met, so a loop or a page listed twice makes the whole
// walk fail. On failure `pages` may be partly filled.
bool walk_tree(TreeReader& reader, QPDFObjGen id, const TreeNode& node, int depth, std::set<QPDFObjGen>& visited,
               std::set<QPDFObjGen>& seen, std::vector<QPDFObjGen>& pages) {
  if (depth > kMaxTreeDepth || !visited.insert(id).second || !node.pages_type || node.unusual) return false;
  for (const QPDFObjGen& kid : node.kids) {
    const auto child = reader.node(kid);
    if (!child || !child->dictionary || child->unusual) return false;
    if (child->has_kids) {
      if (!walk_tree(reader, kid, *child, depth + 1, visited, seen, pages)) return false;
    } else {
      if (!seen.insert(kid).second || !child->page_type) return false;
      pages.push_back(kid);
    }
  }
  return true;
}

bool is_regular(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\f': case '\r': case ' ':
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return false;
    default:
      return true;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// An empty list and no result differ: a root whose /Kids array is empty gives an empty list, while
// a tree the walk will not vouch for gives none. A root that has a parent is refused, since it
// would be only part of a tree.
std::optional<std::vector<QPDFObjGen>> lean_page_ids(QPDF& pdf, LeanObjects& objects) {
  if (!objects.usable()) return std::nullopt;
  try {
    TreeReader reader(pdf, objects);
    const auto root_id = reader.pages_root();
    if (!root_id) return std::nullopt;
    const auto root = reader.node(*root_id);
    if (!root || !root->dictionary || !root->has_kids || root->has_parent) return std::nullopt;
    std::set<QPDFObjGen> visited, seen;
    std::vector<QPDFObjGen> pages;
    if (!walk_tree(reader, *root_id, *root, 0, visited, seen, pages)) return std::nullopt;
    return pages;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Reports the names in one object's text, leaving out those inside comments and strings. The view
// passed to `each` points into a buffer reused for the next name, so it is valid only during the
// call.
void for_each_object_name(std::string_view text, const std::function<void(std::string_view)>& each) {
  std::string name;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '%') {
      while (i < n && text[i] != '\n' && text[i] != '\r') ++i;
    } else if (c == '(') {
      // Parentheses nest: (a(b)c) takes the depth through 1, 2, 1 and 0. A backslash skips the
      // next character, so an escaped parenthesis does not count.
      int depth = 0;
      for (; i < n; ++i) {
        if (text[i] == '\\') {
          ++i;
        } else if (text[i] == '(') {
          ++depth;
        } else if (text[i] == ')' && --depth == 0) {
          ++i;
          break;
        }
      }
    } else if (c == '<' && i + 1 < n && text[i + 1] == '<') {
      // Has to be tested before the single bracket, or the dictionary's first entries would be
      // skipped as a hexadecimal string.
      i += 2;  // a dictionary opens
    } else if (c == '<') {
      while (i < n && text[i] != '>') ++i;
      ++i;
    } else if (c == '/') {
      name.assign(1, '/');
      ++i;
      while (i < n && is_regular(text[i])) {
        // #30 becomes the character 0. A # without two hexadecimal digits after it stays as it is.
        if (text[i] == '#' && i + 2 < n && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
          name += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
          i += 3;
        } else {
          name += text[i++];
        }
      }
      each(name);
    } else if (is_regular(c)) {
      const std::size_t start = i;
      while (i < n && is_regular(text[i])) ++i;
      const std::string_view word = text.substr(start, i - start);
      // Ends the scan before the binary data of a stream or the next object in the file. The same
      // words inside strings or comments never get here.
      if (word == "endobj" || word == "stream") return;
    } else {
      ++i;
    }
  }
}

}  // namespace tolvek::pdf_text
