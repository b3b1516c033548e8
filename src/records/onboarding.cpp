/*
 * Converts onboarding progress, command arguments and the small front-end payloads to and from
 * JSON. Nearly all of it goes through the record descriptions in the header; the download event is
 * written by hand because its shape depends on which variant alternative is held.
 */
#include "records/onboarding.hpp"

namespace tolvek::records {

Result<Progress> onboarding_progress_parse(std::string_view text) { return json::from_text<Progress>(text); }
void onboarding_progress_to_json(std::string& out, const Progress& progress) { json::append_text(out, progress); }
std::string onboarding_progress_response(const Progress& progress) { return json::to_text(progress); }

Result<std::uint8_t> onboarding_step_from_value(const boost::json::value& value) {
  return json::from_value<std::uint8_t>(value);
}
Result<std::uint8_t> onboarding_command_arg(std::string_view command, const json::CommandPayload& payload) {
  return json::required_arg<std::uint8_t>(command, "step", payload);
}

std::string onboarding_permissions_to_json(const PermissionStates& states) { return json::to_text(states); }
std::string date_time_preferences_to_json(const DateTimePreferences& preferences) {
  return json::to_text(preferences);
}
std::string picked_file_to_json(const PickedFile& file) { return json::to_text(file); }

// Builds an object tagged by "event", with the details under "data". A chunk of 4096 bytes gives
// {"event":"Progress","data":{"chunkLength":4096}}, and the finished event has no "data" key at
// all.
std::string download_event_to_json(const DownloadEvent& event) {
  std::string out;
  json::TextWriter writer(out);
  writer.begin_object();
  writer.key("event");
  if (const auto* started = std::get_if<DownloadStarted>(&event)) {
    writer.string("Started");
    writer.key("data");
    writer.begin_object();
    writer.key("contentLength");
    // The size may be unknown, so the optional itself goes to the codec; u64 would need a number.
    json::write(writer, started->content_length);
    writer.end_object();
  } else if (const auto* progress = std::get_if<DownloadProgress>(&event)) {
    writer.string("Progress");
    writer.key("data");
    writer.begin_object();
    writer.key("chunkLength");
    writer.u64(progress->chunk_length);
    writer.end_object();
  } else {
    // Reached for whatever the two tests above did not match, which today is only
    // DownloadFinished; a new alternative needs its own branch before this one.
    writer.string("Finished");
  }
  writer.end_object();
  return out;
}

}  // namespace tolvek::records
