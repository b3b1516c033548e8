/*
 * Pairs each plain argument struct with a json_record overload that ties its JSON keys to its
 * members. The overloads take a std::type_identity tag, so a record can be looked up by type
 * without building an instance. Keys are separate strings, so renaming a member leaves what the
 * page sends unchanged.
 */
#pragma once
// The argument records of the Focus Mode and onboarding progress commands, as the page sends them.

#include <cstdint>
#include <type_traits>

#include "json/codec.hpp"
#include "records/window_geometry.hpp"

namespace tolvek::app {

struct FocusModeArgs {
  bool active = false;
  records::WindowGeometry geometry;
  bool blur = false;
};
// The tag's template argument makes this namespace an associated one, so argument-dependent lookup
// finds the overload only while it stays beside the struct's namespace.
constexpr auto json_record(std::type_identity<FocusModeArgs>) {
  namespace j = tolvek::json;
  using A = FocusModeArgs;
  return j::record<A>("FocusModeArgs", j::required("active", &A::active), j::required("geometry", &A::geometry),
                      j::required("blur", &A::blur));
}

struct FocusThemeArgs {
  bool dark = false;
};
constexpr auto json_record(std::type_identity<FocusThemeArgs>) {
  namespace j = tolvek::json;
  return j::record<FocusThemeArgs>("FocusThemeArgs", j::required("dark", &FocusThemeArgs::dark));
}

struct FocusAppearanceArgs {
  bool blur = false;
};
constexpr auto json_record(std::type_identity<FocusAppearanceArgs>) {
  namespace j = tolvek::json;
  return j::record<FocusAppearanceArgs>("FocusAppearanceArgs", j::required("blur", &FocusAppearanceArgs::blur));
}

struct FadeArgs {
  bool visible = false;
  std::uint32_t duration_ms = 0;
};
constexpr auto json_record(std::type_identity<FadeArgs>) {
  namespace j = tolvek::json;
  // Two names differ from the C++ side: the record is called FadeWorkspaceWindowArgs, and
  // duration_ms is read from durationMs.
  return j::record<FadeArgs>("FadeWorkspaceWindowArgs", j::required("visible", &FadeArgs::visible),
                             j::required("durationMs", &FadeArgs::duration_ms));
}

struct OnboardingNavigateArgs {
  // The type limits this to 0 to 255; no narrower range is set here, and the handler passes the
  // value on unchanged.
  std::uint8_t step = 0;
  bool deferred = false;
};
constexpr auto json_record(std::type_identity<OnboardingNavigateArgs>) {
  namespace j = tolvek::json;
  return j::record<OnboardingNavigateArgs>("OnboardingNavigateArgs",
                                           j::required("step", &OnboardingNavigateArgs::step),
                                           j::required("deferred", &OnboardingNavigateArgs::deferred));
}

}  // namespace tolvek::app
