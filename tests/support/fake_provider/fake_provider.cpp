/*
 * Plays model providers on one FakeServer: GET routes list models in the provider's own shape, and
 * POST routes give scripted answers. answer() and queue() both go through route(), which installs
 * a path's handler on first use; that handler and the test then share the path's queue under one
 * mutex. Answers are used up in order, except that the last one stays and repeats.
 */
#include "support/fake_provider/fake_provider.hpp"

#include <boost/json.hpp>

namespace tolvek::test {
namespace {

namespace json = boost::json;

// Gemini sends the bare key in a header of its own; the others send it as a bearer token.
bool key_matches(const RecordedRequest& request, const std::string& provider, const std::string& key) {
  if (provider == "gemini") return request.header("x-goog-api-key") == key;
  return request.header("Authorization") == "Bearer " + key;
}

}  // namespace

// An unknown provider gives an empty path.
std::string model_list_path(const std::string& provider) {
  if (provider == "groq") return "/openai/v1/models";
  if (provider == "openai") return "/v1/models";
  if (provider == "openrouter") return "/api/v1/models";
  if (provider == "gemini") return "/v1beta/models";
  if (provider == "alibaba") return "/compatible-mode/v1/models";
  return {};
}

std::string model_list_body(const std::string& provider, const std::vector<std::string>& ids) {
  // Gemini puts the id behind a "models/" prefix, so "m1" is listed as "models/m1"; the others
  // share the list shape built below, where openrouter entries also carry a name.
  if (provider == "gemini") {
    json::array models;
    for (const auto& id : ids)
      models.emplace_back(json::object{{"name", "models/" + id},
                                       {"displayName", id},
                                       {"supportedGenerationMethods", json::array{"generateContent"}}});
    return json::serialize(json::object{{"models", std::move(models)}});
  }
  json::array data;
  for (const auto& id : ids) {
    json::object model{{"id", id}, {"object", "model"}, {"created", 1765843200}, {"owned_by", provider}};
    if (provider == "openrouter") model["name"] = id;
    data.emplace_back(std::move(model));
  }
  return json::serialize(json::object{{"object", "list"}, {"data", std::move(data)}});
}

FakeProvider::FakeProvider(FakeServer::Tls tls) : server_(tls) {}

void FakeProvider::set_models(const std::string& provider, std::vector<std::string> ids, std::string required_key) {
  std::string body = model_list_body(provider, ids);
  server_.set_handler("GET", model_list_path(provider),
                      [provider, body, required_key](const RecordedRequest& request) {
                        // An empty required_key lets every request through, with or without a key.
                        if (!required_key.empty() && !key_matches(request, provider, required_key))
                          return error_answer(401, "Invalid API Key");
                        return text_answer(200, "application/json", body);
                      });
}

void FakeProvider::route(const std::string& path) {
  std::lock_guard lock(queues_->mutex);
  if (queues_->by_path.contains(path)) return;
  // The lookup creates the empty queue, which marks the path as routed, so the handler is
  // installed only once.
  queues_->by_path[path];
  server_.set_handler("POST", path, [queues = queues_, path](const RecordedRequest&) {
    std::lock_guard lock(queues->mutex);
    auto& queue = queues->by_path[path];
    if (queue.empty()) return text_answer(404, "text/plain", "no answer scripted");
    // Copied rather than moved, because the last answer stays in the queue: after A and B are
    // queued, requests get A, B, B and so on.
    ScriptedAnswer next = queue.front();
    if (queue.size() > 1) queue.pop_front();
    return next;
  });
}

void FakeProvider::answer(const std::string& path, ScriptedAnswer scripted) {
  // route() locks the same mutex, so it has to finish before the lock here is taken.
  route(path);
  std::lock_guard lock(queues_->mutex);
  auto& queue = queues_->by_path[path];
  queue.clear();
  queue.push_back(std::move(scripted));
}

// Appends behind what is there, including a last answer that is already repeating: that one is
// served once more before the new one.
void FakeProvider::queue(const std::string& path, ScriptedAnswer scripted) {
  route(path);
  std::lock_guard lock(queues_->mutex);
  queues_->by_path[path].push_back(std::move(scripted));
}

std::vector<RecordedRequest> FakeProvider::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_.requests()) {
    // Paths must match exactly; the server's order is kept.
    if (request.path() == path) out.push_back(std::move(request));
  }
  return out;
}

}  // namespace tolvek::test
