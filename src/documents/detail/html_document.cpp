#include "documents/detail/html_document.hpp"

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tolvek::documents::html {
namespace {

// A bump allocator: gumbo allocates into it, frees are no-ops, the whole arena goes at once.
class Arena {
 public:
  ~Arena() {
    for (void* block : blocks_) std::free(block);
  }
  void* allocate(std::size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size > kBlock / 4) {
      void* big = std::malloc(size);
      if (!big) throw std::bad_alloc();
      blocks_.push_back(big);
      return big;
    }
    if (!current_ || used_ + size > kBlock) {
      current_ = static_cast<std::byte*>(std::malloc(kBlock));
      if (!current_) throw std::bad_alloc();
      blocks_.push_back(current_);
      used_ = 0;
    }
    void* at = current_ + used_;
    used_ += size;
    return at;
  }

 private:
  static constexpr std::size_t kAlign = alignof(std::max_align_t);
  static constexpr std::size_t kBlock = 1 << 20;
  std::vector<void*> blocks_;
  std::byte* current_ = nullptr;
  std::size_t used_ = 0;
};

void* arena_allocate(void* userdata, size_t size) { return static_cast<Arena*>(userdata)->allocate(size); }
void arena_free(void*, void*) {}

bool is_element(const Node* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

std::string_view tag_name(const Node* element) {
  GumboTag tag = element->v.element.tag;
  if (tag == GUMBO_TAG_UNKNOWN) return {};
  return gumbo_normalized_tagname(tag);
}

const GumboAttribute* attribute(const Node* element, std::string_view name) {
  const GumboVector& attributes = element->v.element.attributes;
  for (unsigned i = 0; i < attributes.length; ++i) {
    auto* a = static_cast<const GumboAttribute*>(attributes.data[i]);
    if (name == a->name) return a;
  }
  return nullptr;
}

bool matches(const Node* element, const Selector& selector) {
  if (!selector.tag.empty() && tag_name(element) != selector.tag) return false;
  if (selector.attribute.empty()) return true;
  const GumboAttribute* a = attribute(element, selector.attribute);
  if (!a) return false;
  return selector.value_ignores_ascii_case ? base::ascii_iequals(a->value, selector.value) : selector.value == a->value;
}

bool skipped_element(std::string_view name) {
  return name == "nav" || name == "svg" || name == "form" || name == "style" || name == "script" ||
         name == "footer" || name == "header" || name == "button" || name == "noscript";
}

bool block_element(std::string_view name) {
  return name == "p" || name == "h1" || name == "h2" || name == "h3" || name == "h4" || name == "h5" ||
         name == "h6" || name == "li" || name == "br" || name == "div" || name == "section";
}

const GumboVector& children(const Node* element) { return element->v.element.children; }


bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Elements that never hold others open: void elements, and those the parser closes by itself when
// a sibling starts.
bool never_nests(std::string_view name) {
  static constexpr std::string_view names[] = {
      "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source",
      "track", "wbr", "keygen", "p", "li", "dt", "dd", "option", "optgroup", "tr", "td", "th", "thead",
      "tbody", "tfoot", "rb", "rt", "rp", "rtc", "colgroup", "caption", "html", "head", "body", "frame"};
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

bool raw_text_element(std::string_view name) {
  return name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp" ||
         name == "iframe" || name == "noembed" || name == "noframes" || name == "noscript";
}

// The end of the tag that starts at `at` ("<"): the first ">" outside a quoted attribute value (a
// quote counts only right after "=", as the tokenizer reads it); npos when the tag does not end.
std::size_t tag_end(std::string_view html, std::size_t at) {
  for (std::size_t i = at + 1; i < html.size(); ++i) {
    char c = html[i];
    if (c == '>') return i;
    if (c != '=') continue;
    std::size_t j = i + 1;
    while (j < html.size() && (html[j] == ' ' || html[j] == '\t' || html[j] == '\n' || html[j] == '\r' || html[j] == '\f')) ++j;
    if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
      std::size_t close = html.find(html[j], j + 1);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close;
    } else {
      i = j - 1;
    }
  }
  return std::string_view::npos;
}

// The tree builder does work in proportion to the depth of open elements for every tag, so a page
// of a million nested tags would take hours. Start tags (and their end tags) that would open an
// element deeper than `max_depth` are left out before parsing; real pages never come near it, and
// nothing that deep is visible text anyway.
std::string limit_nesting(std::string_view html, std::size_t max_depth) {
  std::string out;
  out.reserve(html.size());
  std::size_t depth = 0, dropped = 0, pos = 0;
  while (pos < html.size()) {
    std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos || lt + 1 >= html.size()) {
      out.append(html.substr(pos));
      break;
    }
    out.append(html.substr(pos, lt - pos));
    pos = lt;
    std::string_view rest = html.substr(lt);
    if (rest.starts_with("<!--")) {
      std::size_t end = html.find("-->", lt + 4);
      end = end == std::string_view::npos ? html.size() : end + 3;
      out.append(html.substr(lt, end - lt));
      pos = end;
      continue;
    }
    const bool closing = rest.size() > 2 && rest[1] == '/' && is_ascii_letter(rest[2]);
    if (!closing && !is_ascii_letter(rest[1])) {
      out.push_back('<');
      pos = lt + 1;
      continue;
    }
    std::size_t end = tag_end(html, lt);
    if (end == std::string_view::npos) {
      out.append(rest);
      break;
    }
    std::size_t name_start = lt + (closing ? 2 : 1), name_end = name_start;
    while (name_end < end && html[name_end] != ' ' && html[name_end] != '\t' && html[name_end] != '\n' &&
           html[name_end] != '\r' && html[name_end] != '\f' && html[name_end] != '/' && html[name_end] != '>')
      ++name_end;
    std::string name;
    for (std::size_t i = name_start; i < name_end; ++i) name.push_back(base::ascii_lower(html[i]));
    std::string_view tag = html.substr(lt, end + 1 - lt);
    pos = end + 1;
    if (closing) {
      if (!never_nests(name) && !raw_text_element(name) && dropped > 0) {
        --dropped;
        continue;
      }
      if (!never_nests(name) && !raw_text_element(name) && depth > 0) --depth;
      out.append(tag);
      continue;
    }
    if (raw_text_element(name)) {
      // Copied with its content up to its end tag, which the parser reads as text.
      out.append(tag);
      std::string lower_close = "</" + name;
      std::size_t search = pos, close = std::string_view::npos;
      while (search < html.size()) {
        std::size_t candidate = html.find("</", search);
        if (candidate == std::string_view::npos) break;
        bool same = candidate + lower_close.size() <= html.size();
        for (std::size_t i = 0; same && i < lower_close.size(); ++i)
          same = base::ascii_lower(html[candidate + i]) == lower_close[i];
        if (same) {
          close = candidate;
          break;
        }
        search = candidate + 2;
      }
      std::size_t copy_end = close == std::string_view::npos ? html.size() : close;
      out.append(html.substr(pos, copy_end - pos));
      pos = copy_end;
      continue;
    }
    const bool self_closing = tag.size() >= 2 && tag[tag.size() - 2] == '/';
    if (never_nests(name) || self_closing) {
      out.append(tag);
      continue;
    }
    if (depth >= max_depth) {
      ++dropped;
      continue;
    }
    ++depth;
    out.append(tag);
  }
  return out;
}

constexpr std::size_t max_parse_depth = 1024;

}  // namespace

