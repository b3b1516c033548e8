/*
 * Converts a stream of samples chunk by chunk, keeping all state between calls in the Resampler.
 * New input is appended to the buffer, outputs are computed one step apart, and consumed samples
 * are cut from the front, which leaves a position for the next chunk to go on from. When
 * downsampling, the buffer begins with one sample fewer than there are taps, so that each output
 * has a full window to weigh.
 */
#include "voice/pipeline/resample.hpp"

#include <cmath>
#include <limits>

namespace tolvek::voice {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

// floor() of a non-negative double as an unsigned count, saturating (NaN gives 0).
std::uint64_t whole(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::vector<float> low_pass_taps(std::uint32_t input_rate, std::uint32_t output_rate) {
  // The filter grows with the ratio, and its length is always odd so that one tap sits at the
  // centre. For 48000 to 16000, k is 3 and n is 63: 63 taps centred on index 31.
  const std::uint64_t k = whole(std::ceil(static_cast<double>(input_rate) / output_rate));
  const std::uint64_t n = 21 * k;
  const std::uint64_t base = n >= 64 ? n : 63;
  const std::uint64_t count = base | 1;
  const double cutoff = (output_rate * 0.45) / input_rate;
  const double centre = static_cast<double>(base & ~std::uint64_t{1}) * 0.5;
  std::vector<float> taps(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) - centre;
    // At the centre the quotient is 0/0; its limit, 2 * cutoff, stands in, or a NaN would reach
    // every tap through the sum.
    const double sinc = std::fabs(t) < kEpsilon ? 2 * cutoff : std::sin(kTwoPi * cutoff * t) / (kPi * t);
    const double window = 0.54 - 0.46 * std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(count - 1));
    taps[i] = static_cast<float>(window * sinc);
  }
  float sum = -0.0f;
  for (float tap : taps) sum += tap;
  for (float& tap : taps) tap /= sum;
  return taps;
}

// One filtered sample: the dot product of the taps with the samples from `j` on. Eight running sums
// let the compiler use vector registers (one running sum is a chain of dependent additions); the
// order of the additions changes the result by rounding only.
float filter_at(const Resampler& r, std::size_t j) {
  if (r.taps.empty()) return r.buffer[j];
  const float* x = r.buffer.data() + j;
  const float* h = r.reading.data();
  const std::size_t count = r.reading.size();
  float acc[8] = {};
  std::size_t m = 0;
  for (; m + 8 <= count; m += 8) {
    for (std::size_t k = 0; k < 8; ++k) acc[k] += h[m + k] * x[m + k];
  }
  float sum = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
  for (; m < count; ++m) sum += h[m] * x[m];
  return sum;
}

}  // namespace

Resampler new_resampler(std::uint32_t input_rate, std::uint32_t output_rate) {
  Resampler r;
  if (input_rate > output_rate) {
    r.taps = low_pass_taps(input_rate, output_rate);
    r.reading.assign(r.taps.rbegin(), r.taps.rend());
    r.buffer.assign(r.taps.size() - 1, 0.0f);
  }
  r.step = static_cast<double>(input_rate) / static_cast<double>(output_rate);
  return r;
}

std::vector<float> resample_into(Resampler& r, bool flush) {
  const std::size_t lead = r.taps.empty() ? 0 : r.taps.size() - 1;
  // Cannot wrap: the buffer starts with lead zeros, and neither consuming nor flushing cuts into
  // its last lead samples.
  const std::size_t usable = r.buffer.size() - lead;
  std::vector<float> out;
  if (r.position < static_cast<double>(usable)) {
    out.reserve(whole((static_cast<double>(usable) - r.position) / r.step) + 1);
  }
  while (true) {
    const std::uint64_t i = whole(std::floor(r.position));
    if (!(r.position < static_cast<double>(usable))) break;
    // An output waits for its right-hand neighbour, which interpolation may need; a flush uses the
    // last value twice instead.
    if (!flush && i + 1 >= usable) break;
    float y0 = filter_at(r, i);
    const float frac = static_cast<float>(r.position - static_cast<double>(i));
    if (frac != 0) {
      const float y1 = i + 1 >= usable ? y0 : filter_at(r, i + 1);
      y0 = y0 + (y1 - y0) * frac;
    }
    out.push_back(y0);
    r.position += r.step;
  }
  const double floored = std::floor(r.position);
  // A step may carry the position past the input. With step 3 and 2 usable samples, one output
  // moves it to 3: 2 samples go and position 1 remains, so the next chunk skips its first sample.
  const std::uint64_t d = floored > static_cast<double>(usable) ? usable : whole(floored);
  if (d > 0) {
    r.buffer.erase(r.buffer.begin(), r.buffer.begin() + static_cast<std::ptrdiff_t>(d));
    r.position -= static_cast<double>(d);
  }
  if (flush) {
    if (r.buffer.size() > lead) r.buffer.erase(r.buffer.begin(), r.buffer.end() - static_cast<std::ptrdiff_t>(lead));
    r.position = 0;
  }
  return out;
}

std::vector<float> resample_samples(Resampler& r, std::span<const float> input) {
  if (r.step == 1.0) return {input.begin(), input.end()};
  r.buffer.insert(r.buffer.end(), input.begin(), input.end());
  return resample_into(r, false);
}

}  // namespace tolvek::voice
