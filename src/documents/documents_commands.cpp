/*
 * Connects the workspace commands to link import and to the store of picked files. An import runs
 * as a coroutine on the worker executor. A pick goes to the main thread for its dialog and from
 * there to the blocking executor, which records the chosen paths in the PickedFiles store; a later
 * read takes an id and looks it up in that same store. Handlers return without waiting for this
 * work, so what it needs is passed on by value.
 */
#include "documents/documents_commands.hpp"

#include <boost/asio/post.hpp>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>

#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "desktop/command_contract.hpp"
#include "desktop/gtk/native_window.hpp"
#include "desktop/plugins/dialogs.hpp"
#include "documents/command_args.hpp"
#include "documents/context_file_picker.hpp"
#include "documents/job_import.hpp"
#include "records/job_labels.hpp"
#include "runtime/main_thread.hpp"

namespace tolvek::documents {
namespace {

using desktop::CommandCall;

constexpr std::string_view kPickedFilesType = "PickedFiles";
constexpr std::string_view kPickerClosed = "The file picker closed unexpectedly";
// Without a title of its own the dialog would carry the program's bare name.
constexpr std::string_view kPickerTitle = "Tolvek: choose documents";

// Answers the pick with the closed-picker error unless something else answered it first: a dialog
// that goes away without calling back still settles the call. Made in place and never copied: a
// copy shares the call's reply, and the copy's end would fail the call while the dialog is open.
struct PickReply {
  explicit PickReply(desktop::CommandReply call_reply) : reply(std::move(call_reply)) {}
  PickReply(const PickReply&) = delete;
  PickReply& operator=(const PickReply&) = delete;
  // Runs when the last holder of the shared PickReply lets go, which includes a posted task or
  // dialog callback that is dropped without running.
  ~PickReply() {
    if (!reply.answered()) reply.fail(kPickerClosed);
  }
  desktop::CommandReply reply;
};

void job_import_command(CommandCall& call, records::JobImportArgs args) {
  // Must come first, as the lines below dereference the application.
  if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
  JobFetchExecutors executors{call.app->workers().executor(), call.app->blocking().executor()};
  // The lambda captures nothing on purpose. Its parameters are copied into the coroutine frame,
  // whereas captures would live in the lambda object, which is gone once this function returns and
  // the coroutine is still suspended.
  auto run = [](JobFetchExecutors executors, records::JobImportArgs args,
                desktop::CommandReply reply) -> boost::asio::awaitable<void> {
    auto outcome = co_await import_job(std::move(executors), std::move(args.link), std::move(args.labels));
    if (!outcome) co_return reply.fail(outcome.error());
    reply.succeed_json_text(job_import_result_json(*outcome));
  };
  call.app->workers().spawn_task(run(executors, std::move(args), call.reply));
}

void context_files_pick_command(CommandCall& call, PickFilesArgs args) {
  // Looked up before the dialog opens, so a call without the store fails at once instead of after
  // the user has chosen.
  auto store = desktop::managed_arg<PickedFiles>(call, call.name, "picked", kPickedFilesType);
  if (!store) return call.reply.fail(store.error());
  std::shared_ptr<desktop::Window> parent = call.window ? call.app->window(*call.window) : nullptr;
  // One object shared by the main-thread task, the dialog callback and the blocking task; the
  // fallback answer waits until all of them have released it.
  auto reply = std::make_shared<PickReply>(call.reply);
  runtime::Executor blocking = call.app->blocking().executor();
  runtime::post_to_main([parent, reply, blocking, store = *store,
                         options = context_picker_dialog_options(args.extensions)]() mutable {
    // GTK may be used only on the main thread, so the widget is fetched here and not in the
    // command. Without a usable window the dialog simply has no parent.
    if (parent)
      if (GtkWidget* widget = desktop::native_window(*parent); widget && GTK_IS_WINDOW(widget))
        options.parent = GTK_WINDOW(widget);
    desktop::show_file_dialog(options, [reply, blocking, store](std::optional<std::vector<std::filesystem::path>> chosen) {
      // A cancelled dialog is an empty selection.
      std::vector<std::string> entries;
      if (chosen)
        for (const auto& path : *chosen) entries.push_back(path.native());
      // Recording leaves the main thread again, so that file work does not hold up the interface.
      // An empty selection takes the same path.
      boost::asio::post(blocking, [reply, store, entries = std::move(entries)] {
        auto files = record_picked_files(*store, entries);
        if (!files) return reply->reply.fail(files.error());
        reply->reply.succeed_json_text(picked_files_json(*files));
      });
    });
  });
}

void context_file_read_command(CommandCall& call, ReadFileArgs args) {
  auto store = desktop::managed_arg<PickedFiles>(call, call.name, "picked", kPickedFilesType);
  if (!store) return call.reply.fail(store.error());
  // The task owns its id and its hold on the store, since args ends with this function. A failed
  // read leaves through TRY as the command's error.
  desktop::answer_from_blocking_task(call, [store = *store, id = std::move(args.id)]() -> Result<desktop::BinaryBody> {
    return desktop::BinaryBody{TRY(read_picked_file(*store, id))};
  });
}

}  // namespace

// Leaves the parent unset; the pick command adds it on the main thread.
desktop::FileDialogOptions context_picker_dialog_options(const std::vector<std::string>& extensions) {
  desktop::FileDialogOptions options;
  options.title = std::string(kPickerTitle);
  options.multiple = true;
  options.filters = {{"Documents", document_filter_patterns(extensions)}};
  return options;
}

// Ties each command name to its argument type, answer type and handler. All are declared async
// because a handler may return before its reply is given.
std::vector<desktop::CommandEntry> documents_commands() {
  return {
      desktop::declare<records::JobImportArgs, JobImportResult>(
          "job_import", desktop::RunKind::async, job_import_command,
          {.errors = {job_errors::invalid_url, job_errors::fetch_failed, job_errors::unsupported_page,
                      job_errors::too_large, job_errors::multiple_listings}}),
      desktop::declare<PickFilesArgs, std::vector<records::PickedFile>>("context_files_pick", desktop::RunKind::async,
                                                                        context_files_pick_command),
      desktop::declare<ReadFileArgs, desktop::BytesAnswer>("context_file_read", desktop::RunKind::async,
                                                           context_file_read_command),
  };
}

}  // namespace tolvek::documents
