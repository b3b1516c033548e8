#pragma once
// The Listen status as the page receives it (the answer of the voice commands and the payload of
// "voice-status-changed"), as a record with its field table: the declared answer type of the voice
// commands, from which the page's type is generated and against which a debug build checks every
// answer. The status itself is written by voice_status_response (listen_payloads.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "json/codec.hpp"

namespace tolvek::records {

struct VoiceListenLimitAnswer {
  std::uint64_t minutes = 0;
  std::uint64_t remaining_ms = 0;
};
constexpr auto json_record(std::type_identity<VoiceListenLimitAnswer>) {
  namespace j = tolvek::json;
  using T = VoiceListenLimitAnswer;
  return j::record<T>("VoiceListenLimit", j::required("minutes", &T::minutes),
                      j::required("remainingMs", &T::remaining_ms))
      .strict();
}

// Every key is always present; an absent value is null.
struct VoiceStatusAnswer {
  bool active = false;
  bool ai_configured = false;
  bool cloud_configured = false;
  std::optional<std::string> error;
  std::optional<std::string> stop_reason;
  std::optional<std::string> warning;
  std::optional<VoiceListenLimitAnswer> listen_limit;
  std::string phase;
  std::optional<std::string> session_id;
  std::string transcript;
  std::string transcription_backend;
  bool transcription_configured = true;
  std::optional<std::string> demo_scenario_id;
};
constexpr auto json_record(std::type_identity<VoiceStatusAnswer>) {
  namespace j = tolvek::json;
  using T = VoiceStatusAnswer;
  return j::record<T>("VoiceStatus", j::required("active", &T::active), j::required("aiConfigured", &T::ai_configured),
                      j::required("cloudConfigured", &T::cloud_configured), j::required("error", &T::error),
                      j::required("stopReason", &T::stop_reason), j::required("warning", &T::warning),
                      j::required("listenLimit", &T::listen_limit), j::required("phase", &T::phase),
                      j::required("sessionId", &T::session_id), j::required("transcript", &T::transcript),
                      j::required("transcriptionBackend", &T::transcription_backend),
                      j::required("transcriptionConfigured", &T::transcription_configured),
                      j::required("demoScenarioId", &T::demo_scenario_id))
      .strict();
}

}  // namespace tolvek::records
