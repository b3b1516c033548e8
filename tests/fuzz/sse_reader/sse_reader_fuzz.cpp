// Feeds arbitrary bytes to the event-stream parser, whole and cut into pieces at points taken from
// the input itself, and checks what every input must keep: no crash, the same events and the same
// failure however the bytes are split, and event data that is valid UTF-8 without CR.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "http/sse.hpp"

namespace {

using tolvek::http::SseEvent;
using tolvek::http::SseParser;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Outcome {
  std::vector<SseEvent> events;
  bool failed = false;
};

Outcome parse(std::string_view body, std::size_t step_seed) {
  SseParser parser;
  Outcome out;
  std::size_t at = 0;
  std::size_t step = 1 + step_seed % 7;
  while (at < body.size()) {
    std::size_t n = std::min(step, body.size() - at);
    if (!parser.feed(body.substr(at, n), out.events)) {
      out.failed = true;
      return out;
    }
    at += n;
    step = 1 + (step * 5 + 3) % 11;
  }
  if (!parser.finish()) out.failed = true;
  return out;
}

bool same(const std::vector<SseEvent>& a, const std::vector<SseEvent>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].data != b[i].data || a[i].last_event_id != b[i].last_event_id ||
        a[i].retry != b[i].retry)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  Outcome whole;
  {
    SseParser parser;
    whole.failed = !parser.feed(body, whole.events) || !parser.finish();
  }
  for (std::size_t seed : {std::size_t{0}, size, size > 0 ? std::size_t{data[0]} : 3u}) {
    Outcome pieces = parse(body, seed);
    check(pieces.failed == whole.failed);
    // Events completed before a failure may differ by where the failure was noticed; without one
    // they must be equal.
    if (!whole.failed) check(same(pieces.events, whole.events));
  }
  for (const auto& event : whole.events) {
    check(tolvek::base::is_valid_utf8(event.data));
    check(event.data.find('\r') == std::string::npos);
    check(!event.type.empty());
  }
  return 0;
}
