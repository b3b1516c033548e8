#pragma once
// Tolvek's platform client (a real App with the account, cloud action and debug commands on the real
// dispatcher) pointed at the real tolvek-local-platform program the way a debug build finds it: the
// backend's state folder in TOLVEK_LOCAL_PLATFORM_DIR, "local" chosen in Tolvek's data folder.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <variant>

#include "autopilot/commands/autopilot_commands.hpp"
#include "autopilot/store/autopilot_store.hpp"
#include "base/uuid.hpp"
#include "cloud_actions/cloud_actions.hpp"
#include "cloud_actions/startup_hooks.hpp"
#include "context/context.hpp"
#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "http/program_clients.hpp"
#include "json/codec.hpp"
#include "os/credentials/credential_store.hpp"
#include "platform/account_commands.hpp"
#include "platform/debug_backend_commands.hpp"
#include "platform/platform.hpp"
#include "platform/platform_fixture.hpp"
#include "providers/build_mode.hpp"
#include "providers/providers.hpp"
#include "records/cloud_action.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "support/command_call/command_call.hpp"
#include "support/desktop_driver/local_backend.hpp"
#include "support/fake_provider/fake_provider.hpp"

namespace tolvek::local_platform::test {

namespace bj = boost::json;
using tolvek::test::LocalBackend;

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string test_root() {
  const char* root = std::getenv("TOLVEK_TEST_ROOT");
  return root ? root : std::filesystem::temp_directory_path().string();
}

inline std::vector<desktop::CommandEntry> local_commands() {
  std::vector<desktop::CommandEntry> entries = platform::account_commands();
  for (auto& e : cloud_actions::cloud_action_commands()) entries.push_back(std::move(e));
  for (auto& e : platform::debug_backend_commands()) entries.push_back(std::move(e));
  for (auto& e : autopilot::autopilot_commands()) entries.push_back(std::move(e));
  for (auto& e : providers::provider_commands()) entries.push_back(std::move(e));
  return entries;
}

inline constexpr const char* kSecretKey = "gsk-local-secret-5f1e9c";

// The backend's environment for Groq's qwen model with the test key, served by the fake provider.
inline std::vector<std::pair<std::string, std::string>> groq_through(const tolvek::test::FakeProvider& provider) {
  return {{"TOLVEK_LOCAL_AI_PROVIDER", "groq"},
          {"TOLVEK_LOCAL_AI_MODEL", "qwen/qwen3.6-27b"},
          {"TOLVEK_LOCAL_AI_API_KEY", kSecretKey},
          {"TOLVEK_LOCAL_AI_ORIGIN", provider.base_url()}};
}

// A capture result as the model writes it.
inline const std::string kBatch =
    R"({"status":"ok","tasks":[{"quiz":null,"question":"What is two plus two?","answer":"The answer is four.",)"
    R"("id":"t1","title":"Sum of two numbers","kind":"math"}],"noteTitle":"Simple arithmetic question",)"
    R"("summary":"The screen asks for a simple sum of two numbers.","ignoredRegions":[]})";

// What Tolvek's cloud input sends for a capture of "What is 2+2?".
inline const std::string kCaptureInput =
    R"({"ocr":[{"text":"What is 2+2?","x":10,"y":10,"width":200,"height":20}],"output_language":"en",)"
    R"("response_length":"balanced","mode":"quizTest","custom_instructions":"Answer briefly.","job_context":"",)"
    R"("project_materials":[],"previous_suggestions":[]})";

// Raw exchanges with the backend over its own authority.
struct Exchange {
  int status = 0;
  std::string location;
  std::string body;
};

// An exchange with the backend at `url` ("https://127.0.0.1:<port>/") whose authority is in `ca_file`.
inline Exchange exchange_at(const std::string& url, const std::string& ca_file, const std::string& publishable_key,
                            std::string method, std::string path, std::string body,
                            std::vector<std::pair<std::string, std::string>> headers) {
  runtime::Runtime rt(runtime::RuntimeOptions{2, 1});
  http::Client client = http::build_platform_client(rt.worker_executor(), ca_file);
  auto run = [](http::Client client, http::Request request) -> boost::asio::awaitable<Exchange> {
    auto sent = co_await client.send(std::move(request));
    if (!sent) co_return Exchange{-1, {}, sent.error().message};
    Exchange out;
    out.status = sent->status();
    out.location = sent->head().header("Location").value_or("");
    out.body = (co_await sent->read_all()).value_or("");
    co_return out;
  };
  http::Request request;
  request.method = std::move(method);
  request.url = url + path;
  request.body = std::move(body);
  request.headers = std::move(headers);
  request.headers.emplace_back("apikey", publishable_key);
  auto done = runtime::block_on(rt, run(client, std::move(request)));
  return done ? *done : Exchange{-1, {}, done.error()};
}

inline Exchange exchange(const LocalBackend& backend, std::string method, std::string path, std::string body,
                         std::vector<std::pair<std::string, std::string>> headers) {
  return exchange_at(backend.url(), backend.ca_file(), backend.publishable_key(), std::move(method), std::move(path),
                     std::move(body), std::move(headers));
}

// The platform's error code of an answer body ("/error/code"), or the body itself when it carries none.
inline std::string error_code_of(const std::string& body) {
  boost::system::error_code ec;
  bj::value value = bj::parse(body, ec);
  const bj::value* code = ec ? nullptr : value.find_pointer("/error/code", ec);
  return code && code->is_string() ? std::string(code->as_string()) : body;
}

// The headers of a platform API request Tolvek would send with the access token.
inline std::vector<std::pair<std::string, std::string>> platform_headers(const std::string& access_token) {
  return {{"Content-Type", "application/json"}, {"X-Tolvek-API-Version", "1"},  {"X-Tolvek-Platform", "linux"},
          {"x-region", "eu"},                   {"X-Tolvek-App-Version", "0.1.0"}, {"Authorization", "Bearer " + access_token}};
}

// An access token of a fresh session of the address (signed in through the printed code).
inline std::string access_token_for(LocalBackend& backend, const std::string& email) {
  auto signed_in = backend.sign_in_with_code(email, std::chrono::seconds(20));
  EXPECT_TRUE(signed_in) << signed_in.error();
  if (!signed_in) return {};
  auto token = exchange(backend, "POST", "auth/v1/token?grant_type=refresh_token",
                        bj::serialize(bj::object{{"refresh_token", signed_in->refresh_token}}),
                        {{"Content-Type", "application/json"}});
  EXPECT_EQ(token.status, 200) << token.body;
  if (token.status != 200) return {};
  return std::string(bj::parse(token.body).at("access_token").as_string());
}

class LocalPlatformTest : public testing::Test {
 public:
  LocalPlatformTest() : state_dir_(test_root() + "/local-platform-state"), table_(local_commands()) {
    std::error_code ignored;
    std::filesystem::remove_all(state_dir_, ignored);
    ::setenv(platform::kLocalPlatformDirVariable, state_dir_.c_str(), 1);
    os::reset_credential_store_for_testing();
    os::set_credential_backend_factory(
        [this] { return std::make_unique<platform::test::ScriptedCredentials>(credentials_); });
  }
  ~LocalPlatformTest() override {
    if (app_) {
      app_->workers().join();
      app_->blocking().join();
    }
    app_.reset();
    platform::reset_global_app_handle_for_testing();
    os::reset_credential_store_for_testing();
    providers::set_byok_debug_build_for_testing(std::nullopt);
    ::unsetenv(platform::kLocalPlatformDirVariable);
  }

