#include "autopilot/commands/capture_content.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "autopilot/screen_capture/capture_thread.hpp"
#include "autopilot/store/autopilot_store.hpp"
#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "desktop/window.hpp"
#include "diagnostics/log.hpp"
#include "platform/platform.hpp"
#include "records/capture_payloads.hpp"
#include "runtime/task.hpp"
#include "runtime/timer.hpp"

namespace tolvek::autopilot {
namespace {

Status cloak(AutopilotStore& store, desktop::Window& window, bool cloaked) {
  if (store.window_hooks.set_cloaked) return store.window_hooks.set_cloaked(window, cloaked);
  window.set_cloaked(cloaked);
  return {};
}

// Shows the cloaked workspace again however the command ends.
class ReshowGuard {
 public:
  ReshowGuard(std::shared_ptr<AutopilotStore> store, std::shared_ptr<desktop::Window> window)
      : store_(std::move(store)), window_(std::move(window)) {}
  ReshowGuard(const ReshowGuard&) = delete;
  ReshowGuard& operator=(const ReshowGuard&) = delete;
  ~ReshowGuard() {
    if (auto shown = finish(); !shown)
      TOLVEK_LOG_DIAGNOSTIC("Could not show the window after a capture: {}", shown.error());
  }
  // Uncloaks, shows and focuses the window; nothing when it was shown already.
  Status finish() {
    if (!window_) return {};
    auto window = std::move(window_);
    window_.reset();
    TRY(cloak(*store_, *window, false));
    window->show();
    window->set_focus();
    return {};
  }

 private:
  std::shared_ptr<AutopilotStore> store_;
  std::shared_ptr<desktop::Window> window_;
};

Result<CaptureRecord> capture_job(std::shared_ptr<CaptureSlotGuard> share, records::CaptureMode mode, bool stealth,
                                  bool keep_screenshot) {
  screen_capture::CaptureOutput out = TRY(screen_capture::capture_screen_text(mode, stealth, keep_screenshot));
  share.reset();
  CaptureRecord record;
  record.recognition_ms = out.ocr_ms;
  record.captured_at = out.selected_at;
  record.id = new_capture_id();
  record.screenshot = std::move(out.png);
  record.blocks = std::move(out.blocks);
  record.mode = mode;
  return record;
}

records::CaptureMillis capture_millis_since(Clock::time_point start) {
  const auto elapsed = std::max(Clock::duration::zero(), Clock::now() - start);
  return static_cast<records::CaptureMillis>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

boost::asio::awaitable<Result<std::string>> capture_content(desktop::App& app, std::shared_ptr<AutopilotStore> store,
                                                            records::CaptureMode mode) {
  auto config = CO_TRY(platform::read_platform_config(app));
  Result<std::string> session = co_await platform::load_platform_session_context(app, config);
  CO_TRY(std::move(session));
  auto platform_store = app.managed<platform::PlatformStore>();
  if (!platform_store) co_return fail(std::string(kAuthRequired));
  {
    auto session = co_await platform_store->cached_session.lock();
    if (!*session) co_return fail(std::string(kAuthRequired));
  }

  auto slot = CO_TRY(begin_capture_guard());
  std::shared_ptr<CaptureSlotGuard> guard = std::move(slot);

  std::shared_ptr<desktop::Window> window = app.window("main");
  if (!window) co_return fail(std::string(kCaptureWindowUnavailable));
  std::optional<ReshowGuard> reshow;
  if (mode == records::CaptureMode::selection && window->is_visible()) {
    CO_TRY(cloak(*store, *window, true));
    reshow.emplace(store, window);
    co_await runtime::sleep_for(kCloakSettleTime);
  }
  const bool stealth = store->window_hooks.stealth_requested ? store->window_hooks.stealth_requested(app) : false;
  const bool keep_screenshot = !platform::platform_is_configured(app);
  const Clock::time_point start = Clock::now();

  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto job = [share = guard, mode, stealth, keep_screenshot]() mutable -> Result<CaptureRecord> {
    return capture_job(std::move(share), mode, stealth, keep_screenshot);
  };
  auto capturing = desktop::on_blocking(app, std::move(job));
  Result<CaptureRecord> captured = co_await std::move(capturing);
  if (reshow)
    CO_TRY(reshow->finish());
  CaptureRecord record = CO_TRY(std::move(captured));
  record.capture_ms = capture_millis_since(start);
  records::CaptureContent content;
  content.capture_id = record.id;
  content.capture_ms = record.capture_ms;
  for (std::size_t i = 0; i < record.blocks.size(); ++i) {
    if (i > 0) content.recognized_text += '\n';
    content.recognized_text += record.blocks[i].text;
  }
  content.text_block_count = record.blocks.size();
  content.post_capture_ms = capture_millis_since(record.captured_at);
  content.ocr_ms = record.recognition_ms;
  store_active_capture(app, *store, std::move(record));
  co_return records::capture_content_to_json(content);
}

boost::asio::awaitable<void> capture_task(desktop::App* app, desktop::CommandReply reply,
                                          std::shared_ptr<AutopilotStore> store, records::CaptureMode mode) {
  auto body = capture_content(*app, std::move(store), mode);
  Result<std::string> outcome = co_await std::move(body);
  if (!outcome) co_return reply.fail(outcome.error());
  reply.succeed_json_text(*outcome);
}

}  // namespace

void capture_content_command(desktop::CommandCall& call, CaptureContentArgs args) {
  if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
  auto store = desktop::managed_arg<AutopilotStore>(call, call.name, "store", "AutopilotStore");
  if (!store) return call.reply.fail(store.error());
  auto task = capture_task(call.app, call.reply, *store, args.capture_mode);
  call.app->workers().spawn_task(std::move(task));
}

}  // namespace tolvek::autopilot
