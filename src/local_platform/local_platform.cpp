#include "local_platform/local_platform.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include <mutex>
#include <random>

#include "base/atomic_file.hpp"
#include "base/fs.hpp"
#include "base/random.hpp"
#include "cloud_actions/checks.hpp"
#include "local_platform/ai_provider.hpp"
#include "local_platform/ai_settings.hpp"
#include "local_platform/authority.hpp"
#include "local_platform/cloud_answers.hpp"
#include "local_platform/console.hpp"
#include "local_platform/error_codes.hpp"
#include "local_platform/kept_actions.hpp"
#include "local_platform/listen_demo.hpp"
#include "local_platform/listen_sessions.hpp"
#include "local_platform/mode_prompts.hpp"
#include "local_platform/session_telemetry.hpp"
#include "local_platform/sign_in_page.hpp"
#include "local_platform/speech_to_text.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::local_platform {
namespace {

namespace bj = boost::json;
using test::FakePlatform;

constexpr const char* kStateFile = "state.json";
constexpr const char* kLogFile = "local-platform.log";
constexpr const char* kLockFile = "lock";
// Answered with "no update": the manifest addresses the updater asks on the backend's host.
constexpr const char* kManifestPaths[] = {"/storage/v1/object/public/downloads/updates/windows-latest.json",
                                          "/storage/v1/object/public/downloads/updates/linux-latest.json"};
// The Listen demo's catalogue and preparation: refused unless its recordings are at hand (its
// sessions are Listen sessions, opened with the others).
constexpr const char* kListenDemoPaths[] = {"listen-demo/prepare", "listen-demo"};

Status private_folder(const std::filesystem::path& dir) {
  TRY(base::create_directories_durably(base::posix_file_system(), dir, 0700));
  if (::chmod(dir.c_str(), 0700) != 0) return fail(fmt::format("{} cannot be made private", dir.string()));
  return {};
}

std::string six_digit_code() {
  const std::uint64_t n = base::random_u64().value_or(std::random_device{}());
  return fmt::format("{:06}", n % 1000000);
}

}  // namespace

struct LocalPlatform::Impl {
  std::filesystem::path state_dir;
  int lock_fd = -1;
  std::unique_ptr<Console> console;
  std::unique_ptr<runtime::Runtime> runtime;
  std::unique_ptr<FakePlatform> platform;
  std::unique_ptr<CloudAnswers> answers;
  std::unique_ptr<KeptActions> kept_actions;
  std::unique_ptr<AiSettings> ai_settings;
  std::unique_ptr<SpeechToText> speech;
  std::unique_ptr<ListenSessions> listen;
  std::unique_ptr<SessionTelemetry> telemetry;
  std::unique_ptr<test::FakeDemoPlatform> demo;  // its routes go with the server, which stops first
  platform::LocalBackendHandoff handoff;
  std::mutex save_mutex;
  std::string saved_text;

  ~Impl() {
    // No new answer starts; those being made are abandoned with their runtime (they settle actions
    // on the platform); then the server stops, and only then go the answers it calls.
    if (answers) answers->close();
    runtime.reset();
    // A transcription the server is waiting for ends on the speech runtime, which goes after it.
    platform.reset();
    answers.reset();
    kept_actions.reset();
    telemetry.reset();
    listen.reset();
    speech.reset();
    if (!state_dir.empty() && lock_fd >= 0) {
      std::error_code ignored;
      std::filesystem::remove(state_dir / platform::kHandoffFile, ignored);
    }
    if (lock_fd >= 0) ::close(lock_fd);
  }

  std::uint16_t port() const {
    const std::string url = platform->supabase_url();  // https://127.0.0.1:<port>/
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  }

  // Writes the state when it changed since the last write.
  void save() {
    bj::object state{{"platform", platform->durable_state()}, {"ai", ai_settings->state()}, {"port", port()}};
    std::string text = bj::serialize(state);
    std::lock_guard lock(save_mutex);
    if (text == saved_text) return;
    if (auto written = base::write_file_atomically(state_dir / kStateFile, text); !written) {
      console->line("Could not save the backend's state: " + written.error());
      return;
    }
    saved_text = std::move(text);
  }
};

