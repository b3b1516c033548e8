// The fourteen preset commands: the catalogue (list, create, duplicate, rename, delete), attaching
// a preset to a project and saving a project back into its preset, and the edits of one preset's
// fields and documents. Every body runs on the blocking pool under the presets store's lock.
#include <optional>

#include "context/command_bodies.hpp"
#include "context/document_upload.hpp"
#include "context/document_validation.hpp"
#include "context/effective_context.hpp"
#include "context/errors.hpp"
#include "context/preset_apply.hpp"
#include "context/preset_operations.hpp"
#include "context/project_context_files.hpp"
#include "records/enums.hpp"

namespace tolvek::context::detail {

using desktop::CommandCall;
using records::ProjectContext;
using records::ProjectContextStatus;

namespace {

Result<Job<PresetList>> list_job(CommandCall& call, PresetsBody<PresetList> body) {
  auto store = TRY(presets_store_arg(call));
  return under_presets_lock<PresetList>(call.app, std::move(store), std::move(body));
}

Result<Job<ProjectContextStatus>> status_job(
    CommandCall& call, std::function<Result<ProjectContext>(const ContextRoot&, const ContextPresetsPaths&)> body) {
  auto store = TRY(presets_store_arg(call));
  return under_presets_lock<ProjectContextStatus>(
      call.app, std::move(store), [body = std::move(body)](const ContextRoot& root, const ContextPresetsPaths& paths) {
        return status_of(body(root, paths));
      });
}

desktop::CommandEntry list_command(std::string_view name, std::function<Result<Job<PresetList>>(CommandCall&)> decode) {
  return context_command<PresetList>(name, std::move(decode), write_list);
}

desktop::CommandEntry status_command(std::string_view name,
                                     std::function<Result<Job<ProjectContextStatus>>(CommandCall&)> decode) {
  return context_command<ProjectContextStatus>(name, std::move(decode), write_status);
}

// The upload of a document into a preset: the request is read under the context command lock, the
// document validated before the presets store's lock is taken.
Result<Job<ProjectContextStatus>> preset_upload_job(CommandCall& call) {
  auto store = TRY(presets_store_arg(call));
  return Job<ProjectContextStatus>(
      [app = call.app, store = std::move(store), headers = call.headers,
       payload = std::make_shared<desktop::Payload>(std::move(call.payload))]() -> Result<ProjectContextStatus> {
        const DocumentUpload upload =
            TRY(take_document_upload(headers, *payload, kPresetIdHeader, errors::kMissingPresetHeader));
        const ContextRoot root = TRY(context_root(*app));
        const ValidatedDocument document = TRY(validate_context_document(upload.file_name, upload.bytes, root.data_dir));
        auto lock = store->lock();
        return status_of(
            add_preset_material(root, context_presets_paths(root), upload.target_id, upload.file_name, document));
      });
}

}  // namespace

std::vector<desktop::CommandEntry> preset_commands() {
  std::vector<desktop::CommandEntry> out;
  out.push_back(list_command("context_presets_list", [](CommandCall& call) {
    return list_job(call, [](const ContextRoot& root, const ContextPresetsPaths& paths) {
      return list_context_presets(root, paths);
    });
  }));
  out.push_back(list_command("context_preset_create_empty", [](CommandCall& call) -> Result<Job<PresetList>> {
    auto name = TRY(text_arg(call, "name"));
    return list_job(call, [name](const ContextRoot& root, const ContextPresetsPaths& paths) {
      return create_empty_preset(root, paths, name);
    });
  }));
  out.push_back(list_command("context_preset_duplicate", [](CommandCall& call) -> Result<Job<PresetList>> {
    auto preset_id = TRY(text_arg(call, "presetId"));
    auto source = TRY(desktop::optional_arg<std::string>(call, call.name, "sourceContextId"));
    return list_job(
        call, [preset_id, source](const ContextRoot& root, const ContextPresetsPaths& paths) -> Result<PresetList> {
          if (!source) return duplicate_preset_from_preset(root, paths, preset_id);
          auto storage = lock_context_storage();
          const EffectiveProjectContext project = TRY(resolve_context_for_project(root, *source));
          return duplicate_preset_from_project(root, paths, preset_id, project.context, project.documents_dir);
        });
  }));
  out.push_back(list_command("context_preset_rename", [](CommandCall& call) -> Result<Job<PresetList>> {
    auto preset_id = TRY(text_arg(call, "presetId"));
    auto name = TRY(text_arg(call, "name"));
    return list_job(call, [preset_id, name](const ContextRoot& root, const ContextPresetsPaths& paths) {
      return rename_context_preset(root, paths, preset_id, name);
    });
  }));
  out.push_back(list_command("context_preset_delete", [](CommandCall& call) -> Result<Job<PresetList>> {
    auto preset_id = TRY(text_arg(call, "presetId"));
    return list_job(call, [preset_id](const ContextRoot& root, const ContextPresetsPaths& paths) {
      return delete_context_preset(root, paths, preset_id);
    });
  }));

  out.push_back(status_command("context_preset_apply", [](CommandCall& call) -> Result<Job<ProjectContextStatus>> {
    auto preset_id = TRY(text_arg(call, "presetId"));
    auto target = TRY(text_arg(call, "targetContextId"));
    return status_job(call, [preset_id, target](const ContextRoot& root, const ContextPresetsPaths&) {
      return apply_preset_to_project(root, preset_id, target);
    });
  }));
  out.push_back(
      status_command("context_preset_save_current", [](CommandCall& call) -> Result<Job<ProjectContextStatus>> {
        auto source = TRY(text_arg(call, "sourceContextId"));
        return status_job(call, [source](const ContextRoot& root, const ContextPresetsPaths&) {
          return save_project_context_to_preset(root, source);
        });
      }));
  out.push_back(status_command("context_preset_set_mode", [](CommandCall& call) -> Result<Job<ProjectContextStatus>> {
    auto preset_id = TRY(text_arg(call, "presetId"));
    auto mode = TRY(records::context_mode_command_arg(call.name, "mode", desktop::command_payload(call)));
    return status_job(call, [preset_id, mode](const ContextRoot& root, const ContextPresetsPaths& paths) {
      return set_preset_mode(root, paths, preset_id, mode);
    });
  }));
  out.push_back(
      status_command("context_preset_set_response_length", [](CommandCall& call) -> Result<Job<ProjectContextStatus>> {
        auto preset_id = TRY(text_arg(call, "presetId"));
        auto length =
            TRY(records::response_length_command_arg(call.name, "responseLength", desktop::command_payload(call)));
        return status_job(call, [preset_id, length](const ContextRoot& root, const ContextPresetsPaths& paths) {
          return set_preset_response_length(root, paths, preset_id, length);
        });
      }));
  out.push_back(
      status_command("context_preset_set_language", [](CommandCall& call) -> Result<Job<ProjectContextStatus>> {
        auto preset_id = TRY(text_arg(call, "presetId"));
        auto language = TRY(text_arg(call, "language"));
        return status_job(call, [preset_id, language](const ContextRoot& root, const ContextPresetsPaths& paths) {
          return set_preset_language(root, paths, preset_id, language);
        });
      }));
  out.push_back(
      status_command("context_preset_set_instructions", [](CommandCall& call) -> Result<Job<ProjectContextStatus>> {
        auto preset_id = TRY(text_arg(call, "presetId"));
        auto text = TRY(text_arg(call, "customInstructions"));
        return status_job(call, [preset_id, text](const ContextRoot& root, const ContextPresetsPaths& paths) {
          return set_preset_instructions(root, paths, preset_id, text);
        });
      }));
  out.push_back(status_command("context_preset_set_job", [](CommandCall& call) -> Result<Job<ProjectContextStatus>> {
    auto preset_id = TRY(text_arg(call, "presetId"));
    auto job = TRY(records::job_context_command_arg(call.name, "job", desktop::command_payload(call)));
    return status_job(call, [preset_id, job](const ContextRoot& root, const ContextPresetsPaths& paths) {
      return set_preset_job(root, paths, preset_id, job);
    });
  }));
  out.push_back(status_command("context_preset_add_material", preset_upload_job));
  out.push_back(
      status_command("context_preset_remove_material", [](CommandCall& call) -> Result<Job<ProjectContextStatus>> {
        auto preset_id = TRY(text_arg(call, "presetId"));
        auto material_id = TRY(text_arg(call, "materialId"));
        return status_job(call, [preset_id, material_id](const ContextRoot& root, const ContextPresetsPaths& paths) {
          return remove_preset_material(root, paths, preset_id, material_id);
        });
      }));
  return out;
}

}  // namespace tolvek::context::detail
