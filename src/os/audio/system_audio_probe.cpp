#include "os/audio/system_audio_probe.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

namespace tolvek::os::audio {
namespace {

using Clock = std::chrono::steady_clock;

// A sound server that does not answer within this time counts as absent.
constexpr auto kServerAnswer = std::chrono::seconds(10);

struct Probe {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  std::optional<std::string> default_sink;
  bool server_info_done = false;
  std::optional<bool> monitor_found;

  ~Probe() {
    if (stream) {
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_mainloop_free(loop);
  }

  // Runs the loop until the condition holds; false on a time-out or a loop failure.
  template <typename Done>
  bool run_until(Done done) {
    const auto deadline = Clock::now() + kServerAnswer;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      if (pa_mainloop_prepare(loop, 100'000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
        return false;
      }
    }
    return true;
  }

  std::string context_error() const { return pa_strerror(pa_context_errno(context)); }
};

Status probe_on_this_thread() {
  Probe probe;
  probe.loop = pa_mainloop_new();
  if (!probe.loop) return fail("Could not create the sound server connection");
  probe.context = pa_context_new(pa_mainloop_get_api(probe.loop), "Tolvek");
  if (!probe.context) return fail("Could not create the sound server connection");
  if (pa_context_connect(probe.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail(std::string(kAudioOutputUnavailable));
  }
  const auto context_settled = [&] {
    const auto s = pa_context_get_state(probe.context);
    return s == PA_CONTEXT_READY || s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
  };
  if (!probe.run_until(context_settled) || pa_context_get_state(probe.context) != PA_CONTEXT_READY) {
    // No sound server: nothing plays, so there is no output to record.
    return fail(std::string(kAudioOutputUnavailable));
  }

  pa_operation* info = pa_context_get_server_info(
      probe.context,
      [](pa_context*, const pa_server_info* server, void* data) {
        auto* p = static_cast<Probe*>(data);
        if (server && server->default_sink_name && *server->default_sink_name) {
          p->default_sink = server->default_sink_name;
        }
        p->server_info_done = true;
      },
      &probe);
  if (info) pa_operation_unref(info);
  if (!info || !probe.run_until([&] { return probe.server_info_done; })) return fail(probe.context_error());
  if (!probe.default_sink) return fail(std::string(kAudioOutputUnavailable));

  const std::string monitor = *probe.default_sink + ".monitor";
  pa_operation* source = pa_context_get_source_info_by_name(
      probe.context, monitor.c_str(),
      [](pa_context*, const pa_source_info* source_info, int eol, void* data) {
        auto* p = static_cast<Probe*>(data);
        if (source_info) p->monitor_found = true;
        else if (eol != 0 && !p->monitor_found) p->monitor_found = false;
      },
      &probe);
  if (source) pa_operation_unref(source);
  if (!source || !probe.run_until([&] { return probe.monitor_found.has_value(); })) {
    return fail(probe.context_error());
  }
  if (!*probe.monitor_found) return fail(std::string(kAudioOutputUnavailable));

  // The recording stream Listen would use, started and closed at once.
  const pa_sample_spec format{PA_SAMPLE_S16LE, 16000, 1};
  probe.stream = pa_stream_new(probe.context, "Tolvek audio check", &format, nullptr);
  if (!probe.stream) return fail(probe.context_error());
  if (pa_stream_connect_record(probe.stream, monitor.c_str(), nullptr, PA_STREAM_NOFLAGS) < 0) {
    return fail(probe.context_error());
  }
  const auto stream_settled = [&] {
    const auto s = pa_stream_get_state(probe.stream);
    return s == PA_STREAM_READY || s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED;
  };
  if (!probe.run_until(stream_settled)) return fail("The sound server did not open the recording stream in time");
  if (pa_stream_get_state(probe.stream) != PA_STREAM_READY) return fail(probe.context_error());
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
