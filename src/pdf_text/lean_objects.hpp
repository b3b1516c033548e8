#pragma once
// Objects of a loaded document read past qpdf's object cache. qpdf keeps every object it resolves
// for the life of the document, and an object of an object stream is resolved together with all the
// others of its stream: on a large document with object streams, walking the page tree or looking at
// every object would hold most of the document as objects at once. The reads that only look (the
// page tree walk, the font repair's search, a page's dictionary and resources while it is read)
// parse single objects here as direct copies instead; what the document changes or shares (fonts,
// streams) stays qpdf's own.

#include <qpdf/Buffer.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvek::pdf_text {

class LeanObjects {
 public:
  // `file` is the document's bytes, which outlive this reader. An encrypted document is read only
  // through qpdf (its strings need the document's keys): then `usable` is false.
  LeanObjects(QPDF& pdf, std::string_view file);

  bool usable() const { return usable_; }

  // The object as a direct copy whose references point into `context` (the document itself, or a
  // scratch document when only the object's own values are looked at). Nothing when the object is
  // missing from the cross-reference table, is a stream, or cannot be parsed here.
  std::optional<QPDFObjectHandle> copy(QPDFObjGen id, QPDF& context);

  // Calls `each` for every object of the cross-reference table, in ascending identifier order, with
  // the bytes where its text starts (to the end of its object stream's slot, or to the end of the
  // file for an object stored in the file itself). False when an object's text cannot be found.
  bool for_each_text(const std::function<void(QPDFObjGen, std::string_view)>& each);

 private:
  struct Entry {
    QPDFObjGen id;
    int type = 0;             // 1: at an offset of the file, 2: in an object stream
    std::int64_t where = 0;   // the offset, or the object stream's number
  };
  struct Stream {
    int number = 0;
    std::shared_ptr<Buffer> data;
    std::shared_ptr<InputSource> input;
    std::map<int, std::int64_t> offsets;  // object number -> offset in `data`
    std::vector<std::int64_t> sorted_offsets;
  };

  const Entry* find(QPDFObjGen id) const;
  const Stream* stream(int number);
  std::optional<QPDFObjectHandle> parse_at(const std::shared_ptr<InputSource>& input, std::int64_t offset,
                                           QPDFObjGen id, bool in_file, QPDF& context);

  QPDF& pdf_;
  std::string_view file_;
  bool usable_ = false;
  std::vector<Entry> entries_;
  std::unique_ptr<Buffer> file_buffer_;
  std::shared_ptr<InputSource> file_input_;
  std::vector<Stream> streams_;  // the few object streams read last, the newest at the back
};

// The page tree's leaves in page order, walked with direct copies: the same list that qpdf's page
// list gives for a well-formed tree. Nothing when the tree has anything that qpdf would repair or
// refuse (a loop, a page listed twice, a page written inline, a missing or mistyped node), so that
// the caller asks qpdf itself.
std::optional<std::vector<QPDFObjGen>> lean_page_ids(QPDF& pdf, LeanObjects& objects);

// Calls `each` with every name token of a stored object's text (with its "/" and its #-escapes
// decoded), up to the end of the object: the end of `text`, or the keyword "endobj" or "stream".
void for_each_object_name(std::string_view text, const std::function<void(std::string_view)>& each);

}  // namespace tolvek::pdf_text
