#pragma once
// The end of the demo recording's playback in the page, told to the running demo session. The page
// plays the scenario's recording aloud; nothing captures it, so the session hears it through its
// demo input instead: the recording, brought to 16 kHz with a second of silence after it, goes into
// the session's capture link, and the speech pipeline transcribes it like captured audio. It happens
// once per session; later calls do nothing.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "voice/pipeline/speech_pipeline_input.hpp"
#include "voice/demo/voice_demo_store.hpp"
#include "voice/session/voice_store.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::voice {

// What the session is told: the scenario's question and how long its recording plays.
struct DemoPlaybackNotice {
  std::string question;
  std::uint64_t duration_ms = 0;
};

// 100 ms of 16 kHz audio per packet: a one-minute recording fits the capture link's queue.
inline constexpr std::size_t kDemoPacketSamples = 1600;

// Feeds 16 kHz 16-bit mono PCM into the demo input after what it was fed before, timed from the
// moment the session started listening. "DEMO_NOT_ACTIVE" when the link does not take audio (the
// session is not listening, or has ended).
Status feed_demo_audio(DemoAudioInput& input, base::ByteView pcm);

// The checks of the played recording and the hand-over to the session with id `session_id`:
// "DEMO_NOT_ACTIVE" for no such running session, one that is no demo, or one that ended before it
// took the audio; "DEMO_NOT_READY" when its scenario is not prepared (or the session has no demo
// input); "INVALID_DEMO_AUDIO" for a recording that does not read. On success, the notice given, or
// none when the session had been given its recording already.
boost::asio::awaitable<Result<std::optional<DemoPlaybackNotice>>> play_listen_demo(desktop::App& app, std::shared_ptr<VoiceStore> voice,
                                                                                   std::shared_ptr<DemoStore> demo,
                                                                                   std::string session_id);

}  // namespace tolvek::voice
