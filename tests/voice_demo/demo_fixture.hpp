#pragma once
// A real App on the fake platform with the demo store and the Listen store managed, the demo
// commands in a table for the real dispatcher, the platform's demo routes, and an account signed in.
// The demo's answer context is whatever the test sets (the real one reads project files).

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <future>
#include <string>
#include <vector>

#include "demo_wav.hpp"
#include "desktop/dispatch.hpp"
#include "platform/platform_fixture.hpp"
#include "support/command_call/command_call.hpp"
#include "support/fake_platform/fake_platform_demo.hpp"
#include "voice/session/voice_commands.hpp"
#include "voice/demo/voice_demo_commands.hpp"
#include "voice/demo/voice_demo_store.hpp"
#include "voice/session/voice_store.hpp"

namespace tolvek::voice::test {

namespace bj = boost::json;
using platform::test::kAccountA;
using platform::test::kAccountB;

inline constexpr const char* kProject = "project-one";
inline constexpr const char* kDemoRoute = "/functions/v1/platform/v1/listen-demo/prepare";

class DemoTest : public platform::test::PlatformTest {
 protected:
  DemoTest() : table_(voice_demo_commands()) {
    app_.manage(demo_store_);
    app_.manage(voice_store_);
    sign_in();
  }

  // The page's call through the real dispatcher, answered.
  tolvek::test::CommandAnswer call(const std::string& name, bj::value payload = bj::object{}) {
    return tolvek::test::call_command(table_, app_, name, std::move(payload));
  }
  // The same answered later (for calls that wait on the platform).
  std::future<tolvek::test::CommandAnswer> call_later(const std::string& name, bj::value payload) {
    return std::async(std::launch::async, [this, name, payload] { return call(name, payload); });
  }
  static bj::object prepare_args(const char* owner = kAccountA, const char* project = kProject) {
    return bj::object{{"owner", owner}, {"projectId", project}};
  }
  static std::string error_of(const tolvek::test::CommandAnswer& answer) {
    return answer.ok ? std::string("(succeeded: ") + answer.json + ")" : std::string(bj::parse(answer.json).as_string());
  }

  // A scenario whose recording is the given WAV file.
  static tolvek::test::FakeDemoPlatform::Scenario scenario(std::string id, std::string question, const std::string& wav) {
    return {std::move(id), std::move(question), base64_of(wav)};
  }

  Result<records::Scenario> stored(std::string_view id, const char* owner = kAccountA, const char* project = kProject) {
    return demo_store_scenario(*demo_store_, *base::parse_uuid(owner), project, id);
  }

  // Keeps the prepare route's answers back until the gate opens (`times` requests; -1 all).
  std::shared_ptr<tolvek::test::FakePlatform::Gate> hold_prepare(int times = -1) {
    tolvek::test::FakePlatform::Fault held;
    held.gate = std::make_shared<tolvek::test::FakePlatform::Gate>();
    held.times = times;
    fake_.set_fault("POST", kDemoRoute, held);
    return held.gate;
  }

  std::string answer_context_ = R"({"mode":"interview","output_language":"en"})";
  std::shared_ptr<DemoStore> demo_store_ = new_demo_store([this](const desktop::App&, std::string_view project) {
    if (project == "broken") throw std::runtime_error("the documents cannot be read");
    if (project == "missing") return Result<std::string>(fail("PROJECT_NOT_FOUND"));
    return Result<std::string>(answer_context_);
  });
  std::shared_ptr<VoiceStore> voice_store_ = new_voice_store();
  tolvek::test::FakeDemoPlatform demo_{fake_};
  desktop::CommandTable table_;
};

}  // namespace tolvek::voice::test
