#include "os/audio/system_audio_probe.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "os/audio/pulse_loopback.hpp"

namespace tolvek::os::audio {
namespace {

Status probe_on_this_thread() {
  // The probe is over before a sleep could matter, so it does not listen for one. The recording's
  // own connection tells no server apart from a server without an output: the user's remedy differs.
  PulseLoopbackOptions options{.watch_sleep = false, .name_absent_server = true};
  auto device = TRY(open_pulse_loopback_device(std::make_shared<WakeEvent>(), std::move(options)));
  TRY(device->open());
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
