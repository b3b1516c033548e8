/*
 * Turns a page's request path into an embedded asset with its MIME type and, for HTML, a content
 * security policy. serve_app_request tries the keys of candidate_keys in order and serves the
 * first that exists. For an HTML page under a configured policy it writes fresh nonces into the
 * body and adds the same nonces, with the page's hashes, to a copy of the policy, so body and
 * policy belong together and hold for one response only.
 */
#include "desktop/serve.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "base/percent.hpp"
#include "desktop/app.hpp"

namespace tolvek::desktop {
namespace {

// Splits a name into its parts and joins them with "/" behind one leading "/".
std::string key_of(std::string_view name) {
  // Empty parts are dropped, so "a//b/" becomes "/a/b"; a name without any parts gives "/".
  std::string key;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    if (slash > start) {
      key += '/';
      key.append(name.substr(start, slash - start));
    }
    start = slash + 1;
  }
  return key.empty() ? "/" : key;
}

struct Replaced {
  std::string text;
  std::vector<std::uint64_t> nonces;
};

// Each occurrence gets a nonce of its own, returned in text order. The placeholder must not be
// empty, as an empty one would match without end.
Replaced replace_placeholders(std::string text, std::string_view placeholder,
                              const std::function<std::uint64_t()>& nonce) {
  Replaced out;
  std::size_t at = 0;
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    const std::uint64_t n = nonce();
    const std::string digits = fmt::format("{}", n);
    text.replace(at, placeholder.size(), digits);
    // Continues behind the inserted digits, so they are not searched again.
    at += digits.size();
    out.nonces.push_back(n);
  }
  out.text = std::move(text);
  return out;
}

void extend_directive(config::CspMap& policy, const std::string& directive, const std::vector<std::uint64_t>& nonces,
                      const std::vector<std::string_view>& hashes) {
  // With nothing to add the policy stays as it was, and a missing directive is not created by the
  // lookup below.
  if (nonces.empty() && hashes.empty()) return;
  std::string& sources = policy[directive];
  // Compares whole space-separated sources, so a longer source that merely contains the text does
  // not count.
  auto has = [&](std::string_view source) {
    std::size_t start = 0;
    while (start <= sources.size()) {
      std::size_t space = sources.find(' ', start);
      if (space == std::string::npos) space = sources.size();
      if (std::string_view(sources).substr(start, space - start) == source) return true;
      start = space + 1;
    }
    return false;
  };
  auto add = [&](std::string_view source) {
    if (!sources.empty()) sources += ' ';
    sources.append(source);
  };
  // A directive that was missing or empty and gets the nonce 7 ends up as "'self' 'nonce-7'".
  if (!has("'self'")) add("'self'");
  for (std::uint64_t n : nonces) add(fmt::format("'nonce-{}'", n));
  for (std::string_view h : hashes) add(h);
}

}  // namespace

std::optional<std::string> app_request_path(std::string_view uri, std::string_view path) {
  if (!uri.starts_with(app_origin)) return std::nullopt;
  const std::string_view rest = uri.substr(app_origin.size());
  // The origin must end where the match ends; otherwise a longer host name starting with the same
  // text would pass.
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;
  if (path.empty()) return std::string("/");
  return std::string(path);
}

// From most to least specific: "/docs/" gives "/docs", "/docs.html", "/docs/index.html" and last
// "/index.html", so an unknown path falls back to the start page. One trailing slash is removed
// before percent-decoding, and an empty name stands for index.html.
std::vector<std::string> candidate_keys(std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = base::percent_decode_lossy(path);
  std::string_view name = decoded;
  if (name.starts_with('/')) name.remove_prefix(1);
  const std::string base = name.empty() ? std::string("index.html") : std::string(name);
  return {key_of(base), key_of(base + ".html"), key_of(base + "/index.html"), key_of("index.html")};
}

std::string mime_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".md", "text/markdown"},
      {".wav", "audio/wav"},
      {".txt", "text/plain"},
  }};
  // The match is case-sensitive and includes the dot, so ".mjs" is not taken for ".js" and the
  // order of the table does not matter.
  for (const auto& [extension, type] : types)
    if (key.ends_with(extension)) return std::string(type);
  return "application/octet-stream";
}

std::string csp_text(const config::CspMap& policy) {
  std::string out;
  for (const auto& [directive, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += directive;
    // A directive without sources is written as its bare name, with no trailing space.
    if (!sources.empty()) out += ' ' + sources;
  }
  return out;
}

std::optional<ServedAsset> serve_app_request(const config::GeneratedContext& context, std::string_view path,
                                             const std::function<std::uint64_t()>& nonce, const MissLogger& on_miss) {
  const std::vector<std::string> keys = candidate_keys(path);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    auto body = config::find_asset(context.assets, key);
    if (!body) {
      // Reports the key tried next, so a miss on the last candidate is not logged and shows only
      // as the empty result.
      if (on_miss && i + 1 < keys.size()) on_miss(path, keys[i + 1]);
      continue;
    }
    ServedAsset served;
    served.key = key;
    served.mime_type = mime_type_for(key);
    served.body = std::move(*body);
    if (served.mime_type == "text/html" && !context.config.security.csp.empty()) {
      // A copy, because the context is shared between requests while the nonces belong to this
      // response.
      config::CspMap policy = context.config.security.csp;
      const auto hashes = config::page_csp_hashes(context.assets, key);
      if (context.config.security.csp_modifiable_script) {
        Replaced scripts = replace_placeholders(std::move(served.body), script_nonce_placeholder, nonce);
        served.body = std::move(scripts.text);
        std::vector<std::string_view> script_hashes;
        for (const auto& h : hashes)
          if (h.kind == config::HashKind::script) script_hashes.push_back(h.source);
        extend_directive(policy, "script-src", scripts.nonces, script_hashes);
      }
      if (context.config.security.csp_modifiable_style) {
        // Works on the text the script pass left behind; each pass extends only its own directive,
        // and a pass that is switched off leaves its placeholders in the body.
        Replaced styles = replace_placeholders(std::move(served.body), style_nonce_placeholder, nonce);
        served.body = std::move(styles.text);
        std::vector<std::string_view> style_hashes;
        for (const auto& h : hashes)
          if (h.kind == config::HashKind::style) style_hashes.push_back(h.source);
        extend_directive(policy, "style-src", styles.nonces, style_hashes);
      }
      served.csp = csp_text(policy);
    }
    return served;
  }
  return std::nullopt;
}

}  // namespace tolvek::desktop
