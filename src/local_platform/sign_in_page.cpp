/*
 * Plays the part of an external sign-in provider with one HTML form on the backend's own server. A
 * GET passes through show, which checks the provider and state from the query and writes them into
 * hidden fields; the POST brings them back to finish, so nothing is stored here between the two
 * requests. The state is what ties the form to a sign-in the platform has pending. finish hands
 * the platform an account or a cancellation and redirects the browser to the address it gets in
 * return. serve_sign_in_page has to run before either route answers.
 */
#include "local_platform/sign_in_page.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include <map>

namespace tolvek::local_platform {
namespace {

using test::RecordedRequest;
using test::ScriptedAnswer;

// The keys double as the list of accepted providers: show and finish refuse a name that is not
// here. Matching is exact, so "Google" with a capital is unknown.
const std::map<std::string, std::string> kProviderNames = {
    {"google", "Google"}, {"apple", "Apple"}, {"azure", "Microsoft"}};

// The pairs of an "a=b&c=d" text (a query or a form body), decoded.
std::map<std::string, std::string> form_pairs(std::string_view text) {
  std::map<std::string, std::string> out;
  // The text is made into a request target so that the URL parser can split and decode it; "a=b"
  // becomes "/?a=b". The string needs a name of its own because the parsed view points into it.
  const std::string target = "/?" + std::string(text);
  auto parsed = boost::urls::parse_origin_form(target);
  // Text that does not parse gives an empty map, which show and finish then refuse as a request
  // without a provider.
  if (!parsed) return out;
  // emplace keeps the first value of a repeated key: "a=1&a=2" gives a = 1. A key without "=" is
  // kept with an empty value.
  for (auto param : parsed->params()) out.emplace(param.key, param.has_value ? std::string(param.value) : std::string());
  return out;
}

std::string query_of(const std::string& target) {
  auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// The policy blocks scripts and outside resources; 'unsafe-inline' for styles is what lets the
// page's own <style> block apply. "no-store" keeps pages that carry a sign-in state out of caches.
ScriptedAnswer page(std::uint16_t status, const std::string& html) {
  ScriptedAnswer answer = test::text_answer(status, "text/html; charset=utf-8", html);
  answer.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

// Passed to fmt::format as an argument and not as part of the format string, so its braces need no
// doubling.
constexpr const char* kStyle =
    "body{font-family:sans-serif;max-width:28rem;margin:4rem auto;padding:0 1rem;color:#1d1d1f}"
    "input{width:100%;padding:.5rem;font-size:1rem;box-sizing:border-box}"
    "button{margin:1rem .5rem 0 0;padding:.5rem 1rem;font-size:1rem}"
    "p.note{color:#6e6e73;font-size:.9rem}";

ScriptedAnswer show(const RecordedRequest& request) {
  auto pairs = form_pairs(query_of(request.target));
  const std::string provider = pairs["provider"];
  auto name = kProviderNames.find(provider);
  // A missing field reads as an empty string through operator[], so an absent state and an empty
  // one are refused alike.
  if (name == kProviderNames.end() || pairs["state"].empty()) return page(400, "<p>Unknown sign-in request.</p>");
  const std::string suggested = provider + "-user@localhost";
  // The provider and state come from the query, so they are escaped before they go into attribute
  // values. The arguments are positional: {0} is the display name, used several times, while {1}
  // is the key that finish looks up again.
  return page(200, fmt::format(
                       "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sign in with {0} "
                       "(local)</title><style>{4}</style></head><body>"
                       "<h1>Sign in with {0}</h1>"
                       "<p class=\"note\">Tolvek's local development backend stands in for {0} here. Nothing is "
                       "sent to {0}.</p>"
                       "<form method=\"post\" action=\"{5}\">"
                       "<input type=\"hidden\" name=\"provider\" value=\"{1}\">"
                       "<input type=\"hidden\" name=\"state\" value=\"{2}\">"
                       "<label for=\"email\">E-mail address</label>"
                       "<input id=\"email\" name=\"email\" type=\"email\" value=\"{3}\" required>"
                       "<button type=\"submit\" name=\"action\" value=\"continue\">Continue</button>"
                       "<button type=\"submit\" name=\"action\" value=\"cancel\" formnovalidate>Cancel</button>"
                       "</form></body></html>",
                       html_escape(name->second), html_escape(provider), html_escape(pairs["state"]),
                       html_escape(suggested), kStyle, kSignInPagePath));
}

ScriptedAnswer finish(test::FakePlatform& platform, Console& console, const RecordedRequest& request) {
  auto pairs = form_pairs(request.body);
  const std::string provider = pairs["provider"];
  const std::string state = pairs["state"];
  const std::string email = pairs["email"];
  if (!kProviderNames.contains(provider) || state.empty()) return page(400, "<p>Unknown sign-in request.</p>");
  boost::urls::url pending("https://127.0.0.1/");
  // Appending through params() percent-encodes the state, so a "&" or "=" inside it stays part of
  // the value.
  pending.params().append({"state", state});
  std::string back;
  // Cancel is looked at before the address, so it works with an empty or malformed one;
  // "formnovalidate" on the button lets the browser send that form.
  if (pairs["action"] == "cancel") {
    back = platform.finish_provider(std::string(pending.buffer()), "access_denied", "user_cancelled");
  } else {
    // A rough check on length and "@", not on full address syntax: "a@b" passes, "ab" does not.
    // Returning here comes before any call to the platform, so the pending sign-in is left as it
    // was and the form can be sent again.
    if (email.empty() || email.size() > 320 || email.find('@') == std::string::npos)
      return page(400, "<p>That is not an e-mail address. Go back and try again.</p>");
    // The account is set first, so that it is in place when finish_provider runs for this state.
    platform.set_provider_account(provider, platform.account_for_email(email));
    back = platform.finish_provider(std::string(pending.buffer()));
  }
  if (back.empty()) return page(400, "<p>This sign-in has already ended or was never started.</p>");
  console.line(fmt::format("Browser sign-in with {}: {}", provider, pairs["action"] == "cancel" ? "cancelled" : email));
  // With 303 the browser follows the Location by GET and does not repeat the form's POST.
  ScriptedAnswer answer = test::text_answer(303, "", "");
  answer.headers.emplace_back("Location", back);
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

}  // namespace

// Works in one pass over the input, so the "&" of an entity just written is not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c". Both kinds of quote are replaced, which is what attribute values
// need.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void announce_sign_in(Console& console) { console.line(kSignInHelp); }

void serve_sign_in_page(test::FakePlatform& platform, Console& console) {
  // The last character of the URL is dropped without a look at it. This relies on the URL ending
  // in a slash, which would otherwise stand doubled before the path.
  platform.set_provider_page(platform.supabase_url().substr(0, platform.supabase_url().size() - 1) +
                             std::string(kSignInPagePath));
  platform.server().set_handler("GET", std::string(kSignInPagePath), [](const RecordedRequest& r) { return show(r); });
  // The handler holds references to the platform and the console, so both must outlive the time
  // the server can call it.
  platform.server().set_handler("POST", std::string(kSignInPagePath), [&platform, &console](const RecordedRequest& r) {
    return finish(platform, console, r);
  });
}

}  // namespace tolvek::local_platform
