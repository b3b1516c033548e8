// The fetch half of the job import: from the user's link to the decoded page, then the parse.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/detail/charset.hpp"
#include "documents/detail/job_address.hpp"
#include "documents/detail/job_fetch_seam.hpp"
#include "documents/job_import.hpp"
#include "http/client.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/select.hpp"

namespace tolvek::documents {
namespace {

using boost::asio::awaitable;
using boost::asio::ip::address;

constexpr int max_requests = 6;  // the first one and at most five redirects
constexpr std::size_t max_body_bytes = 2'097'152;
constexpr auto request_time_limit = std::chrono::seconds(10);

std::string error_code(std::string_view code) { return std::string(code); }

// Runs `job` on the blocking pool. The waiting side can be abandoned (its task cancelled) while the
// job runs on; the job's result then goes nowhere.
// The outer result tells whether the job ended normally; the inner one is the job's own answer.
template <typename T, typename Job>
awaitable<Result<Result<T>>> on_blocking_pool(runtime::Executor blocking, Job job) {
  auto [sender, receiver] = runtime::make_oneshot<Result<T>>();
  boost::asio::post(blocking, [sender = std::make_shared<runtime::OneShotSender<Result<T>>>(std::move(sender)),
                               job = std::move(job)]() mutable {
    try {
      sender->send(job());
    } catch (...) {
      // Dropping the sender tells the receiver that the job ended abnormally.
    }
  });
  co_return co_await receiver.receive();
}

struct Endpoint {
  address ip;
  std::uint16_t port = 0;
};

Result<std::vector<address>> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return fail(error_code(job_errors::fetch_failed));
  std::vector<address> found;
  for (addrinfo* entry = list; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(entry->ai_addr);
      boost::asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &in->sin_addr, 4);
      found.emplace_back(boost::asio::ip::address_v4(bytes));
    } else if (entry->ai_family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(entry->ai_addr);
      boost::asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &in6->sin6_addr, 16);
      found.emplace_back(boost::asio::ip::address_v6(bytes, in6->sin6_scope_id));
    }
  }
  freeaddrinfo(list);
  return found;
}

// An IP literal is its own address; a name goes to the resolver.
std::optional<address> ip_literal(const std::string& host) {
  boost::system::error_code ec;
  auto literal = boost::asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  return literal;
}

Result<std::vector<address>> resolve_host(const std::string& host, std::uint16_t port) {
  if (auto literal = ip_literal(host)) return std::vector{*literal};
  if (auto answer = job_fetch_seam::resolve(host)) return *answer;
  return system_resolve(host, port);
}

bool endpoint_allowed(const address& ip, std::uint16_t port) {
  return is_public_address(ip) || job_fetch_seam::allows_endpoint(ip, port);
}

// The peer of a connection, as the connection filter sees it.
std::optional<Endpoint> endpoint_of(const sockaddr* peer, std::size_t length) {
  if (peer->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    auto* in = reinterpret_cast<const sockaddr_in*>(peer);
    boost::asio::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), &in->sin_addr, 4);
    return Endpoint{boost::asio::ip::address_v4(bytes), ntohs(in->sin_port)};
  }
  if (peer->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(peer);
    boost::asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &in6->sin6_addr, 16);
    return Endpoint{boost::asio::ip::address_v6(bytes, in6->sin6_scope_id), ntohs(in6->sin6_port)};
  }
  return std::nullopt;
}

http::ClientOptions client_options(const std::string& host, std::uint16_t port, const std::vector<address>& tested) {
  http::ClientOptions options;
  options.total_timeout = std::chrono::duration_cast<http::Milliseconds>(request_time_limit);
  options.follow_redirects = false;
  options.no_proxy = true;
  options.protocols = "http,https";
  options.user_agent = "Tolvek/0.1 JobImport";
  options.extra_ca_file = job_fetch_seam::extra_ca_file();
  // A name is pinned to exactly the tested addresses, and any connection to another peer is
  // refused outright, so the library can never reach an address that was not tested. An IP literal
  // needs no pin (the library connects to it as written, and a pin entry cannot even name an IPv6
  // one); the filter holds it to its tested self all the same.
  if (!ip_literal(host)) {
    std::string pin = host + ":" + std::to_string(port) + ":";
    for (std::size_t i = 0; i < tested.size(); ++i) {
      if (i) pin += ",";
      pin += tested[i].is_v6() ? "[" + tested[i].to_string() + "]" : tested[i].to_string();
    }
    options.resolve.push_back(pin);
  }
  options.connect_filter = [tested, port](const sockaddr* peer, std::size_t length) {
    auto endpoint = endpoint_of(peer, length);
    if (!endpoint || endpoint->port != port) return false;
    return std::any_of(tested.begin(), tested.end(), [&](const address& a) { return a == endpoint->ip; });
  };
  return options;
}

