#pragma once
// A streaming mono resampler for 32-bit float samples: a chunk goes in, every output sample that can
// already be computed comes out. Downsampling runs a Hamming-windowed sinc low-pass (cut-off at 90 %
// of the output's Nyquist frequency, unity gain at 0 Hz) and reads it at fractional positions with
// linear interpolation; upsampling interpolates linearly without a filter; equal rates copy.
// The filter's delay (half its length) is not compensated.

#include <cstdint>
#include <span>
#include <vector>

namespace tolvek::voice {

struct Resampler {
  std::vector<float> buffer;  // filter history, then the input not yet consumed
  std::vector<float> taps;    // empty unless the input rate is above the output rate
  std::vector<float> reading; // the taps last to first: in the order of the samples they weigh
  double position = 0;        // read position, in input samples, from the first usable sample
  double step = 1;            // input rate / output rate
};

Resampler new_resampler(std::uint32_t input_rate, std::uint32_t output_rate);

// Feeds a chunk; returns the output that is ready.
std::vector<float> resample_samples(Resampler& resampler, std::span<const float> input);

// Output from what is buffered; with flush, also the last samples that wait for a successor, and the
// end of this input stays as the filter's history.
std::vector<float> resample_into(Resampler& resampler, bool flush);

}  // namespace tolvek::voice
