#pragma once
// onboarding.json and the small payloads the workspace exchanges with the core: the onboarding
// step argument, the permission states, the date and time preferences, the picked-file entry and
// the update download event. Every payload is compact.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"
#include "json/command_args.hpp"

namespace tolvek::records {

struct Progress {
  std::uint8_t step = 0;
  bool completed = false;
  bool deferred = false;
  bool system_audio_requested = false;
  bool operator==(const Progress&) const = default;
};

constexpr auto json_record(std::type_identity<Progress>) {
  namespace j = tolvek::json;
  using P = Progress;
  // Failures keep calling it a Progress, as the messages about a damaged onboarding.json always did.
  return j::record<P>("OnboardingProgress", j::required("step", &P::step), j::required("completed", &P::completed),
                      j::required("deferred", &P::deferred),
                      j::defaulted("systemAudioRequested", &P::system_audio_requested))
      .expecting("struct Progress");
}

// A whole onboarding.json (one value, only blanks after it).
Result<Progress> onboarding_progress_parse(std::string_view text);
void onboarding_progress_to_json(std::string& out, const Progress& progress);
std::string onboarding_progress_response(const Progress& progress);

// The "step" argument: an integer from 0 to 255.
Result<std::uint8_t> onboarding_step_from_value(const boost::json::value& value);
Result<std::uint8_t> onboarding_command_arg(std::string_view command, const json::CommandPayload& payload);

enum class PermissionState : std::uint8_t { granted, unknown };
constexpr auto json_enum(std::type_identity<PermissionState>) {
  return json::enumeration<PermissionState>(
      {{"granted", PermissionState::granted}, {"unknown", PermissionState::unknown}});
}

// The reply of onboarding_permissions. The front end reads the audio state under "systemAudio", the
// permission kind's own name.
struct PermissionStates {
  PermissionState screen = PermissionState::unknown;
  PermissionState system_audio = PermissionState::unknown;
};
constexpr auto json_record(std::type_identity<PermissionStates>) {
  namespace j = tolvek::json;
  using P = PermissionStates;
  return j::record<P>("PermissionStates", j::required("screen", &P::screen),
                      j::required("systemAudio", &P::system_audio));
}
std::string onboarding_permissions_to_json(const PermissionStates& states);

struct DateTimePreferences {
  std::optional<std::string> locale;
  std::optional<bool> hour12;
};
constexpr auto json_record(std::type_identity<DateTimePreferences>) {
  namespace j = tolvek::json;
  using P = DateTimePreferences;
  return j::record<P>("DateTimePreferences", j::optional("locale", &P::locale), j::optional("hour12", &P::hour12));
}
std::string date_time_preferences_to_json(const DateTimePreferences& preferences);

struct PickedFile {
  std::string id;
  std::string name;
  std::uint64_t size = 0;
};
constexpr auto json_record(std::type_identity<PickedFile>) {
  namespace j = tolvek::json;
  using P = PickedFile;
  return j::record<P>("PickedFile", j::required("id", &P::id), j::required("name", &P::name),
                      j::required("size", &P::size));
}
std::string picked_file_to_json(const PickedFile& file);

// The messages of an update download: "Started" (total size when known), "Progress" (bytes that
// arrived), "Finished".
struct DownloadStarted {
  std::optional<std::uint64_t> content_length;
};
struct DownloadProgress {
  std::uint64_t chunk_length = 0;
};
struct DownloadFinished {};
using DownloadEvent = std::variant<DownloadStarted, DownloadProgress, DownloadFinished>;

std::string download_event_to_json(const DownloadEvent& event);

}  // namespace tolvek::records
