/*
 * Defines pulse_functions() over libpulse.so.0 from the header's function list.
 */
#include "os/audio/pulse_library.hpp"

namespace tolvek::os::audio {

TOLVEK_DEFINE_LATE_LIBRARY(pulse_functions, PulseFunctions, "libpulse.so.0", TOLVEK_PULSE_FUNCTIONS)

}  // namespace tolvek::os::audio
