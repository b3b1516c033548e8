#pragma once
// The address rules of the job fetch: which web addresses may be requested and which IP addresses
// are public enough to connect to.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::documents {

// True when the address lies outside every private, local, shared, documentation, benchmark,
// multicast and reserved range; NAT64 addresses count as the IPv4 address they carry.
bool is_public_address(const boost::asio::ip::address& address);

// A parsed absolute web address (curl's URL parser).
class JobUrl {
 public:
  // The link trimmed of white space and parsed without a base; the fragment removed.
  static Result<JobUrl> parse_link(std::string_view link);
  // `reference` resolved against this address; its fragment, if any, is kept.
  Result<JobUrl> resolve(std::string_view reference) const;

  JobUrl(const JobUrl& other);
  JobUrl& operator=(const JobUrl& other);
  JobUrl(JobUrl&&) noexcept;
  JobUrl& operator=(JobUrl&&) noexcept;
  ~JobUrl();

  std::string scheme() const;
  // The explicit port: none when absent or equal to the scheme's default.
  std::optional<std::uint16_t> explicit_port() const;
  // The port to connect to: the explicit one or the scheme's default.
  std::uint16_t port() const;
  // The host without the brackets of an IPv6 literal; empty when there is none.
  std::string host() const;
  bool has_credentials() const;
  // The serialised form (the address that is requested and reported).
  std::string text() const;

  struct Impl;

 private:
  explicit JobUrl(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Success, or "JOB_INVALID_URL" when the address is not plain http(s) on port 80 or 443 without
// credentials, or names a non-public IP literal.
Status validate_job_url(const JobUrl& url);

}  // namespace tolvek::documents
