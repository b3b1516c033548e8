#pragma once
// A voice-activity model that gives scripted probabilities: the probe (64 windows) gets zeros, and
// each later call gives the context's windows zeros and its hop's windows the next values of the
// script; past the script's end, `after`.

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "voice/pipeline/vad.hpp"

namespace tolvek::test {

class ScriptedModel final : public voice::VoiceActivityModel {
 public:
  static constexpr std::size_t kWindow = 512;
  static constexpr std::size_t kContextWindows = 48;

  explicit ScriptedModel(std::deque<float> script, float after) : script_(std::move(script)), after_(after) {}

  Result<std::span<const float>> probabilities(std::span<const float> samples) override {
    out_.assign(samples.size() / kWindow, 0.0f);
    if (out_.size() == 64) return std::span<const float>(out_);
    for (std::size_t i = kContextWindows; i < out_.size(); ++i) {
      out_[i] = script_.empty() ? after_ : script_.front();
      if (!script_.empty()) script_.pop_front();
    }
    return std::span<const float>(out_);
  }

 private:
  std::deque<float> script_;
  float after_;
  std::vector<float> out_;
};

// One model window, in samples: the scripts count windows, the audio counts samples.
inline constexpr std::uint64_t F = ScriptedModel::kWindow;

// A script of runs: `count` windows of probability `p`, one run after the other.
inline std::deque<float> probability_runs(std::initializer_list<std::pair<std::size_t, float>> runs) {
  std::deque<float> script;
  for (auto [count, p] : runs) script.insert(script.end(), count, p);
  return script;
}

}  // namespace tolvek::test
