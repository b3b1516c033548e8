/*
 * Turns a project id into a system prompt head and a resolved provider target, using two caches in
 * the AutopilotStore. Mode prompts are reused by age, while the prepared analysis is reused when
 * its key and the exact mode prompt text both match. prepare_capture_analysis gets the prompts
 * first, then takes the preparation lock, resolves context and target on the blocking pool, and
 * rebuilds the head only when the stored one does not match. The provider target is never cached,
 * so it is resolved on every call.
 */
#include "autopilot/pipeline/preparation.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>

#include <exception>

#include "autopilot/context_pieces/material_cache.hpp"
#include "autopilot/hash_feed.hpp"
#include "autopilot/context_pieces/prompt_pieces.hpp"
#include "autopilot/model_rules.hpp"
#include "autopilot/workspace/ai_workspace_file.hpp"
#include "base/siphash.hpp"
#include "base/text.hpp"
#include "context/context.hpp"
#include "desktop/app.hpp"
#include "desktop/blocking_command.hpp"
#include "platform/platform.hpp"
#include "providers/catalogue.hpp"
#include "records/enums.hpp"
#include "runtime/task.hpp"

namespace tolvek::autopilot {
namespace {

template <typename T>
boost::asio::awaitable<Result<T>> on_blocking(desktop::App& app, std::function<Result<T>()> job) {
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto handed_over = desktop::on_blocking(app, std::move(job));
  co_return co_await std::move(handed_over);
}


// The mode prompts, from the cache while it is younger than 300 s, else fetched and cached.
boost::asio::awaitable<Result<ModePrompts>> mode_prompts(desktop::App& app, AutopilotStore& store) {
  // The lock is kept through the fetch, so callers arriving together wait for one request and then
  // find its result in the cache.
  auto cached = co_await store.mode_prompts.lock();
  // Read after the lock is gained and before the fetch. Waiting for the lock therefore counts
  // towards the age of an entry, and a new entry ages from the start of its request.
  const Clock::time_point now = Clock::now();
  // The cast drops fractions of a second: an age of 299.9 s counts as 299 and is served, while 300
  // s is fetched again.
  if (*cached && std::chrono::duration_cast<std::chrono::seconds>(now - (*cached)->fetched_at) < kModePromptLifetime)
    co_return (*cached)->prompts;
  Result<ModePrompts> fetched_or_error = co_await fetch_platform_mode_prompts(app);
  // A failed fetch returns here, before the cache is written, so errors are not cached and the
  // next call tries again. An expired entry is not served in its place.
  auto fetched = CO_TRY(std::move(fetched_or_error));
  *cached = ModePromptEntry{now, fetched};
  co_return std::move(fetched);
}

}  // namespace

// One member that is not a string rejects the whole body, so {"a":"x","b":1} fails instead of
// giving one prompt. An empty object is accepted here and shows up later as
// kModePromptUnavailable, when the mode is looked up.
Result<ModePrompts> parse_mode_prompts(std::string_view body) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(body, ec);
  if (ec || !value.is_object()) return fail(std::string(kInvalidPlatformResponse));
  ModePrompts prompts;
  for (const auto& [key, member] : value.as_object()) {
    if (!member.is_string()) return fail(std::string(kInvalidPlatformResponse));
    prompts[std::string(key)] = std::string(member.as_string());
  }
  return prompts;
}

// The order of the feeds is part of the key. A profile field that influences the prompt has to be
// fed here, or a change to it would go on reusing the old head. Changes in the project context
// reach the key only through the fingerprint.
std::uint64_t prepared_analysis_key(const records::AutopilotProfile& profile, std::string_view project_id,
                                    std::uint64_t fingerprint) {
  base::SipHasher h(base::SipKey{0, 0}, 1, 3);
  // The count goes in before the entries, so the length of the list takes part in the key.
  feed_number(h, profile.materials.size());
  for (const auto& material : profile.materials) {
    feed_text(h, material.id);
    feed_text(h, material.file_name);
    feed_text(h, material.mime_type);
    // A material without a local file name feeds the same as one with an empty name.
    feed_text(h, material.local_file_name().value_or(std::string_view()));
  }
  feed_text(h, profile.custom_instructions);
  feed_text(h, profile.mode);
  feed_text(h, profile.answer_style);
  feed_text(h, profile.model);
  feed_text(h, profile.thinking_level);
  feed_optional(h, profile.cv_file_name);
  feed_optional(h, profile.cv_text);
  feed_text(h, project_id);
  feed_number(h, fingerprint);
  return h.finish();
}

// Does no caching of its own; mode_prompts decides when a request is due. An error from any of the
// stages is returned before the next one starts.
boost::asio::awaitable<Result<ModePrompts>> fetch_platform_mode_prompts(desktop::App& app) {
  auto platform_store = app.managed<platform::PlatformStore>();
  if (!platform_store) co_return fail(std::string(platform::kPlatformNotConfigured));
  Result<platform::PlatformRequestContext> built_or_error = co_await platform::platform_api_url(app, *platform_store);
  auto built = CO_TRY(std::move(built_or_error));
  platform::PlatformRequest request;
  request.path = std::string(kModePromptsPath);
  Result<http::Response> response_or_error = co_await platform::send_platform_request(built, std::move(request));
  auto response = CO_TRY(std::move(response_or_error));
  Result<std::string> body_or_error = co_await platform::read_platform_body(response);
  auto body = CO_TRY(std::move(body_or_error));
  co_return parse_mode_prompts(body);
}

