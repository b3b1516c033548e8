#pragma once
// The AI settings the local backend keeps for Tolvek's Settings → Debug: each account's own-key
// preferences ("me/debug-ai-preferences": null until the first POST, then the last accepted
// document) and the AI routing document ("ai/routing": a catalogue with the configured provider's
// model, the routing groups and the profile each group tries first, changed one group at a time
// against the document's revision). Both are checked by the rules Tolvek applies itself, kept in
// the backend's state and answered only to a signed-in account.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "local_platform/ai_provider.hpp"
#include "local_platform/console.hpp"
#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::local_platform {

// A preferences document as the backend keeps it: the active provider and, per provider wire name
// it names, only "selectedModel", "apiBaseUrl" and "reasoningEfforts" (a key that came along is
// dropped); or why the document breaks a rule.
Result<boost::json::object> accepted_preferences(const boost::json::value& document);

class AiSettings {
 public:
  AiSettings(const std::optional<AiProviderConfig>& provider, Console& console);

  // What lasts across runs, and its reading back (false, and nothing changed, when it does not read).
  boost::json::object state() const;
  bool restore(const boost::json::value& saved);

  // Routes the two documents on the platform API.
  void serve(test::FakePlatform& platform);

  // The routing document as GET "ai/routing" answers it.
  boost::json::object routing_document() const;

 private:
  test::ScriptedAnswer preferences(const test::RecordedRequest& request, const test::FakePlatform::Account& account);
  test::ScriptedAnswer save_preferences(const test::RecordedRequest& request,
                                        const test::FakePlatform::Account& account);
  test::ScriptedAnswer save_routing(const test::RecordedRequest& request);
  boost::json::object routing_document_locked() const;

  Console& console_;
  boost::json::array catalog_;
  mutable std::mutex mutex_;
  std::map<std::string, boost::json::object> preferences_;  // by account id
  std::uint64_t revision_ = 1;
  std::map<std::string, std::string> first_profiles_;  // group id -> profile id
};

}  // namespace tolvek::local_platform