LocalPlatform::LocalPlatform(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LocalPlatform::~LocalPlatform() = default;

const platform::LocalBackendHandoff& LocalPlatform::handoff() const { return impl_->handoff; }
std::filesystem::path LocalPlatform::handoff_file() const { return impl_->state_dir / platform::kHandoffFile; }
FakePlatform& LocalPlatform::platform_for_testing() { return *impl_->platform; }

Result<std::unique_ptr<LocalPlatform>> LocalPlatform::start(LocalPlatformOptions options) {
  auto impl = std::make_unique<Impl>();
  const std::filesystem::path dir = options.state_dir;
  TRY(private_folder(dir));
  const int lock_fd = ::open((dir / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail(fmt::format("{} cannot be opened", (dir / kLockFile).string()));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    return fail(fmt::format("another local backend already runs with the state folder {}", dir.string()));
  }
  impl->lock_fd = lock_fd;
  impl->state_dir = dir;
  impl->console = std::make_unique<Console>(dir / kLogFile);
  // What writes cut short by a kill left in the folder (copies of the whole state among them): with
  // the lock held, nothing else writes there.
  (void)base::remove_temporary_files(base::posix_file_system(), dir, false);

  // The state of earlier runs.
  std::optional<bj::value> saved, saved_ai;
  std::uint16_t port = options.port;
  if (auto text = base::read_text_file(base::posix_file_system(), dir / kStateFile, 64 * 1024 * 1024)) {
    boost::system::error_code ec;
    bj::value value = bj::parse(*text, ec);
    const bj::object* object = ec ? nullptr : value.if_object();
    const bj::value* platform_state = object ? object->if_contains("platform") : nullptr;
    if (!platform_state) return fail(fmt::format("{} does not read; move it aside to start afresh", (dir / kStateFile).string()));
    saved = *platform_state;
    if (const bj::value* ai_state = object->if_contains("ai")) saved_ai = *ai_state;
    if (const bj::value* last = object->if_contains("port"); port == 0 && last && last->is_int64() &&
                                                               last->as_int64() > 0 && last->as_int64() < 65536)
      port = static_cast<std::uint16_t>(last->as_int64());
  }

  auto ai = TRY(load_ai_provider_config(dir, options.env));
  auto speech_target = TRY(speech_to_text_target(ai));
  ServerIdentity identity = TRY(load_or_create_identity(dir));

  test::FakeServer::Options server{test::FakeServer::Tls::on, identity.certificate_chain_pem, identity.private_key_pem,
                             identity.ca_file.string(), port};
  // The server's log of requests is for tests; a lasting service that kept it (captures and audio
  // among the bodies) would grow for as long as it runs.
  server.request_log_limit = 0;
  try {
    impl->platform = std::make_unique<FakePlatform>(server);
  } catch (const std::exception&) {
    if (options.port != 0) return fail(fmt::format("port {} on 127.0.0.1 is taken", options.port));
    server.port = 0;  // the previous port is taken now: any other will do
    try {
      impl->platform = std::make_unique<FakePlatform>(server);
    } catch (const std::exception& e) {
      return fail(std::string("the backend cannot listen on 127.0.0.1: ") + e.what());
    }
  }
  FakePlatform& platform = *impl->platform;
  impl->ai_settings = std::make_unique<AiSettings>(ai, *impl->console);
  if ((saved && !platform.restore_durable_state(*saved)) || (saved_ai && !impl->ai_settings->restore(*saved_ai)))
    return fail(fmt::format("{} does not read; move it aside to start afresh", (dir / kStateFile).string()));

  // The cloud actions of earlier runs, served again before any new one starts.
  std::vector<KeptActions::Unfinished> unfinished;
  impl->kept_actions = TRY(KeptActions::open(dir, platform, *impl->console, unfinished));
  KeptActions* kept = impl->kept_actions.get();
  platform.set_action_changed([kept](const std::string& id) { kept->changed(id); });
  platform.answer_unknown_actions();

  impl->runtime = std::make_unique<runtime::Runtime>(
      runtime::RuntimeOptions{2, 1, "tolvek-local-ai", "tolvek-local-io"});
  impl->answers = std::make_unique<CloudAnswers>(platform, *impl->runtime, ai, *impl->console);
  Console* console = impl->console.get();
  platform.set_otp_mailer([console](const std::string& email) {
    std::string code = six_digit_code();
    console->line(fmt::format("E-mail code for {}: {}", email, code));
    return code;
  });
  CloudAnswers* answers = impl->answers.get();
  // An action is kept with its request before it is answered, so that one the backend stops in the
  // middle of is answered again after its restart; its answer goes on when its client goes away.
  platform.set_action_answerer([answers, kept](const test::RecordedRequest& request, const std::string& id) {
    kept->started(id, request.body);
    return answers->answer(request, id);
  });
  for (const auto& action : unfinished) answers->answer_again(action.request, action.id, action.owner);
  // A request Tolvek itself would never send is refused before anything is kept or answered.
  platform.set_action_check([](const test::RecordedRequest& request) -> std::optional<std::string> {
    boost::system::error_code ec;
    bj::value body = bj::parse(request.body, ec);
    auto action = ec ? Result<records::ActionRequest>(fail(std::string(kInvalidBody)))
                     : records::action_request_from_value(body);
    if (!action || !cloud_actions::validate_action_request(*action)) return std::string(kInvalidBody);
    return std::nullopt;
  });
  platform.set_api_answer("GET", "ai/prompts/modes", mode_prompts_document());
  impl->ai_settings->serve(platform);
  // Provider hosts are set by the cloud answers above; the transcriptions go to the same origin.
  impl->speech = std::make_unique<SpeechToText>(speech_target, ai ? ai->ca_file : std::string(), *impl->console);
  impl->listen = std::make_unique<ListenSessions>(platform, *impl->speech, *impl->console,
                                                  options.clock ? *options.clock : base::system_wall_clock(),
                                                  options.listen_times);
  impl->listen->serve();
  ListenSessions* listen = impl->listen.get();
  impl->telemetry =
      std::make_unique<SessionTelemetry>([listen](const std::string& id) { return listen->owner_of(id); });
  impl->telemetry->serve(platform);
  for (const char* path : kListenDemoPaths) {
    const std::string route = std::string(FakePlatform::kApiPrefix) + path;
    for (const char* method : {"GET", "POST"})
      platform.server().set_handler(method, route, [](const test::RecordedRequest&) {
        return test::text_answer(503, "application/json",
                                 bj::serialize(bj::object{{"error", bj::object{{"code", kTranscriptionNotConfigured}}}}));
      });
  }
  // The demo's routes in place of the refusal, when its recordings are at hand.
  if (auto demo = serve_listen_demo(platform, demo_recordings_folder())) impl->demo = std::move(*demo);
  else impl->console->line("The Listen demo is not served: " + demo.error());
  for (const char* path : kManifestPaths)
    platform.server().set_handler("GET", path, [](const test::RecordedRequest&) { return test::text_answer(204, "", ""); });
  serve_sign_in_page(platform, *impl->console);
  Impl* raw = impl.get();
  platform.set_after_request([raw] { raw->save(); });
  raw->save();

  impl->handoff = platform::LocalBackendHandoff{platform.supabase_url(), FakePlatform::kPublishableKey,
                                                identity.ca_file.string()};
  TRY(base::write_file_atomically(dir / platform::kHandoffFile, platform::local_backend_handoff_text(impl->handoff)));

  console->line(fmt::format("Tolvek local platform on {} (state in {})", impl->handoff.supabase_url, dir.string()));
  console->line(ai.has_value()
                    ? fmt::format("Cloud actions are answered by {} with the model {}",
                                  records::ai_provider_as_str(ai->provider), ai->model)
                    : fmt::format("No AI provider is configured: cloud actions fail with {}", kAiProviderNotConfigured));
  console->line(speech_target.has_value()
                    ? fmt::format("Listen is transcribed by {} with the model {}",
                                  records::ai_provider_as_str(speech_target->provider), speech_target->model)
                    : fmt::format("Listen cannot transcribe: {} (Groq or OpenAI, or OpenRouter with "
                                  "TOLVEK_LOCAL_AI_TRANSCRIPTION_MODEL)",
                                  kTranscriptionNotConfigured));
  announce_sign_in(*console);
  return std::unique_ptr<LocalPlatform>(new LocalPlatform(std::move(impl)));
}

}  // namespace tolvek::local_platform