  void start_backend(std::vector<std::pair<std::string, std::string>> env = {}) {
    auto started = LocalBackend::start({state_dir_, 0, std::move(env), std::chrono::seconds(30)});
    ASSERT_TRUE(started) << started.error();
    backend_ = std::move(*started);
  }

  // The App as a debug build starts it with "local" chosen (the backend must run already).
  void start_app() {
    config::GeneratedContext context = platform::test::platform_context("https://unused.example.test/");
    // No built-in platform in this build: only the local backend can serve.
    std::erase_if(context.config.plugins, [](const auto& plugin) { return plugin.first == "tolvek-platform"; });
    app_ = std::make_unique<desktop::App>(std::move(context), desktop::AppOptions{false, 4});
    auto dir = app_->app_data_dir();
    ASSERT_TRUE(dir) << dir.error();
    ASSERT_TRUE(platform::write_backend_choice(*dir, records::Backend::local));
    platform::reset_global_app_handle_for_testing();
    cloud_actions::install_cloud_action_hooks();
    ASSERT_TRUE(platform::setup_platform_store(*app_));
    ASSERT_TRUE(platform::register_platform_handles(*app_));
    app_->manage(std::make_shared<context::ContextPresetsStore>());
    // Settings → Debug: the own-key settings of a debug build, kept with the account on the platform.
    providers::set_byok_debug_build_for_testing(true);
    providers::start_byok_store(*app_);
    autopilot_ = autopilot::make_autopilot_store(*app_);
    app_->manage(autopilot_);
  }

  tolvek::test::CommandAnswer call(const std::string& name, bj::object args = {}) {
    return tolvek::test::call_command(table_, *app_, name, bj::value(std::move(args)));
  }

  // Starts a cloud action through the client as cloud_action_start does, with a progress sink that
  // takes every message: through the command, the progress channel needs a page to deliver to, and
  // without one the client rightly cancels the action at its first message. Answers the snapshot
  // the command would answer, or the start's code as a failed answer.
  tolvek::test::CommandAnswer start_cloud_action(const std::string& owner, const bj::value& request) {
    auto id = base::parse_uuid(owner);
    auto parsed = json::from_value<records::ActionRequest>(request);
    if (!id || !parsed) return {false, id ? parsed.error() : id.error()};
    auto started = runtime::spawn_on(app_->workers().executor(),
                                     cloud_actions::start_cloud_action(*app_, *id, std::move(*parsed),
                                                                       [](const cloud_actions::ActionProgress&) { return true; }))
                       .blocking_join();
    if (!started) return {false, started.error()};
    if (auto* failed = std::get_if<records::ActionStartError>(&*started)) return {false, failed->code};
    return {true, records::cloud_action_snapshot_response(std::get<records::ActionSnapshot>(*started))};
  }

  // Signs in with the code the backend printed; answers the user's id.
  std::string sign_in(const std::string& email) {
    const std::size_t before = backend_->line_count();
    auto sent = call("account_send_otp", {{"email", email}});
    EXPECT_TRUE(sent.ok) << sent.json;
    auto code = backend_->wait_for_code(email, before, std::chrono::seconds(20));
    EXPECT_TRUE(code) << code.error();
    if (!code) return {};
    auto verified = call("account_verify_otp", {{"email", email}, {"code", *code}});
    EXPECT_TRUE(verified.ok) << verified.json;
    if (!verified.ok) return {};
    return std::string(bj::parse(verified.json).at("id").as_string());
  }

  std::string everything_printed() const {
    std::string all;
    for (const auto& line : backend_->lines()) all += line + "\n";
    return all;
  }

  std::string state_dir_;
  desktop::CommandTable table_;
  platform::test::CredentialKnobs credentials_;
  std::unique_ptr<LocalBackend> backend_;
  std::unique_ptr<desktop::App> app_;
  std::shared_ptr<autopilot::AutopilotStore> autopilot_;
};

}  // namespace tolvek::local_platform::test
