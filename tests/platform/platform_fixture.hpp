/*
 * Gives tests an app whose platform requests go to an in-process fake backend, with credentials
 * kept either in a map or in the real Secret Service. The constructor replaces process-wide state
 * (credential store, CA file, global app handle) before it runs the two set-up stages, and the
 * destructor joins the app's threads before it puts that state back. Tests put credentials in
 * place, run coroutines on the app's workers through a blocking call, and then inspect the stored
 * entries and the in-memory session. The scripted back ends and the test share one set of knobs,
 * guarded by its mutex.
 */
#pragma once
// A real App wired to the fake platform over TLS: the platform store built by its set-up stage, the
// handles of the second stage, a scripted credential back end that can refuse chosen entries, and
// helpers to sign an account in as a completed sign-in would leave it.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "desktop/app.hpp"
#include "os/credentials/credential_store.hpp"
#include "platform/platform.hpp"
#include "runtime/task.hpp"
#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::platform::test {

namespace bj = boost::json;

inline constexpr const char* kIdentifier = "app.tolvek.desktop";
inline constexpr const char* kAccountA = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kAccountB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Shared between the test's thread and the threads that call the back end, so each access to the
// maps and sets takes the mutex. It lives outside the back end because the factory may build a new
// back end, which must then find the same entries.
struct CredentialKnobs {
  std::mutex mutex;
  // Keyed by space and entry name, in that order.
  std::map<std::pair<std::string, std::string>, std::string> entries;
  // A refused write leaves the former value in place; reads and removals of the same name still
  // work.
  std::set<std::string> refuse_write;  // entry names
  std::set<std::string> throw_on;      // entry names whose every operation throws
};

