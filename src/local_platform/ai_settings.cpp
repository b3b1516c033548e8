/*
 * Keeps two kinds of settings behind the platform API: a preferences document per account, and one
 * profile choice per group of AI work, shared by all accounts. Preferences, posted or restored,
 * pass through accepted_preferences, which rebuilds them from checked fields, so the raw input is
 * not what gets stored. Routing documents are computed on request from the fixed group table, the
 * catalogue and the stored choices. mutex_ guards the preferences, choices and revision; the
 * catalogue is filled in the constructor and not changed afterwards, so it may be read without the
 * lock.
 */
#include "local_platform/ai_settings.hpp"

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include <array>

#include "local_platform/json_answers.hpp"
#include "providers/catalogue.hpp"
#include "records/provider_settings.hpp"

namespace tolvek::local_platform {
namespace {

namespace bj = boost::json;
using test::FakePlatform;
using test::RecordedRequest;
using test::ScriptedAnswer;

constexpr std::string_view kInvalidPreferences = "INVALID_AI_PREFERENCES";
constexpr std::string_view kInvalidRoutingRequest = "INVALID_ROUTING_REQUEST";
constexpr std::string_view kUnknownRoutingGroup = "UNKNOWN_ROUTING_GROUP";
constexpr std::string_view kUnknownRoutingProfile = "UNKNOWN_ROUTING_PROFILE";
constexpr std::string_view kRoutingRevisionConflict = "ROUTING_REVISION_CONFLICT";

// Lists shorter than four are padded with null pointers, where routing_document_locked stops;
// "text" fills all four places and ends with the array instead.
struct Group {
  const char* id;
  std::array<const char*, 4> kinds;  // empty entries end the list
};
// The groups of AI work and the kinds of work each one routes.
constexpr std::array<Group, 8> kGroups = {{
    {"text", {"text", "document", "summary", "context_compression"}},
    {"images", {"screen"}},
    {"listen", {"live_answer", "question_detection"}},
    {"demo", {"listen_demo"}},
    {"coding", {"coding"}},
    {"classifier", {"task_classification"}},
    {"reviewer", {"code_review"}},
    {"fallback", {"coding_fallback"}},
}};

ScriptedAnswer json_value_answer(std::uint16_t status, const bj::value& body) {
  return test::text_answer(status, "application/json", bj::serialize(body));
}

const Group* group_named(std::string_view id) {
  for (const auto& group : kGroups)
    if (id == group.id) return &group;
  return nullptr;
}

}  // namespace

// Walks the known providers rather than the document's entries, so the result has a fixed order
// and holds no other names. The first broken rule ends the whole check; there is no partial
// result.
Result<bj::object> accepted_preferences(const bj::value& document) {
  auto read = records::byok_preferences_from_value(document);
  if (!read) return fail("the preferences do not read: " + read.error());
  bj::object providers;
  for (auto provider : providers::kAllProviders) {
    const std::string name(providers::provider_wire_name(provider));
    auto found = read->providers.find(name);
    if (found == read->providers.end()) continue;
    const records::StoredProviderSettings& given = found->second;
    // An empty model skips both checks and is stored as an empty string.
    if (!given.selected_model.empty()) {
      auto model = providers::byok_validate_model_id(given.selected_model);
      if (!model) return fail(name + ": " + model.error());
      if (!providers::byok_is_chat_model(provider, given.selected_model))
        return fail(fmt::format("{}: {} is not a chat model of this provider", name, given.selected_model));
    }
    // Stays null when no host is given. A given host is stored as it was written; the validator's
    // result serves only as a check.
    bj::value host = nullptr;
    if (given.api_base_url) {
      auto checked = providers::byok_validate_alibaba_api_host(provider, *given.api_base_url);
      if (!checked) return fail(name + ": " + checked.error());
      host = bj::value(*given.api_base_url);
    }
    bj::object efforts;
    for (const auto& [model, effort] : given.reasoning_efforts) {
      auto checked = providers::byok_validate_reasoning_effort(provider, model, effort);
      if (!checked) return fail(name + ": " + checked.error());
      efforts[model] = effort;
    }
    providers[name] = bj::object{{"selectedModel", given.selected_model},
                                 {"apiBaseUrl", std::move(host)},
                                 {"reasoningEfforts", std::move(efforts)}};
  }
  return bj::object{{"activeProvider", providers::provider_wire_name(read->active_provider)},
                    {"providers", std::move(providers)}};
}

// Makes a catalogue of one profile, or an empty one without a provider. The id is built from the
// provider and not the model, so a saved routing choice survives a change of model but not a
// change of provider.
AiSettings::AiSettings(const std::optional<AiProviderConfig>& provider, Console& console) : console_(console) {
  if (provider) {
    const std::string wire(providers::provider_wire_name(provider->provider));
    catalog_.push_back(bj::object{{"id", "local-" + wire},
                                  {"provider", wire},
                                  {"model", provider->model},
                                  {"reasoning", nullptr},
                                  {"endpoint", provider->origin.empty() ? "provider" : "configured origin"},
                                  {"routing", nullptr},
                                  {"max_output_tokens", 8192},
                                  {"max_input_bytes", 1048576},
                                  {"timeout_seconds", 120}});
  }
}

// Copies under the lock, so the preferences, revision and choices belong to the same moment. The
// member names must stay the ones restore looks up.
bj::object AiSettings::state() const {
  std::lock_guard lock(mutex_);
  bj::object preferences;
  for (const auto& [account, document] : preferences_) preferences[account] = document;
  bj::object routes;
  for (const auto& [group, profile] : first_profiles_) routes[group] = profile;
  return bj::object{{"preferences", std::move(preferences)},
                    {"routing", bj::object{{"revision", revision_}, {"first_profiles", std::move(routes)}}}};
}

// Reads everything into locals and takes the lock just for the final assignments, so a false
// return leaves the current settings untouched. Saved preferences are checked again by the present
// rules, and one document that breaks them fails the whole restore.
bool AiSettings::restore(const bj::value& saved) {
  const bj::object* root = saved.if_object();
  const bj::value* preferences = root ? root->if_contains("preferences") : nullptr;
  const bj::value* routing = root ? root->if_contains("routing") : nullptr;
  if (!preferences || !preferences->is_object() || !routing || !routing->is_object()) return false;
  std::map<std::string, bj::object> documents;
  for (const auto& [account, document] : preferences->as_object()) {
    auto accepted = accepted_preferences(document);
    if (!accepted) return false;
    documents[std::string(account)] = std::move(*accepted);
  }
  const bj::value* revision = routing->as_object().if_contains("revision");
  const bj::value* routes = routing->as_object().if_contains("first_profiles");
  if (!revision || !revision->is_number() || !routes || !routes->is_object()) return false;
  boost::system::error_code ec;
  // The conversion sets ec for a negative, fractional or too large number. Zero is refused because
  // revisions count up from 1.
  const auto number = revision->to_number<std::uint64_t>(ec);
  if (ec || number == 0) return false;
  std::map<std::string, std::string> first;
  for (const auto& [group, profile] : routes->as_object()) {
    if (!profile.is_string()) return false;
    // A profile the catalogue no longer holds (another provider configured since) is forgotten.
    bool known = false;
    for (const auto& entry : catalog_) known = known || entry.as_object().at("id") == profile;
    // Dropping a choice does not fail the restore: the group then gets the first catalogue entry
    // in routing_document_locked.
    if (group_named(group) && known) first[std::string(group)] = std::string(profile.as_string());
  }
  std::lock_guard lock(mutex_);
  preferences_ = std::move(documents);
  revision_ = number;
  first_profiles_ = std::move(first);
  return true;
}

bj::object AiSettings::routing_document() const {
  std::lock_guard lock(mutex_);
  return routing_document_locked();
}

// The caller must hold mutex_. A std::mutex cannot be locked twice by one thread, so save_routing,
// which already holds it, calls this and not routing_document.
bj::object AiSettings::routing_document_locked() const {
  bj::array groups;
  for (const auto& group : kGroups) {
    bj::array kinds, routes;
    std::string profile;
    // A stored choice wins, else the first catalogue entry is the default. With an empty catalogue
    // the profile stays empty, and the group lists its kinds but no routes.
    if (auto chosen = first_profiles_.find(group.id); chosen != first_profiles_.end()) profile = chosen->second;
    else if (!catalog_.empty()) profile = std::string(catalog_.front().as_object().at("id").as_string());
    bj::value provider = nullptr;
    for (const auto& entry : catalog_)
      if (entry.as_object().at("id") == bj::value(profile)) provider = entry.as_object().at("provider");
    for (const char* kind : group.kinds) {
      if (!kind) break;
      kinds.push_back(bj::value(kind));
      // One route per kind, all with the group's profile: "listen" gives two kinds and two routes,
      // each with attempt 1.
      if (!profile.empty()) routes.push_back(bj::object{{"attempt", 1}, {"profile_id", profile}, {"provider", provider}});
    }
    groups.push_back(bj::object{{"id", group.id}, {"kinds", std::move(kinds)}, {"routes", std::move(routes)}});
  }
  return bj::object{{"editable", true}, {"revision", revision_}, {"catalog", catalog_}, {"groups", std::move(groups)}};
}

ScriptedAnswer AiSettings::preferences(const RecordedRequest&, const FakePlatform::Account& account) {
  std::lock_guard lock(mutex_);
  auto found = preferences_.find(account.id);
  return json_value_answer(200, found == preferences_.end() ? bj::value(nullptr) : bj::value(found->second));
}

ScriptedAnswer AiSettings::save_preferences(const RecordedRequest& request, const FakePlatform::Account& account) {
  boost::system::error_code ec;
  bj::value body = bj::parse(request.body, ec);
  // A parse error becomes the same sort of result as a broken rule, so both reach the one refusal
  // below. The reason goes to the console, while the client gets the error code.
  auto accepted = ec ? Result<bj::object>(fail(std::string("the body is not JSON"))) : accepted_preferences(body);
  if (!accepted) {
    console_.line(fmt::format("Debug AI preferences of {} refused: {}", account.email, accepted.error()));
    return refused(400, kInvalidPreferences);
  }
  std::lock_guard lock(mutex_);
  // Replaces the account's whole document, so providers left out of the new one are not carried
  // over.
  preferences_[account.id] = *accepted;
  return json_value_answer(200, *accepted);
}

ScriptedAnswer AiSettings::save_routing(const RecordedRequest& request) {
  boost::system::error_code ec;
  bj::value body = bj::parse(request.body, ec);
  const bj::object* fields = ec ? nullptr : body.if_object();
  const bj::value* group = fields ? fields->if_contains("group") : nullptr;
  const bj::value* profile = fields ? fields->if_contains("profile_id") : nullptr;
  const bj::value* revision = fields ? fields->if_contains("revision") : nullptr;
  // The parser stores a number that fits a signed 64-bit integer as int64 and uses uint64 above
  // that, so 7 arrives as int64. Both forms are taken; negative numbers and floats such as 7.0 are
  // refused.
  if (!group || !group->is_string() || !profile || !profile->is_string() || !revision ||
      !(revision->is_uint64() || (revision->is_int64() && revision->as_int64() >= 0)))
    return refused(400, kInvalidRoutingRequest);
  const std::uint64_t based_on = revision->is_uint64() ? revision->as_uint64() : static_cast<std::uint64_t>(revision->as_int64());
  if (!group_named(group->as_string())) return refused(400, kUnknownRoutingGroup);
  bool known = false;
  for (const auto& entry : catalog_) known = known || entry.as_object().at("id") == *profile;
  if (!known) return refused(400, kUnknownRoutingProfile);
  // The revision check, the change and the answer share one lock. Of two saves based on revision
  // 1, the first makes it 2 and the second gets 409, so its sender has to fetch the document
  // again.
  std::lock_guard lock(mutex_);
  // A change made on an older document would silently undo whatever changed since.
  if (based_on != revision_) return refused(409, kRoutingRevisionConflict);
  first_profiles_[std::string(group->as_string())] = std::string(profile->as_string());
  ++revision_;
  return json_value_answer(200, routing_document_locked());
}

// The handlers capture this, so the object must outlive the platform's use of them.
void AiSettings::serve(FakePlatform& platform) {
  platform.set_api_handler("GET", "me/debug-ai-preferences",
                           [this](const RecordedRequest& r, const FakePlatform::Account& a) { return preferences(r, a); });
  platform.set_api_handler("POST", "me/debug-ai-preferences", [this](const RecordedRequest& r, const FakePlatform::Account& a) {
    return save_preferences(r, a);
  });
  platform.set_api_handler("GET", "ai/routing",
                           [this](const RecordedRequest&, const FakePlatform::Account&) {
                             return json_value_answer(200, routing_document());
                           });
  platform.set_api_handler("POST", "ai/routing",
                           [this](const RecordedRequest& r, const FakePlatform::Account&) { return save_routing(r); });
}

}  // namespace tolvek::local_platform
