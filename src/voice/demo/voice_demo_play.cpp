/*
 * Hands a prepared scenario's recording to a running demo session as if it had been captured. The
 * recording is picked under the session state's lock, decoded on the blocking pool with no lock
 * held, and then fed as timed packets under the capture slot's lock. Because the session can end
 * while decoding runs, the slot's input is looked up again before feeding. The session's playing
 * mark, set during the pick, keeps a second call from feeding the recording twice.
 */
#include "voice/demo/voice_demo_play.hpp"

#include <algorithm>
#include <variant>

#include "desktop/app.hpp"
#include "runtime/task.hpp"
#include "voice/pipeline/listen_clock.hpp"
#include "voice/demo/voice_demo_audio.hpp"

namespace tolvek::voice {
namespace {

std::unexpected<std::string> error(std::string_view code) { return fail(std::string(code)); }

// What a playback takes out of the running session: its capture slot, the recording and the notice.
struct PickedRecording {
  // Shared ownership keeps the slot usable after the state lock is released, even if the session
  // lets go of it meanwhile.
  std::shared_ptr<CaptureSlot> slot;
  std::string audio_base64;
  DemoPlaybackNotice notice;
};

// Whether the session's audio input is the demo's (a system-audio session, or one whose input has
// been released, takes no recording).
bool has_demo_input(const std::shared_ptr<CaptureSlot>& slot) {
  // No slot, a lock that could not be taken, an empty slot and another kind of input all count as
  // no demo input.
  if (!slot) return false;
  auto demo = slot->with_locked([](const std::optional<SpeechPipelineInput>& input) {
    return input && std::holds_alternative<DemoAudioInput>(input->audio_input);
  });
  return demo && *demo;
}

Result<base::Bytes> decode_recording(const std::string& audio_base64) {
  const base::Bytes wav = TRY(decode_demo_base64(audio_base64));
  return decode_demo_audio(wav);
}

}  // namespace

// The caller must hold the lock that guards the input, since the running sample count is read and
// advanced here. Empty PCM queues nothing, and the result then depends on the link's state alone.
Status feed_demo_audio(DemoAudioInput& input, base::ByteView pcm) {
  CaptureSink& sink = input.sink;
  const std::uint64_t origin = sink.state->origin.load(std::memory_order_acquire);
  // Samples are two bytes, so an odd last byte is left out: 5 bytes feed 4.
  const std::size_t whole = pcm.size() - pcm.size() % 2;
  for (std::size_t at = 0; at < whole;) {
    // Tested before each packet because the link can close midway. Packets queued before that stay
    // queued and stay counted.
    if (!sink.state->accepting.load(std::memory_order_acquire) || sink.packets.is_closed())
      return error(kDemoNotActive);
    // At most 3200 bytes go into a packet and the last may be shorter: 8000 bytes become 3200,
    // 3200 and 1600.
    const std::size_t n = std::min(kDemoPacketSamples * 2, whole - at);
    CapturedPacket packet;
    packet.pcm.assign(pcm.begin() + static_cast<std::ptrdiff_t>(at), pcm.begin() + static_cast<std::ptrdiff_t>(at + n));
    // The time comes from the total samples fed, so rounding does not add up from packet to
    // packet. At 16 kHz, 1600 samples fed put the next packet 100 ms after the origin. The product
    // is formed in 128 bits so that it cannot overflow before the division.
    packet.timestamp_ns =
        origin + static_cast<std::uint64_t>(static_cast<unsigned __int128>(input.fed) * kNanosPerSecond / kDemoSampleRate);
    packet.stream_id = 1;
    packet.sample_rate = kDemoSampleRate;
    enqueue_captured_packet(sink, std::move(packet));
    // Counted in samples, not bytes, and kept in the input so that a later feed continues the
    // timeline.
    input.fed += n / 2;
    at += n;
  }
  // A queue that overflowed has stopped the link.
  if (!sink.state->accepting.load(std::memory_order_acquire)) return error(kDemoNotActive);
  return {};
}

boost::asio::awaitable<Result<std::optional<DemoPlaybackNotice>>> play_listen_demo(desktop::App& app,
                                                                                   std::shared_ptr<VoiceStore> voice,
                                                                                   std::shared_ptr<DemoStore> demo,
                                                                                   std::string session_id) {
  // Lock order: the state, then the demo store, then the capture slot.
  auto picking = voice->state.with_locked([&](VoiceState& state) -> Result<std::optional<PickedRecording>> {
    auto& running = state.running;
    if (!running || running->id != session_id) return error(kDemoNotActive);
    // Tested before the scenario lookup, so a repeated call succeeds without a notice even if the
    // prepared demo has since been dropped.
    if (running->demo_playing) return std::optional<PickedRecording>();
    if (!running->demo_scenario) return error(kDemoNotActive);
    // The scenario is copied out under the store's lock, so replacing the demo later does not
    // affect this playback.
    auto finding = demo->prepared.with_locked([&](const std::optional<PreparedDemoState>& prepared) {
      return prepared ? find_demo_scenario(prepared->scenarios, *running->demo_scenario) : std::nullopt;
    });
    // This is a failure of the lock itself; the next test covers a scenario that is not there.
    if (!finding) return error(kDemoNotReady);
    std::optional<records::Scenario>& scenario = *finding;
    if (!scenario) return error(kDemoNotReady);
    auto header = demo_playback_header(scenario->audio_base64);
    if (!header) return error(kInvalidDemoAudio);
    DemoPlaybackNotice notice{scenario->question, demo_duration_ms(*header)};
    // The last check before the mark is set: a refusal up to here leaves the session unmarked, and
    // the call can be repeated.
    if (!has_demo_input(running->capture_slot)) return error(kDemoNotReady);
    // Set under the state lock, so of two overlapping calls one picks the recording and the other
    // sees the mark.
    running->demo_playing = true;
    return std::optional<PickedRecording>(
        PickedRecording{running->capture_slot, std::move(scenario->audio_base64), std::move(notice)});
  });
  Result<std::optional<PickedRecording>> picked = co_await std::move(picking);
  if (!picked) co_return fail(std::move(picked).error());
  if (!*picked) co_return std::optional<DemoPlaybackNotice>{};
  std::shared_ptr<CaptureSlot> slot = std::move((*picked)->slot);
  std::string audio_base64 = std::move((*picked)->audio_base64);
  DemoPlaybackNotice notice = std::move((*picked)->notice);

  // The played mark stays set whatever happens from here on: the recording is offered once.
  auto shared_audio = std::make_shared<const std::string>(std::move(audio_base64));
  // The job shares ownership of the text and so does not depend on this coroutine's frame.
  auto decoding = runtime::spawn_blocking_on(app.blocking().executor(),
                                             [shared_audio] { return decode_recording(*shared_audio); });
  auto decoded = co_await std::move(decoding);
  // The job itself gave no result; an error from the decoding passes through the line below.
  if (!decoded) co_return error(kInvalidDemoAudio);
  base::Bytes pcm = CO_TRY(std::move(*decoded));

  auto feeding = slot->with_locked([&pcm](std::optional<SpeechPipelineInput>& input) -> Status {
    // The input may have been released or changed while the recording was decoded, so the earlier
    // check no longer counts.
    DemoAudioInput* demo_input = input ? std::get_if<DemoAudioInput>(&input->audio_input) : nullptr;
    if (!demo_input) return error(kDemoNotActive);
    return feed_demo_audio(*demo_input, pcm);
  });
  if (!feeding) co_return error(kDemoNotActive);
  CO_TRY(std::move(*feeding));
  co_return std::optional<DemoPlaybackNotice>(std::move(notice));
}

}  // namespace tolvek::voice
