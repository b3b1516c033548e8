#include "os/audio/system_audio_probe.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "os/audio/pulse_loopback.hpp"

namespace tolvek::os::audio {
namespace {

// Whether any sound server accepts a connection (without starting one), waiting at most `limit`.
bool sound_server_answers(std::chrono::milliseconds limit) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return false;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Tolvek");
  bool ready = false;
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) ready = true;
      if (ready || !PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() >= deadline) break;
      if (pa_mainloop_prepare(loop, 100'000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) break;
    }
    pa_context_disconnect(context);
  }
  if (context) pa_context_unref(context);
  pa_mainloop_free(loop);
  return ready;
}

Status probe_on_this_thread() {
  // The probe is over before a sleep could matter, so it does not listen for one.
  auto device = TRY(open_pulse_loopback_device(std::make_shared<WakeEvent>(), PulseLoopbackOptions{false, {}}));
  auto opened = device->open();
  if (!opened) {
    // The recording tells no server apart from a server without an output; the user's remedy differs.
    if (opened.error() == kAudioOutputUnavailable && !sound_server_answers(std::chrono::seconds(10)))
      return fail(std::string(kSoundServerNotRunning));
    return fail(opened.error());
  }
  device->close();
  return {};
}

struct ThreadCall {
  std::optional<Status> result;
};

void* probe_thread_main(void* data) {
  auto* call = static_cast<ThreadCall*>(data);
  const std::string name(kAudioProbeThreadName.substr(0, 15));
  pthread_setname_np(pthread_self(), name.c_str());
  try {
    call->result = probe_on_this_thread();
  } catch (...) {
    call->result.reset();
  }
  return nullptr;
}

}  // namespace

Status probe_system_audio_permission() {
  ThreadCall call;
  pthread_t thread{};
  if (const int rc = pthread_create(&thread, nullptr, probe_thread_main, &call); rc != 0) {
    return fail(fmt::format("{} (os error {})", std::strerror(rc), rc));
  }
  pthread_join(thread, nullptr);
  if (!call.result) return fail(std::string(kAudioProbeFailed));
  return *call.result;
}

}  // namespace tolvek::os::audio
