/*
 * Resizes an RGBA image in two separable passes, first along each row and then down the columns.
 * For each axis a table of taps is built once, so every row shares the horizontal weights and
 * every column the vertical ones. The first pass writes floats, which the second one sums and
 * turns into bytes only at the end.
 */
#include "autopilot/screen_capture/lanczos_resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvek::autopilot::screen_capture {
namespace {

constexpr double kRadius = 3.0;

// The value tends to 1 as x nears 0, but the formula there would divide zero by zero, hence the
// early return. Between 1 and 2 it is negative, so a weighted sum can leave the range of the
// input.
double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-12) return 1.0;
  if (x >= kRadius) return 0.0;
  const double pix = std::numbers::pi * x;
  return kRadius * std::sin(pix) * std::sin(pix / kRadius) / (pix * pix);
}

// The taps of one output coordinate: the first source index and the normalised weights.
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

std::vector<Taps> make_taps(std::uint32_t source_size, std::uint32_t target_size) {
  const double scale = static_cast<double>(source_size) / target_size;
  // When shrinking, the filter is stretched so that it averages over the source pixels it covers.
  const double stretch = std::max(1.0, scale);
  const double support = kRadius * stretch;
  std::vector<Taps> taps(target_size);
  for (std::uint32_t i = 0; i < target_size; ++i) {
    // Pixel centres lie at half positions. Shrinking 4 pixels to 2 gives scale 2 and support 6:
    // output 0 is centred at 1.0, its window -5 to 7 is cut to source pixels 0 to 3.
    const double center = (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::floor(center - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(center + support));
    const std::int64_t first = std::max<std::int64_t>(0, lo);
    const std::int64_t last = std::min<std::int64_t>(source_size - 1, hi);
    double total = 0;
    std::vector<double> raw;
    for (std::int64_t s = first; s <= last; ++s) {
      const double w = lanczos3((s + 0.5 - center) / stretch);
      raw.push_back(w);
      total += w;
    }
    taps[i].first = static_cast<std::uint32_t>(first);
    taps[i].weights.reserve(raw.size());
    // Dividing by the sum of the taps that remain makes the weights add up to 1, so a flat area
    // keeps its value even where the window was cut at an edge.
    for (double w : raw) taps[i].weights.push_back(static_cast<float>(total != 0 ? w / total : 0));
  }
  return taps;
}

// Rounding comes before clamping, and the clamp is needed because negative weights overshoot at
// sharp edges: 258.6 becomes 255 and -3.2 becomes 0.
std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

std::vector<std::uint8_t> resize_rgba_lanczos3(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                               std::uint32_t height, std::uint32_t new_width,
                                               std::uint32_t new_height) {
  if (width == 0 || height == 0 || new_width == 0 || new_height == 0 ||
      rgba.size() != std::size_t{width} * height * 4) {
    return {};
  }
  // Horizontal pass into floats: new_width × height.
  const auto columns = make_taps(width, new_width);
  // Fractions and overshoot survive here unrounded, so the vertical pass starts from exact sums
  // and the result is rounded once.
  std::vector<float> wide(std::size_t{new_width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rgba.data() + std::size_t{y} * width * 4;
    float* out = wide.data() + std::size_t{y} * new_width * 4;
    for (std::uint32_t x = 0; x < new_width; ++x) {
      const Taps& t = columns[x];
      float acc[4] = {0, 0, 0, 0};
      const std::uint8_t* src = row + std::size_t{t.first} * 4;
      for (std::size_t k = 0; k < t.weights.size(); ++k, src += 4) {
        const float w = t.weights[k];
        acc[0] += w * src[0];
        acc[1] += w * src[1];
        acc[2] += w * src[2];
        acc[3] += w * src[3];
      }
      std::copy(acc, acc + 4, out + std::size_t{x} * 4);
    }
  }
  // Vertical pass into bytes.
  const auto rows = make_taps(height, new_height);
  std::vector<std::uint8_t> result(std::size_t{new_width} * new_height * 4);
  const std::size_t stride = std::size_t{new_width} * 4;
  std::vector<float> acc(stride);
  for (std::uint32_t y = 0; y < new_height; ++y) {
    const Taps& t = rows[y];
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const float w = t.weights[k];
      // Whole rows are added at a time, walking memory in order, instead of gathering one column
      // after another.
      const float* src = wide.data() + (t.first + k) * stride;
      for (std::size_t i = 0; i < stride; ++i) acc[i] += w * src[i];
    }
    std::uint8_t* out = result.data() + y * stride;
    for (std::size_t i = 0; i < stride; ++i) out[i] = to_byte(acc[i]);
  }
  return result;
}

}  // namespace tolvek::autopilot::screen_capture
