/*
 * Passes the arguments of later program starts to the running application. claim_single_instance
 * registers a listener callback that shares ownership of the SecondStarts object; arrived then
 * queues or delivers, depending on whether attach has run. One mutex guards the pointer, the queue
 * and the detached flag, and nothing is delivered after detach.
 */
#include "app/startup/second_starts.hpp"

#include "app/windows/window_presentation.hpp"
#include "diagnostics/log.hpp"
#include "platform/deep_links.hpp"

namespace tolvek::app {

namespace {

// A later start's deep links go to deep-link handling; the start itself brings the workspace back.
void deliver(desktop::App& app, const desktop::InstanceArgs& args) {
  platform::deliver_second_start_links(app, args.args);
  on_second_instance(app, args.args, args.cwd);
}

}  // namespace

void SecondStarts::arrived(desktop::InstanceArgs args) {
  // The lock is held through the delivery, so detach cannot return while a delivery still uses the
  // application.
  std::lock_guard lock(mutex_);
  if (detached_) return;
  if (!app_) {
    early_.push_back(std::move(args));
    return;
  }
  deliver(*app_, args);
}

void SecondStarts::attach(desktop::App& app) {
  std::lock_guard lock(mutex_);
  app_ = &app;
  // Delivered in order of arrival and under the lock, so a start that arrives meanwhile waits and
  // comes after these.
  for (auto& args : early_) deliver(app, args);
  early_.clear();
}

void SecondStarts::detach() {
  std::lock_guard lock(mutex_);
  app_ = nullptr;
  detached_ = true;
  early_.clear();
}

InstanceClaim claim_single_instance(std::string_view identifier, int argc, char** argv,
                                    const std::shared_ptr<SecondStarts>& second_starts) {
  desktop::InstanceArgs mine{std::vector<std::string>(argv, argv + argc), {}};
  auto dir = desktop::instance_dir(identifier);
  if (!dir) {
    TOLVEK_LOG_DIAGNOSTIC("Single-instance check failed, starting anyway: {}", dir.error());
    // This empty claim is neither handed over nor refused; only the null server tells it from the
    // running instance's claim.
    return {};
  }
  auto role = desktop::acquire_single_instance(
      *dir, mine, [second_starts](desktop::InstanceArgs second) { second_starts->arrived(std::move(second)); });
  if (!role) {
    TOLVEK_LOG_DIAGNOSTIC("Single-instance check failed, starting anyway: {}", role.error());
    return {};
  }
  if (!role->refused.empty()) return {.handed_over = false, .server = nullptr, .refused = role->refused};
  if (!role->primary()) return {.handed_over = true, .server = nullptr};
  return {.handed_over = false, .server = role->server};
}

SecondStartsAttachment::SecondStartsAttachment(std::shared_ptr<SecondStarts> starts, desktop::App& app)
    : starts_(std::move(starts)) {
  starts_->attach(app);
}

SecondStartsAttachment::~SecondStartsAttachment() { starts_->detach(); }

}  // namespace tolvek::app
