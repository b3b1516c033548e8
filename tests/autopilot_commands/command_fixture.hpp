/*
 * Runs autopilot commands end to end inside a test, with provider traffic sent to a local fake
 * server. The constructor sets process-wide overrides, starts the key store, registers the stores
 * with the app, signs in and adds a key. A test may then seed a capture and dispatch a command by
 * name; the handler's reply comes back through a shared box on which the test thread waits. The
 * destructor drains both thread pools before it takes the overrides back.
 */
#pragma once
// A real App on the fake platform (signed in, with mode prompts) and the fake provider (a Groq key
// stored), with the capture-analysis store and its commands dispatched for real.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <condition_variable>

#include "autopilot/analysis_context.hpp"
#include "autopilot/commands/answer_capture.hpp"
#include "autopilot/commands/autopilot_commands.hpp"
#include "autopilot/pipeline/attempt_runner.hpp"
#include "autopilot/store/autopilot_store.hpp"
#include "context/context.hpp"
#include "desktop/dispatch.hpp"
#include "platform/platform_fixture.hpp"
#include "providers/build_mode.hpp"
#include "providers/provider_hosts.hpp"
#include "providers/providers.hpp"
#include "support/fake_provider/fake_provider.hpp"

namespace tolvek::autopilot::test {

namespace bj = boost::json;
namespace paths = tolvek::test::provider_paths;
using tolvek::test::ProviderAnswer;
using tolvek::test::WireStyle;

// Adjacent raw literals join into a single line of JSON, so each must break off where the next one
// continues. The batch holds one task, and its note title has blanks at both ends.
inline const std::string kBatch =
    R"({"status":"ok","tasks":[{"quiz":null,"question":"What is two plus two?","answer":"The answer is four.",)"
    R"("id":"t1","title":"Sum of two numbers","kind":"math"}],"noteTitle":"  Simple arithmetic question  ",)"
    R"("summary":"The screen asks for a simple sum of two numbers.","ignoredRegions":["menu","clock","tray"]})";

// Streams the text in three pieces cut by byte count, whatever JSON token the cut falls in. The
// last piece takes the remainder: 100 bytes give 33, 33 and 34.
inline ProviderAnswer answer_of(const std::string& text) {
  ProviderAnswer a;
  a.model = "qwen/qwen3.6-27b";
  const std::size_t third = text.size() / 3;
  a.pieces = {text.substr(0, third), text.substr(third, third), text.substr(2 * third)};
  return a;
}

// `json` is the reply's raw JSON text, for a failure too, where the tests expect a JSON string
// holding the error code.
struct Reply {
  bool ok = false;
  std::string json;
};

class AnswerCapture : public platform::test::PlatformTest {
 protected:
  AnswerCapture() : table_(autopilot_commands()) {
    providers::set_byok_debug_build_for_testing(true);
    providers::ProviderHosts hosts;
    // All four providers share one fake server, so a test tells their requests apart by path.
    hosts.groq = hosts.openai = hosts.openrouter = hosts.gemini = provider_.base_url();
    providers::set_provider_hosts_for_testing(hosts);
    providers::start_byok_store(app_);
    app_.manage(std::make_shared<context::ContextPresetsStore>());
    store_ = make_autopilot_store(app_);
    app_.manage(store_);
    sign_in();
    fake_.set_api_answer("GET", "ai/prompts/modes",
                         bj::object{{"interview", "Answer as the candidate would."}, {"call", "Help on the call."}});
    // This lock lasts until the constructor returns, so a step added below it must not lock the
    // same mutex.
    std::lock_guard lock(credentials_.mutex);
    credentials_.entries[{"app.tolvek.desktop.byok", "groq"}] = "gsk-test";
  }
  // Joining comes first because a command still running could use the host overrides, or
  // `provider_`, `table_` and `store_`, which are destroyed once this body ends.
  ~AnswerCapture() override {
    app_.workers().join();
    app_.blocking().join();
    providers::reset_provider_hosts_for_testing();
    providers::set_byok_debug_build_for_testing(std::nullopt);
  }

  // Stores the capture through the real store function, stamped with the current time so that it
  // is not already too old. Each line becomes its own block, without a confidence and with the
  // same box for all.
  void seed_capture(const std::string& id, std::vector<std::string> lines, std::vector<std::uint8_t> png = {}) {
    CaptureRecord record;
    record.screenshot = std::move(png);
    record.id = id;
    record.captured_at = Clock::now();
    record.capture_ms = 42;
    record.mode = records::CaptureMode::screen_instant;
    for (auto& line : lines) record.blocks.push_back(records::OcrBlock{std::move(line), std::nullopt, {0, 0, 1, 0.1}});
    store_active_capture(app_, *store_, std::move(record));
  }

  // Starts the command; the returned wait gives its reply.
  std::function<Reply()> start(const std::string& name, bj::value payload = bj::object{}) {
    struct Box {
      std::mutex mutex;
      std::condition_variable changed;
      std::optional<Reply> reply;
    };
    // The reply callback and the returned wait both own the box, so a reply that comes after the
    // wait has given up still writes to live memory.
    auto box = std::make_shared<Box>();
    desktop::CommandCall c;
    c.name = name;
    c.payload = std::move(payload);
    c.window = "main";
    c.app = &app_;
    c.reply = desktop::CommandReply([box](bool ok, std::string text) {
      std::lock_guard lock(box->mutex);
      box->reply = Reply{ok, std::move(text)};
      box->changed.notify_all();
    });
    EXPECT_TRUE(desktop::dispatch_ipc_command(table_, app_.workers(), std::move(c))) << name;
    return [box] {
      std::unique_lock lock(box->mutex);
      // The predicate covers a reply that came before the wait began, as well as spurious wakeups.
      // After 60 s without one, the fallback is a failed reply whose text is still a valid JSON
      // string, so `error_of` can parse it.
      box->changed.wait_for(lock, std::chrono::seconds(60), [&] { return box->reply.has_value(); });
      return box->reply.value_or(Reply{false, "\"<no answer>\""});
    };
  }
  // Blocks the calling thread until the reply, so it does not suit a command that needs this
  // thread to turn the main loop meanwhile.
  Reply call(const std::string& name, bj::value payload = bj::object{}) { return start(name, std::move(payload))(); }

  static bj::object answer_args(const std::string& capture_id) {
    return bj::object{{"onProgress", "__CHANNEL__:7"}, {"captureId", capture_id}, {"projectId", "project-1"},
                      {"sessionHistory", bj::array{}}};
  }
  // Unwraps the JSON string of a failed reply, so the quoted "CAPTURE_MISMATCH" comes back without
  // its quotes. An unexpected success is recorded as a test failure and gives an empty string.
  static std::string error_of(const Reply& r) {
    EXPECT_FALSE(r.ok) << r.json;
    return r.ok ? std::string() : bj::value_to<std::string>(bj::parse(r.json));
  }

  tolvek::test::FakeProvider provider_;
  desktop::CommandTable table_;
  std::shared_ptr<AutopilotStore> store_;
};

}  // namespace tolvek::autopilot::test
