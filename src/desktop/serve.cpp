#include "desktop/serve.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tolvek::desktop {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return 1;
  std::size_t n = 0;
  unsigned min = 0;
  unsigned cp = 0;
  if (b >= 0xc2 && b <= 0xdf) n = 2, cp = b & 0x1f, min = 0x80;
  else if (b >= 0xe0 && b <= 0xef) n = 3, cp = b & 0x0f, min = 0x800;
  else if (b >= 0xf0 && b <= 0xf4) n = 4, cp = b & 0x07, min = 0x10000;
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

// Splits a name into its parts and joins them with "/" behind one leading "/".
std::string key_of(std::string_view name) {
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

Replaced replace_placeholders(std::string text, std::string_view placeholder,
                              const std::function<std::uint64_t()>& nonce) {
  Replaced out;
  std::size_t at = 0;
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    const std::uint64_t n = nonce();
    const std::string digits = fmt::format("{}", n);
    text.replace(at, placeholder.size(), digits);
    at += digits.size();
    out.nonces.push_back(n);
  }
  out.text = std::move(text);
  return out;
}

void extend_directive(config::CspMap& policy, const std::string& directive, const std::vector<std::uint64_t>& nonces,
                      const std::vector<std::string_view>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  std::string& sources = policy[directive];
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
  if (!has("'self'")) add("'self'");
  for (std::uint64_t n : nonces) add(fmt::format("'nonce-{}'", n));
  for (std::string_view h : hashes) add(h);
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}

std::vector<std::string> candidate_keys(std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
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
  for (const auto& [extension, type] : types)
    if (key.ends_with(extension)) return std::string(type);
  return "application/octet-stream";
}

std::string csp_text(const config::CspMap& policy) {
  std::string out;
  for (const auto& [directive, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += directive;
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
      if (on_miss && i + 1 < keys.size()) on_miss(path, keys[i + 1]);
      continue;
    }
    ServedAsset served;
    served.key = key;
    served.mime_type = mime_type_for(key);
    served.body = std::move(*body);
    if (served.mime_type == "text/html" && !context.config.security.csp.empty()) {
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
