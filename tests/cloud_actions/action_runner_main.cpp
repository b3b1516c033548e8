// Starts one cloud action as the desktop program would and follows it: a session of its own on the
// given backend, "delta" on standard output at the first streamed text, "settled <status>" at the
// end. The kill tests end it with SIGKILL while the action still streams.
#include <cstdio>
#include <string>

#include "cloud_actions/cloud_actions.hpp"
#include "cloud_actions/startup_hooks.hpp"
#include "platform/platform_fixture.hpp"

int main(int argc, char** argv) {
  using namespace tolvek;
  if (argc != 6) return 2;
  const std::string url = argv[1], ca = argv[2], refresh = argv[3], owner_text = argv[4], id_text = argv[5];
  auto owner = base::parse_uuid(owner_text);
  auto id = base::parse_uuid(id_text);
  if (!owner || !id) return 2;

  platform::test::CredentialKnobs knobs;
  const std::string space = std::string(platform::test::kIdentifier) + ".auth.127.0.0.1";
  knobs.entries[{space, std::string(platform::kRefreshTokenEntry)}] = refresh;
  knobs.entries[{space, std::string(platform::kLocalHistoryOwnerEntry)}] = owner_text;
  os::reset_credential_store_for_testing();
  os::set_credential_backend_factory(
      [&knobs] { return std::make_unique<platform::test::ScriptedCredentials>(knobs); });
  platform::set_platform_ca_file_for_testing(ca);
  desktop::App app(platform::test::platform_context(url), desktop::AppOptions{false, 2});
  cloud_actions::install_cloud_action_hooks();
  if (!platform::setup_platform_store(app) || !platform::register_platform_handles(app)) return 3;

  records::ActionRequest request;
  request.id = *id;
  request.kind = records::ActionKind::screen;
  request.text = "What is on the screen?";
  auto body = [](desktop::App& app, base::Uuid owner,
                 records::ActionRequest request) -> boost::asio::awaitable<Result<cloud_actions::StartOutcome>> {
    bool told = false;
    auto sink = [&told](const cloud_actions::ActionProgress& progress) {
      if (!told && std::holds_alternative<records::ActionDelta>(progress)) {
        told = true;
        std::fputs("delta\n", stdout);
        std::fflush(stdout);
      }
      return true;
    };
    co_return co_await cloud_actions::start_cloud_action(app, owner, std::move(request), sink);
  };
  auto ended = runtime::spawn_on(app.workers().executor(), body(app, *owner, request)).blocking_join();
  if (!ended || !*ended) return 4;
  if (auto* snapshot = std::get_if<records::ActionSnapshot>(&**ended)) {
    std::printf("settled %d\n", static_cast<int>(snapshot->status));
    return 0;
  }
  std::printf("failed %s\n", std::get<records::ActionStartError>(**ended).code.c_str());
  return 1;
}
