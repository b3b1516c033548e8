// The fourteen preset commands: the catalogue (list, create, duplicate, rename, delete), attaching
// a preset to a project and saving a project back into its preset, and the edits of one preset's
// fields and documents. Every body runs on the blocking pool under the presets store's lock.
#include <optional>

#include "context/command_args.hpp"
#include "context/command_bodies.hpp"
#include "context/document_upload.hpp"
#include "context/document_validation.hpp"
#include "context/effective_context.hpp"
#include "context/errors.hpp"
#include "context/preset_apply.hpp"
#include "context/preset_operations.hpp"
#include "context/project_context_files.hpp"

namespace tolvek::context::detail {

using desktop::CommandCall;
using records::ProjectContext;
using records::ProjectContextStatus;

namespace {

// Turns a body that gives the preset list into a job. The store is looked up while the call is
// being decoded, so a failure there is returned instead of a job. The body runs later, with the
// root and paths handed to it by under_presets_lock.
Result<Job<PresetList>> list_job(CommandCall& call, PresetsBody<PresetList> body) {
  auto store = TRY(presets_store_arg(call));
  return under_presets_lock<PresetList>(call.app, std::move(store), std::move(body));
}

// Same shape as list_job for bodies that give one context. status_of receives the body's whole
// result, so a body returns its ProjectContext or its error and never builds the status itself.
Result<Job<ProjectContextStatus>> status_job(
    CommandCall& call, std::function<Result<ProjectContext>(const ContextRoot&, const ContextPresetsPaths&)> body) {
  auto store = TRY(presets_store_arg(call));
  return under_presets_lock<ProjectContextStatus>(
      call.app, std::move(store), [body = std::move(body)](const ContextRoot& root, const ContextPresetsPaths& paths) {
        return status_of(body(root, paths));
      });
}

// Registers a command that answers with the preset list: `decode` turns the arguments into a job
// and write_list writes its result. `access` stays empty unless the command has errors of its own
// to declare.
template <typename Args>
desktop::CommandEntry list_command(std::string_view name,
                                   std::function<Result<Job<PresetList>>(CommandCall&, Args)> decode,
                                   desktop::CommandAccess access = {}) {
  return context_command<Args, PresetList>(name, std::move(decode), write_list, std::move(access));
}

// The upload of a document into a preset: the request is read under the context command lock, the
// document validated before the presets store's lock is taken.
Result<Job<ProjectContextStatus>> preset_upload_job(CommandCall& call, desktop::RawUpload request) {
  auto store = TRY(presets_store_arg(call));
  // The closure owns all it needs, because the request is gone by the time the job runs. The body
  // sits behind a shared pointer so that this non-mutable lambda can still move it out, and
  // copying the closure does not copy the bytes. Since the bytes are moved out, the job is good
  // for one run.
  return Job<ProjectContextStatus>(
      [app = call.app, store = std::move(store), headers = std::move(request.headers),
       body = std::make_shared<std::optional<std::string>>(upload_body(call, request))]()
          -> Result<ProjectContextStatus> {
        // The preset is named by a request header and not by the body; it comes back as
        // upload.target_id.
        const DocumentUpload upload =
            TRY(take_document_upload(headers, std::move(*body), kPresetIdHeader, errors::kMissingPresetHeader));
        const ContextRoot root = TRY(context_root(*app));
        const ValidatedDocument document = TRY(validate_context_document(upload.file_name, upload.bytes, root.data_dir));
        // Held until the return, so that loading, changing and saving inside add_preset_material
        // count as one step for other holders of this lock. Validating first means a slow document
        // does not keep other preset commands waiting.
        auto lock = store->lock();
        return status_of(
            add_preset_material(root, context_presets_paths(root), upload.target_id, upload.file_name, document));
      });
}

}  // namespace

// Builds the table of preset commands. Each entry pairs a command name with a decoder that runs at
// once and returns a job; the inner lambda is the part that runs later, so it captures its
// arguments by value. Catalogue commands answer with the whole preset list, the others with the
// status of one context.
std::vector<desktop::CommandEntry> preset_commands() {
  // A job over its limits, whether sent or carried over from a stored context.
  const desktop::CommandAccess job_limits{.errors = {errors::kJobTooLarge}};
  std::vector<desktop::CommandEntry> out;
  out.push_back(list_command<desktop::NoArgs>("context_presets_list", [](CommandCall& call, desktop::NoArgs) {
    return list_job(call, [](const ContextRoot& root, const ContextPresetsPaths& paths) {
      return list_context_presets(root, paths);
    });
  }));
  out.push_back(list_command<PresetCreateArgs>("context_preset_create_empty", [](CommandCall& call, PresetCreateArgs args) {
    return list_job(call, [name = std::move(args.name)](const ContextRoot& root, const ContextPresetsPaths& paths) {
      return create_empty_preset(root, paths, name);
    });
  }));
  out.push_back(list_command<PresetDuplicateArgs>(
      "context_preset_duplicate",
      [](CommandCall& call, PresetDuplicateArgs args) {
        // Without a source context the copy is made from the preset itself. With one, the contents
        // come from that project and preset_id only supplies the name the copy is derived from.
        return list_job(call, [args](const ContextRoot& root, const ContextPresetsPaths& paths) -> Result<PresetList> {
          if (!args.source_context_id) return duplicate_preset_from_preset(root, paths, args.preset_id);
          // Taken after the presets store's lock, and before the document storage lock that
          // insert_context_preset takes further down; keep this order. It is held until the copy
          // is done because `project` names a documents directory that is still read during the
          // copy.
          auto storage = lock_context_storage();
          const EffectiveProjectContext project = TRY(resolve_context_for_project(root, *args.source_context_id));
          return duplicate_preset_from_project(root, paths, args.preset_id, project.context, project.documents_dir);
        });
      },
      job_limits));
  out.push_back(list_command<PresetRenameArgs>("context_preset_rename", [](CommandCall& call, PresetRenameArgs args) {
    return list_job(call, [args](const ContextRoot& root, const ContextPresetsPaths& paths) {
      return rename_context_preset(root, paths, args.preset_id, args.name);
    });
  }));
  out.push_back(list_command<PresetArgs>("context_preset_delete", [](CommandCall& call, PresetArgs args) {
    return list_job(call, [preset_id = std::move(args.preset_id)](const ContextRoot& root,
                                                                  const ContextPresetsPaths& paths) {
      return delete_context_preset(root, paths, preset_id);
    });
  }));

  out.push_back(status_command<PresetApplyArgs>(
      "context_preset_apply",
      [](CommandCall& call, PresetApplyArgs args) {
        // The paths go unused here: apply_preset_to_project is given only the root. The answer
        // describes the context that call returns.
        return status_job(call, [args](const ContextRoot& root, const ContextPresetsPaths&) {
          return apply_preset_to_project(root, args.preset_id, args.target_context_id);
        });
      },
      job_limits));
  out.push_back(status_command<PresetSaveCurrentArgs>(
      "context_preset_save_current",
      [](CommandCall& call, PresetSaveCurrentArgs args) {
        // No preset identifier is sent. Which preset is written has to follow from the source
        // context, the only thing passed on besides the root.
        return status_job(call, [source = std::move(args.source_context_id)](const ContextRoot& root,
                                                                             const ContextPresetsPaths&) {
          return save_project_context_to_preset(root, source);
        });
      },
      job_limits));
  out.push_back(status_command<PresetModeArgs>("context_preset_set_mode", [](CommandCall& call, PresetModeArgs args) {
    // Sending the value that is already stored writes nothing and still answers with the preset's
    // context; the same holds for the setters below.
    return status_job(call, [args](const ContextRoot& root, const ContextPresetsPaths& paths) {
      return set_preset_mode(root, paths, args.preset_id, args.mode);
    });
  }));
  out.push_back(status_command<PresetResponseLengthArgs>(
      "context_preset_set_response_length", [](CommandCall& call, PresetResponseLengthArgs args) {
        return status_job(call, [args](const ContextRoot& root, const ContextPresetsPaths& paths) {
          return set_preset_response_length(root, paths, args.preset_id, args.response_length);
        });
      }));
  out.push_back(status_command<PresetLanguageArgs>(
      "context_preset_set_language", [](CommandCall& call, PresetLanguageArgs args) {
        return status_job(call, [args](const ContextRoot& root, const ContextPresetsPaths& paths) {
          return set_preset_language(root, paths, args.preset_id, args.language);
        });
      }));
  out.push_back(status_command<PresetInstructionsArgs>(
      "context_preset_set_instructions", [](CommandCall& call, PresetInstructionsArgs args) {
        return status_job(call, [args](const ContextRoot& root, const ContextPresetsPaths& paths) {
          return set_preset_instructions(root, paths, args.preset_id, args.custom_instructions);
        });
      }));
  // Declares the job limit error because set_preset_job checks the size of the job it is sent
  // before it loads any preset.
  out.push_back(status_command<PresetJobArgs>(
      "context_preset_set_job",
      [](CommandCall& call, PresetJobArgs args) {
        return status_job(call, [args](const ContextRoot& root, const ContextPresetsPaths& paths) {
          return set_preset_job(root, paths, args.preset_id, args.job);
        });
      },
      job_limits));
  // Takes the raw upload instead of decoded arguments, so preset_upload_job serves directly as the
  // decoder. The declared errors are those particular to reading documents.
  out.push_back(status_command<desktop::RawUpload>(
      "context_preset_add_material", preset_upload_job,
      {.errors = {errors::kPdfNoText, errors::kOfficeReaderUnavailable}}));
  out.push_back(status_command<PresetMaterialArgs>(
      "context_preset_remove_material", [](CommandCall& call, PresetMaterialArgs args) {
        // An unknown material identifier is not an error: the answer is then the preset's
        // unchanged context.
        return status_job(call, [args](const ContextRoot& root, const ContextPresetsPaths& paths) {
          return remove_preset_material(root, paths, args.preset_id, args.material_id);
        });
      }));
  return out;
}

}  // namespace tolvek::context::detail
