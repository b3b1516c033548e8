#pragma once
// A fake AI provider on 127.0.0.1 for tests and benchmarks: every provider's chat-completions
// endpoint, the Responses and Interactions endpoints and each provider's model list, answering from
// scripted queues (see provider_scripts.hpp for the answers and faults), with the request log of the
// fake-server kit (method, path, headers, raw body bytes) to check what was sent byte for byte.

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_provider/provider_scripts.hpp"
#include "support/fake_server/fake_server.hpp"

namespace tolvek::test {

// The providers by their wire names: "groq", "openai", "openrouter", "gemini", "alibaba".
namespace provider_paths {
inline constexpr const char* groq_chat = "/openai/v1/chat/completions";
inline constexpr const char* openai_chat = "/v1/chat/completions";
inline constexpr const char* openrouter_chat = "/api/v1/chat/completions";
inline constexpr const char* alibaba_chat = "/compatible-mode/v1/chat/completions";
inline constexpr const char* responses = "/v1/responses";
inline constexpr const char* interactions = "/v1beta/interactions";
// Alibaba Cloud's chat-completions base under the fake's URL.
inline constexpr const char* alibaba_base = "/compatible-mode/v1";
}  // namespace provider_paths

// The model-list path of a provider ("" for an unknown name).
std::string model_list_path(const std::string& provider);

class FakeProvider {
 public:
  explicit FakeProvider(FakeServer::Tls tls = FakeServer::Tls::off);

  FakeServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }
  std::string url(const std::string& path) const { return server_.url(path); }

  // From now on a POST endpoint answers with this (earlier queued answers are dropped).
  void answer(const std::string& path, ScriptedAnswer scripted);
  // Adds an answer for the next request after those already queued; the last one keeps answering
  // (a first attempt and its retry answered differently).
  void queue(const std::string& path, ScriptedAnswer scripted);
  void stream(const std::string& path, WireStyle style, const ProviderAnswer& a) { answer(path, stream_answer(style, a)); }
  void whole(const std::string& path, WireStyle style, const ProviderAnswer& a) { answer(path, whole_answer(style, a)); }

  // The model list a provider answers with (the provider's own list shape); a set key makes the
  // list answer 401 to any other key.
  void set_models(const std::string& provider, std::vector<std::string> ids, std::string required_key = {});

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  std::size_t count(const std::string& path) const { return server_.count("POST", path); }

 private:
  struct Queues {
    std::mutex mutex;
    std::map<std::string, std::deque<ScriptedAnswer>> by_path;
  };
  void route(const std::string& path);

  std::shared_ptr<Queues> queues_ = std::make_shared<Queues>();
  FakeServer server_;
};

// The body a provider lists its models with: {"object":"list","data":[{"id":...}]} in the
// OpenAI-compatible shape, {"models":[{"name":"models/<id>",...}]} for Google AI.
std::string model_list_body(const std::string& provider, const std::vector<std::string>& ids);

}  // namespace tolvek::test
