#include "cloud_actions/voice_left_answers.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "base/error_codes.hpp"
#include "base/fs.hpp"
#include "cloud_actions/local_content/local_results.hpp"
#include "cloud_actions/pending/pending_markers.hpp"
#include "cloud_actions/requests.hpp"
#include "cloud_actions/voice_follow.hpp"
#include "desktop/app.hpp"
#include "diagnostics/log.hpp"
#include "json/codec.hpp"
#include "platform/platform.hpp"
#include "runtime/select.hpp"
#include "runtime/timer.hpp"

namespace tolvek::cloud_actions {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// Polls in a row that may fail (the network gone for a while) before the answer is left to the next
// collection; its marker stays.
constexpr int kFailedPollsAllowed = 30;

enum class PollOutcome { running, settled, given_up };

void forget(LeftVoiceAnswers& left, const base::Uuid& id) {
  std::lock_guard lock(left.mutex);
  left.followed.erase(id);
}

void remove_marker(desktop::App& app, const base::Uuid& owner, const base::Uuid& id) {
  auto dir = app.app_data_dir();
  if (!dir) return;
  const std::filesystem::path marker = pending_marker_path(*dir, owner, id);
  if (!remove_pending_action_marker(base::posix_file_system(), marker))
    TOLVEK_LOG_DIAGNOSTIC("Could not remove a settled action marker");
}

// One read of the action (or its cancel), without the platform request lock: a follow lasts as long as
// the platform takes, and a poll or a token renewal that the platform or the network leaves hanging
// must not keep a sign-out or a sign-in waiting. A sign-out cancels the follows before it lets the
// account go, and an answer read with a context that a sign-out has since outdated is refused below.
boost::asio::awaitable<Result<records::ActionSnapshot>> ask_platform(desktop::App& app, const base::Uuid& owner,
                                                                     const base::Uuid& id, bool cancel) {
  auto platform_store = app.managed<platform::PlatformStore>();
  if (!platform_store) co_return fail(std::string(base::kAuthRequired));
  auto building = platform::platform_context_for_owner(app, *platform_store, owner);
  auto built = co_await std::move(building);
  if (!built) co_return fail(built.error());
  platform::PlatformRequestContext context = std::move(*built);
  Result<records::ActionSnapshot> answer = fail(std::string());
  if (cancel) {
    auto cancelling = request_cloud_action_cancel(context, id);
    answer = co_await std::move(cancelling);
  } else {
    auto fetching = fetch_cloud_action_snapshot(context, id, std::nullopt);
    answer = co_await std::move(fetching);
  }
  // A sign-out that began meanwhile owns what happens to the account's answers now.
  if (answer && !context.still_current()) co_return fail(std::string(base::kAuthRequired));
  co_return answer;
}

// `count` lives as long as the follow.
boost::asio::awaitable<void> follow(desktop::App& app, std::shared_ptr<LeftVoiceAnswers> left, base::Uuid owner,
                                    base::Uuid id, std::optional<base::Uuid> session,
                                    runtime::WatchReceiver<bool> cancel, [[maybe_unused]] VoiceRunCount count) {
  int failed_polls = 0;
  bool first = true;
  for (;;) {
    bool cancelling = cancel.borrow();
    // The first read comes at once: an answer may have settled while it was handed over.
    if (!cancelling && !first) {
      auto sleeping = runtime::sleep_for(kVoicePollInterval);
      auto raising = runtime::raised(cancel);
      auto race = std::move(sleeping) || std::move(raising);
      (void)co_await std::move(race);
      cancelling = cancel.borrow();
    }
    first = false;
    auto asking = ask_platform(app, owner, id, cancelling);
    Result<records::ActionSnapshot> snapshot = co_await std::move(asking);
    if (!snapshot) {
      const std::string& code = snapshot.error();
      // Signed out or another account: this account's next collection finds the marker again.
      if (code == base::kAuthRequired || code == base::kAccountChanged || cancelling) break;
      if (++failed_polls > kFailedPollsAllowed) break;
      continue;
    }
    failed_polls = 0;
    if (snapshot->status == records::ActionStatus::running) {
      if (cancelling) break;  // the platform took the cancel; the next collection sees how it ended
      if (snapshot->expires_at && base::unix_ms(*snapshot->expires_at) < base::unix_ms_now()) break;
      continue;
    }
    // Failed, cancelled or interrupted: there is no answer to file.
    if (snapshot->status != records::ActionStatus::completed) remove_marker(app, owner, id);
    announce_settled_voice_answer(app, owner, id, session, snapshot->status);
    break;
  }
  forget(*left, id);
}

}  // namespace

void follow_left_voice_answer(desktop::App& app, const base::Uuid& owner, const base::Uuid& id,
                              std::optional<base::Uuid> session, bool cancelled, VoiceRunCount count) {
  auto left = app.managed<LeftVoiceAnswers>();
  if (!left || app.workers().cancelling()) return;
  std::optional<runtime::WatchReceiver<bool>> cancel;
  {
    std::lock_guard lock(left->mutex);
    if (left->followed.contains(id)) return;
    auto [sender, receiver] = runtime::make_watch(cancelled);
    left->followed.emplace(id, std::move(sender));
    cancel.emplace(std::move(receiver));
  }
  app.workers().spawn_task(follow(app, left, owner, id, session, std::move(*cancel), std::move(count)));
}

void announce_settled_voice_answer(desktop::App& app, const base::Uuid& owner, const base::Uuid& id,
                                   const std::optional<base::Uuid>& session, records::ActionStatus status) {
  boost::json::value session_text = nullptr;
  if (session) session_text = boost::json::string(base::to_string(*session));
  app.emit(kVoiceAnswerSettledEvent, boost::json::object{{"owner", base::to_string(owner)},
                                                         {"id", base::to_string(id)},
                                                         {"sessionId", session_text},
                                                         {"status", json::to_value(status)}});
}

LeftVoiceAnswers::LeftVoiceAnswers() : runs(runtime::make_watch<std::size_t>(0).first) {}

VoiceRunCount::VoiceRunCount(std::shared_ptr<LeftVoiceAnswers> left) : left_(std::move(left)) {
  if (!left_) return;
  std::lock_guard lock(left_->mutex);
  left_->runs.send(left_->runs.borrow() + 1);
}

VoiceRunCount::~VoiceRunCount() {
  if (!left_) return;
  std::lock_guard lock(left_->mutex);
  left_->runs.send(left_->runs.borrow() - 1);
}

void follow_left_voice_answer(desktop::App& app, const base::Uuid& owner, const base::Uuid& id,
                              std::optional<base::Uuid> session) {
  // An answer that a Listen run drives here right now is that run's to finish.
  if (auto actions = app.managed<CloudActionStore>()) {
    auto driven = actions->entries.with_locked([&id](auto& entries) { return entries.contains(id); });
    if (!driven || *driven) return;
  }
  follow_left_voice_answer(app, owner, id, session, false, VoiceRunCount(app.managed<LeftVoiceAnswers>()));
}

boost::asio::awaitable<void> cancel_left_voice_answers(desktop::App& app, std::chrono::milliseconds limit) {
  auto left = app.managed<LeftVoiceAnswers>();
  if (!left) co_return;
  runtime::WatchReceiver<std::size_t> runs = left->runs.subscribe();
  {
    std::lock_guard lock(left->mutex);
    for (auto& [id, cancel] : left->followed) cancel.send(true);
  }
  auto ended = runs.wait_for([](const std::size_t& n) { return n == 0; });
  (void)co_await runtime::with_timeout(std::move(ended), limit);
}

}  // namespace tolvek::cloud_actions
