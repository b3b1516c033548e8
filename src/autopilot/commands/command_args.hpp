/*
 * Pairs plain argument structs with the JSON object each one is decoded from. Each json_record
 * overload is chosen by a type_identity tag, so the description can be fetched without building a
 * value, and it ties camelCase keys to member pointers. The keys are the contract with the sender:
 * a member can be renamed freely, a key cannot.
 */
#pragma once
// The argument records of the capture commands, as the workspace sends them.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "desktop/command_contract.hpp"
#include "json/codec.hpp"
#include "records/analysis_source.hpp"
#include "records/capture_mode.hpp"
#include "records/capture_payloads.hpp"

namespace tolvek::autopilot {

using StreamChannel = desktop::ProgressChannel<records::CaptureStreamDelta>;

struct PrepareArgs {
  std::string project_id;
};
constexpr auto json_record(std::type_identity<PrepareArgs>) {
  namespace j = tolvek::json;
  return j::record<PrepareArgs>("AutopilotPrepareArgs", j::required("projectId", &PrepareArgs::project_id));
}

// Names a capture that is already held by its id; the image and the recognised text do not travel
// with the call.
struct AnswerCaptureArgs {
  // Carries the answer's text back in pieces while the command is still running.
  StreamChannel on_progress;
  std::string capture_id;
  std::string project_id;
  std::vector<records::SessionHistoryTurn> session_history;
};
constexpr auto json_record(std::type_identity<AnswerCaptureArgs>) {
  namespace j = tolvek::json;
  using A = AnswerCaptureArgs;
  return j::record<A>("AutopilotAnswerCaptureArgs", j::required("onProgress", &A::on_progress),
                      j::required("captureId", &A::capture_id), j::required("projectId", &A::project_id),
                      j::required("sessionHistory", &A::session_history));
}

struct CaptureContentArgs {
  // The empty braces give both members a defined value before decoding; the record requires both
  // keys, so neither serves as a default for a missing one.
  records::CaptureMode capture_mode{};
  records::CaptureWindow capture_window{};
};
constexpr auto json_record(std::type_identity<CaptureContentArgs>) {
  namespace j = tolvek::json;
  using A = CaptureContentArgs;
  return j::record<A>("AutopilotCaptureContentArgs", j::required("captureMode", &A::capture_mode),
                      j::required("captureWindow", &A::capture_window));
}

// There is no capture id here: the questions themselves are sent, so no stored capture is needed.
struct RegenerateAnswerArgs {
  std::string project_id;
  std::vector<std::string> questions;
  std::vector<records::SessionHistoryTurn> session_history;
  StreamChannel on_progress;
};
constexpr auto json_record(std::type_identity<RegenerateAnswerArgs>) {
  namespace j = tolvek::json;
  using A = RegenerateAnswerArgs;
  return j::record<A>("AutopilotRegenerateAnswerArgs", j::required("projectId", &A::project_id),
                      j::required("questions", &A::questions), j::required("sessionHistory", &A::session_history),
                      j::required("onProgress", &A::on_progress));
}

// The same request as AnswerCaptureArgs without a channel, because the input is returned in one
// piece.
struct CloudInputArgs {
  std::string capture_id;
  std::string project_id;
  std::vector<records::SessionHistoryTurn> session_history;
};
constexpr auto json_record(std::type_identity<CloudInputArgs>) {
  namespace j = tolvek::json;
  using A = CloudInputArgs;
  return j::record<A>("AutopilotCloudInputArgs", j::required("captureId", &A::capture_id),
                      j::required("projectId", &A::project_id), j::required("sessionHistory", &A::session_history));
}

struct RegenerationInputArgs {
  std::string project_id;
  std::vector<std::string> questions;
  std::vector<records::SessionHistoryTurn> session_history;
};
constexpr auto json_record(std::type_identity<RegenerationInputArgs>) {
  namespace j = tolvek::json;
  using A = RegenerationInputArgs;
  return j::record<A>("AutopilotRegenerationInputArgs", j::required("projectId", &A::project_id),
                      j::required("questions", &A::questions), j::required("sessionHistory", &A::session_history));
}

struct CloudResultArgs {
  std::string capture_id;
  // The only optional key in these records. When it is absent, cloud_result_command hands the
  // validation an empty generation time, not zero.
  std::optional<std::uint64_t> generation_ms;
  // The answer as raw text; it is checked before anything is shown.
  std::string result;
  records::AnalysisSource source;
};
constexpr auto json_record(std::type_identity<CloudResultArgs>) {
  namespace j = tolvek::json;
  using A = CloudResultArgs;
  return j::record<A>("AutopilotCloudResultArgs", j::required("captureId", &A::capture_id),
                      j::optional("generationMs", &A::generation_ms), j::required("result", &A::result),
                      j::required("source", &A::source));
}

}  // namespace tolvek::autopilot
