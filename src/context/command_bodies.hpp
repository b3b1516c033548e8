#pragma once
// Internal to the context commands: the argument readers and answer writers both command lists use.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "context/command_frame.hpp"
#include "desktop/command_contract.hpp"
#include "desktop/dispatch.hpp"
#include "context/context_status.hpp"
#include "context/presets_store.hpp"
#include "context/storage_root.hpp"
#include "records/context_presets.hpp"
#include "records/project_context.hpp"

namespace tolvek::context::detail {

inline constexpr std::string_view kPresetsStoreType = "ContextPresetsStore";

inline Result<std::shared_ptr<ContextPresetsStore>> presets_store_arg(const desktop::CommandCall& call) {
  return desktop::managed_arg<ContextPresetsStore>(call, call.name, "store", kPresetsStoreType);
}

inline std::string write_status(const records::ProjectContextStatus& status) {
  return records::project_context_status_to_json(status);
}

inline std::string write_list(const std::vector<records::ContextPresetSummary>& list) {
  return records::context_preset_summaries_to_json(list);
}

// The status of a context that a body answered (no missing-documents list).
inline Result<records::ProjectContextStatus> status_of(Result<records::ProjectContext> context) {
  if (!context) return fail(std::move(context.error()));
  return build_project_context_status(*context);
}

std::vector<desktop::CommandEntry> preset_commands();
std::vector<desktop::CommandEntry> project_context_commands();

}  // namespace tolvek::context::detail

namespace tolvek::context::detail {

using PresetList = std::vector<records::ContextPresetSummary>;
template <typename T>
using Job = std::function<Result<T>()>;
template <typename T>
using PresetsBody = std::function<Result<T>(const ContextRoot&, const ContextPresetsPaths&)>;

// A preset command's body: the presets store's lock for its whole run, then the file locations.
template <typename T>
Job<T> under_presets_lock(desktop::App* app, std::shared_ptr<ContextPresetsStore> store, PresetsBody<T> body) {
  return [app, store = std::move(store), body = std::move(body)]() -> Result<T> {
    auto lock = store->lock();
    const ContextRoot root = TRY(context_root(*app));
    return body(root, context_presets_paths(root));
  };
}

// A body that needs only the data directory.
template <typename T>
Job<T> with_root(desktop::App* app, std::function<Result<T>(const ContextRoot&)> body) {
  return [app, body = std::move(body)]() -> Result<T> {
    const ContextRoot root = TRY(context_root(*app));
    return body(root);
  };
}

// A declared command whose `decode` turns the arguments into the job (its failure answers at once,
// before the context command lock is awaited); `write` gives the JSON of the job's value, which is
// the declared `Answer`.
template <typename Args, typename Answer, typename T = Answer, typename Decode, typename Write>
desktop::CommandEntry context_command(std::string_view name, Decode decode, Write write,
                                      desktop::CommandAccess access = {}) {
  return desktop::declare<Args, Answer>(
      name, desktop::RunKind::async,
      [decode = std::move(decode), write = std::move(write)](desktop::CommandCall& call, Args args) {
        if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
        Result<Job<T>> job = decode(call, std::move(args));
        if (!job) return call.reply.fail(job.error());
        run_context_command(call, std::move(*job), write);
      },
      std::move(access));
}

// A context command that answers the project's context status.
template <typename Args>
desktop::CommandEntry status_command(
    std::string_view name,
    std::function<Result<Job<records::ProjectContextStatus>>(desktop::CommandCall&, Args)> decode,
    desktop::CommandAccess access = {}) {
  return context_command<Args, records::ProjectContextStatus>(name, std::move(decode), write_status, std::move(access));
}

// The document of an upload: its bytes when the page sent a raw body, none when it sent JSON.
inline std::optional<std::string> upload_body(const desktop::CommandCall& call, desktop::RawUpload& upload) {
  if (!std::holds_alternative<desktop::RawBytes>(call.payload)) return std::nullopt;
  return std::move(upload.bytes);
}

}  // namespace tolvek::context::detail
