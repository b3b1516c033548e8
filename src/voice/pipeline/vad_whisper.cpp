// The voice-activity model through whisper.cpp. Its functions report failures only through its log,
// so the log is routed here once: error lines are kept per thread as the failure's text, the rest
// (whisper.cpp talks a lot while loading) is dropped.

#include <whisper.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "voice/pipeline/vad.hpp"

namespace tolvek::voice {
namespace {

thread_local std::string last_library_error;

void keep_errors(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_ERROR) {
    last_library_error = text;
  } else if (level == GGML_LOG_LEVEL_CONT && !last_library_error.empty()) {
    last_library_error += text;
  }
}

void route_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(keep_errors, nullptr); });
}

std::string take_library_error() {
  std::string text = std::move(last_library_error);
  last_library_error.clear();
  text = std::string(base::trim_white_space(text));
  return text.empty() ? "whisper.cpp gave no reason" : text;
}

Status check_model_file(std::string_view path) {
  auto bytes = base::read_file(base::posix_file_system(), std::string(path), kVadModelSize);
  if (!bytes) {
    if (bytes.error().code == EFBIG) {
      return fail(fmt::format("{} is not the expected model (larger than {} bytes)", path, kVadModelSize));
    }
    return fail(fmt::format("{}: {}", path, bytes.error().message));
  }
  const std::string digest = base::sha256_hex(*bytes);
  if (bytes->size() != kVadModelSize || digest != kVadModelSha256) {
    return fail(fmt::format("{} is not the expected model ({} bytes, SHA-256 {})", path, bytes->size(), digest));
  }
  return {};
}

class WhisperVadModel final : public VoiceActivityModel {
 public:
  explicit WhisperVadModel(whisper_vad_context* context) : context_(context) {}
  ~WhisperVadModel() override { whisper_vad_free(context_); }
  WhisperVadModel(const WhisperVadModel&) = delete;
  WhisperVadModel& operator=(const WhisperVadModel&) = delete;

  // Each call starts from a fresh model state, so the answer depends on the samples alone: an
  // all-zero input (a silent output, most of a session) gets the answer kept from the last one of
  // its length instead of running the model again.
  Result<std::span<const float>> probabilities(std::span<const float> samples) override {
    const bool silent = !samples.empty() && all_positive_zero(samples);
    if (silent && silence_length_ == samples.size()) return std::span<const float>(silence_answer_);
    if (!whisper_vad_detect_speech(context_, samples.data(), static_cast<int>(samples.size()))) {
      return fail(take_library_error());
    }
    const int count = whisper_vad_n_probs(context_);
    std::span<const float> answer(whisper_vad_probs(context_), count > 0 ? static_cast<std::size_t>(count) : 0);
    if (silent) {
      silence_answer_.assign(answer.begin(), answer.end());
      silence_length_ = samples.size();
    }
    return answer;
  }

 private:
  // Exactly +0.0 (a -0.0 could in principle take another path through the model's arithmetic).
  static bool all_positive_zero(std::span<const float> samples) {
    return std::all_of(samples.begin(), samples.end(), [](float s) { return std::bit_cast<std::uint32_t>(s) == 0; });
  }

  whisper_vad_context* context_;
  std::vector<float> silence_answer_;
  std::size_t silence_length_ = 0;  // 0: none kept
};

}  // namespace

Result<std::unique_ptr<VoiceActivityModel>> open_whisper_vad_model(std::string_view path, int threads) {
  TRY(check_model_file(path));
  route_library_log();
  whisper_vad_context_params params = whisper_vad_default_context_params();
  params.n_threads = threads;
  params.use_gpu = false;
  params.gpu_device = 0;
  const std::string path_text(path);
  whisper_vad_context* context = whisper_vad_init_from_file_with_params(path_text.c_str(), params);
  if (context == nullptr) return fail(take_library_error());
  return std::unique_ptr<VoiceActivityModel>(new WhisperVadModel(context));
}

}  // namespace tolvek::voice
