#pragma once
// What the update commands answer the page: the outcome of a check (tagged by "status") and the
// events of a download's progress channel (tagged by "event", their data under "data").

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "json/codec.hpp"

namespace tolvek::app_updates {

// The offered version, and whether its package already lies in the cache.
struct AvailableUpdate {
  bool downloaded = false;
  std::string version;
};
constexpr auto json_record(std::type_identity<AvailableUpdate>) {
  namespace j = tolvek::json;
  return j::record<AvailableUpdate>("AvailableUpdate", j::required("downloaded", &AvailableUpdate::downloaded),
                                    j::required("version", &AvailableUpdate::version));
}

struct UpdatesDisabled {};
struct UpToDate {};
struct UpdateOffered {
  AvailableUpdate update;
};
constexpr auto json_record(std::type_identity<UpdatesDisabled>) {
  return tolvek::json::record<UpdatesDisabled>("UpdatesDisabled");
}
constexpr auto json_record(std::type_identity<UpToDate>) { return tolvek::json::record<UpToDate>("UpdateUpToDate"); }
constexpr auto json_record(std::type_identity<UpdateOffered>) {
  namespace j = tolvek::json;
  return j::record<UpdateOffered>("UpdateOffered", j::required("update", &UpdateOffered::update));
}

struct UpdateCheckResult {
  std::variant<UpdatesDisabled, UpToDate, UpdateOffered> value;
};
constexpr auto json_union(std::type_identity<UpdateCheckResult>) {
  return tolvek::json::tagged_union(&UpdateCheckResult::value, "UpdateCheckResult", "status",
                                    {"disabled", "upToDate", "available"});
}

// Download progress: "Started" once with the first chunk (the length when the answer states it),
// "Progress" for every chunk, "Finished" once the package is stored.
struct DownloadStartedData {
  std::optional<std::uint64_t> content_length;
};
struct DownloadProgressData {
  std::uint64_t chunk_length = 0;
};
struct DownloadStarted {
  DownloadStartedData data;
};
struct DownloadProgress {
  DownloadProgressData data;
};
struct DownloadFinished {};
constexpr auto json_record(std::type_identity<DownloadStartedData>) {
  namespace j = tolvek::json;
  return j::record<DownloadStartedData>("DownloadStartedData",
                                        j::optional("contentLength", &DownloadStartedData::content_length));
}
constexpr auto json_record(std::type_identity<DownloadProgressData>) {
  namespace j = tolvek::json;
  return j::record<DownloadProgressData>("DownloadProgressData",
                                         j::required("chunkLength", &DownloadProgressData::chunk_length));
}
constexpr auto json_record(std::type_identity<DownloadStarted>) {
  namespace j = tolvek::json;
  return j::record<DownloadStarted>("DownloadStarted", j::required("data", &DownloadStarted::data));
}
constexpr auto json_record(std::type_identity<DownloadProgress>) {
  namespace j = tolvek::json;
  return j::record<DownloadProgress>("DownloadProgress", j::required("data", &DownloadProgress::data));
}
constexpr auto json_record(std::type_identity<DownloadFinished>) {
  return tolvek::json::record<DownloadFinished>("DownloadFinished");
}

struct DownloadEvent {
  std::variant<DownloadStarted, DownloadProgress, DownloadFinished> value;
};
constexpr auto json_union(std::type_identity<DownloadEvent>) {
  return tolvek::json::tagged_union(&DownloadEvent::value, "DownloadEvent", "event",
                                    {"Started", "Progress", "Finished"});
}

}  // namespace tolvek::app_updates
