#include "documents/detail/job_address.hpp"

#include <curl/curl.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <memory>

#include <array>
#include <charconv>

#include "base/text.hpp"
#include "documents/detail/job_fetch_seam.hpp"
#include "documents/job_import.hpp"

namespace tolvek::documents {
namespace {

bool is_public_v4(const boost::asio::ip::address_v4& address) {
  auto bytes = address.to_bytes();
  const unsigned a = bytes[0], b = bytes[1], c = bytes[2];
  if (a == 0 || a == 10 || a == 127) return false;
  if (a == 100 && b >= 64 && b <= 127) return false;
  if (a == 169 && b == 254) return false;
  if (a == 172 && b >= 16 && b <= 31) return false;
  if (a == 192 && b == 0 && (c == 0 || c == 2)) return false;
  if (a == 192 && b == 168) return false;
  if (a == 198 && (b == 18 || b == 19)) return false;
  if (a == 198 && b == 51 && c == 100) return false;
  if (a == 203 && b == 0 && c == 113) return false;
  if (a >= 224) return false;
  return true;
}

bool is_public_v6(const boost::asio::ip::address_v6& address) {
  auto bytes = address.to_bytes();
  std::array<unsigned, 8> g{};
  for (std::size_t i = 0; i < 8; ++i) g[i] = (static_cast<unsigned>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
  if (g[0] == 0x0064 && g[1] == 0xff9b && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0)
    return is_public_v4(boost::asio::ip::address_v4({bytes[12], bytes[13], bytes[14], bytes[15]}));
  if ((g[0] & 0xE000) != 0x2000) return false;
  if (g[0] == 0x2002) return false;
  if (g[0] == 0x2001 && g[1] < 0x0200) return false;
  if (g[0] == 0x2001 && g[1] == 0x0db8) return false;
  if (g[0] == 0x3fff && g[1] < 0x1000) return false;
  return true;
}

std::string invalid() { return std::string(job_errors::invalid_url); }

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

bool is_public_address(const boost::asio::ip::address& address) {
  if (address.is_v4()) return is_public_v4(address.to_v4());
  return is_public_v6(address.to_v6());
}

struct JobUrl::Impl {
  CURLU* url = nullptr;
  explicit Impl(CURLU* u) : url(u) {}
  ~Impl() {
    if (url) curl_url_cleanup(url);
  }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
  }
};

JobUrl::JobUrl(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JobUrl::JobUrl(const JobUrl& other) : impl_(std::make_unique<Impl>(curl_url_dup(other.impl_->url))) {}
JobUrl& JobUrl::operator=(const JobUrl& other) {
  if (this != &other) impl_ = std::make_unique<Impl>(curl_url_dup(other.impl_->url));
  return *this;
}
JobUrl::JobUrl(JobUrl&&) noexcept = default;
JobUrl& JobUrl::operator=(JobUrl&&) noexcept = default;
JobUrl::~JobUrl() = default;

namespace {
// The ASCII form of a host name (UTS #46 processing, punycode for international labels), as
// browsers send it; none when the name is not valid.
std::optional<std::string> ascii_host(const std::string& host) {
  if (std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return lower_ascii(host);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna(
      uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI, &status), uidna_close);
  if (U_FAILURE(status)) return std::nullopt;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  char buffer[512];
  int32_t length = uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()), buffer,
                                          sizeof buffer, &info, &status);
  if (U_FAILURE(status) || info.errors != 0 || length <= 0 || length >= static_cast<int32_t>(sizeof buffer))
    return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

// Host names compare and print in lower-case ASCII, as browsers write them.
bool normalise(CURLU* url) {
  char* host = nullptr;
  if (curl_url_get(url, CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return true;
  std::string raw(host);
  curl_free(host);
  if (raw.starts_with('[')) return true;  // an IPv6 literal
  auto ascii = ascii_host(raw);
  if (!ascii) return false;
  return curl_url_set(url, CURLUPART_HOST, ascii->c_str(), 0) == CURLUE_OK;
}
}  // namespace

Result<JobUrl> JobUrl::parse_link(std::string_view link) {
  std::string trimmed(base::trim_white_space(link));
  auto impl = std::make_unique<Impl>(curl_url());
  if (curl_url_set(impl->url, CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return fail(invalid());
  curl_url_set(impl->url, CURLUPART_FRAGMENT, nullptr, 0);
  if (!normalise(impl->url)) return fail(invalid());
  return JobUrl(std::move(impl));
}

Result<JobUrl> JobUrl::resolve(std::string_view reference) const {
  auto impl = std::make_unique<Impl>(curl_url_dup(impl_->url));
  // As browsers do, tabs inside the reference and blanks around it are not part of it.
  std::string cleaned;
  for (char c : reference)
    if (c != '\t') cleaned.push_back(c);
  std::string_view trimmed = cleaned;
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  if (trimmed.empty()) {
    // An empty reference is the same document.
    curl_url_set(impl->url, CURLUPART_FRAGMENT, nullptr, 0);
    return JobUrl(std::move(impl));
  }
  std::string owned(trimmed);
  if (curl_url_set(impl->url, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return fail(invalid());
  if (!normalise(impl->url)) return fail(invalid());
  return JobUrl(std::move(impl));
}

std::string JobUrl::scheme() const { return lower_ascii(impl_->get(CURLUPART_SCHEME).value_or("")); }

std::optional<std::uint16_t> JobUrl::explicit_port() const {
  auto port = impl_->get(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  if (!port) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
  if (ec != std::errc() || end != port->data() + port->size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::uint16_t JobUrl::port() const {
  if (auto port = explicit_port()) return *port;
  return scheme() == "https" ? 443 : 80;
}

std::string JobUrl::host() const {
  std::string host = impl_->get(CURLUPART_HOST).value_or("");
  std::string_view view = host;
  while (!view.empty() && (view.front() == '[' || view.front() == ']')) view.remove_prefix(1);
  while (!view.empty() && (view.back() == '[' || view.back() == ']')) view.remove_suffix(1);
  return std::string(view);
}

bool JobUrl::has_credentials() const {
  auto user = impl_->get(CURLUPART_USER);
  auto password = impl_->get(CURLUPART_PASSWORD);
  return (user && !user->empty()) || password.has_value();
}

std::string JobUrl::text() const { return impl_->get(CURLUPART_URL, CURLU_NO_DEFAULT_PORT).value_or(""); }

Status validate_job_url(const JobUrl& url) {
  std::string scheme = url.scheme();
  if (scheme != "http" && scheme != "https") return fail(invalid());
  if (url.has_credentials()) return fail(invalid());
  if (auto port = url.explicit_port(); port && *port != 80 && *port != 443 && !job_fetch_seam::allows_port(*port))
    return fail(invalid());
  std::string host = url.host();
  if (host.empty()) return fail(invalid());
  boost::system::error_code ec;
  auto literal = boost::asio::ip::make_address(host, ec);
  if (!ec && !is_public_address(literal) && !job_fetch_seam::allows_endpoint(literal, url.port())) return fail(invalid());
  return {};
}

}  // namespace tolvek::documents
