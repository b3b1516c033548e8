#pragma once
// The operations on context presets themselves: listing, creating, copying (a preset, or a
// project's current context), renaming and deleting, and editing one field or one document of a
// preset. Each reloads context-presets.json, changes the loaded list and saves the whole list only
// when something changed. The caller holds the presets store's lock.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "context/document_validation.hpp"
#include "context/presets_store.hpp"
#include "context/storage_root.hpp"
#include "records/context_presets.hpp"

namespace tolvek::context {

inline constexpr std::size_t kMaxPresetNameChars = 80;

using PresetList = std::vector<records::ContextPresetSummary>;

// The name trimmed of white space, 1 to 80 characters.
Result<std::string> validate_preset_name(std::string_view name);
// Refuses a name that another preset (any but `except_id`) has, compared in lower case.
Status preset_name_taken_error(const std::vector<records::StoredContextPreset>& presets, std::string_view name,
                               std::optional<std::string_view> except_id = std::nullopt);
// "<name> copy", "<name> copy 2", … cut so that it never exceeds 80 characters; the first one free.
std::string unique_preset_name(const std::vector<records::StoredContextPreset>& presets, std::string_view base);
// The position of a preset that may be changed: a well-formed identifier, present, not built in.
Result<std::size_t> find_editable_preset(const records::ContextPresetsState& state, std::string_view preset_id);

Result<PresetList> list_context_presets(const ContextRoot& root, const ContextPresetsPaths& paths);

// Adds a preset with `context` and copies of its documents from `source_dir`.
Result<PresetList> insert_context_preset(const ContextRoot& root, const ContextPresetsPaths& paths,
                                         const records::ProjectContext& context,
                                         const std::filesystem::path& source_dir, std::string_view name);
Result<PresetList> create_empty_preset(const ContextRoot& root, const ContextPresetsPaths& paths,
                                       std::string_view name);
Result<PresetList> duplicate_preset_from_preset(const ContextRoot& root, const ContextPresetsPaths& paths,
                                                std::string_view preset_id);
// A new preset named as a copy of `preset_id`, holding `context` and the documents in `source_dir`.
Result<PresetList> duplicate_preset_from_project(const ContextRoot& root, const ContextPresetsPaths& paths,
                                                 std::string_view preset_id, const records::ProjectContext& context,
                                                 const std::filesystem::path& source_dir);
Result<PresetList> rename_context_preset(const ContextRoot& root, const ContextPresetsPaths& paths,
                                         std::string_view preset_id, std::string_view name);
// Project contexts that name the preset are left as they are.
Result<PresetList> delete_context_preset(const ContextRoot& root, const ContextPresetsPaths& paths,
                                         std::string_view preset_id);

// Field edits: each answers the preset's context as a project's, changed or not.
Result<records::ProjectContext> set_preset_mode(const ContextRoot& root, const ContextPresetsPaths& paths,
                                                std::string_view preset_id, records::ContextMode mode);
Result<records::ProjectContext> set_preset_response_length(const ContextRoot& root, const ContextPresetsPaths& paths,
                                                           std::string_view preset_id, records::ResponseLength length);
Result<records::ProjectContext> set_preset_language(const ContextRoot& root, const ContextPresetsPaths& paths,
                                                    std::string_view preset_id, std::string_view language);
Result<records::ProjectContext> set_preset_instructions(const ContextRoot& root, const ContextPresetsPaths& paths,
                                                        std::string_view preset_id, std::string_view instructions);
Result<records::ProjectContext> set_preset_job(const ContextRoot& root, const ContextPresetsPaths& paths,
                                               std::string_view preset_id, const records::JobContext& job);
Result<records::ProjectContext> add_preset_material(const ContextRoot& root, const ContextPresetsPaths& paths,
                                                    std::string_view preset_id, std::string_view file_name,
                                                    const ValidatedDocument& document);
Result<records::ProjectContext> remove_preset_material(const ContextRoot& root, const ContextPresetsPaths& paths,
                                                       std::string_view preset_id, std::string_view material_id);

// "auto", or exactly two lower-case ASCII letters.
bool is_supported_context_language(std::string_view language);
// At most 5000 characters as sent, before trimming.
Status check_instructions_length(std::string_view instructions);

}  // namespace tolvek::context