// Gives other files access to the local on_blocking template, fixed to string results.
boost::asio::awaitable<Result<std::string>> blocking_text_job(desktop::App& app,
                                                              std::function<Result<std::string>()> job) {
  co_return co_await on_blocking<std::string>(app, std::move(job));
}

boost::asio::awaitable<Result<Preparation>> prepare_capture_analysis(desktop::App& app, AutopilotStore& store,
                                                                     std::string project_id) {
  // Done before the preparation lock is taken, so a slow platform request does not hold up callers
  // whose prompts are cached.
  Result<ModePrompts> prompts_or_error = co_await mode_prompts(app, store);
  auto prompts = CO_TRY(std::move(prompts_or_error));

  // Held until the coroutine returns. A second caller for the same project waits here and can then
  // reuse what the first one stored.
  auto preparing = co_await store.preparation_lock.acquire();
  desktop::App* handle = &app;
  // Jobs are named, never temporaries inside a co_await: g++ 12 destroys those twice.
  std::function<Result<context::EffectiveProjectContext>()> resolve_context = [handle, project_id] {
    return context::effective_project_context(*handle, project_id);
  };
  Result<context::EffectiveProjectContext> effective_or_error =
      co_await on_blocking<context::EffectiveProjectContext>(app, std::move(resolve_context));
  auto effective = CO_TRY(std::move(effective_or_error));
  // Resolved on every call, before the reuse check, because the model label is part of the key and
  // the target is returned even with a reused head.
  std::function<Result<providers::ResolvedRequestTarget>()> resolve_target = [handle] {
    return providers::resolve_request_target(*handle);
  };
  Result<providers::ResolvedRequestTarget> target_or_error =
      co_await on_blocking<providers::ResolvedRequestTarget>(app, std::move(resolve_target));
  auto target = CO_TRY(std::move(target_or_error));

  const records::ProjectContext& context = effective.context;
  const std::string_view mode_name = records::context_mode_as_str(context.mode);
  // An empty name means the mode has no known text form, so there is nothing to look up.
  if (mode_name.empty()) co_return fail(std::string(kInvalidContextMode));
  auto found = prompts.find(std::string(mode_name));
  // A blank prompt is treated like a missing one, so no head is built without mode rules.
  if (found == prompts.end() || base::is_ascii_blank(found->second))
    co_return fail(std::string(kModePromptUnavailable));
  // Refers into the local prompts map, which must stay unchanged until the end.
  const std::string& mode_prompt = found->second;

  // A default profile with only the model filled in, so in this key just the model, project id and
  // fingerprint vary.
  records::AutopilotProfile working = default_autopilot_profile();
  working.model = provider_model_label(target.target);
  const std::uint64_t key =
      prepared_analysis_key(working, project_id, context::project_context_fingerprint(context));
  std::optional<PreparedAnalysis> reused =
      store.state.with_locked_ignoring_poison([key, &mode_prompt](const AutopilotState& state) {
        std::optional<PreparedAnalysis> same;
        // The mode prompt is not part of the key, so it is compared in full: when the platform
        // changes the text, the key stays the same but this test fails and the head is rebuilt.
        // The match is copied out while the state is locked.
        if (state.prepared && state.prepared_key == key && state.prepared_mode_prompt == mode_prompt)
          same = *state.prepared;
        return same;
      });
  if (reused) co_return Preparation{std::move(*reused), std::move(target)};

  // Loading the documents keeps the material text cache warm for the answer.
  std::function<Result<std::string>()> load_documents = [context, dir = effective.documents_dir]() -> Result<std::string> {
    ContextMaterials loaded = TRY(load_context_materials(context, dir, process_material_cache()));
    return std::move(loaded.custom_instructions);
  };
  Result<std::string> instructions_or_error = co_await on_blocking<std::string>(app, std::move(load_documents));
  const std::string instructions = CO_TRY(std::move(instructions_or_error));

  const std::string resolved = context::resolve_context_language(context.language);
  const LanguageSupport supported = [](const ProviderRequestTarget& t, std::string_view tag) {
    return providers::provider_language_tag_supported(t.model, tag);
  };
  const std::string language = output_language_supported(context.language, resolved, target.target, supported);
  // Both headings are written even when the user's instructions are empty.
  const std::string head = format_custom_instructions(
      working, "BUILT-IN CONTEXT MODE:\n" + mode_prompt + "\n\nUSER INSTRUCTIONS:\n" + instructions, language);
  PreparedAnalysis prepared{head, language, context.response_length, context.mode};
  // The store has room for one prepared analysis, so switching between projects A and B rebuilds
  // the head each time. The three fields change under one lock, which keeps a reader from pairing
  // a new key with an old head.
  store.state.with_locked_ignoring_poison([&prepared, key, &mode_prompt](AutopilotState& state) {
    state.prepared = prepared;
    state.prepared_key = key;
    state.prepared_mode_prompt = mode_prompt;
  });
  co_return Preparation{std::move(prepared), std::move(target)};
}

}  // namespace tolvek::autopilot
