/*
 * Defines plain structs and enums together with the constexpr functions that describe how each
 * maps to JSON. The `std::type_identity` argument of these functions carries no data and only
 * selects the overload. What they return ties JSON names to enum values, members or variant
 * alternatives, so the structs hold no codec code. Descriptions nest by type: a batch holds tasks,
 * a task may hold a quiz, and a quiz holds options. The order of entries in a record matters,
 * since it sets the slots of the array form and the order of written keys.
 */
#pragma once
// Records shaped like the capture-analysis records, used to check the codec framework's behaviour.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/codec.hpp"

namespace tolvek::json::testing {

enum class TaskKind { spoken, quiz, code, math, writing, analysis, general };
enum class Status { ok, needs_recapture, text_only };

constexpr auto json_enum(std::type_identity<TaskKind>) {
  return enumeration<TaskKind>({{"spoken", TaskKind::spoken},
                                {"quiz", TaskKind::quiz},
                                {"code", TaskKind::code},
                                {"math", TaskKind::math},
                                {"writing", TaskKind::writing},
                                {"analysis", TaskKind::analysis},
                                {"general", TaskKind::general}});
}
constexpr auto json_enum(std::type_identity<Status>) {
  return enumeration<Status>(
      {{"ok", Status::ok}, {"needs_recapture", Status::needs_recapture}, {"text_only", Status::text_only}});
}

enum class Mode { interview, coding_interview, quiz_test, call };
// Seven spellings map to four values, so reading does not keep the spelling: `call`, `marketing`
// and `sales` all give `Mode::call`.
constexpr auto json_enum(std::type_identity<Mode>) {
  return enumeration<Mode>({{"interview", Mode::interview},
                            {"hiringInterview", Mode::interview},
                            {"codingInterview", Mode::coding_interview},
                            {"quizTest", Mode::quiz_test},
                            {"call", Mode::call},
                            {"marketing", Mode::call},
                            {"sales", Mode::call}});
}

struct QuizOption {
  std::string id;
  std::string text;
  // Enclosing types depend on this: the defaulted comparison of a struct holding options is
  // deleted if an option cannot be compared.
  bool operator==(const QuizOption&) const = default;
};
constexpr auto json_record(std::type_identity<QuizOption>) {
  // Slot 0 is the id and slot 1 the text, so an option may also be given as `["a","Paris"]`.
  return record<QuizOption>("QuizOption", required("id", &QuizOption::id), required("text", &QuizOption::text))
      .strict();
}

struct QuizAnswer {
  std::vector<QuizOption> options;
  std::vector<std::string> selected_option_ids;
  bool operator==(const QuizAnswer&) const = default;
};
constexpr auto json_record(std::type_identity<QuizAnswer>) {
  return record<QuizAnswer>("QuizAnswer", required("options", &QuizAnswer::options),
                            required("selectedOptionIds", &QuizAnswer::selected_option_ids))
      .strict();
}

struct CaptureTask {
  // Brace initialisation fills members by position, so moving this one breaks code that lists the
  // quiz first.
  std::optional<QuizAnswer> quiz;
  std::string id;
  std::string title;
  // This value serves only tasks built in code. `kind` is required, so input without it fails and
  // does not fall back to `general`.
  TaskKind kind = TaskKind::general;
  std::string question;
  std::string answer;
  bool operator==(const CaptureTask&) const = default;
};
constexpr auto json_record(std::type_identity<CaptureTask>) {
  // A defaulted field, unlike an optional one, may also be absent from an array. That is why an
  // empty array fails at slot 1, the id, and not at slot 0.
  return record<CaptureTask>("CaptureTask", defaulted("quiz", &CaptureTask::quiz), required("id", &CaptureTask::id),
                             required("title", &CaptureTask::title),
                             required("kind", &CaptureTask::kind).alias("type"),
                             required("question", &CaptureTask::question), required("answer", &CaptureTask::answer))
      .strict();
}

struct CaptureBatch {
  Status status = Status::ok;
  std::string summary;
  std::string note_title;
  std::vector<CaptureTask> tasks;
  std::vector<std::string> ignored_regions;
  bool operator==(const CaptureBatch&) const = default;
};
constexpr auto json_record(std::type_identity<CaptureBatch>) {
  // Messages use the name given here, not the struct's, as in `expected struct ModelCaptureBatch`.
  return record<CaptureBatch>("ModelCaptureBatch", required("status", &CaptureBatch::status),
                              required("summary", &CaptureBatch::summary),
                              required("noteTitle", &CaptureBatch::note_title),
                              required("tasks", &CaptureBatch::tasks),
                              defaulted("ignoredRegions", &CaptureBatch::ignored_regions))
      .strict();
}

// A lenient record with every presence class, numbers of several widths and a map.
struct Profile {
  std::string name;
  std::uint8_t level = 0;
  std::uint32_t width = 0;
  std::uint64_t total = 0;
  std::int64_t offset = 0;
  double scale = 0;
  bool enabled = true;
  std::optional<std::string> context_id;
  std::vector<std::uint64_t> starts;
  std::map<std::string, std::string> shortcuts;
  std::optional<std::string> api_key;  // legacy
  std::optional<std::uint64_t> revision;
  bool operator==(const Profile&) const = default;
};
constexpr auto json_record(std::type_identity<Profile>) {
  // A defaulted field without `default_to` keeps the member's initial value, so a missing
  // `enabled` is true, while a missing `level` becomes 3 although the member starts at 0.
  // `SizeCodec` makes messages about `starts` say `usize`. When unset, `contextId` is written as
  // null but `revision` is left out.
  return record<Profile>(
      "Profile", required("name", &Profile::name), defaulted("level", &Profile::level).default_to([] {
        return std::uint8_t{3};
      }),
      defaulted("width", &Profile::width), defaulted("total", &Profile::total), defaulted("offset", &Profile::offset),
      defaulted("scale", &Profile::scale), defaulted("enabled", &Profile::enabled),
      optional("contextId", &Profile::context_id).alias("presetId"),
      defaulted("starts", &Profile::starts).with_codec<ListCodec<SizeCodec>>(),
      defaulted("shortcuts", &Profile::shortcuts), legacy("apiKey", &Profile::api_key),
      defaulted("revision", &Profile::revision).omit_if_absent());
}

// Internally tagged and untagged unions.
struct CreateItem {
  std::string id;
  std::string title;
  bool operator==(const CreateItem&) const = default;
};
constexpr auto json_record(std::type_identity<CreateItem>) {
  // Going by the record name alone, a type failure would say `expected struct CreateItem`; this
  // text also names the union it belongs to.
  return record<CreateItem>("CreateItem", required("id", &CreateItem::id), required("title", &CreateItem::title))
      .expecting("struct variant Mutation::CreateItem");
}
struct DeleteItem {
  std::string id;
  bool operator==(const DeleteItem&) const = default;
};
constexpr auto json_record(std::type_identity<DeleteItem>) {
  return record<DeleteItem>("DeleteItem", required("id", &DeleteItem::id)).strict();
}
struct Mutation {
  std::variant<CreateItem, DeleteItem> value;
  bool operator==(const Mutation&) const = default;
};
constexpr auto json_union(std::type_identity<Mutation>) {
  // Tags pair with the variant's alternatives by position, `createItem` with `CreateItem` and
  // `deleteItem` with `DeleteItem`, so both lists must be reordered together.
  return tagged_union(&Mutation::value, "Mutation", "type", {"createItem", "deleteItem"});
}

struct Ids {
  // A JSON array and a JSON string cannot be mistaken for each other, so the shape of the input is
  // enough to tell the alternatives apart.
  std::variant<std::vector<std::string>, std::string> value;
  bool operator==(const Ids&) const = default;
};
constexpr auto json_union(std::type_identity<Ids>) { return untagged_union(&Ids::value, "RecordingIds"); }

}  // namespace tolvek::json::testing
