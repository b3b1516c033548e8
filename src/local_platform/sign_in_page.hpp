#pragma once
// The page that stands in for the sign-in providers (Google, Apple, Microsoft) in the local backend:
// "authorize" sends the browser here; the user names the e-mail address to sign in as (or cancels),
// and the page sends the browser back to Tolvek's loopback callback with a code (or the error).

#include <string>

#include "local_platform/console.hpp"
#include "platform/local_backend.hpp"
#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::local_platform {

inline constexpr std::string_view kSignInPagePath = platform::kLocalSignInPagePath;

// Routes the page (GET shows it, POST finishes the sign-in) and points "authorize" at it.
void serve_sign_in_page(test::FakePlatform& platform, Console& console);

// What the console says at start about signing in: any address works, and its one-time code is
// printed here instead of mailed; browser sign-in asks for the address on the stand-in page.
inline constexpr std::string_view kSignInHelp =
    "To sign in: enter any e-mail address in Tolvek; its code appears here (nothing is mailed). "
    "Browser sign-in opens this backend's own page, which asks for the address to sign in as.";
void announce_sign_in(Console& console);

// Text made safe for HTML element content and attribute values.
std::string html_escape(std::string_view text);

}  // namespace tolvek::local_platform
