/*
 * Turns the recorded demo questions into scenarios and lets each preparation request choose their
 * language. `serve_listen_demo` reads the English and Russian sets through `read_demo_scenarios`
 * and keeps both in the chooser it gives the demo platform. The recordings are therefore read
 * once, and a preparation touches no files.
 */
#include "local_platform/listen_demo.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/fs.hpp"

namespace tolvek::local_platform {
namespace {

namespace bj = boost::json;

// Joined with the language to form the scenario id and file name: "en" and "feedback" give
// "en-feedback" and "en-feedback.wav".
constexpr const char* kTopics[] = {"introduction", "priorities", "feedback"};
constexpr std::size_t kLargestRecording = 4 * 1024 * 1024;

// The context is a string that itself holds JSON, so it is parsed a second time here. "ru" and
// "ru-RU" both give "ru"; a missing, unreadable or different language gives "en".
std::string answer_language(const bj::object& prepare_body) {
  boost::system::error_code ec;
  const bj::value* context = prepare_body.if_contains("context");
  if (!context || !context->is_string()) return "en";
  bj::value parsed = bj::parse(context->as_string(), ec);
  const bj::object* object = ec ? nullptr : parsed.if_object();
  const bj::value* language = object ? object->if_contains("output_language") : nullptr;
  if (language && language->is_string() && language->as_string().starts_with("ru")) return "ru";
  return "en";
}

}  // namespace

std::filesystem::path demo_recordings_folder() { return TOLVEK_DEMO_RECORDINGS_DIR; }

// One missing text or unreadable recording fails the whole set, so a caller gets three scenarios
// in the order of `kTopics` or an error.
Result<std::vector<test::FakeDemoPlatform::Scenario>> read_demo_scenarios(const std::filesystem::path& folder,
                                                                          const std::string& language) {
  auto& fs = base::posix_file_system();
  auto manifest_text = base::read_text_file(fs, folder / "provenance.json", 64 * 1024);
  if (!manifest_text) return fail(fmt::format("the demo recordings' provenance.json does not read: {}", manifest_text.error().message));
  boost::system::error_code ec;
  bj::value manifest = bj::parse(*manifest_text, ec);
  const bj::object* object = ec ? nullptr : manifest.if_object();
  const bj::value* texts = object ? object->if_contains("texts") : nullptr;
  if (!texts || !texts->is_object()) return fail("the demo recordings' provenance.json has no texts");
  std::vector<test::FakeDemoPlatform::Scenario> scenarios;
  for (const char* topic : kTopics) {
    const std::string id = language + "-" + topic;
    const bj::value* text = texts->as_object().if_contains(id + ".wav");
    if (!text || !text->is_string()) return fail(fmt::format("the demo recording {}.wav has no text", id));
    auto wav = base::read_file(fs, folder / (id + ".wav"), kLargestRecording);
    if (!wav) return fail(fmt::format("the demo recording {}.wav does not read: {}", id, wav.error().message));
    scenarios.push_back({id, std::string(text->as_string()), base::base64_encode(*wav)});
  }
  return scenarios;
}

Result<std::unique_ptr<test::FakeDemoPlatform>> serve_listen_demo(test::FakePlatform& platform,
                                                                  const std::filesystem::path& folder) {
  // Both sets are read before the demo platform is created, so a failure returns with `platform`
  // untouched.
  auto english = TRY(read_demo_scenarios(folder, "en"));
  auto russian = TRY(read_demo_scenarios(folder, "ru"));
  auto demo = std::make_unique<test::FakeDemoPlatform>(platform);
  // The scenarios follow the answer language of each preparation.
  demo->set_scenario_chooser([english = std::move(english), russian = std::move(russian)](const bj::object& body) {
    // The result is a copy, so the captured sets stay intact for later preparations.
    return answer_language(body) == "ru" ? russian : english;
  });
  return demo;
}

}  // namespace tolvek::local_platform
