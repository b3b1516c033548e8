/*
 * Keeps the one prepared demo and answers lookups in it. Readers get copies of a scenario made
 * under the store's lock, so they can go on using it after the demo is replaced or cancelled. A
 * lookup for a session must match the owner and project the demo was prepared for, and a demo
 * session's question text is taken from the scenario found.
 */
#include "voice/demo/voice_demo_store.hpp"

#include "desktop/app.hpp"
#include "voice/session/listen_codes.hpp"

namespace tolvek::voice {

std::shared_ptr<DemoStore> new_demo_store(DemoContextBuilder builder) {
  return std::make_shared<DemoStore>(std::move(builder));
}

// Absent scenarios, meaning a preparation that has not completed, and an unknown id both give
// none.
std::optional<records::Scenario> find_demo_scenario(const std::optional<std::vector<records::Scenario>>& scenarios,
                                                    std::string_view id) {
  if (!scenarios) return std::nullopt;
  for (const auto& scenario : *scenarios)
    if (scenario.id == id) return scenario;
  return std::nullopt;
}

Status take_prepared_demo(DemoStore& store) {
  // The entry is moved out under the lock; signalling and destroying it happen after the lock is
  // released.
  auto taking = store.prepared.with_locked(
      [](std::optional<PreparedDemoState>& prepared) { return std::exchange(prepared, std::nullopt); });
  if (!taking) return fail(std::string(kDemoNotReady));
  std::optional<PreparedDemoState> taken = std::move(*taking);
  if (taken && taken->cancel) taken->cancel->send(true);
  return {};
}

Result<records::Scenario> demo_store_scenario(DemoStore& store, const base::Uuid& owner, std::string_view project_id,
                                              std::string_view scenario_id) {
  auto finding = store.prepared.with_locked([&](const std::optional<PreparedDemoState>& prepared) {
    std::optional<records::Scenario> found;
    // An unfinished preparation, another owner and another project all end as "not found", so the
    // caller gets the same error for each.
    if (prepared && prepared->owner == owner && prepared->project_id == project_id && prepared->scenarios &&
        !prepared->scenarios->empty())
      found = find_demo_scenario(prepared->scenarios, scenario_id);
    return found;
  });
  // The outer result is the lock's, the inner optional the lookup's.
  if (!finding) return fail(std::string(kDemoNotReady));
  if (!*finding) return fail(std::string(kDemoScenarioUnavailable));
  return std::move(**finding);
}

Result<records::Scenario> demo_store_scenario(desktop::App& app, const base::Uuid& owner, std::string_view project_id,
                                              std::string_view scenario_id) {
  auto store = app.managed<DemoStore>();
  if (!store) return fail(std::string(kDemoNotReady));
  return demo_store_scenario(*store, owner, project_id, scenario_id);
}

Result<DemoQuestion> demo_question_text(desktop::App& app, const base::Uuid& owner, std::string_view project_id,
                                        const std::optional<std::string>& demo_scenario_id, DemoQuestion detected) {
  if (!demo_scenario_id) return detected;
  records::Scenario scenario = TRY(demo_store_scenario(app, owner, project_id, *demo_scenario_id));
  // The detected note title is kept; just the question text is replaced.
  return DemoQuestion{std::move(detected.note_title), std::move(scenario.question)};
}

}  // namespace tolvek::voice
