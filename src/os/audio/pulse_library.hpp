#pragma once
// The sound server's client library (libpulse), opened when a recording first needs it: no start of
// the program pays for loading it.
#include <pulse/pulseaudio.h>

#include "base/late_library.hpp"
#include "base/result.hpp"

namespace tolvek::os::audio {

// The client functions the recording calls.
#define TOLVEK_PULSE_FUNCTIONS(F) \
  F(pa_channel_map_init_auto) \
  F(pa_context_connect) \
  F(pa_context_disconnect) \
  F(pa_context_errno) \
  F(pa_context_get_server_info) \
  F(pa_context_get_sink_info_by_index) \
  F(pa_context_get_sink_info_by_name) \
  F(pa_context_get_state) \
  F(pa_context_new) \
  F(pa_context_set_state_callback) \
  F(pa_context_set_subscribe_callback) \
  F(pa_context_subscribe) \
  F(pa_context_unref) \
  F(pa_mainloop_dispatch) \
  F(pa_mainloop_free) \
  F(pa_mainloop_get_api) \
  F(pa_mainloop_new) \
  F(pa_mainloop_poll) \
  F(pa_mainloop_prepare) \
  F(pa_operation_cancel) \
  F(pa_operation_unref) \
  F(pa_stream_connect_record) \
  F(pa_stream_disconnect) \
  F(pa_stream_drop) \
  F(pa_stream_get_latency) \
  F(pa_stream_get_state) \
  F(pa_stream_new) \
  F(pa_stream_peek) \
  F(pa_stream_readable_size) \
  F(pa_stream_set_read_callback) \
  F(pa_stream_set_state_callback) \
  F(pa_stream_unref) \
  F(pa_strerror) \
  F(pa_usec_to_bytes)

struct PulseFunctions {
  TOLVEK_PULSE_FUNCTIONS(TOLVEK_LATE_FUNCTION)
};

// Opens the library on the first call (from any thread) and gives its functions, or why it could
// not be opened; every later call gives the same answer.
Result<const PulseFunctions*> pulse_functions();

}  // namespace tolvek::os::audio
