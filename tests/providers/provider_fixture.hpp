/*
 * Builds the surroundings in which provider commands run in a test and records what they do. The
 * ProviderTest constructor sets process-wide test values, registers the store and the fake
 * platform in the App and clears the data directory. A test then sends commands through call() and
 * looks at the answer, the events, the scripted credentials, the platform requests, the fake
 * server and byok.json. Commands may run on worker threads, so the recorders have their own
 * mutexes. The destructor stops the workers before it undoes the process-wide values.
 */
#pragma once
// A real App with the provider store registered, the real command table and dispatcher, a fake
// platform behind the provider commands' platform seam, a fake model-list server on 127.0.0.1 and,
// unless the test uses the real keyring, a scripted credential back end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "support/command_call/command_call.hpp"
#include "desktop/app.hpp"
#include "diagnostics/scrub.hpp"
#include "desktop/dispatch.hpp"
#include "os/credentials/credential_store.hpp"
#include "providers/build_mode.hpp"
#include "providers/byok_store.hpp"
#include "providers/platform_access.hpp"
#include "providers/provider_hosts.hpp"
#include "providers/providers.hpp"
#include "support/fake_server/fake_server.hpp"

namespace tolvek::providers::test {

namespace bj = boost::json;

inline constexpr std::string_view kIdentifier = "app.tolvek.desktop";
inline const std::string kNamespace = std::string(kIdentifier) + ".byok";

using Answer = tolvek::test::CommandAnswer;

// An in-memory credential store that can be told to refuse chosen entries.
struct CredentialKnobs {
  // Held by the methods of ScriptedCredentials and by the fixture's credential helpers. Tests fill
  // the refuse sets without it, before they start the command that is to be refused.
  std::mutex mutex;
  // Keyed by service and entry name, so the same entry name in two namespaces is two credentials.
  std::map<std::pair<std::string, std::string>, std::string> entries;
  std::set<std::string> refuse_write;   // entry names
  std::set<std::string> refuse_remove;  // entry names
  // By entry name: whether the value written last was a secret the scrubbing knew at that moment.
  std::map<std::string, bool> known_when_written;
  bool fail_open = false;               // no store at all (read when the store is first used)
};

// Keeps its state in the knobs and not in itself, so entries outlive a back end that is dropped
// and created again, and a test can change the behaviour of one already in use.
class ScriptedCredentials final : public os::CredentialBackend {
 public:
  explicit ScriptedCredentials(CredentialKnobs& knobs) : k_(knobs) {}
  os::CredentialResult<void> open() override {
    std::lock_guard lock(k_.mutex);
    if (k_.fail_open) return std::unexpected(os::CredentialError{os::CredentialFailure::platform, "no bus"});
    return {};
  }
  os::CredentialResult<void> write(const std::string& s, const std::string& n, const std::string& v) override {
    std::lock_guard lock(k_.mutex);
    // Refuses before storing, so a value written earlier stays as it was.
    if (k_.refuse_write.contains(n)) return std::unexpected(os::CredentialError{os::CredentialFailure::refused, "no"});
    k_.entries[{s, n}] = v;
    // If the whole value is a known secret, redacting it leaves nothing but the marker text. An
    // unknown value comes back unchanged, and a partly known one keeps some of its text, so both
    // give false.
    k_.known_when_written[n] = diagnostics::redact_secrets(v) == diagnostics::filtered_text();
    return {};
  }
  os::CredentialResult<std::optional<std::string>> read(const std::string& s, const std::string& n) override {
    std::lock_guard lock(k_.mutex);
    auto it = k_.entries.find({s, n});
    // A missing entry is a success without a value; it is not reported as a failure of the store.
    if (it == k_.entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  os::CredentialResult<void> remove(const std::string& s, const std::string& n) override {
    std::lock_guard lock(k_.mutex);
    if (k_.refuse_remove.contains(n))
      return std::unexpected(os::CredentialError{os::CredentialFailure::platform, "daemon said no"});
    // Removing an entry that does not exist succeeds too.
    k_.entries.erase({s, n});
    return {};
  }

 private:
  CredentialKnobs& k_;
};

// An absent body means the command sent none, which is different from a body holding JSON null.
struct PlatformRequest {
  std::string method;
  std::string path;
  std::optional<bj::value> body;
};

// The platform as the provider commands see it: scripted answers by method and path.
class FakePlatform final : public PlatformAccess {
 public:
  // Records into its FakePlatform and reads the answers from there, so the platform has to outlive
  // it. The fixture holds the platform in platform_ until the workers are joined.
  class Call final : public PlatformCall {
   public:
    explicit Call(FakePlatform& owner) : owner_(owner) {}
    boost::asio::awaitable<Result<bj::value>> request(std::string method, std::string path,
                                                      std::optional<bj::value> body) override {
      // The coroutine never suspends while it holds the lock, so the mutex is released on the
      // thread that took it.
      std::lock_guard lock(owner_.mutex);
      // Recorded before the lookup, so a request without a scripted answer shows up in taken() as
      // well.
      owner_.requests.push_back({method, path, body});
      auto it = owner_.answers.find({method, path});
      // A method and path that no test scripted behave like an unreachable platform. A scripted
      // answer stays in the map and is given again for each repeated request.
      if (it == owner_.answers.end()) co_return fail("NETWORK_UNAVAILABLE");
      co_return it->second;
    }

   private:
    FakePlatform& owner_;
  };

  boost::asio::awaitable<Result<std::unique_ptr<PlatformCall>>> begin(desktop::App&) override {
    std::lock_guard lock(mutex);
    // Counted before the error check, so refused attempts are included.
    ++begins;
    if (begin_error) co_return fail(*begin_error);
    co_return std::unique_ptr<PlatformCall>(std::make_unique<Call>(*this));
  }

  void answer(const std::string& method, const std::string& path, Result<bj::value> value) {
    std::lock_guard lock(mutex);
    answers[{method, path}] = std::move(value);
  }
  // Returns a copy and keeps the record, unlike take_events, so a second call gives the same
  // requests again.
  std::vector<PlatformRequest> taken() {
    std::lock_guard lock(mutex);
    return requests;
  }

  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Result<bj::value>> answers;
  std::vector<PlatformRequest> requests;
  std::optional<std::string> begin_error;
  int begins = 0;
};

// A file that cannot be opened reads as an empty text, so a search for a forbidden text finds
// nothing there either.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  // The fixture removes the data directory at the start, so it has to be made again before the
  // first write.
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary and closes at the end of the statement, so the text is in the file
  // before the next command reads it.
  std::ofstream(path, std::ios::binary) << text;
}

// Everything written to standard error while it lives (the diagnostic log writes there).
class StderrCapture {
 public:
  StderrCapture() {
    // Text buffered before the capture goes to the old target and does not end up in the captured
    // part.
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = ::dup(2);
    ::dup2(::fileno(file_), 2);
  }
  ~StderrCapture() { finish(); }
  std::string finish() {
    // saved_ is -1 once standard error has been restored. This lets a test call finish() early and
    // the destructor call it again without restoring twice.
    if (saved_ >= 0) {
      // Has to come before the descriptor is switched back, or text still in the buffer would go
      // to the real standard error and be missing from the result.
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
      std::rewind(file_);
      char buffer[4096];
      std::size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text_.append(buffer, n);
      std::fclose(file_);
    }
    return text_;
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

// kNamespace is built from the same identifier, which is why the tests can find the entries the
// application writes.
inline config::GeneratedContext context_with_identifier() {
  config::GeneratedContext context;
  context.config.identifier = std::string(kIdentifier);
  return context;
}

struct RecordedEvent {
  std::string name;
  bj::value payload;
};

class ProviderTest : public testing::Test {
 protected:
  // `real_keyring`: use the session's Secret Service instead of the scripted back end.
  explicit ProviderTest(bool real_keyring = false, base::FileSystem& fs = base::posix_file_system())
      : app_(context_with_identifier(), desktop::AppOptions{false, 4}), table_(provider_commands()) {
    // This setting, the credential back end and the provider hosts belong to the process and not
    // to the App, so the destructor resets all three for the next test.
    set_byok_debug_build_for_testing(true);
    // Drops whatever an earlier test left before the factory is set. With a real keyring no
    // factory follows, and the platform's own store is used.
    os::reset_credential_store_for_testing();
    if (!real_keyring)
      os::set_credential_backend_factory([this] { return std::make_unique<ScriptedCredentials>(credentials_); });
    http::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(5);
    // A stalled answer ends after 2 s of silence, so that the fault tests stay short; a busy
    // machine still has the whole 30 s for everything else.
    options.idle_timeout = std::chrono::seconds(2);
    options.total_timeout = std::chrono::seconds(30);
    store_ = std::make_shared<ByokStore>(http::Client(app_.workers().executor(), options), fs);
    // Stands in for sending events to the page. With emit_error_ set the event is refused and not
    // recorded.
    store_->set_emitter([this](desktop::App&, std::string_view event, const bj::value& payload) -> Status {
      std::lock_guard lock(mutex_);
      if (!emit_error_.empty()) return fail(emit_error_);
      events_.push_back({std::string(event), payload});
      return {};
    });
    app_.manage(store_);
    platform_ = std::make_shared<FakePlatform>();
    // Default answers: no stored preferences, and every save accepted. Without them the fake
    // platform would answer NETWORK_UNAVAILABLE; a test replaces them through answer().
    platform_->answer("GET", "me/debug-ai-preferences", bj::value(nullptr));
    platform_->answer("POST", "me/debug-ai-preferences", bj::value(bj::object{{"ok", true}}));
    app_.manage<PlatformAccess>(platform_);
    ProviderHosts hosts;
    // Sends all five providers to the one fake server, where their paths tell them apart.
    hosts.groq = hosts.openai = hosts.openrouter = hosts.gemini = hosts.alibaba_origin_override = server_.base_url();
    set_provider_hosts_for_testing(hosts);
    auto dir = app_.app_data_dir();
    EXPECT_TRUE(dir) << dir.error();
    path_ = *dir / "byok.json";
    std::error_code ignored;
    // Tests rely on byok.json being absent at the start, and an earlier test may have left one.
    std::filesystem::remove_all(*dir, ignored);
  }
  ~ProviderTest() override {
    // Both pools are joined first, because a running task may still use the emitter, the
    // credentials or the hosts that are taken down below.
    app_.workers().join();
    app_.blocking().join();
    set_byok_debug_build_for_testing(std::nullopt);
    reset_provider_hosts_for_testing();
    os::reset_credential_store_for_testing();
  }

  Answer call(const std::string& name, bj::value payload = bj::object{}) {
    return tolvek::test::call_command(table_, app_, name, std::move(payload));
  }

  // A failed answer adds a test failure and yields null, so its error text is not handed on as a
  // value.
  static bj::value value_of(const Answer& answer) {
    EXPECT_TRUE(answer.ok) << answer.json;
    if (!answer.ok) return nullptr;
    return bj::parse(answer.json);
  }
  // The counterpart of value_of: an error arrives as a JSON string, and parsing it removes the
  // quotes and escapes before tests compare it.
  static std::string error_of(const Answer& answer) {
    EXPECT_FALSE(answer.ok) << answer.json;
    if (answer.ok) return {};
    return bj::value_to<std::string>(bj::parse(answer.json));
  }
  // The view of one provider inside a settings view.
  static bj::object provider_view(const bj::value& view, std::string_view id) {
    for (const auto& p : view.at("providers").as_array())
      if (p.at("id").as_string() == id) return p.as_object();
    ADD_FAILURE() << "no view of " << id;
    return {};
  }

  // Hands over the events and leaves the list empty, so each call returns those since the previous
  // one.
  std::vector<RecordedEvent> take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  std::optional<std::string> credential(const std::string& name) {
    std::lock_guard lock(credentials_.mutex);
    auto it = credentials_.entries.find({kNamespace, name});
    if (it == credentials_.entries.end()) return std::nullopt;
    return it->second;
  }
  // Writes past the store, as another program would: the key cache does not change, and
  // known_when_written gets no entry.
  void set_credential(const std::string& name, const std::string& value) {
    std::lock_guard lock(credentials_.mutex);
    credentials_.entries[{kNamespace, name}] = value;
  }

  // The order of the members matters: credentials_ and server_ come before app_ and store_, so
  // they are built first and destroyed after them.
  CredentialKnobs credentials_;
  tolvek::test::FakeServer server_;
  desktop::App app_;
  desktop::CommandTable table_;
  std::shared_ptr<ByokStore> store_;
  std::shared_ptr<FakePlatform> platform_;
  std::filesystem::path path_;
  std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::string emit_error_;
};

}  // namespace tolvek::providers::test
