/*
 * Describes the routing document as plain structs, each paired with a json_record table that ties
 * JSON keys to members. AiRoutingSettings is the root: it holds the profile catalogue, the groups
 * with their routes, and optionally a workflow with its calls. The tables are overloads chosen by
 * a std::type_identity argument, which lets argument-dependent lookup find them in the namespace
 * of the record type. A new member therefore needs both a field and a table entry.
 */
#pragma once
// The platform's AI routing document as the settings page reads it: the catalogue of model profiles,
// the routing groups with their routes and the diagnostics of the last capture. The core hands the
// platform's document on unchanged; these records name the members the page reads, and other keys
// are skipped when one is read.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/json/value.hpp>

#include "json/codec.hpp"

namespace tolvek::records {

// Routes carry a profile_id next to their own provider; nothing here checks that the id occurs in
// the catalogue.
struct AiRoutingProfile {
  std::string id;
  std::string provider;
  std::string model;
  std::string endpoint;
  // Optional members keep "not given" apart from a value: an absent reasoning flag is not the same
  // as false, and the two compare unequal.
  std::optional<std::string> routing;
  std::optional<bool> reasoning;
  std::uint64_t max_output_tokens = 0;
  std::uint64_t max_input_bytes = 0;
  std::uint64_t timeout_seconds = 0;

  bool operator==(const AiRoutingProfile&) const = default;
};

struct AiRoutingRoute {
  std::uint64_t attempt = 0;
  std::string profile_id;
  std::string provider;

  bool operator==(const AiRoutingRoute&) const = default;
};

struct AiRoutingGroup {
  std::string id;
  // Kept as raw JSON values, so an entry of any JSON type can be held and code that uses one must
  // check its type first.
  std::vector<boost::json::value> kinds;
  // Equality compares vectors element by element, so the same routes in another order make two
  // groups unequal.
  std::vector<AiRoutingRoute> routes;

  bool operator==(const AiRoutingGroup&) const = default;
};

struct AiRoutingCall {
  std::string stage;
  std::string provider;
  std::string model;
  std::string status;
  // Duration and cost may be missing while the upper bound is required, so a reader must not take
  // a missing cost for 0.
  std::optional<double> duration_ms;
  std::optional<double> cost_usd;
  double cost_upper_bound_usd = 0;

  bool operator==(const AiRoutingCall&) const = default;
};

struct AiRoutingWorkflow {
  std::optional<std::string> route;
  std::string status;
  std::vector<AiRoutingCall> calls;

  bool operator==(const AiRoutingWorkflow&) const = default;
};

// Equality covers every member, so two documents with the same revision still differ when their
// last workflow differs. AiRoutingWorkflow has to be defined above, since std::optional needs a
// complete type.
struct AiRoutingSettings {
  std::uint64_t revision = 0;
  bool editable = false;
  std::vector<AiRoutingProfile> catalog;
  std::vector<AiRoutingGroup> groups;
  // Absent when the account has no capture routed yet.
  std::optional<AiRoutingWorkflow> workflow_last;

  bool operator==(const AiRoutingSettings&) const = default;
};

constexpr auto json_record(std::type_identity<AiRoutingProfile>) {
  namespace j = tolvek::json;
  using P = AiRoutingProfile;
  // The limits are required even though the struct gives them a default of 0; the defaults serve
  // objects built in code.
  return j::record<P>("AiRoutingProfile", j::required("id", &P::id), j::required("provider", &P::provider),
                      j::required("model", &P::model), j::required("endpoint", &P::endpoint),
                      j::optional("routing", &P::routing), j::optional("reasoning", &P::reasoning),
                      j::required("max_output_tokens", &P::max_output_tokens),
                      j::required("max_input_bytes", &P::max_input_bytes),
                      j::required("timeout_seconds", &P::timeout_seconds));
}

constexpr auto json_record(std::type_identity<AiRoutingRoute>) {
  namespace j = tolvek::json;
  using R = AiRoutingRoute;
  return j::record<R>("AiRoutingRoute", j::required("attempt", &R::attempt), j::required("profile_id", &R::profile_id),
                      j::required("provider", &R::provider));
}

constexpr auto json_record(std::type_identity<AiRoutingGroup>) {
  namespace j = tolvek::json;
  using G = AiRoutingGroup;
  return j::record<G>("AiRoutingGroup", j::required("id", &G::id), j::required("kinds", &G::kinds),
                      j::required("routes", &G::routes));
}

constexpr auto json_record(std::type_identity<AiRoutingCall>) {
  namespace j = tolvek::json;
  using C = AiRoutingCall;
  return j::record<C>("AiRoutingCall", j::required("stage", &C::stage), j::required("provider", &C::provider),
                      j::required("model", &C::model), j::required("status", &C::status),
                      j::optional("duration_ms", &C::duration_ms), j::optional("cost_usd", &C::cost_usd),
                      j::required("cost_upper_bound_usd", &C::cost_upper_bound_usd));
}

constexpr auto json_record(std::type_identity<AiRoutingWorkflow>) {
  namespace j = tolvek::json;
  using W = AiRoutingWorkflow;
  // The route is optional but status and calls are required, so a workflow without a route still
  // states its calls, if only as an empty array.
  return j::record<W>("AiRoutingWorkflow", j::optional("route", &W::route), j::required("status", &W::status),
                      j::required("calls", &W::calls));
}

constexpr auto json_record(std::type_identity<AiRoutingSettings>) {
  namespace j = tolvek::json;
  using S = AiRoutingSettings;
  // Only workflow_last is marked to be left out when absent; the optional members of the nested
  // records carry no such mark.
  return j::record<S>("AiRoutingSettings", j::required("revision", &S::revision),
                      j::required("editable", &S::editable), j::required("catalog", &S::catalog),
                      j::required("groups", &S::groups),
                      j::optional("workflow_last", &S::workflow_last).omit_if_absent());
}

}  // namespace tolvek::records