struct Document::Impl {
  Arena arena;
  GumboOutput* output = nullptr;
  // The input must stay alive: gumbo's original-text pointers refer to it.
  std::string input;
};

namespace {
std::unique_ptr<Document::Impl> parse_with(std::string_view utf8, bool fragment) {
  auto impl = std::make_unique<Document::Impl>();
  impl->input = limit_nesting(utf8, max_parse_depth);
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &arena_allocate;
  options.deallocator = &arena_free;
  options.userdata = &impl->arena;
  // Parse errors are of no use here, and a hostile page could make millions of them.
  options.max_errors = 0;
  if (fragment) {
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  impl->output = gumbo_parse_with_options(&options, impl->input.data(), impl->input.size());
  return impl;
}
}  // namespace

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
// The arena goes with the Impl; gumbo_destroy_output is never called (it frees recursively).
Document::~Document() = default;

Document Document::parse(std::string_view utf8) { return Document(parse_with(utf8, false)); }
Document Document::parse_fragment(std::string_view utf8) { return Document(parse_with(utf8, true)); }

const Node* Document::root() const { return impl_->output ? impl_->output->root : nullptr; }

std::vector<const Node*> select_all(const Node* from, const Selector& selector) {
  std::vector<const Node*> found;
  if (!from) return found;
  std::vector<const Node*> stack{from};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    if (!is_element(node)) continue;
    if (matches(node, selector)) found.push_back(node);
    const GumboVector& kids = children(node);
    for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const Node*>(kids.data[i]));
  }
  return found;
}

std::string text_content(const Node* element) {
  std::string text;
  if (!element || !is_element(element)) return text;
  // Descendant text in document order (scripts hold one text child; this also covers others).
  std::vector<const Node*> stack{element};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
      text += node->v.text.text;
    } else if (is_element(node)) {
      const GumboVector& kids = children(node);
      for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const Node*>(kids.data[i]));
    }
  }
  return text;
}

void append_visible_html_text(const Node* element, std::string& output, int depth) {
  if (!element || !is_element(element)) return;
  struct Step {
    const Node* node;
    int depth;
    bool closing;  // the line feed after a block element
  };
  std::vector<Step> stack{{element, depth, false}};
  while (!stack.empty()) {
    Step step = stack.back();
    stack.pop_back();
    if (step.closing) {
      output.push_back('\n');
      continue;
    }
    const Node* node = step.node;
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
      output += node->v.text.text;
      continue;
    }
    if (!is_element(node)) continue;
    if (step.depth > 128) continue;
    std::string_view name = tag_name(node);
    if (skipped_element(name)) continue;
    if (attribute(node, "hidden")) continue;
    if (const GumboAttribute* aria = attribute(node, "aria-hidden"); aria && std::string_view(aria->value) == "true")
      continue;
    const bool block = block_element(name);
    if (block) output.push_back('\n');
    if (name == "li") output += "- ";
    if (block) stack.push_back({node, step.depth, true});
    const GumboVector& kids = children(node);
    for (unsigned i = kids.length; i-- > 0;)
      stack.push_back({static_cast<const Node*>(kids.data[i]), step.depth + 1, false});
  }
}

std::string html_visible_text(const Node* element) {
  std::string raw;
  append_visible_html_text(element, raw, 0);
  std::string result;
  std::string_view rest = raw;
  while (true) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    // Join the pieces between White_Space runs with single spaces.
    std::string joined;
    std::size_t pos = 0;
    bool pending_space = false;
    while (pos < line.size()) {
      std::size_t start = pos;
      char32_t c = base::next_scalar_lossy(line, pos);
      if (base::is_white_space(c)) {
        pending_space = !joined.empty();
        continue;
      }
      if (pending_space) joined.push_back(' ');
      pending_space = false;
      joined.append(line, start, pos - start);
    }
    if (!joined.empty()) {
      if (!result.empty()) result.push_back('\n');
      result += joined;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return result;
}

}  // namespace tolvek::documents::html
