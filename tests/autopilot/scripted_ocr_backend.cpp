/*
 * Stands in for a platform's OCR: each engine holds only a language tag and a reference to the
 * backend, and looks up its reading there at every recognition. The engine for the user's
 * languages is made through the same lookup as one for a named tag, so both fail alike when the
 * tag is unlisted or not creatable. The backend must outlive its engines, and since they write to
 * it without a lock, recognitions must not overlap each other or a test that reads the records.
 */
#include "scripted_ocr_backend.hpp"

#include "autopilot/screen_capture/ocr_text.hpp"

namespace tolvek::autopilot::screen_capture::test {
namespace {

// Reads what its language is scripted to read at the time of the recognition, so that an engine
// kept from an earlier capture reads what the test prepared since.
class ScriptedEngine final : public OcrEngine {
 public:
  ScriptedEngine(ScriptedOcrBackend& platform, std::string tag) : platform_(platform), tag_(std::move(tag)) {}
  std::uint32_t max_image_dimension() const override { return platform_.max_dimension; }
  Result<std::string> recognizer_language_tag() const override { return tag_; }
  Result<std::vector<os::ocr::OcrEngineLine>> recognize(const OcrImage& image) override {
    // Recorded before the lookup, so a recognition that fails for a removed language is counted
    // too.
    platform_.reads.push_back(tag_);
    platform_.last_width = image.width;
    platform_.last_height = image.height;
    for (const auto& l : platform_.languages) {
      if (l.tag == tag_) return l.reading;
    }
    return fail("the language was removed (0x80070002)");
  }

 private:
  ScriptedOcrBackend& platform_;
  std::string tag_;
};

}  // namespace

os::ocr::OcrEngineWord engine_word(std::string text, float x, float y, float width, float height) {
  return os::ocr::OcrEngineWord{std::move(text), x, y, width, height};
}

os::ocr::OcrEngineLine engine_line(const std::vector<std::string>& words, float x, float y) {
  os::ocr::OcrEngineLine line;
  for (const auto& w : words) {
    // Width goes by decoded characters, not bytes: a Cyrillic word of three letters is 30 px wide.
    const float width = 10.0f * static_cast<float>(decode_utf8(w).size());
    line.words.push_back(engine_word(w, x, y, width, 20));
    line.text += (line.text.empty() ? "" : " ") + w;
    // A 10 px gap parts the words: from x 0, "ab" spans 0 to 20 and the next word starts at 30.
    x += width + 10;
  }
  return line;
}

Result<std::unique_ptr<OcrEngine>> ScriptedOcrBackend::create_engine_from_user_languages() {
  ++user_engines_made;
  return create_engine_for_language(first_language);
}

Result<std::vector<std::string>> ScriptedOcrBackend::available_recognizer_languages() {
  if (listing_fails) return fail("listing refused (0x80004005)");
  std::vector<std::string> tags;
  for (const auto& l : languages) tags.push_back(l.tag);
  return tags;
}

Result<std::unique_ptr<OcrEngine>> ScriptedOcrBackend::create_engine_for_language(const std::string& tag) {
  for (const auto& l : languages) {
    // With duplicate tags the first entry decides, here as in recognize.
    if (l.tag != tag) continue;
    if (!l.creatable) return fail("engine refused (0x80004005)");
    return std::make_unique<ScriptedEngine>(*this, l.tag);
  }
  return fail("no such language (0x80070002)");
}

}  // namespace tolvek::autopilot::screen_capture::test
