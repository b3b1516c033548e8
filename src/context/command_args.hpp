/*
 * Pairs each argument struct with a json_record overload that ties the page's JSON keys to the
 * struct's members. The records are plain data: they state which keys are required and of what
 * type, and leave checks on the content to the commands. Preset and project commands have separate
 * records even where the payload is alike, because one names its subject "presetId" and the other
 * "projectId".
 */
#pragma once
// The argument records of the context commands, as the page sends them: the keys in the order the
// commands read them.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "json/codec.hpp"
#include "records/enums.hpp"
#include "records/job_context.hpp"

namespace tolvek::context::detail {

// The preset commands.

struct PresetCreateArgs {
  std::string name;
};
// The unnamed tag carries only the type, which lets the records share one function name by
// overloading. The overload sits in the struct's own namespace, where argument-dependent lookup
// through the tag can find it.
constexpr auto json_record(std::type_identity<PresetCreateArgs>) {
  namespace j = tolvek::json;
  // The key is written out apart from the member, so renaming the member leaves the page's side
  // untouched, while changing the key breaks the page's calls.
  return j::record<PresetCreateArgs>("ContextPresetCreateArgs", j::required("name", &PresetCreateArgs::name));
}

// For commands that need nothing beyond which preset is meant.
struct PresetArgs {
  std::string preset_id;
};
constexpr auto json_record(std::type_identity<PresetArgs>) {
  namespace j = tolvek::json;
  return j::record<PresetArgs>("ContextPresetArgs", j::required("presetId", &PresetArgs::preset_id));
}

// Without a source context the preset is copied from itself, else from that project's context.
struct PresetDuplicateArgs {
  std::string preset_id;
  // Absent and empty are different here: a missing key leaves the optional unset, while an empty
  // string is a value and counts as a given context.
  std::optional<std::string> source_context_id;
};
constexpr auto json_record(std::type_identity<PresetDuplicateArgs>) {
  namespace j = tolvek::json;
  using A = PresetDuplicateArgs;
  // "sourceContextId" is the one optional key among these records; the others are all required.
  return j::record<A>("ContextPresetDuplicateArgs", j::required("presetId", &A::preset_id),
                      j::optional("sourceContextId", &A::source_context_id));
}

// Unlike creation, renaming needs the id as well, because the name alone does not say which preset
// is meant.
struct PresetRenameArgs {
  std::string preset_id;
  std::string name;
};
constexpr auto json_record(std::type_identity<PresetRenameArgs>) {
  namespace j = tolvek::json;
  using A = PresetRenameArgs;
  return j::record<A>("ContextPresetRenameArgs", j::required("presetId", &A::preset_id), j::required("name", &A::name));
}

// The preset is the source and the context the target. Both ids are plain strings, so the compiler
// will not notice if they are swapped.
struct PresetApplyArgs {
  std::string preset_id;
  std::string target_context_id;
};
constexpr auto json_record(std::type_identity<PresetApplyArgs>) {
  namespace j = tolvek::json;
  using A = PresetApplyArgs;
  return j::record<A>("ContextPresetApplyArgs", j::required("presetId", &A::preset_id),
                      j::required("targetContextId", &A::target_context_id));
}

// The opposite direction to PresetApplyArgs: here the context is the source, and no preset id is
// sent.
struct PresetSaveCurrentArgs {
  std::string source_context_id;
};
constexpr auto json_record(std::type_identity<PresetSaveCurrentArgs>) {
  namespace j = tolvek::json;
  using A = PresetSaveCurrentArgs;
  return j::record<A>("ContextPresetSaveCurrentArgs", j::required("sourceContextId", &A::source_context_id));
}

struct PresetModeArgs {
  std::string preset_id;
  // The braces give the member a defined value before decoding; the key is required, so a decoded
  // record holds the page's choice instead.
  records::ContextMode mode{};
};
constexpr auto json_record(std::type_identity<PresetModeArgs>) {
  namespace j = tolvek::json;
  using A = PresetModeArgs;
  return j::record<A>("ContextPresetModeArgs", j::required("presetId", &A::preset_id), j::required("mode", &A::mode));
}

struct PresetResponseLengthArgs {
  std::string preset_id;
  // Typed as an enum, as the mode is, so the command works with a decoded value and not with raw
  // text.
  records::ResponseLength response_length{};
};
constexpr auto json_record(std::type_identity<PresetResponseLengthArgs>) {
  namespace j = tolvek::json;
  using A = PresetResponseLengthArgs;
  return j::record<A>("ContextPresetResponseLengthArgs", j::required("presetId", &A::preset_id),
                      j::required("responseLength", &A::response_length));
}

struct PresetLanguageArgs {
  std::string preset_id;
  // Plain text, unlike the mode and the response length: this record sets no list of permitted
  // languages.
  std::string language;
};
constexpr auto json_record(std::type_identity<PresetLanguageArgs>) {
  namespace j = tolvek::json;
  using A = PresetLanguageArgs;
  return j::record<A>("ContextPresetLanguageArgs", j::required("presetId", &A::preset_id),
                      j::required("language", &A::language));
}

struct PresetInstructionsArgs {
  std::string preset_id;
  // The key is required, so clearing the instructions takes an explicit empty text and not a
  // missing key.
  std::string custom_instructions;
};
constexpr auto json_record(std::type_identity<PresetInstructionsArgs>) {
  namespace j = tolvek::json;
  using A = PresetInstructionsArgs;
  return j::record<A>("ContextPresetInstructionsArgs", j::required("presetId", &A::preset_id),
                      j::required("customInstructions", &A::custom_instructions));
}

struct PresetJobArgs {
  std::string preset_id;
  // A nested record with its own definition. The job is sent as a whole; there is no key here for
  // changing a single field of it.
  records::JobContext job;
};
constexpr auto json_record(std::type_identity<PresetJobArgs>) {
  namespace j = tolvek::json;
  using A = PresetJobArgs;
  return j::record<A>("ContextPresetJobArgs", j::required("presetId", &A::preset_id), j::required("job", &A::job));
}

// The material is named together with the preset it is addressed through, and neither id may be
// left out.
struct PresetMaterialArgs {
  std::string preset_id;
  std::string material_id;
};
constexpr auto json_record(std::type_identity<PresetMaterialArgs>) {
  namespace j = tolvek::json;
  using A = PresetMaterialArgs;
  return j::record<A>("ContextPresetMaterialArgs", j::required("presetId", &A::preset_id),
                      j::required("materialId", &A::material_id));
}

// The project context commands.

struct ProjectArgs {
  // Corresponds to "projectId" on the page's side, so a payload holding only "presetId" does not
  // fit this record.
  std::string project_id;
};
constexpr auto json_record(std::type_identity<ProjectArgs>) {
  namespace j = tolvek::json;
  return j::record<ProjectArgs>("ProjectContextArgs", j::required("projectId", &ProjectArgs::project_id));
}

// Mirrors PresetModeArgs with the project as its subject; a change to one setting's shape usually
// concerns both records.
struct ProjectModeArgs {
  std::string project_id;
  records::ContextMode mode{};
};
constexpr auto json_record(std::type_identity<ProjectModeArgs>) {
  namespace j = tolvek::json;
  using A = ProjectModeArgs;
  return j::record<A>("ProjectContextModeArgs", j::required("projectId", &A::project_id), j::required("mode", &A::mode));
}

struct ProjectResponseLengthArgs {
  std::string project_id;
  // Starts from a defined value for the same reason as the modes do.
  records::ResponseLength response_length{};
};
constexpr auto json_record(std::type_identity<ProjectResponseLengthArgs>) {
  namespace j = tolvek::json;
  using A = ProjectResponseLengthArgs;
  return j::record<A>("ProjectContextResponseLengthArgs", j::required("projectId", &A::project_id),
                      j::required("responseLength", &A::response_length));
}

struct ProjectLanguageArgs {
  std::string project_id;
  // Free text, as for presets, so both sides can carry the same language values.
  std::string language;
};
constexpr auto json_record(std::type_identity<ProjectLanguageArgs>) {
  namespace j = tolvek::json;
  using A = ProjectLanguageArgs;
  return j::record<A>("ProjectContextLanguageArgs", j::required("projectId", &A::project_id),
                      j::required("language", &A::language));
}

struct ProjectInstructionsArgs {
  std::string project_id;
  // Required here too, with an empty text as the way to send no instructions.
  std::string custom_instructions;
};
constexpr auto json_record(std::type_identity<ProjectInstructionsArgs>) {
  namespace j = tolvek::json;
  using A = ProjectInstructionsArgs;
  return j::record<A>("ProjectContextInstructionsArgs", j::required("projectId", &A::project_id),
                      j::required("customInstructions", &A::custom_instructions));
}

struct ProjectJobArgs {
  std::string project_id;
  // The same JobContext type as in PresetJobArgs, so a change to that type alters the payload of
  // both commands.
  records::JobContext job;
};
constexpr auto json_record(std::type_identity<ProjectJobArgs>) {
  namespace j = tolvek::json;
  using A = ProjectJobArgs;
  return j::record<A>("ProjectContextJobArgs", j::required("projectId", &A::project_id), j::required("job", &A::job));
}

// Takes the project's id where PresetMaterialArgs takes the preset's; the material key is the same
// in both.
struct ProjectMaterialArgs {
  std::string project_id;
  std::string material_id;
};
constexpr auto json_record(std::type_identity<ProjectMaterialArgs>) {
  namespace j = tolvek::json;
  using A = ProjectMaterialArgs;
  return j::record<A>("ProjectContextMaterialArgs", j::required("projectId", &A::project_id),
                      j::required("materialId", &A::material_id));
}

// Names the preset as well as the project, so the request states exactly which pairing it is
// about.
struct ProjectDetachArgs {
  std::string project_id;
  std::string preset_id;
};
constexpr auto json_record(std::type_identity<ProjectDetachArgs>) {
  namespace j = tolvek::json;
  using A = ProjectDetachArgs;
  return j::record<A>("ProjectContextDetachArgs", j::required("projectId", &A::project_id),
                      j::required("presetId", &A::preset_id));
}

// Direction matters: {"sourceProjectId": "a", "targetProjectId": "b"} puts "a" in the source
// member. Swapping the two member pointers below would still compile and would reverse the roles.
struct ProjectCloneArgs {
  std::string source_project_id;
  std::string target_project_id;
};
constexpr auto json_record(std::type_identity<ProjectCloneArgs>) {
  namespace j = tolvek::json;
  using A = ProjectCloneArgs;
  return j::record<A>("ProjectContextCloneArgs", j::required("sourceProjectId", &A::source_project_id),
                      j::required("targetProjectId", &A::target_project_id));
}

// The only record here that carries a list. It sets no rule on an empty list or on repeated ids,
// so both are left to the command.
struct ProjectDiscardArgs {
  std::vector<std::string> project_ids;
};
constexpr auto json_record(std::type_identity<ProjectDiscardArgs>) {
  namespace j = tolvek::json;
  return j::record<ProjectDiscardArgs>("ProjectContextDiscardArgs",
                                       j::required("projectIds", &ProjectDiscardArgs::project_ids));
}

}  // namespace tolvek::context::detail
