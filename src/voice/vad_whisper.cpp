// The voice-activity model through whisper.cpp. Its functions report failures only through its log,
// so the log is routed here once: error lines are kept per thread as the failure's text, the rest
// (whisper.cpp talks a lot while loading) is dropped.

#include <whisper.h>

#include <fmt/format.h>

#include <mutex>
#include <string>

#include "base/fs.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "voice/vad.hpp"

namespace tolvek::voice {
namespace {

// Per thread, so a failure is described only by what the library logged on the calling thread;
// take_library_error empties it.
thread_local std::string last_library_error;

void keep_errors(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_ERROR) {
    last_library_error = text;
  } else if (level == GGML_LOG_LEVEL_CONT && !last_library_error.empty()) {
    // A CONT piece carries on the line before it: ERROR "bad " then CONT "file" is kept as "bad
    // file", while a new ERROR replaces the text.
    last_library_error += text;
  }
}

void route_library_log() {
  static std::once_flag once;
  // The log callback is global to the library, so one registration serves every model and thread.
  std::call_once(once, [] { whisper_log_set(keep_errors, nullptr); });
}

std::string take_library_error() {
  std::string text = std::move(last_library_error);
  // A moved-from string has unspecified content, and any remainder would let keep_errors append a
  // later CONT piece to it.
  last_library_error.clear();
  text = std::string(base::trim_white_space(text));
  return text.empty() ? "whisper.cpp gave no reason" : text;
}

Status check_model_file(std::string_view path) {
  // The size limit bounds the read: a larger file ends in EFBIG, a shorter one is read and refused
  // below.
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
  // Takes ownership of the context; copying is deleted because two owners would free it twice.
  explicit WhisperVadModel(whisper_vad_context* context) : context_(context) {}
  ~WhisperVadModel() override { whisper_vad_free(context_); }
  WhisperVadModel(const WhisperVadModel&) = delete;
  WhisperVadModel& operator=(const WhisperVadModel&) = delete;

  // The span points into the context's own memory, so use or copy it before the next call or the
  // model's destruction.
  Result<std::span<const float>> probabilities(std::span<const float> samples) override {
    if (!whisper_vad_detect_speech(context_, samples.data(), static_cast<int>(samples.size()))) {
      return fail(take_library_error());
    }
    const int count = whisper_vad_n_probs(context_);
    // A negative count cast to size_t would become a huge length, so it gives an empty span.
    return std::span<const float>(whisper_vad_probs(context_), count > 0 ? static_cast<std::size_t>(count) : 0);
  }

 private:
  whisper_vad_context* context_;
};

}  // namespace

Result<std::unique_ptr<VoiceActivityModel>> open_whisper_vad_model(std::string_view path, int threads) {
  TRY(check_model_file(path));
  // Must precede the load, or a failed load would leave no reason to report.
  route_library_log();
  whisper_vad_context_params params = whisper_vad_default_context_params();
  params.n_threads = threads;
  params.use_gpu = false;
  params.gpu_device = 0;
  // A string_view need not end in a null character, which the C call relies on.
  const std::string path_text(path);
  whisper_vad_context* context = whisper_vad_init_from_file_with_params(path_text.c_str(), params);
  if (context == nullptr) return fail(take_library_error());
  return std::unique_ptr<VoiceActivityModel>(new WhisperVadModel(context));
}

}  // namespace tolvek::voice
