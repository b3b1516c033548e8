#pragma once
// Preparing a capture analysis for a project: the platform's mode prompts (cached for 300 s), the
// effective context, the provider settings, the output language and the head of the system prompt,
// kept in the store and reused while none of its inputs changed.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error_codes.hpp"

#include "autopilot/store/autopilot_store.hpp"
#include "base/result.hpp"
#include "providers/providers.hpp"
#include "records/autopilot_profile.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::autopilot {

inline constexpr std::string_view kModePromptsPath = "ai/prompts/modes";
inline constexpr std::string_view kInvalidContextMode = "INVALID_CONTEXT_MODE";
inline constexpr std::string_view kModePromptUnavailable = "MODE_PROMPT_UNAVAILABLE";
using base::kInvalidPlatformResponse;

using ModePrompts = std::map<std::string, std::string>;

// A body that is one JSON object of strings (only white space after it); "INVALID_PLATFORM_RESPONSE"
// otherwise.
Result<ModePrompts> parse_mode_prompts(std::string_view body);

// The key of a prepared analysis: SipHash-1-3 (zero keys) over the working profile, the project id
// and the context fingerprint.
std::uint64_t prepared_analysis_key(const records::AutopilotProfile& profile, std::string_view project_id,
                                    std::uint64_t fingerprint);

// Fetches mode prompts from the platform; a seam so that tests can answer without one.
using ModePromptFetcher = std::function<boost::asio::awaitable<Result<ModePrompts>>(desktop::App&)>;
boost::asio::awaitable<Result<ModePrompts>> fetch_platform_mode_prompts(desktop::App& app);

struct Preparation {
  PreparedAnalysis prepared;
  providers::ResolvedRequestTarget target;
};

// Prepares (or reuses) the analysis of the project and leaves it in the store.
boost::asio::awaitable<Result<Preparation>> prepare_capture_analysis(desktop::App& app, AutopilotStore& store,
                                                                     std::string project_id);

// Runs the job on the App's blocking pool and resumes with its result.
boost::asio::awaitable<Result<std::string>> blocking_text_job(desktop::App& app, std::function<Result<std::string>()> job);

}  // namespace tolvek::autopilot
