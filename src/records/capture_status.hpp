#pragma once
// The two closed enumerations of a model's capture answer: what the capture holds as a whole, and
// the sort of each task found in it.

#include <cstdint>
#include <type_traits>

#include <boost/json/value.hpp>

#include "json/enumeration.hpp"

namespace tolvek::records {

enum class CaptureStatus : std::uint8_t { ok, needs_recapture, text_only };

enum class CaptureTaskKind : std::uint8_t { spoken, quiz, code, math, writing, analysis, general };

constexpr auto json_enum(std::type_identity<CaptureStatus>) {
  return json::enumeration<CaptureStatus>({{"ok", CaptureStatus::ok},
                                           {"needs_recapture", CaptureStatus::needs_recapture},
                                           {"text_only", CaptureStatus::text_only}});
}

constexpr auto json_enum(std::type_identity<CaptureTaskKind>) {
  return json::enumeration<CaptureTaskKind>({{"spoken", CaptureTaskKind::spoken},
                                             {"quiz", CaptureTaskKind::quiz},
                                             {"code", CaptureTaskKind::code},
                                             {"math", CaptureTaskKind::math},
                                             {"writing", CaptureTaskKind::writing},
                                             {"analysis", CaptureTaskKind::analysis},
                                             {"general", CaptureTaskKind::general}});
}

inline constexpr CaptureStatus all_capture_statuses[] = {CaptureStatus::ok, CaptureStatus::needs_recapture,
                                                         CaptureStatus::text_only};
inline constexpr CaptureTaskKind all_capture_task_kinds[] = {
    CaptureTaskKind::spoken,  CaptureTaskKind::quiz,     CaptureTaskKind::code,   CaptureTaskKind::math,
    CaptureTaskKind::writing, CaptureTaskKind::analysis, CaptureTaskKind::general};

// The wire name as a new JSON string value (for response schemas and logged records).
boost::json::value capture_status_as_str(CaptureStatus status);
boost::json::value capture_task_kind_as_str(CaptureTaskKind kind);

}  // namespace tolvek::records
