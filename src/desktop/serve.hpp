#pragma once
// Serving the application's pages from the embedded asset set: path fallbacks, MIME types, nonce
// replacement and the Content-Security-Policy header.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"

namespace tolvek::desktop {

// The placeholders a page carries where a fresh nonce goes.
inline constexpr std::string_view script_nonce_placeholder = "__TOLVEK_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__TOLVEK_STYLE_NONCE__";

struct ServedAsset {
  std::string key;  // the key that was served ("/index.html")
  std::string body;
  std::string mime_type;
  std::optional<std::string> csp;  // the policy header, for pages
};

// The request path as the page asked for it (percent-encoded, with its leading "/").
// `nonce` gives a fresh random number for every placeholder; `on_miss` hears of every name that was
// not found, with the next one tried. Nothing when even "index.html" is missing.
using MissLogger = std::function<void(std::string_view path, std::string_view next)>;
std::optional<ServedAsset> serve_app_request(const config::GeneratedContext& context, std::string_view path,
                                             const std::function<std::uint64_t()>& nonce,
                                             const MissLogger& on_miss = {});

// The path to serve for a request of the pages' scheme, or nothing when the address is not on our
// origin. The bare origin, without even a "/", is the index as "/" is.
std::optional<std::string> app_request_path(std::string_view uri, std::string_view path);

// The names tried for a request path, already made into keys, in order.
std::vector<std::string> candidate_keys(std::string_view path);

std::string mime_type_for(std::string_view key);

// The policy as header text: "directive sources; directive sources".
std::string csp_text(const config::CspMap& policy);

}  // namespace tolvek::desktop
