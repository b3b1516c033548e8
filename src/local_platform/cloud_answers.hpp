#pragma once
// The local backend's cloud actions: a screen action is answered by the configured AI provider
// through the program's own provider code (the capture prompts, the request bodies of the three API
// styles, the streamed answer with its validation retry), its text streamed as "delta" events while
// it comes and the validated capture result kept as the action's result. Listen's actions (question
// detection, live answer, context compression) are answered the same way from the prompts of
// voice_prompts.hpp, the model's reply checked into the result Tolvek reads (voice_replies.hpp).
// Without a provider, and for the kinds it does not answer, the action fails with an explicit error
// code: nothing made up is ever given as an answer.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/client.hpp"
#include "local_platform/ai_provider.hpp"
#include "local_platform/console.hpp"
#include "providers/providers.hpp"
#include "records/cloud_action.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::local_platform {

class CloudAnswers {
 public:
  CloudAnswers(test::FakePlatform& platform, runtime::Runtime& runtime, std::optional<AiProviderConfig> provider,
               Console& console);

  // From now on every action fails at once, without the runtime (the backend is stopping).
  void close() { closed_.store(true); }

  // The answer of a started action (already stored as running under `id`).
  test::ScriptedAnswer answer(const test::RecordedRequest& request, const std::string& id);
  // The same for an action of the account `owner` from its start request, which the backend stopped
  // in the middle of: it is answered again, and its events go to no one.
  void answer_again(const std::string& request_body, const std::string& id, const std::string& owner);

  // The system and user messages of a screen action from its request text (the capture, the
  // project's context and the recent questions, as Tolvek's cloud input writes them).
  struct Prompts {
    std::string system;
    std::string user;
    std::string output_language;
  };
  static Result<Prompts> screen_prompts(std::string_view request_text, bool structured_output);

 private:
  test::ScriptedAnswer answer_from(const std::string& request_body, const std::string& id, const std::string& owner);
  test::ScriptedAnswer failed(const std::string& id, std::string_view code);
  test::ScriptedAnswer not_configured(const std::string& id);
  // The configured provider as the provider code takes it (only with a provider).
  providers::ProviderRequestTarget provider_target() const;
  // A Listen action of the account `owner`: its prompts from the request, the provider's reply
  // streamed as it comes, and the checked result kept (cloud_voice_answers.cpp).
  test::ScriptedAnswer voice_answer(const records::ActionRequest& action, const std::string& id,
                                    const std::string& owner);
  // The kept result of a question detection this backend answered for the owner; none for another
  // account's, an unknown one, or one without a result.
  std::optional<std::string> kept_detection_result(const std::string& detection_id, const std::string& owner) const;

  test::FakePlatform& platform_;
  runtime::Runtime& runtime_;
  std::optional<AiProviderConfig> provider_;
  std::optional<http::Client> client_;
  Console& console_;
  std::atomic<bool> closed_{false};
  // The account of each question detection started here, so that a live answer names only its own.
  mutable std::mutex detections_mutex_;
  std::map<std::string, std::string> detection_owners_;
};

}  // namespace tolvek::local_platform
