#pragma once
// Web pages parsed as a browser builds them (gumbo, HTML5 tree construction). All nodes live in one
// arena that is freed whole, never node by node, so a page of deeply nested markup cannot exhaust
// the stack when it goes away. Every walk here is iterative.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct GumboInternalNode;

namespace tolvek::documents::html {

using Node = GumboInternalNode;

class Document {
 public:
  // A whole document.
  static Document parse(std::string_view utf8);
  // A fragment parsed in the context of a body element; root() is the fragment's html element.
  static Document parse_fragment(std::string_view utf8);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The root element (html).
  const Node* root() const;

  struct Impl;

 private:
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A simple selector: an optional tag name and an optional attribute equality.
struct Selector {
  std::string_view tag;        // empty: any element
  std::string_view attribute;  // empty: none
  std::string_view value;
  bool value_ignores_ascii_case = false;
};

// The elements below and including `from` that match, in document order.
std::vector<const Node*> select_all(const Node* from, const Selector& selector);

// The concatenated text children of an element.
std::string text_content(const Node* element);

// The element's visible text as the job import sees it: raw walk output (see the .cpp).
void append_visible_html_text(const Node* element, std::string& output, int depth);
// The walk, split into lines, white space runs joined, empty lines dropped.
std::string html_visible_text(const Node* element);

}  // namespace tolvek::documents::html
