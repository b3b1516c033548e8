#pragma once
// Test audio made at test time: espeak-ng speech and sox signals, read back as 32-bit float samples.

#include <cstdint>
#include <string>
#include <vector>

namespace tolvek::test {

// `text` spoken by espeak-ng, as mono samples at `rate`. Empty when a tool fails.
std::vector<float> spoken(const std::string& text, std::uint32_t rate);

// A signal made by `sox -n` with the given effects (for example {"synth", "2", "sine", "100-6000"}),
// mono at `rate`.
std::vector<float> synthesised(const std::vector<std::string>& effects, std::uint32_t rate);

// Samples at `from` converted to `to` by sox's own resampler (its default quality), then passed
// through the given sox effects.
std::vector<float> sox_resampled(const std::vector<float>& samples, std::uint32_t from, std::uint32_t to,
                                 const std::vector<std::string>& effects = {});

}  // namespace tolvek::test