// Keeps no state of its own: each operation locks the knobs, applies the scripted failure for the
// entry name, and only then touches the entries. The name alone selects a failure, whatever the
// space.
class ScriptedCredentials final : public os::CredentialBackend {
 public:
  explicit ScriptedCredentials(CredentialKnobs& knobs) : k_(knobs) {}
  os::CredentialResult<void> open() override { return {}; }
  os::CredentialResult<void> write(const std::string& s, const std::string& n, const std::string& v) override {
    std::lock_guard lock(k_.mutex);
    // Checked before refuse_write, so a name in both sets throws. The exception stands for a back
    // end that breaks instead of answering with a CredentialError.
    if (k_.throw_on.contains(n)) throw std::runtime_error("the store broke down");
    if (k_.refuse_write.contains(n))
      return std::unexpected(os::CredentialError{os::CredentialFailure::refused, "refused"});
    k_.entries[{s, n}] = v;
    return {};
  }
  os::CredentialResult<std::optional<std::string>> read(const std::string& s, const std::string& n) override {
    std::lock_guard lock(k_.mutex);
    if (k_.throw_on.contains(n)) throw std::runtime_error("the store broke down");
    auto it = k_.entries.find({s, n});
    // An absent entry is a successful read of nothing, not an error.
    if (it == k_.entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  os::CredentialResult<void> remove(const std::string& s, const std::string& n) override {
    std::lock_guard lock(k_.mutex);
    if (k_.throw_on.contains(n)) throw std::runtime_error("the store broke down");
    // Erasing an absent key does nothing, so removing an entry twice succeeds both times.
    k_.entries.erase({s, n});
    return {};
  }

 private:
  // Not owned: the fixture's credentials_ must outlive each back end made from it.
  CredentialKnobs& k_;
};

// Builds a configuration that passes the platform's checks: the key is the one the fake publishes,
// and the scheme of authRedirectUri also appears among the deep-link schemes. Without that second
// section the platform would count as not configured.
inline config::GeneratedContext platform_context(const std::string& supabase_url) {
  config::GeneratedContext context;
  context.config.identifier = kIdentifier;
  context.config.version = "0.3.17";
  // Not the product's own site, so that tests see the configured one used.
  context.config.site_domain = "site.example.test";
  bj::object platform{{"supabaseUrl", supabase_url},
                      {"publishableKey", tolvek::test::FakePlatform::kPublishableKey},
                      {"authRedirectUri", "tolvek://auth/callback"},
                      {"region", "eu-test-1"}};
  context.config.plugins.emplace_back("tolvek-platform", std::move(platform));
  context.config.plugins.emplace_back("deep-link", bj::object{{"desktop", bj::object{{"schemes", bj::array{"tolvek"}}}}});
  return context;
}

// Two of these cannot be alive at once in a process, because the credential store, the CA file and
// the app handle they set are global.
class PlatformTest : public testing::Test {
 protected:
  // `real_keyring`: the session's Secret Service instead of the scripted back end.
  explicit PlatformTest(bool real_keyring = false)
      : real_keyring_(real_keyring), app_(platform_context(fake_.supabase_url()), desktop::AppOptions{false, 4}) {
    // Drops whatever store an earlier test left behind. With the real keyring no factory is set
    // afterwards, so the platform's own back end is used.
    os::reset_credential_store_for_testing();
    if (!real_keyring_)
      os::set_credential_backend_factory([this] { return std::make_unique<ScriptedCredentials>(credentials_); });
    // The fake serves TLS with a certificate of its own, so the client has to be told its CA file
    // before a request is made.
    set_platform_ca_file_for_testing(fake_.ca_file());
    reset_global_app_handle_for_testing();
    auto dir = app_.app_data_dir();
    EXPECT_TRUE(dir) << dir.error();
    std::error_code ignored;
    // Files of an earlier test must be gone before the set-up stage below works with this
    // directory. A failed removal is ignored.
    std::filesystem::remove_all(*dir, ignored);
    EXPECT_TRUE(setup_platform_store(app_));
    EXPECT_TRUE(register_platform_handles(app_));
    store_ = app_.managed<PlatformStore>();
    // The fake listens on the loopback address, and its port is not part of the space. Entries
    // written by the helpers land here, where the platform code looks for them.
    space_ = std::string(kIdentifier) + ".auth.127.0.0.1";
  }
  // Joins come first: a task still running could otherwise use the app handle or the credential
  // back end while they are being reset. The members themselves are destroyed after this body, so
  // the knobs are still there during the joins.
  ~PlatformTest() override {
    app_.workers().join();
    app_.blocking().join();
    reset_global_app_handle_for_testing();
    set_platform_ca_file_for_testing({});
    os::reset_credential_store_for_testing();
  }

  // Runs a coroutine on the app's workers and blocks the calling thread until it ends. There are
  // two layers of failure: the outer one means that the task itself did not finish and gets the
  // prefix "task: ", while the body's own error passes through unchanged, so tests can compare
  // codes such as "AUTH_REQUIRED".
  template <typename T>
  Result<T> run(boost::asio::awaitable<Result<T>> body) {
    auto ended = runtime::spawn_on(app_.workers().executor(), std::move(body)).blocking_join();
    if (!ended) return fail("task: " + ended.error());
    return std::move(*ended);
  }

  // A stored session of the account, as a completed sign-in leaves it (nothing in memory yet).
  tolvek::test::FakePlatform::Tokens sign_in(const char* account = kAccountA) {
    // The access token is not stored anywhere, only returned. The first request therefore has to
    // refresh with the stored token, and that replaces the entry; compare with the returned tokens
    // to see the rotation.
    auto tokens = fake_.open_session({account, "someone@example.test"});
    set_credential(std::string(kRefreshTokenEntry), tokens.refresh_token);
    set_credential(std::string(kLocalHistoryOwnerEntry), account);
    return tokens;
  }

  // Sends an authorized request the way the program does: first the context, which needs a
  // session, then the request itself. The path is relative to the platform's base, such as "me"; a
  // leading slash would be refused.
  Result<bj::value> get(std::string path) {
    auto body = [](desktop::App& app, std::shared_ptr<PlatformStore> store,
                   std::string path) -> boost::asio::awaitable<Result<bj::value>> {
      auto built = co_await platform_api_url(app, *store);
      // An error here, such as a missing session, ends the coroutine before a request is sent.
      PlatformRequestContext context = CO_TRY(std::move(built));
      PlatformRequest request;
      request.path = std::move(path);
      co_return co_await platform_request(context, std::move(request));
    };
    return run(body(app_, store_, std::move(path)));
  }

  // Gives the context alone, for tests that go on to use it themselves. A failure becomes nullopt
  // and its error code is lost; use get() where the code matters.
  std::optional<PlatformRequestContext> context() {
    auto body = [](desktop::App& app,
                   std::shared_ptr<PlatformStore> store) -> boost::asio::awaitable<Result<std::optional<PlatformRequestContext>>> {
      auto built = co_await platform_api_url(app, *store);
      if (!built) co_return fail(built.error());
      co_return std::optional<PlatformRequestContext>(std::move(*built));
    };
    auto made = run(body(app_, store_));
    return made ? std::move(*made) : std::nullopt;
  }

  // In scripted mode this looks into the map directly, past the back end, so names in throw_on can
  // still be inspected.
  std::optional<std::string> credential(const std::string& name) {
    if (real_keyring_) {
      auto read = os::credential_store_read(space_, name);
      EXPECT_TRUE(read) << read.error();
      return read ? *read : std::nullopt;
    }
    std::lock_guard lock(credentials_.mutex);
    auto it = credentials_.entries.find({space_, name});
    if (it == credentials_.entries.end()) return std::nullopt;
    return it->second;
  }
  // Writes past the back end in scripted mode, so an entry can be put in place even while
  // refuse_write names it.
  void set_credential(const std::string& name, const std::string& value) {
    if (real_keyring_) {
      EXPECT_TRUE(os::credential_store_save(space_, name, value));
      return;
    }
    std::lock_guard lock(credentials_.mutex);
    credentials_.entries[{space_, name}] = value;
  }
  // A copy of the in-memory session's fields (the session itself holds its tokens and is not copied).
  struct CachedSession {
    std::string access_token;
    std::string refresh_token;
    bool refresh_token_unsaved = false;
    std::string user_id;
    std::optional<std::string> email;
    SessionInstant expires_at{};
    SessionInstant save_retry_at{};
  };
  // The copy is made on a worker while the session's lock is held, so its fields belong together.
  // The answer is nullopt when no session is held and also when the task fails.
  std::optional<CachedSession> cached() {
    auto body = [](std::shared_ptr<PlatformStore> store) -> boost::asio::awaitable<Result<std::optional<CachedSession>>> {
      auto session = co_await store->cached_session.lock();
      if (!*session) co_return std::optional<CachedSession>{};
      const SignedInSession& held = **session;
      co_return CachedSession{held.access_token.text(), held.refresh_token.text(), held.refresh_token_unsaved,
                              held.user_id, held.email, held.expires_at, held.save_retry_at};
    };
    return run(body(store_)).value_or(std::nullopt);
  }
  // Drops the in-memory session, as a fresh start of the program has none.
  void forget_cached_session() {
    auto body = [](std::shared_ptr<PlatformStore> store) -> boost::asio::awaitable<Status> {
      auto session = co_await store->cached_session.lock();
      // Only memory is cleared. The stored entries stay, so the next request has to start from
      // them.
      session->reset();
      co_return Status{};
    };
    ASSERT_TRUE(run(body(store_)));
  }

  // Waits (bounded) until the condition holds; answers whether it did.
  template <typename F>
  static bool eventually(F condition) {
    // The condition is tested before the clock: one that already holds returns without sleeping,
    // and after the last 5 ms pause it gets one more try before the 30 seconds count as over.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Maps success to a text that is no error code, so a comparison with an expected code fails
  // readably instead of reading error() from a success.
  static std::string error_of(const Result<bj::value>& result) { return result ? "<success>" : result.error(); }

  bool real_keyring_ = false;
  // Declared before app_, whose initializer asks it for the URL. Members are destroyed in reverse
  // order, so the fake also outlives the app.
  tolvek::test::FakePlatform fake_;
  // Must stay above app_ too, since back ends hold a reference to it.
  CredentialKnobs credentials_;
  desktop::App app_;
  std::shared_ptr<PlatformStore> store_;
  std::string space_;
  const std::string me_ = std::string(tolvek::test::FakePlatform::kApiPrefix) + "me";
};

}  // namespace tolvek::platform::test
