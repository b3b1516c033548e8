#pragma once
// The platform's Listen demo on the fake platform: GET "listen-demo" (whether the account may start
// a demo; {"can_start": true} unless told otherwise) and POST "listen-demo/prepare" (the scenarios
// for the answer context sent, each with its question and its recording as base64 WAV). A demo
// session is created through "listen-demo/sessions" (FakeListenPlatform). The prepare route keeps
// every body it was sent (and when) and can be told to answer anything at all in place of the
// scenarios, or "DEMO_PREPARING" a number of times first.

#include <boost/json/object.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::test {

class FakeDemoPlatform {
 public:
  struct Scenario {
    std::string id;
    std::string question;
    std::string audio_base64;
  };

  explicit FakeDemoPlatform(FakePlatform& platform);
  FakeDemoPlatform(const FakeDemoPlatform&) = delete;
  FakeDemoPlatform& operator=(const FakeDemoPlatform&) = delete;

  // The whole "listen-demo" answer from now on.
  void set_catalog(boost::json::object reply);
  // What "listen-demo/prepare" answers from now on: {"scenarios": [...]} made of these.
  void set_scenarios(std::vector<Scenario> scenarios);
  // Or the scenarios this picks for each request's body (the local backend's language choice).
  using ScenarioChooser = std::function<std::vector<Scenario>(const boost::json::object& body)>;
  void set_scenario_chooser(ScenarioChooser chooser);
  // Or this answer as it stands (a body that is no prepared demo, an error, a delay).
  void set_prepare_answer(std::optional<ScriptedAnswer> answer);
  // The next `times` preparations are answered "DEMO_PREPARING" (the platform is still at work).
  void answer_preparing(int times);
  // The bodies "listen-demo/prepare" was sent, in order, and when each came.
  std::vector<boost::json::object> prepare_bodies() const;
  std::vector<std::chrono::steady_clock::time_point> prepare_times() const;
  // Whether `scenario_id` was among the scenarios last prepared for the account.
  bool prepared_for(const std::string& account_id, const std::string& scenario_id) const;

  static ScriptedAnswer json_answer(std::uint16_t status, const boost::json::value& body);

 private:
  ScriptedAnswer prepare(const RecordedRequest& request, const FakePlatform::Account& account);

  FakePlatform& platform_;
  mutable std::mutex mutex_;
  boost::json::object catalog_{{"can_start", true}};
  std::vector<Scenario> scenarios_;
  ScenarioChooser chooser_;
  std::optional<ScriptedAnswer> prepare_answer_;
  int preparing_left_ = 0;
  std::vector<boost::json::object> bodies_;
  std::vector<std::chrono::steady_clock::time_point> times_;
  std::vector<std::pair<std::string, std::string>> prepared_;  // account id, scenario id
};

}  // namespace tolvek::test