bool visible_ascii(std::string_view text, bool tab_allowed) {
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= 0x20 && c <= 0x7E) || (tab_allowed && c == '\t');
  });
}

std::optional<std::uint64_t> declared_length(const http::ResponseHead& head) {
  auto value = head.header("content-length");
  if (!value) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

}  // namespace

std::string job_import_result_json(const JobImportResult& result) { return json::to_text(result); }

awaitable<Result<JobImportResult>> fetch_job_page(JobFetchExecutors executors, std::string link,
                                                  records::JobLabels labels) {
  if (link.size() > max_job_link_bytes) co_return fail(error_code(job_errors::invalid_url));
  JobUrl current = CO_TRY(JobUrl::parse_link(link));

  std::optional<http::Response> response;
  for (int requests = 0;; ++requests) {
    if (requests >= max_requests) co_return fail(error_code(job_errors::fetch_failed));
    CO_TRY(validate_job_url(current));
    std::string host = current.host();
    if (host.empty()) co_return fail(error_code(job_errors::invalid_url));
    const std::uint16_t port = current.port();

    // Named, not built inside the co_await: g++ 12 destroys such temporaries twice.
    auto resolve_job = [host, port] { return resolve_host(host, port); };
    auto resolved = co_await on_blocking_pool<std::vector<address>>(executors.blocking, std::move(resolve_job));
    if (!resolved || !*resolved) co_return fail(error_code(job_errors::fetch_failed));
    const std::vector<address>& addresses = **resolved;
    if (addresses.empty()) co_return fail(error_code(job_errors::invalid_url));
    for (const address& ip : addresses)
      if (!endpoint_allowed(ip, port)) co_return fail(error_code(job_errors::invalid_url));

    http::prepare_tls();
    http::Client client(executors.workers, client_options(host, port, addresses));
    http::Request request;
    request.method = "GET";
    request.url = current.text();
    request.headers = {{"Accept", "text/html,application/xhtml+xml"}};
    auto sent = co_await client.send(std::move(request));
    if (!sent) co_return fail(error_code(job_errors::fetch_failed));

    const std::uint16_t status = sent->status();
    if (status >= 300 && status <= 399) {
      auto location = sent->head().header("location");
      if (!location || !visible_ascii(*location, true)) co_return fail(error_code(job_errors::fetch_failed));
      current = CO_TRY(current.resolve(*location));
      continue;  // the response is dropped unread
    }
    if (status < 200 || status > 299) co_return fail(error_code(job_errors::fetch_failed));
    response.emplace(std::move(*sent));
    break;
  }

  std::string content_type = response->head().header("content-type").value_or("");
  if (!visible_ascii(content_type, false)) content_type.clear();
  if (!content_type.starts_with("text/html") && !content_type.starts_with("application/xhtml+xml"))
    co_return fail(error_code(job_errors::unsupported_page));
  if (auto length = declared_length(response->head()); length && *length > max_body_bytes)
    co_return fail(error_code(job_errors::too_large));

  std::string body;
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) co_return fail(error_code(job_errors::fetch_failed));
    if (!*chunk) break;
    if (body.size() + (*chunk)->size() > max_body_bytes) co_return fail(error_code(job_errors::too_large));
    body += **chunk;
  }
  response.reset();

  std::string resolved_url = current.text();
  auto parse_job = [body = std::move(body), content_type = std::move(content_type),
                    labels = std::move(labels)]() mutable {
    std::string page = charset::sniff_html_charset(body, content_type);
    std::string().swap(body);
    return parse_job_page(page, labels);
  };
  auto parsed = co_await on_blocking_pool<std::string>(executors.blocking, std::move(parse_job));
  // The outer result says whether the task ended normally; the inner one is the parser's answer.
  if (!parsed) co_return fail(error_code(job_errors::unsupported_page));
  std::string description = CO_TRY(std::move(*parsed));
  co_return JobImportResult{std::move(description), std::move(resolved_url)};
}

awaitable<Result<JobImportResult>> import_job(JobFetchExecutors executors, std::string link,
                                              records::JobLabels labels, std::chrono::steady_clock::duration limit) {
  auto fetch = fetch_job_page(std::move(executors), std::move(link), std::move(labels));
  auto outcome = co_await runtime::with_timeout(std::move(fetch), limit);
  if (!outcome) co_return fail(error_code(job_errors::fetch_failed));
  co_return std::move(*outcome);
}

}  // namespace tolvek::documents
