/*
 * Replaces provider hosts and platform settings with values from two JSON files named by
 * environment variables. This happens only in builds that define all three test macros; in others
 * apply_test_hooks succeeds without doing anything. It must run before the hosts or the plugin
 * settings are read, or the replaced values come too late.
 */
#include "app/startup/test_hooks.hpp"

#if defined(TOLVEK_TEST_AUTOMATION) && defined(TOLVEK_PROVIDER_TEST_SEAMS) && defined(TOLVEK_PLATFORM_TEST_SEAMS)
#include <boost/json.hpp>
#include <fmt/format.h>

#include <cstdlib>
#include <optional>

#include "base/fs.hpp"
#include "platform/setup.hpp"
#include "providers/provider_hosts.hpp"
#endif

namespace tolvek::app {

#if defined(TOLVEK_TEST_AUTOMATION) && defined(TOLVEK_PROVIDER_TEST_SEAMS) && defined(TOLVEK_PLATFORM_TEST_SEAMS)
namespace {

namespace bj = boost::json;

// The object in the file that the variable names; nothing when the variable is unset or empty.
Result<std::optional<bj::object>> hook_file(const char* variable) {
  // An unset variable is a normal case and gives an empty optional, but a file that is named and
  // unusable is an error, so a mistyped path does not pass for no hook.
  const char* path = std::getenv(variable);
  if (!path || !*path) return std::optional<bj::object>{};
  auto text = base::read_text_file(base::posix_file_system(), path);
  if (!text) return fail(fmt::format("{}: cannot read {}", variable, path));
  boost::system::error_code ec;
  bj::value parsed = bj::parse(*text, ec);
  if (ec || !parsed.is_object()) return fail(fmt::format("{}: {} does not hold a JSON object", variable, path));
  return std::optional<bj::object>(std::move(parsed.as_object()));
}

// A missing key leaves the target as it was.
Status take_text(const bj::object& from, const char* key, std::string& into) {
  const bj::value* value = from.if_contains(key);
  if (!value) return {};
  if (!value->is_string()) return fail(fmt::format("test hook member \"{}\" is not a string", key));
  into = std::string(value->as_string());
  return {};
}

Status apply_provider_hosts() {
  std::optional<bj::object> file = TRY(hook_file("TOLVEK_TEST_PROVIDER_HOSTS"));
  if (!file) return {};
  // Starts from the default hosts, so a file with only "groq" changes only that one. The hosts are
  // installed after all members have been read, so a bad member leaves them as they were.
  providers::ProviderHosts hosts;
  TRY(take_text(*file, "groq", hosts.groq));
  TRY(take_text(*file, "openai", hosts.openai));
  TRY(take_text(*file, "openrouter", hosts.openrouter));
  TRY(take_text(*file, "gemini", hosts.gemini));
  TRY(take_text(*file, "alibabaOrigin", hosts.alibaba_origin_override));
  TRY(take_text(*file, "extraCaFile", hosts.extra_ca_file));
  providers::set_provider_hosts_for_testing(std::move(hosts));
  return {};
}

Status apply_platform(config::AppConfig& config) {
  std::optional<bj::object> file = TRY(hook_file("TOLVEK_TEST_PLATFORM"));
  if (!file) return {};
  // Without an object-valued entry of this name the two keys are not applied, though caFile below
  // still is.
  for (auto& [name, settings] : config.plugins) {
    if (name != "tolvek-platform" || !settings.is_object()) continue;
    for (const char* key : {"supabaseUrl", "publishableKey"}) {
      std::string value;
      TRY(take_text(*file, key, value));
      if (!value.empty()) settings.as_object()[key] = value;
    }
  }
  std::string ca_file;
  TRY(take_text(*file, "caFile", ca_file));
  platform::set_platform_ca_file_for_testing(std::move(ca_file));
  return {};
}

}  // namespace

Status apply_test_hooks(config::GeneratedContext& context) {
  // A failure here returns before the configuration is touched.
  TRY(apply_provider_hosts());
  TRY(apply_platform(context.config));
  return {};
}
#else
Status apply_test_hooks(config::GeneratedContext&) { return {}; }
#endif

}  // namespace tolvek::app
