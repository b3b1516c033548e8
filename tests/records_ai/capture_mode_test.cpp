/*
 * Pins the wire names of the capture mode and window enums and the JSON written for recognized
 * text blocks. The enums are checked in both directions or through the readers, with exact
 * refusals, and the blocks are written once as text and once through a JSON value, which must
 * agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/writer.hpp"
#include "record_cases.hpp"
#include "records/capture_mode.hpp"
#include "records/ocr_block_json.hpp"

namespace tolvek::records {
namespace {

TEST(CaptureModeRecord, WireNames) {
  EXPECT_EQ(capture_mode_as_str(CaptureMode::selection), boost::json::value("selection"));
  EXPECT_EQ(capture_mode_as_str(CaptureMode::screen), boost::json::value("screen"));
  EXPECT_EQ(capture_mode_as_str(CaptureMode::screen_instant), boost::json::value("screenInstant"));
  // Pins the numeric value too, so reordering the enumerators fails here even if the names still
  // match.
  EXPECT_EQ(static_cast<int>(CaptureMode::screen_instant), 2);
  testing::expect_reads(R"("screenInstant")", CaptureMode::screen_instant);
  testing::expect_reads(R"({"main":null})", CaptureWindow::main);
  testing::expect_refused<CaptureMode>(
      R"("Screen")", "unknown variant `Screen`, expected one of `selection`, `screen`, `screenInstant` at line 1 column 8",
      "unknown variant `Screen`, expected one of `selection`, `screen`, `screenInstant`");
  // With a single variant the message says `expected` and the name, without `one of`.
  testing::expect_refused<CaptureWindow>(R"("overlay")", "unknown variant `overlay`, expected `main` at line 1 column 9",
                                         "unknown variant `overlay`, expected `main`");
}

TEST(OcrBlockJson, Text) {
  EXPECT_EQ(ocr_blocks_to_json_text({}), "[]");
  // A missing confidence drops its key. NaN and infinity have no JSON number, so they become null
  // and the box keeps four places. Whole numbers keep a decimal point, so 2 gives 2.0.
  const std::vector<OcrBlock> blocks = {
      {"Hello \"you\"", std::nullopt, {0.1, 0.000001, 0.5, 0.25}},
      {"typed", 1.0, {0.0, 0.0, 1.0, 1.0}},
      {"odd", std::nullopt, {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e16, 2}},
  };
  const std::string text =
      R"([{"text":"Hello \"you\"","box":[0.1,1e-6,0.5,0.25]},)"
      R"({"text":"typed","confidence":1.0,"box":[0.0,0.0,1.0,1.0]},)"
      R"({"text":"odd","box":[null,null,1e+16,2.0]}])";
  EXPECT_EQ(ocr_blocks_to_json_text(blocks), text);
  EXPECT_EQ(json::serialize(ocr_blocks_to_json_value(blocks)), text);
}

}  // namespace
}  // namespace tolvek::records
