// Runs arbitrary provider events through the three styles' event parsers. The first byte picks the
// style; the rest are event texts separated by line feeds. Every input must keep: no crash; the
// deltas returned add up to the gathered text; a finished stream's document is JSON of the style's
// shape from which the answer text reads back exactly as gathered; and usage reading never fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "autopilot/capture_stream/stream_events.hpp"
#include "autopilot/usage_record.hpp"
#include "json/value_reader.hpp"

namespace {

using namespace tolvek;
using autopilot::ApiStyle;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ApiStyle style = static_cast<ApiStyle>(data[0] % 3);
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  autopilot::CaptureStreamState state;
  std::string deltas;
  bool failed = false;
  while (!rest.empty() && !failed) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    auto event = json::parse(line);
    if (!event) continue;
    auto delta = autopilot::parse_stream_event(state, style, *event);
    if (!delta) {
      failed = true;
      break;
    }
    if (*delta) deltas += **delta;
    check(deltas == state.text);
  }
  if (failed) return 0;
  const std::string gathered = state.text;
  auto finished = autopilot::finish_stream_response(state, style);
  if (!finished) return 0;
  auto document = json::parse(*finished);
  check(document.has_value() && document->is_object());
  auto text = autopilot::extract_response_text(*document, style);
  check(text.has_value() && *text == gathered);
  (void)autopilot::parse_usage_total_tokens(*document, style);
  return 0;
}
