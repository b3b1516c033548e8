#include "os/ocr/tesseract_ocr_backend.hpp"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "os/ocr/ocr_languages.hpp"
#include "os/ocr/platform_error.hpp"

namespace tolvek::os::ocr {
namespace {

// The idle engines of one backend, at most one per language (by its data's name). Shared with the
// engines handed out, which come back here when they are destroyed; one that outlives its backend
// finds nothing to come back to and is destroyed.
class IdleEngines {
 public:
  std::optional<TesseractEngine> take(const std::string& code) {
    std::lock_guard lock(mutex_);
    auto found = by_code_.find(code);
    if (found == by_code_.end()) return std::nullopt;
    std::optional<TesseractEngine> engine(std::move(found->second));
    by_code_.erase(found);
    return engine;
  }

  void give_back(TesseractEngine engine) {
    std::optional<TesseractEngine> surplus;
    {
      std::lock_guard lock(mutex_);
      const std::string& code = engine.language().tesseract_code;
      if (by_code_.contains(code)) {
        surplus.emplace(std::move(engine));
      } else {
        by_code_.emplace(code, std::move(engine));
      }
    }
    // A second idle engine of the language is destroyed here, outside the lock (freeing its data
    // takes a while).
  }

 private:
  std::mutex mutex_;
  std::map<std::string, TesseractEngine> by_code_;
};

class TesseractOcrEngine final : public OcrEngine {
 public:
  TesseractOcrEngine(TesseractEngine engine, std::weak_ptr<IdleEngines> idle)
      : engine_(std::move(engine)), idle_(std::move(idle)) {}
  TesseractOcrEngine(const TesseractOcrEngine&) = delete;
  TesseractOcrEngine& operator=(const TesseractOcrEngine&) = delete;

  ~TesseractOcrEngine() override {
    // An engine that gave up refuses all work (its recognition may still run on its own thread):
    // kept, it would fail every capture it was handed to.
    if (engine_.gave_up()) return;
    if (auto idle = idle_.lock()) idle->give_back(std::move(engine_));
  }

  std::uint32_t max_image_dimension() const override { return engine_.max_image_dimension(); }
  Result<std::string> recognizer_language_tag() const override { return engine_.language().tag; }
  Result<std::vector<OcrEngineLine>> recognize(const OcrImage& bitmap) override {
    return engine_.recognize(bitmap);
  }

 private:
  TesseractEngine engine_;
  std::weak_ptr<IdleEngines> idle_;
};

class TesseractOcrBackend final : public OcrBackend {
 public:
  explicit TesseractOcrBackend(TesseractBackendOptions options) : options_(std::move(options)) {
    // The engines of one backend read a capture one after another in its languages: the first
    // one's layout analysis serves the others.
    if (!options_.engine.layouts) options_.engine.layouts = make_page_layout_memo();
  }

  Result<std::unique_ptr<OcrEngine>> create_engine_from_user_languages() override {
    auto installed = TRY(installed_.get());
    for (const auto& tag : user_languages()) {
      if (auto index = ocr_language_for_user_language(installed, tag)) return open(installed[*index]);
    }
    return fail(platform_error_text("No installed OCR language matches the user's languages",
                                         kErrorNotFound));
  }

  void release_page_memory() override { forget_page_layout(*options_.engine.layouts); }

  Result<std::vector<std::string>> available_recognizer_languages() override {
    auto installed = TRY(installed_.get());
    std::vector<std::string> tags;
    for (auto& language : installed) tags.push_back(std::move(language.tag));
    return tags;
  }

  Result<std::unique_ptr<OcrEngine>> create_engine_for_language(const std::string& tag) override {
    auto installed = TRY(installed_.get());
    for (const auto& language : installed) {
      if (language.tag == tag) return open(language);
    }
    return fail(platform_error_text(fmt::format("The OCR language {} is not installed", tag),
                                         kErrorNotFound));
  }

  std::vector<std::string> user_languages() override {
    if (options_.user_languages) return *options_.user_languages;
    return user_language_tags(locale_environment());
  }

 private:
  // The language's idle engine, else a new one.
  Result<std::unique_ptr<OcrEngine>> open(const OcrLanguage& language) {
    std::optional<TesseractEngine> engine = idle_->take(language.tesseract_code);
    if (!engine) {
      auto loaded = TRY(open_tesseract_engine(language, options_.engine));
      engine.emplace(std::move(loaded));
      if (options_.on_language_loaded) options_.on_language_loaded(language);
    }
    return std::make_unique<TesseractOcrEngine>(std::move(*engine), idle_);
  }

  TesseractBackendOptions options_;
  InstalledOcrLanguages installed_{options_.engine.tessdata_dir};
  std::shared_ptr<IdleEngines> idle_ = std::make_shared<IdleEngines>();
};

}  // namespace

std::unique_ptr<OcrBackend> make_tesseract_ocr_backend(TesseractBackendOptions options) {
  return std::make_unique<TesseractOcrBackend>(std::move(options));
}

}  // namespace tolvek::os::ocr
