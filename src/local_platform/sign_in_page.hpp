#pragma once
// The page that stands in for the sign-in providers (Google, Apple, Microsoft) in the local backend:
// "authorize" sends the browser here; the user names the e-mail address to sign in as (or cancels),
// and the page sends the browser back to Tolvek's loopback callback with a code (or the error).

#include <string>

#include "local_platform/console.hpp"
#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::local_platform {

inline constexpr const char* kSignInPagePath = "/local-identity/authorize";

// Routes the page (GET shows it, POST finishes the sign-in) and points "authorize" at it.
void serve_sign_in_page(test::FakePlatform& platform, Console& console);

// Text made safe for HTML element content and attribute values.
std::string html_escape(std::string_view text);

}  // namespace tolvek::local_platform
