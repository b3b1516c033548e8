#pragma once
// The model's rewrite of an answer's prose (note title, summary, each task's title and answer), and
// the test that its structure is unchanged from what was sent before its texts are taken over.

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "json/codec.hpp"
#include "records/capture_status.hpp"

namespace tolvek::records {

struct HumanizerCaptureTask {
  std::string id;
  CaptureTaskKind kind = CaptureTaskKind::general;
  std::string title;
  std::string answer;

  bool operator==(const HumanizerCaptureTask&) const = default;
};

struct HumanizerCapturePayload {
  std::string note_title;
  std::string summary;
  std::vector<HumanizerCaptureTask> tasks;

  bool operator==(const HumanizerCapturePayload&) const = default;
};

constexpr auto json_record(std::type_identity<HumanizerCaptureTask>) {
  namespace j = tolvek::json;
  return j::record<HumanizerCaptureTask>("HumanizerCaptureTask", j::required("id", &HumanizerCaptureTask::id),
                                         j::required("kind", &HumanizerCaptureTask::kind),
                                         j::required("title", &HumanizerCaptureTask::title),
                                         j::required("answer", &HumanizerCaptureTask::answer));
}

constexpr auto json_record(std::type_identity<HumanizerCapturePayload>) {
  namespace j = tolvek::json;
  return j::record<HumanizerCapturePayload>("HumanizerCapturePayload",
                                            j::required("noteTitle", &HumanizerCapturePayload::note_title),
                                            j::required("summary", &HumanizerCapturePayload::summary),
                                            j::required("tasks", &HumanizerCapturePayload::tasks));
}

Result<HumanizerCapturePayload> humanizer_capture_payload_parse(std::string_view text);

// True when `reply` may replace the prose of `sent`: a non-blank note title, the same tasks by
// position (id and kind), non-blank titles, and non-blank answers where the sent one was not blank.
bool humanizer_payload_matches(const HumanizerCapturePayload& sent, const HumanizerCapturePayload& reply);

}  // namespace tolvek::records
