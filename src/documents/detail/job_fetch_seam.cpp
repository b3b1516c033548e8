#include "documents/detail/job_fetch_seam.hpp"

#include <mutex>

namespace tolvek::documents::job_fetch_seam {

#ifdef TOLVEK_JOB_FETCH_TEST_SEAM
namespace {
std::mutex mutex;
Settings current;
}  // namespace

void set(Settings settings) {
  std::lock_guard lock(mutex);
  current = std::move(settings);
}

void reset() { set({}); }

bool allows_port(std::uint16_t port) {
  std::lock_guard lock(mutex);
  return current.loopback_port && *current.loopback_port == port;
}

bool allows_endpoint(const boost::asio::ip::address& address, std::uint16_t port) {
  std::lock_guard lock(mutex);
  if (!current.loopback_port || *current.loopback_port != port) return false;
  if (address.is_v4()) return address.to_v4() == boost::asio::ip::address_v4::loopback();
  return current.ipv6_loopback && address.to_v6() == boost::asio::ip::address_v6::loopback();
}

std::optional<Result<std::vector<boost::asio::ip::address>>> resolve(const std::string& host) {
  std::function<Result<std::vector<boost::asio::ip::address>>(const std::string&)> resolver;
  {
    std::lock_guard lock(mutex);
    resolver = current.resolver;
  }
  if (!resolver) return std::nullopt;
  return resolver(host);
}

std::string extra_ca_file() {
  std::lock_guard lock(mutex);
  return current.extra_ca_file;
}
#else
bool allows_port(std::uint16_t) { return false; }
bool allows_endpoint(const boost::asio::ip::address&, std::uint16_t) { return false; }
std::optional<Result<std::vector<boost::asio::ip::address>>> resolve(const std::string&) { return std::nullopt; }
std::string extra_ca_file() { return {}; }
#endif

}  // namespace tolvek::documents::job_fetch_seam
