/*
 * Changes, clones and deletes the stored contexts of projects. Most setters go through
 * edit_project, which loads under the context-storage lock, hands the context to a small callback
 * and saves only when that answers true; the job setter walks the same path by hand, since its
 * preparation can fail and a bool could not report that. Cloning resolves what the source
 * effectively uses, then writes either a full copy or a bare preset link. Locks nest in one order:
 * presets, context storage, document storage.
 */
#include "context/project_context_edits.hpp"

#include "base/text.hpp"
#include "context/effective_context.hpp"
#include "context/errors.hpp"
#include "context/job_preparation.hpp"
#include "context/local_documents.hpp"
#include "context/preset_operations.hpp"
#include "context/project_context_files.hpp"
#include "context/storage_helpers.hpp"

namespace tolvek::context {

namespace stdfs = std::filesystem;
using records::ProjectContext;

namespace {

// Under the context-storage lock: load, let `change` edit the context (answering whether the file
// is to be written), save when asked.
template <typename Change>
Result<ProjectContext> edit_project(const ContextRoot& root, std::string_view project_id, Change change) {
  // Held until the return, so load, change and save are one unit. Without it two edits of
  // different fields could both start from the old file, and the later save would drop the earlier
  // change. `change` must not take this lock again: the mutex is not recursive.
  auto storage = lock_context_storage();
  ProjectContext context = TRY(load_project_context(root, project_id));
  const bool write = change(context);
  if (write) {
    TRY(save_project_context(root, project_id, context));
    // The save has kept the damaged original and written a good file, so the flag no longer
    // applies. When nothing was written it stays set, because the file on disk is still the
    // damaged one.
    context.repaired = false;
  }
  return context;
}

// Whether the context holds anything of its own once its preset link is gone. The job does not
// count: a project whose only content is a job reads as unchanged.
bool has_own_content_without_job(const ProjectContext& c) {
  // Instructions of white space alone count as none. Example: blank instructions, no documents,
  // interview mode, "auto" and balanced give false; the same context with language "en" gives
  // true.
  return !base::is_blank(c.custom_instructions) || !c.materials.empty() || c.mode != records::ContextMode::interview ||
         c.language != "auto" || c.response_length != records::ResponseLength::balanced;
}

// A failed look is passed on as an error and not read as "nothing there", so a clone cannot take a
// target it was unable to examine for a free one.
Result<bool> something_at(base::FileSystem& fs, const stdfs::path& path) {
  const auto st = TRY(base::to_result(fs.stat(path, false)));
  return st.has_value();
}

// The caller must hold the context-storage lock and have found the target free. A failure can
// leave some documents already copied; clearing them away is the caller's part.
Status copy_project_materials(const ContextRoot& root, std::string_view source_id, std::string_view target_id,
                              ProjectContext stored, const std::optional<std::string>& effective_preset,
                              bool effective_modified, const stdfs::path& target_dir) {
  // The flag speaks of the source's file. The target is a new file with no damaged original to
  // keep.
  stored.repaired = false;
  // Own content decides: a source without a preset, or one that changed its preset's content, is
  // copied in full. A source still following preset "p" unchanged skips to the link-only context
  // below.
  if (!effective_preset || effective_modified) {
    if (!stored.materials.empty()) {
      const stdfs::path source_dir = TRY(project_materials_dir(root, source_id));
      // Checked before the directory is made and filled, since both steps would otherwise go
      // through a link on the way.
      TRY(refuse_links_below(root, target_dir));
      TRY(base::to_result(base::create_directories(root.files(), target_dir)));
      for (const auto& material : stored.materials) {
        const auto from = stored_document_path(source_dir, material);
        const auto to = stored_document_path(target_dir, material);
        // One document without a usable path fails the whole clone, so the target never ends up
        // listing a document that was not copied.
        if (!from || !to) return fail(std::string(errors::kInvalidMaterialName));
        TRY(copy_stored_document(root, *from, *to));
      }
    }
    // Written after the documents, so the target's context file does not appear before the files
    // it names.
    return save_project_context(root, target_id, stored);
  }
  // Starts from the default and not from `stored`, so the target takes over nothing but the link;
  // with the flag false it goes on following the preset.
  ProjectContext attached = records::project_context_default();
  attached.preset_id = effective_preset;
  attached.preset_modified = false;
  return save_project_context(root, target_id, attached);
}

}  // namespace

Result<ProjectContext> set_project_mode(const ContextRoot& root, std::string_view project_id,
                                        records::ContextMode mode) {
  return edit_project(root, project_id, [&](ProjectContext& c) {
    // An equal value leaves preset_modified alone too, so choosing the current mode again does not
    // cut the project off from its preset. A real change sets the flag, after which a clone copies
    // the content instead of the link.
    if (c.mode == mode) return false;
    c.mode = mode;
    c.preset_modified = true;
    return true;
  });
}

Result<ProjectContext> set_project_response_length(const ContextRoot& root, std::string_view project_id,
                                                   records::ResponseLength length) {
  return edit_project(root, project_id, [&](ProjectContext& c) {
    if (c.response_length == length) return false;
    c.response_length = length;
    c.preset_modified = true;
    return true;
  });
}

Result<ProjectContext> set_project_language(const ContextRoot& root, std::string_view project_id,
                                            std::string_view language) {
  // Tested before the lock and the load, so an unsupported language touches no file.
  if (!is_supported_context_language(language)) return fail(std::string(errors::kUnsupportedLanguage));
  return edit_project(root, project_id, [&](ProjectContext& c) {
    if (c.language == language) return false;
    c.language = std::string(language);
    c.preset_modified = true;
    return true;
  });
}

Result<ProjectContext> set_project_instructions(const ContextRoot& root, std::string_view project_id,
                                                std::string_view instructions) {
  TRY(check_instructions_length(instructions));
  // The length was checked on the untrimmed text, so surrounding white space counts towards the
  // limit. The view points into the caller's string, which outlives the callback run below.
  const std::string_view trimmed = base::trim_white_space(instructions);
  return edit_project(root, project_id, [&](ProjectContext& c) {
    // Example: with "Be brief" stored, " Be brief " leaves the flag as it was, though the file is
    // still written.
    if (c.custom_instructions != trimmed) c.preset_modified = true;
    c.custom_instructions = std::string(trimmed);
    return true;
  });
}

Result<ProjectContext> set_project_job(const ContextRoot& root, std::string_view project_id,
                                       const records::JobContext& job) {
  TRY(check_job_limits(job));
  auto storage = lock_context_storage();
  ProjectContext context = TRY(load_project_context(root, project_id));
  // The prepared part is not compared, so a job that differs only there changes nothing. The
  // context goes back with `repaired` as the load left it, since no file was written.
  if (context.job.link == job.link && context.job.description == job.description) return context;
  // The caller's prepared part is never taken: the stored one is offered for reuse instead.
  records::JobContext incoming = job;
  incoming.prepared = context.job.prepared;
  // A failure returns before the save, and the file keeps the old job.
  TRY(prepare_job_context(context.job, std::move(incoming)));
  context.preset_modified = true;
  TRY(save_project_context(root, project_id, context));
  context.repaired = false;
  return context;
}

Result<ProjectContext> detach_project_preset(const ContextRoot& root, std::string_view project_id,
                                             std::string_view preset_id) {
  return edit_project(root, project_id, [&](ProjectContext& c) {
    // Example: a project that has since moved to preset "b" is left alone when "a" is detached,
    // and a repeated call finds no link and writes nothing.
    if (!c.preset_id || *c.preset_id != preset_id) return false;
    c.preset_id.reset();
    // Worked out afresh, because without a link the flag can only say whether the project has
    // content of its own. A project holding just a job gets false.
    c.preset_modified = has_own_content_without_job(c);
    return true;
  });
}

Result<ProjectContext> clone_project_context(ContextPresetsStore& store, const ContextRoot& root,
                                             std::string_view source_id, std::string_view target_id) {
  TRY(validate_project_id(target_id));
  // Handled apart because the check for an existing target below would refuse the project's own
  // file. No preset is resolved here, so the presets lock is not needed.
  if (source_id == target_id) {
    auto storage = lock_context_storage();
    ProjectContext own = TRY(load_project_context(root, source_id));
    own.repaired = false;
    return own;
  }
  // Both locks are kept to the end, so source and target are resolved against the same presets and
  // no other edit slips in between.
  auto presets = store.lock();
  auto storage = lock_context_storage();
  // The stored context is what gets copied; the resolved one only decides between a full copy and
  // a bare link.
  ProjectContext stored = TRY(load_project_context(root, source_id));
  const EffectiveProjectContext source = TRY(resolve_context_for_project(root, source_id));
  const stdfs::path target_file = TRY(project_context_dir(root, target_id));
  const stdfs::path target_dir = TRY(project_materials_dir(root, target_id));
  // Either one alone refuses the target: leftover documents would mix with the copied ones. The
  // cleanup below relies on this too, as it deletes both paths and may do so only because neither
  // existed before.
  if (TRY(something_at(root.files(), target_file)) || TRY(something_at(root.files(), target_dir))) {
    return fail(std::string(errors::kTargetContextExists));
  }
  if (auto copied = copy_project_materials(root, source_id, target_id, std::move(stored), source.context.preset_id,
                                           source.context.preset_modified, target_dir);
      !copied) {
    // The document lock comes last in the order and covers just the cleanup. Results of the
    // removals are dropped so that the caller gets the error that stopped the copy.
    auto documents = lock_document_storage();
    (void)root.files().remove(target_file);
    (void)base::remove_tree(root.files(), target_dir);
    return fail(std::move(copied.error()));
  }
  EffectiveProjectContext target = TRY(resolve_context_for_project(root, target_id));
  return std::move(target.context);
}

void discard_project_contexts(const ContextRoot& root, const std::vector<std::string>& project_ids) {
  auto storage = lock_context_storage();
  for (const auto& id : project_ids) {
    if (!validate_project_id(id)) continue;
    // The context file goes before the documents, so an interruption leaves unlisted documents and
    // not a context naming deleted ones.
    if (auto file = project_context_dir(root, id)) (void)root.files().remove(*file);
    if (auto dir = project_materials_dir(root, id)) {
      // Never through a link out of the data directory.
      if (!refuse_links_below(root, *dir)) continue;
      // Taken anew for each project, so other document work can run between two removals while the
      // context lock stays held.
      auto documents = lock_document_storage();
      (void)base::remove_tree(root.files(), *dir);
    }
  }
}

}  // namespace tolvek::context
