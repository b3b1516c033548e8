// A Listen session as Tolvek itself runs it (the opening, its heartbeat task, the event upload and
// the transcription with its language, all through the platform client) against the local backend
// as scripts/run starts it, with the fake AI provider standing in for the provider's
// speech-to-text: the session transcribes a WAV and keeps its lease for three minutes on the real
// clock, then ends and leaves no recovery record.
#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "local_platform/local_platform_fixture.hpp"
#include "records/transcript.hpp"
#include "runtime/watch.hpp"
#include "support/fake_provider/fake_provider.hpp"
#include "support/fake_provider/transcription_form.hpp"
#include "voice/session/listen_control.hpp"
#include "voice/session/listen_opening.hpp"
#include "voice/session/listen_recovery.hpp"
#include "voice/session/listen_worker.hpp"
#include "voice/session/transcription.hpp"
#include "voice/pipeline/wav.hpp"

namespace tolvek::local_platform::test {
namespace {

namespace paths = tolvek::test::provider_paths;
using namespace std::chrono_literals;

constexpr const char* kKey = "gsk-listen-program-3d9e";
constexpr const char* kSpoken = "what does the lease look like after three minutes";

using LocalPlatformListen = LocalPlatformTest;

TEST_F(LocalPlatformListen, ASessionTranscribesAWavAndKeepsItsLeaseForThreeMinutes) {
  tolvek::test::FakeProvider provider;
  provider.server().set_handler("POST", paths::groq_transcriptions, [](const tolvek::test::RecordedRequest& r) {
    return tolvek::test::transcription_answer(r, kSpoken);
  });
  start_backend({{"TOLVEK_LOCAL_AI_PROVIDER", "groq"},
                 {"TOLVEK_LOCAL_AI_MODEL", "qwen/qwen3.6-27b"},
                 {"TOLVEK_LOCAL_AI_API_KEY", kKey},
                 {"TOLVEK_LOCAL_AI_ORIGIN", provider.base_url()}});
  start_app();
  const std::string user = sign_in("listen@example.test");
  ASSERT_FALSE(user.empty());
  const base::Uuid owner = *base::parse_uuid(user);
  const base::Uuid session = *base::new_uuid_v4();

  auto [stop_tx, stop_rx] = runtime::make_watch(false);
  auto [finishing_tx, finishing_rx] = runtime::make_watch(false);
  auto lease_clock = std::make_shared<voice::LeaseClock>();
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  voice::ListenOpening opening{
      .owner = owner,
      .session_id = base::to_string(session),
      .demo_scenario_id = std::nullopt,
      .stop_flag = stop_rx,
      .finishing_flag = finishing_rx,
      .lease_clock = lease_clock,
      .app_data_dir = *app_->app_data_dir(),
      .clock = voice::system_listen_clock(),
      .install = [](std::shared_ptr<voice::ListenSharedState>) -> boost::asio::awaitable<bool> { co_return true; },
      .fail_session = [&](std::string code) -> boost::asio::awaitable<void> {
        std::lock_guard lock(failures_mutex);
        failures.push_back(std::move(code));
        co_return;
      }};
  auto opened = runtime::spawn_on(app_->workers().executor(), voice::open_listen_session(*app_, std::move(opening)))
                    .blocking_join();
  ASSERT_TRUE(opened);
  ASSERT_TRUE(*opened) << opened->error();
  std::shared_ptr<voice::ListenSharedState> state = (*opened)->state;
  const std::filesystem::path record = voice::listen_session_recovery_path(*app_->app_data_dir(), owner);
  EXPECT_TRUE(std::filesystem::exists(record));

  // A second of a 440 Hz tone, transcribed in English under the session.
  std::vector<float> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * i / 16000.0f);
  auto wav = voice::encode_wav(samples);
  ASSERT_TRUE(wav) << wav.error();
  auto context = std::make_shared<voice::TranscriptionContext>();
  context->app = app_.get();
  context->session_id = session;
  context->owner = owner;
  context->language = "en";
  context->stopping.emplace(stop_rx);
  context->session_state = [state]() -> boost::asio::awaitable<std::shared_ptr<voice::ListenSharedState>> {
    co_return state;
  };
  auto transcribe = [&] {
    return runtime::spawn_on(app_->workers().executor(), voice::transcribe_with_retry(context, *wav)).blocking_join();
  };
  auto text = transcribe();
  ASSERT_TRUE(text);
  ASSERT_TRUE(*text) << text->error();
  EXPECT_EQ(**text, kSpoken);
  const auto sent = provider.requests_to(paths::groq_transcriptions);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kKey);
  auto form = tolvek::test::read_form(sent[0]);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->at("file").value, std::string(wav->begin(), wav->end()));
  EXPECT_EQ(form->at("language").value, "en");

  // The turn it became goes up as the session's first event.
  records::SpokenTurn turn{*base::new_uuid_v4(), 1, records::TurnSource::system, 0, 1000, **text};
  auto uploaded = runtime::spawn_on(app_->workers().executor(),
                                    voice::upload_event_batch(*app_, *state, std::vector<records::SpokenTurn>{turn}))
                      .blocking_join();
  ASSERT_TRUE(uploaded);
  EXPECT_TRUE(*uploaded) << uploaded->error();
  auto numbered = runtime::spawn_on(app_->workers().executor(),
                                    [](voice::ListenSharedState& s) -> boost::asio::awaitable<std::uint64_t> {
                                      auto held = co_await s.event_seq.lock();
                                      co_return *held;
                                    }(*state))
                      .blocking_join();
  EXPECT_EQ(numbered, Result<std::uint64_t>(1u));

  // Three minutes on the real clock: the heartbeat task renews the 60 s lease every 30 s, and at
  // no moment is the lease lost or run out.
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t renewals_before = state->lease_renewals.borrow();
  for (;;) {
    const std::uint64_t now = base::performance_counter_now();
    ASSERT_FALSE(state->lease_lost.borrow());
    ASSERT_GT(lease_clock->deadline.load(), now);
    {
      std::lock_guard lock(failures_mutex);
      ASSERT_TRUE(failures.empty()) << failures.front();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= 180s && state->lease_renewals.borrow() >= renewals_before + 6) break;
    ASSERT_LT(elapsed, 240s) << "renewals: " << state->lease_renewals.borrow() - renewals_before;
    std::this_thread::sleep_for(250ms);
  }
  // The backend still holds the session's lease: it transcribes under it.
  auto later = transcribe();
  ASSERT_TRUE(later);
  EXPECT_TRUE(*later) << later->error();

  // Ended by Tolvek: the recovery record goes, and the heartbeat task ends with the stop.
  auto ended = runtime::spawn_on(app_->workers().executor(),
                                 voice::apply_session_response(*app_, *state, std::string("end"), false))
                   .blocking_join();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended) << ended->error();
  EXPECT_FALSE(std::filesystem::exists(record));
  stop_tx.send(true);
  std::lock_guard lock(failures_mutex);
  EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace tolvek::local_platform::test
