#pragma once
// Test builds only: the job fetch may be pointed at a loopback test server on one port, with names
// resolved by the test. In any other build these answers are fixed (nothing is allowed, nothing is
// replaced) and no setter exists.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tolvek::documents::job_fetch_seam {

#ifdef TOLVEK_JOB_FETCH_TEST_SEAM
struct Settings {
  // The loopback test server's port: 127.0.0.1 on this port passes the address rules.
  std::optional<std::uint16_t> loopback_port;
  // ::1 on that port passes too (a test server on the IPv6 loopback).
  bool ipv6_loopback = false;
  // Replaces the system resolver for every name.
  std::function<Result<std::vector<boost::asio::ip::address>>(const std::string& host)> resolver;
  // A PEM file trusted in addition to the system's roots (a TLS test server).
  std::string extra_ca_file;
};
void set(Settings settings);
void reset();
#endif

bool allows_port(std::uint16_t port);
// 127.0.0.1 (and ::1 when allowed) on the test server's port.
bool allows_endpoint(const boost::asio::ip::address& address, std::uint16_t port);
// The test resolver's answer, when one is set.
std::optional<Result<std::vector<boost::asio::ip::address>>> resolve(const std::string& host);
std::string extra_ca_file();

}  // namespace tolvek::documents::job_fetch_seam
