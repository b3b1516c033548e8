/*
 * Stateless builders: one makes the JSON object an action is settled with, two shape the
 * event-stream answer, and one strips a key from text on its way to the console.
 */
#include "local_platform/cloud_answer_stream.hpp"

#include <boost/json/serialize.hpp>

#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::local_platform {

namespace bj = boost::json;

bj::object action_snapshot(const std::string& id, std::string_view status) {
  return bj::object{{"id", id},       {"status", status},          {"result", nullptr},
                    {"error_code", nullptr}, {"source", nullptr}, {"expires_at", "2099-01-01T00:00:00Z"}};
}

std::string stream_event(std::string_view name, const bj::value& data) {
  return test::FakePlatform::sse_event(std::string(name), bj::serialize(data));
}

std::string without_key(std::string message, const std::string& key) {
  // An empty key would be found at position 0 again and again, so it ends the loop at once. With
  // key "abc", "bad abc" becomes "bad [key]".
  for (std::size_t at; !key.empty() && (at = message.find(key)) != std::string::npos;)
    message.replace(at, key.size(), "[key]");
  return message;
}

test::ScriptedAnswer event_stream_answer(std::shared_ptr<test::BodyStream> stream) {
  test::ScriptedAnswer answer;
  answer.headers.emplace_back("Content-Type", "text/event-stream");
  answer.headers.emplace_back("Cache-Control", "no-cache");
  answer.stream = std::move(stream);
  return answer;
}

}  // namespace tolvek::local_platform
