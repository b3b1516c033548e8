// The eleven project context commands: the status of the context a project uses, the edits of its
// own fields and documents, detaching it from its preset, cloning it into a new project and
// discarding unused ones. Every body runs on the blocking pool, none on the command workers.
#include "context/command_args.hpp"
#include "context/command_bodies.hpp"
#include "context/document_upload.hpp"
#include "context/document_validation.hpp"
#include "context/effective_context.hpp"
#include "context/errors.hpp"
#include "context/project_access.hpp"
#include "context/project_context_edits.hpp"
#include "context/project_documents.hpp"

namespace tolvek::context::detail {

using desktop::CommandCall;
using records::ProjectContext;
using records::ProjectContextStatus;

namespace {

using ProjectBody = std::function<Result<ProjectContext>(const ContextRoot&)>;

// The dispatcher has asked whether the project is the signed-in account's before the body runs:
// every project id of these commands is an owned argument.
Job<ProjectContextStatus> project_job(CommandCall& call, ProjectBody body) {
  return with_root<ProjectContextStatus>(call.app,
                                         [body = std::move(body)](const ContextRoot& root) { return status_of(body(root)); });
}

// The upload of a document into a project's own context: the request is read under the context
// command lock, the document validated before the context-storage lock is taken.
Result<Job<ProjectContextStatus>> project_upload_job(CommandCall& call, desktop::RawUpload request) {
  return with_root<ProjectContextStatus>(
      call.app, [headers = std::move(request.headers),
                 body = std::make_shared<std::optional<std::string>>(upload_body(call, request))](
                    const ContextRoot& root) -> Result<ProjectContextStatus> {
        const DocumentUpload upload =
            TRY(take_document_upload(headers, std::move(*body), kProjectIdHeader, errors::kMissingProjectHeader));
        const ValidatedDocument document = TRY(validate_context_document(upload.file_name, upload.bytes, root.data_dir));
        return status_of(add_document_to_project(root, upload.target_id, upload.file_name, document));
      });
}

}  // namespace

std::vector<desktop::CommandEntry> project_context_commands() {
  const desktop::CommandAccess job_limits{.errors = {errors::kJobTooLarge}};
  std::vector<desktop::CommandEntry> out;
  out.push_back(status_command<ProjectArgs>(
      "project_context_status",
      [](CommandCall& call, ProjectArgs args) -> Result<Job<ProjectContextStatus>> {
        auto store = TRY(presets_store_arg(call));
        return with_root<ProjectContextStatus>(
            call.app,
            [project_id = std::move(args.project_id), store](const ContextRoot& root) -> Result<ProjectContextStatus> {
              const EffectiveProjectContext effective = TRY(effective_project_context(*store, root, project_id));
              return project_context_status_with_missing(root.files(), effective);
            });
      }));
  out.push_back(status_command<ProjectModeArgs>(
      "project_context_set_mode",
      [](CommandCall& call, ProjectModeArgs args) -> Result<Job<ProjectContextStatus>> {
        return project_job(call,
                           [args](const ContextRoot& root) { return set_project_mode(root, args.project_id, args.mode); });
      }));
  out.push_back(status_command<ProjectResponseLengthArgs>(
      "project_context_set_response_length",
      [](CommandCall& call, ProjectResponseLengthArgs args) -> Result<Job<ProjectContextStatus>> {
        return project_job(call, [args](const ContextRoot& root) {
          return set_project_response_length(root, args.project_id, args.response_length);
        });
      }));
  out.push_back(status_command<ProjectLanguageArgs>(
      "project_context_set_language",
      [](CommandCall& call, ProjectLanguageArgs args) -> Result<Job<ProjectContextStatus>> {
        return project_job(call, [args](const ContextRoot& root) {
          return set_project_language(root, args.project_id, args.language);
        });
      }));
  out.push_back(status_command<ProjectInstructionsArgs>(
      "project_context_set_instructions",
      [](CommandCall& call, ProjectInstructionsArgs args) -> Result<Job<ProjectContextStatus>> {
        return project_job(call, [args](const ContextRoot& root) {
          return set_project_instructions(root, args.project_id, args.custom_instructions);
        });
      }));
  out.push_back(status_command<ProjectJobArgs>(
      "project_context_set_job",
      [](CommandCall& call, ProjectJobArgs args) -> Result<Job<ProjectContextStatus>> {
        return project_job(call,
                           [args](const ContextRoot& root) { return set_project_job(root, args.project_id, args.job); });
      },
      job_limits));
  out.push_back(status_command<desktop::RawUpload>(
      "project_context_add_material", project_upload_job,
      {.errors = {errors::kPdfNoText, errors::kOfficeReaderUnavailable}, .project_header = kProjectIdHeader}));
  out.push_back(status_command<ProjectMaterialArgs>(
      "project_context_remove_material",
      [](CommandCall& call, ProjectMaterialArgs args) -> Result<Job<ProjectContextStatus>> {
        return project_job(call, [args](const ContextRoot& root) {
          return remove_document_from_project(root, args.project_id, args.material_id);
        });
      }));
  out.push_back(status_command<ProjectDetachArgs>(
      "project_context_detach_preset",
      [](CommandCall& call, ProjectDetachArgs args) -> Result<Job<ProjectContextStatus>> {
        return project_job(call, [args](const ContextRoot& root) {
          return detach_project_preset(root, args.project_id, args.preset_id);
        });
      }));
  out.push_back(status_command<ProjectCloneArgs>(
      "project_context_clone",
      [](CommandCall& call, ProjectCloneArgs args) -> Result<Job<ProjectContextStatus>> {
        auto store = TRY(presets_store_arg(call));
        return project_job(call,
                           [args, store](const ContextRoot& root) -> Result<ProjectContext> {
                             return clone_project_context(*store, root, args.source_project_id,
                                                          args.target_project_id);
                           });
      }));
  out.push_back(context_command<ProjectDiscardArgs, desktop::NoAnswer, bool>(
      "project_context_discard",
      [](CommandCall& call, ProjectDiscardArgs args) -> Result<Job<bool>> {
        // Nothing is reported: a data directory that cannot be resolved has nothing to discard.
        return Job<bool>([app = call.app, ids = std::move(args.project_ids)]() -> Result<bool> {
          // Any context that a stored session still names is left as it is, as every other
          // skipped project is.
          std::vector<std::string> allowed;
          for (const auto& id : ids) {
            if (!project_in_use(id)) allowed.push_back(id);
          }
          if (auto root = context_root(*app)) discard_project_contexts(*root, allowed);
          return true;
        });
      },
      // Another account's projects are left out of the list by the dispatcher, and the rest are
      // still discarded: the page discards what its own sessions no longer use.
      [](bool) { return std::string("null"); }, {.skip_refused_ids = true}));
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
