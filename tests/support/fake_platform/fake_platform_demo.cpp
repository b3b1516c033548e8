/*
 * Serves the two demo routes from values a test scripts beforehand. The constructor hooks the
 * routes into the platform; the setters, the recorded requests and the handlers share one mutex,
 * since requests and the test may run on different threads. A preparation passes the body check,
 * the recording, the "DEMO_PREPARING" countdown and the scripted answer in that order, and only
 * what is left gets scenarios.
 */
#include "support/fake_platform/fake_platform_demo.hpp"

#include <boost/json.hpp>

#include <algorithm>

#include "base/uuid.hpp"

namespace tolvek::test {
namespace {

namespace bj = boost::json;

ScriptedAnswer invalid_body() {
  return FakeDemoPlatform::json_answer(400, bj::object{{"error", bj::object{{"code", "INVALID_BODY"}}}});
}

}  // namespace

ScriptedAnswer FakeDemoPlatform::json_answer(std::uint16_t status, const bj::value& body) {
  return text_answer(status, "application/json", bj::serialize(body));
}

// Both handlers capture this object, so it has to live for as long as the platform may call them.
FakeDemoPlatform::FakeDemoPlatform(FakePlatform& platform) : platform_(platform) {
  platform_.set_api_handler("GET", "listen-demo", [this](const RecordedRequest&, const FakePlatform::Account&) {
    std::lock_guard lock(mutex_);
    return json_answer(200, catalog_);
  });
  platform_.set_api_handler("POST", "listen-demo/prepare",
                            [this](const RecordedRequest& r, const FakePlatform::Account& a) { return prepare(r, a); });
}

void FakeDemoPlatform::set_catalog(bj::object reply) {
  std::lock_guard lock(mutex_);
  catalog_ = std::move(reply);
}

void FakeDemoPlatform::set_scenarios(std::vector<Scenario> scenarios) {
  std::lock_guard lock(mutex_);
  scenarios_ = std::move(scenarios);
}

void FakeDemoPlatform::set_scenario_chooser(ScenarioChooser chooser) {
  std::lock_guard lock(mutex_);
  chooser_ = std::move(chooser);
}

void FakeDemoPlatform::set_prepare_answer(std::optional<ScriptedAnswer> answer) {
  std::lock_guard lock(mutex_);
  prepare_answer_ = std::move(answer);
}

// Sets the count anew and does not add to what is left of an earlier call.
void FakeDemoPlatform::answer_preparing(int times) {
  std::lock_guard lock(mutex_);
  preparing_left_ = times;
}

std::vector<std::chrono::steady_clock::time_point> FakeDemoPlatform::prepare_times() const {
  std::lock_guard lock(mutex_);
  return times_;
}

std::vector<bj::object> FakeDemoPlatform::prepare_bodies() const {
  std::lock_guard lock(mutex_);
  return bodies_;
}

// Compares the pair, so a scenario prepared for one account does not count for another.
bool FakeDemoPlatform::prepared_for(const std::string& account_id, const std::string& scenario_id) const {
  std::lock_guard lock(mutex_);
  return std::find(prepared_.begin(), prepared_.end(), std::pair{account_id, scenario_id}) != prepared_.end();
}

// Malformed bodies are refused before the lock and leave no trace in bodies_ or times_.
ScriptedAnswer FakeDemoPlatform::prepare(const RecordedRequest& request, const FakePlatform::Account& account) {
  boost::system::error_code ec;
  bj::value parsed = bj::parse(request.body, ec);
  const bj::object* body = ec ? nullptr : parsed.if_object();
  const bj::value* id = body ? body->if_contains("id") : nullptr;
  const bj::value* context = body ? body->if_contains("context") : nullptr;
  if (!id || !id->is_string() || !base::parse_uuid_hyphenated(id->as_string()) || !context || !context->is_string())
    return invalid_body();
  std::lock_guard lock(mutex_);
  // Recorded ahead of the scripted answers, so a refused attempt is visible too; the two lists
  // grow together and share their indexes.
  bodies_.push_back(*body);
  times_.push_back(std::chrono::steady_clock::now());
  if (preparing_left_ > 0) {
    --preparing_left_;
    return json_answer(409, bj::object{{"error", bj::object{{"code", "DEMO_PREPARING"}}}});
  }
  // Leaves prepared_ as it was: prepared_for goes on reporting the scenarios of the last real
  // preparation.
  if (prepare_answer_) return *prepare_answer_;
  // A new preparation replaces the account's earlier one; entries of other accounts stay.
  std::erase_if(prepared_, [&](const auto& entry) { return entry.first == account.id; });
  // The chooser runs with mutex_ held, so it must not call back into this object.
  const std::vector<Scenario> scenarios = chooser_ ? chooser_(*body) : scenarios_;
  bj::array list;
  for (const auto& s : scenarios) {
    list.push_back(bj::object{{"id", s.id}, {"question", s.question}, {"audio_base64", s.audio_base64}});
    prepared_.emplace_back(account.id, s.id);
  }
  return json_answer(200, bj::object{{"scenarios", std::move(list)}});
}

}  // namespace tolvek::test
