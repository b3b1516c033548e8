// The eleven project context commands: the status of the context a project uses, the edits of its
// own fields and documents, detaching it from its preset, cloning it into a new project and
// discarding unused ones. Every body runs on the blocking pool, none on the command workers.
#include "context/command_bodies.hpp"
#include "context/document_upload.hpp"
#include "context/document_validation.hpp"
#include "context/effective_context.hpp"
#include "context/errors.hpp"
#include "context/project_access.hpp"
#include "context/project_context_edits.hpp"
#include "context/project_documents.hpp"
#include "records/enums.hpp"

namespace tolvek::context::detail {

using desktop::CommandCall;
using records::ProjectContext;
using records::ProjectContextStatus;

namespace {

using ProjectBody = std::function<Result<ProjectContext>(const ContextRoot&)>;

// Every body first asks whether the project's context is the signed-in account's to use.
Job<ProjectContextStatus> project_job(CommandCall& call, std::string project_id, ProjectBody body) {
  return with_root<ProjectContextStatus>(
      call.app, [project_id = std::move(project_id), body = std::move(body)](const ContextRoot& root) {
        return status_of([&]() -> Result<ProjectContext> {
          TRY(check_project_access(project_id));
          return body(root);
        }());
      });
}

desktop::CommandEntry status_command(std::string_view name,
                                     std::function<Result<Job<ProjectContextStatus>>(CommandCall&)> decode) {
  return context_command<ProjectContextStatus>(name, std::move(decode), write_status);
}

// The upload of a document into a project's own context: the request is read under the context
// command lock, the document validated before the context-storage lock is taken.
Result<Job<ProjectContextStatus>> project_upload_job(CommandCall& call) {
  return with_root<ProjectContextStatus>(
      call.app,
      [headers = call.headers, payload = std::make_shared<desktop::Payload>(std::move(call.payload))](
          const ContextRoot& root) -> Result<ProjectContextStatus> {
        const DocumentUpload upload =
            TRY(take_document_upload(headers, *payload, kProjectIdHeader, errors::kMissingProjectHeader));
        TRY(check_project_access(upload.target_id));
        const ValidatedDocument document = TRY(validate_context_document(upload.file_name, upload.bytes, root.data_dir));
        return status_of(add_document_to_project(root, upload.target_id, upload.file_name, document));
      });
}

}  // namespace

std::vector<desktop::CommandEntry> project_context_commands() {
  std::vector<desktop::CommandEntry> out;
  out.push_back(status_command("project_context_status", [](CommandCall& call) -> Result<Job<ProjectContextStatus>> {
    auto project_id = TRY(text_arg(call, "projectId"));
    auto store = TRY(presets_store_arg(call));
    return with_root<ProjectContextStatus>(
        call.app, [project_id, store](const ContextRoot& root) -> Result<ProjectContextStatus> {
          TRY(check_project_access(project_id));
          const EffectiveProjectContext effective = TRY(effective_project_context(*store, root, project_id));
          return project_context_status_with_missing(root.files(), effective);
        });
  }));
  out.push_back(status_command("project_context_set_mode", [](CommandCall& call) -> Result<Job<ProjectContextStatus>> {
    auto project_id = TRY(text_arg(call, "projectId"));
    auto mode = TRY(records::context_mode_command_arg(call.name, "mode", desktop::command_payload(call)));
    return project_job(
        call, project_id, [project_id, mode](const ContextRoot& root) { return set_project_mode(root, project_id, mode); });
  }));
  out.push_back(
      status_command("project_context_set_response_length", [](CommandCall& call) -> Result<Job<ProjectContextStatus>> {
        auto project_id = TRY(text_arg(call, "projectId"));
        auto length =
            TRY(records::response_length_command_arg(call.name, "responseLength", desktop::command_payload(call)));
        return project_job(call, project_id, [project_id, length](const ContextRoot& root) {
          return set_project_response_length(root, project_id, length);
        });
      }));
  out.push_back(
      status_command("project_context_set_language", [](CommandCall& call) -> Result<Job<ProjectContextStatus>> {
        auto project_id = TRY(text_arg(call, "projectId"));
        auto language = TRY(text_arg(call, "language"));
        return project_job(call, project_id, [project_id, language](const ContextRoot& root) {
          return set_project_language(root, project_id, language);
        });
      }));
  out.push_back(
      status_command("project_context_set_instructions", [](CommandCall& call) -> Result<Job<ProjectContextStatus>> {
        auto project_id = TRY(text_arg(call, "projectId"));
        auto text = TRY(text_arg(call, "customInstructions"));
        return project_job(call, project_id, [project_id, text](const ContextRoot& root) {
          return set_project_instructions(root, project_id, text);
        });
      }));
  out.push_back(status_command("project_context_set_job", [](CommandCall& call) -> Result<Job<ProjectContextStatus>> {
    auto project_id = TRY(text_arg(call, "projectId"));
    auto job = TRY(records::job_context_command_arg(call.name, "job", desktop::command_payload(call)));
    return project_job(call, project_id,
                       [project_id, job](const ContextRoot& root) { return set_project_job(root, project_id, job); });
  }));
  out.push_back(status_command("project_context_add_material", project_upload_job));
  out.push_back(
      status_command("project_context_remove_material", [](CommandCall& call) -> Result<Job<ProjectContextStatus>> {
        auto project_id = TRY(text_arg(call, "projectId"));
        auto material_id = TRY(text_arg(call, "materialId"));
        return project_job(call, project_id, [project_id, material_id](const ContextRoot& root) {
          return remove_document_from_project(root, project_id, material_id);
        });
      }));
  out.push_back(
      status_command("project_context_detach_preset", [](CommandCall& call) -> Result<Job<ProjectContextStatus>> {
        auto project_id = TRY(text_arg(call, "projectId"));
        auto preset_id = TRY(text_arg(call, "presetId"));
        return project_job(call, project_id, [project_id, preset_id](const ContextRoot& root) {
          return detach_project_preset(root, project_id, preset_id);
        });
      }));
  out.push_back(status_command("project_context_clone", [](CommandCall& call) -> Result<Job<ProjectContextStatus>> {
    auto source = TRY(text_arg(call, "sourceProjectId"));
    auto target = TRY(text_arg(call, "targetProjectId"));
    auto store = TRY(presets_store_arg(call));
    return project_job(call, target, [source, target, store](const ContextRoot& root) -> Result<ProjectContext> {
      TRY(check_project_access(source));
      return clone_project_context(*store, root, source, target);
    });
  }));
  out.push_back(context_command<bool>(
      "project_context_discard",
      [](CommandCall& call) -> Result<Job<bool>> {
        auto ids = TRY(desktop::json_arg<std::vector<std::string>>(call, call.name, "projectIds"));
        // Nothing is reported: a data directory that cannot be resolved has nothing to discard.
        return Job<bool>([app = call.app, ids]() -> Result<bool> {
          // Another account's contexts are left as they are, as every other skipped project is.
          std::vector<std::string> allowed;
          for (const auto& id : ids) {
            if (check_project_access(id)) allowed.push_back(id);
          }
          if (auto root = context_root(*app)) discard_project_contexts(*root, allowed);
          return true;
        });
      },
      [](bool) { return std::string("null"); }));
  return out;
}

}  // namespace tolvek::context::detail

namespace tolvek::context {

std::vector<desktop::CommandEntry> context_commands() {
  std::vector<desktop::CommandEntry> out = detail::preset_commands();
  for (auto& entry : detail::project_context_commands()) out.push_back(std::move(entry));
  return out;
}

}  // namespace tolvek::context
