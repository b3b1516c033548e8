#pragma once
// The prepared Listen demo, one per process: which account prepared it for which project, the
// preparation's id and cancel signal, and the scenarios once the preparation has completed. Nothing
// is persisted. Its lock is a plain one, held only for short steps that never wait; taken after the
// VoiceStore's locks when both are needed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "records/account_records.hpp"
#include "runtime/guarded.hpp"
#include "runtime/watch.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::voice {

inline constexpr std::string_view kDemoNotReady = "DEMO_NOT_READY";
inline constexpr std::string_view kDemoNotActive = "DEMO_NOT_ACTIVE";

struct PreparedDemoState {
  std::string project_id;
  // None while the preparation runs (and after it failed).
  std::optional<std::vector<records::Scenario>> scenarios;
  // Raised when the demo is replaced or cancelled; dropping it cancels too.
  std::unique_ptr<runtime::WatchSender<bool>> cancel;
  base::Uuid preparation_id;
  base::Uuid owner;
};

// The answer context the platform prepares the demo against, built from the project's context
// (blocking: it reads the project's documents).
using DemoContextBuilder = std::function<Result<std::string>(const desktop::App& app, std::string_view project_id)>;

class DemoStore {
 public:
  explicit DemoStore(DemoContextBuilder builder) : context_builder(std::move(builder)) {}
  DemoStore(const DemoStore&) = delete;
  DemoStore& operator=(const DemoStore&) = delete;

  runtime::Locked<std::optional<PreparedDemoState>> prepared;
  const DemoContextBuilder context_builder;
};

std::shared_ptr<DemoStore> new_demo_store(DemoContextBuilder builder);

// The first scenario whose id is `id`, byte for byte.
std::optional<records::Scenario> find_demo_scenario(const std::optional<std::vector<records::Scenario>>& scenarios,
                                                    std::string_view id);

// Empties the store, raising the cancel signal of what it held; succeeds with nothing prepared too.
// "DEMO_NOT_READY" when the lock is poisoned.
Status take_prepared_demo(DemoStore& store);

// A copy of the scenario, when the demo was prepared by `owner` for `project_id` and its
// scenarios are in; "DEMO_SCENARIO_UNAVAILABLE" otherwise, "DEMO_NOT_READY" for a poisoned lock.
Result<records::Scenario> demo_store_scenario(DemoStore& store, const base::Uuid& owner, std::string_view project_id,
                                              std::string_view scenario_id);
// The same through the application's managed store ("DEMO_NOT_READY" without one).
Result<records::Scenario> demo_store_scenario(desktop::App& app, const base::Uuid& owner, std::string_view project_id,
                                              std::string_view scenario_id);

// A question a session is about to answer, as note title and question text.
struct DemoQuestion {
  std::string note_title;
  std::string question;
  bool operator==(const DemoQuestion&) const = default;
};

// Unchanged for an ordinary session; in a demo session the question text becomes the scenario's
// question (what the recording says, whatever the transcription made of it), or the lookup's error.
Result<DemoQuestion> demo_question_text(desktop::App& app, const base::Uuid& owner, std::string_view project_id,
                                        const std::optional<std::string>& demo_scenario_id, DemoQuestion detected);

}  // namespace tolvek::voice
