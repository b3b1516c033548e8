#pragma once
// The JSON form of recognised text blocks: `text`, `confidence` (left out when absent) and `box`
// (four numbers x, y, width, height; non-finite ones written as null).

#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "json/writer.hpp"
#include "records/ocr_block.hpp"

namespace tolvek::records {

void ocr_block_to_json(json::TextWriter& writer, const OcrBlock& block);
void ocr_block_to_json(json::ValueBuilder& builder, const OcrBlock& block);
void ocr_blocks_to_json(json::TextWriter& writer, const std::vector<OcrBlock>& blocks);

// Compact text of a list of blocks, as the prompts and the platform-route input carry it.
std::string ocr_blocks_to_json_text(const std::vector<OcrBlock>& blocks);
// The same list as a JSON array value whose objects keep the key order.
boost::json::value ocr_blocks_to_json_value(const std::vector<OcrBlock>& blocks);

}  // namespace tolvek::records
