#include "os/ocr/tesseract_ocr_backend.hpp"

#include <fmt/format.h>

#include "os/ocr/ocr_languages.hpp"
#include "os/ocr/platform_error.hpp"

namespace tolvek::os::ocr {
namespace {

class TesseractOcrEngine final : public OcrEngine {
 public:
  explicit TesseractOcrEngine(TesseractEngine engine) : engine_(std::move(engine)) {}

  std::uint32_t max_image_dimension() const override { return engine_.max_image_dimension(); }
  Result<std::string> recognizer_language_tag() const override { return engine_.language().tag; }
  Result<std::vector<OcrEngineLine>> recognize(const OcrImage& bitmap) override {
    return engine_.recognize(bitmap);
  }

 private:
  TesseractEngine engine_;
};

class TesseractOcrBackend final : public OcrBackend {
 public:
  explicit TesseractOcrBackend(TesseractBackendOptions options) : options_(std::move(options)) {}

  Result<std::unique_ptr<OcrEngine>> create_engine_from_user_languages() override {
    auto installed = TRY(installed_ocr_languages(options_.engine.tessdata_dir));
    for (const auto& tag : user_languages()) {
      if (auto index = ocr_language_for_user_language(installed, tag)) return open(installed[*index]);
    }
    return fail(platform_error_text("No installed OCR language matches the user's languages",
                                         kErrorNotFound));
  }

  Result<std::vector<std::string>> available_recognizer_languages() override {
    auto installed = TRY(installed_ocr_languages(options_.engine.tessdata_dir));
    std::vector<std::string> tags;
    for (auto& language : installed) tags.push_back(std::move(language.tag));
    return tags;
  }

  Result<std::unique_ptr<OcrEngine>> create_engine_for_language(const std::string& tag) override {
    auto installed = TRY(installed_ocr_languages(options_.engine.tessdata_dir));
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
  Result<std::unique_ptr<OcrEngine>> open(const OcrLanguage& language) {
    auto engine = TRY(open_tesseract_engine(language, options_.engine));
    return std::make_unique<TesseractOcrEngine>(std::move(engine));
  }

  TesseractBackendOptions options_;
};

}  // namespace

std::unique_ptr<OcrBackend> make_tesseract_ocr_backend(TesseractBackendOptions options) {
  return std::make_unique<TesseractOcrBackend>(std::move(options));
}

}  // namespace tolvek::os::ocr
