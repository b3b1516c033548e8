/*
 * Posts this installation's id, version and platform name, and writes a marker file once the
 * answer confirms them. A run goes from the marker to the stored id, then to the session and the
 * request, and stops at the first step that fails. Because the marker is written last, a later
 * start tries again after any earlier failure.
 */
#include "platform/installation_report.hpp"

#include <boost/json/object.hpp>

#include <filesystem>
#include <iterator>

#include "base/atomic_file.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "desktop/app.hpp"
#include "diagnostics/telemetry.hpp"
#include "platform/request.hpp"
#include "platform/store.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/task.hpp"

namespace tolvek::platform {
namespace {

constexpr std::chrono::seconds kReportTimeout{15};

// One lock for the whole process, created on first use.
runtime::Mutex& report_lock() {
  static runtime::Mutex lock;
  return lock;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto read = base::read_text_file(base::posix_file_system(), path);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// Accepts nothing but {"recorded": true}; a missing field, 1 or "true" counts as unconfirmed.
bool recorded(const boost::json::value& answer) {
  const auto* object = answer.if_object();
  if (!object) return false;
  const auto* flag = object->if_contains("recorded");
  return flag && flag->is_bool() && flag->as_bool();
}

}  // namespace

boost::asio::awaitable<void> report_installation_once(desktop::App& app) {
  // Held through the request, so of two starts at once the second waits and then finds the marker
  // written by the first.
  auto serial = co_await report_lock().lock();
  auto dir = app.app_data_dir();
  if (!dir) co_return;
  const std::filesystem::path marker = *dir / kInstallationReportedFile;
  std::error_code error;
  // Anything at that path, a directory included, means the report was recorded.
  const auto marker_status = std::filesystem::symlink_status(marker, error);
  // A failed lookup counts as no marker, so the report is sent.
  if (!error && std::filesystem::exists(marker_status)) co_return;
  auto text = read_text(*dir / kInstallationIdFile);
  if (!text) co_return;
  // Trimming lets a file that ends in a newline still parse.
  auto id = base::parse_uuid(base::trim_white_space(*text));
  if (!id) co_return;

  auto store = app.managed<PlatformStore>();
  if (!store) co_return;
  auto shared = co_await store->session_lock.read();
  auto built = co_await platform_api_url(app, *store);
  if (!built) co_return;
  PlatformRequestContext context = std::move(*built);
  PlatformRequest request;
  request.method = "POST";
  request.path = "me/installation";
  boost::json::object body;
  body["id"] = base::to_string(*id);
  body["version"] = app.context().config.version;
  body["platform"] = kPlatformName;
  request.body = boost::json::value(std::move(body));
  request.timeout = kReportTimeout;
  auto answer = co_await platform_request(context, std::move(request));
  if (!answer || !recorded(*answer)) co_return;

  // If this write fails, the next start sends the report again.
  if (auto written = base::write_file_atomically(marker, "1"); !written)
    diagnostics::capture_operation_event("installation_marker", written.error());
}

void start_installation_report(desktop::App& app) {
  // The task keeps a reference to `app`, which has to outlive it.
  app.workers().spawn_task(report_installation_once(app));
}

}  // namespace tolvek::platform
