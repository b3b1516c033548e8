/*
 * Writes blocks through templates that need only the calls shared by the text writer and the value
 * builder. Both outputs therefore get the same keys in the same order, and a change to the block's
 * form is made once.
 */
#include "records/ocr_block_json.hpp"

namespace tolvek::records {

namespace {

template <class Out>
void write_block(Out& out, const OcrBlock& block) {
  out.begin_object();
  out.key("text");
  out.string(block.text);
  // The key is written only together with its number, so an absent confidence leaves no null
  // behind.
  if (block.confidence) {
    out.key("confidence");
    out.f64(*block.confidence);
  }
  out.key("box");
  out.begin_array();
  for (double v : block.box) out.f64(v);
  out.end_array();
  out.end_object();
}

template <class Out>
void write_blocks(Out& out, const std::vector<OcrBlock>& blocks) {
  out.begin_array();
  for (const auto& block : blocks) write_block(out, block);
  out.end_array();
}

}  // namespace

void ocr_block_to_json(json::TextWriter& writer, const OcrBlock& block) { write_block(writer, block); }
void ocr_block_to_json(json::ValueBuilder& builder, const OcrBlock& block) { write_block(builder, block); }
void ocr_blocks_to_json(json::TextWriter& writer, const std::vector<OcrBlock>& blocks) {
  write_blocks(writer, blocks);
}

std::string ocr_blocks_to_json_text(const std::vector<OcrBlock>& blocks) {
  std::string out;
  // The writer fills the string it was given, so that string is declared first and outlives it.
  json::TextWriter writer(out);
  write_blocks(writer, blocks);
  return out;
}

boost::json::value ocr_blocks_to_json_value(const std::vector<OcrBlock>& blocks) {
  json::ValueBuilder builder;
  write_blocks(builder, blocks);
  return builder.release();
}

}  // namespace tolvek::records
