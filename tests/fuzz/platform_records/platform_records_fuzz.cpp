// Feeds arbitrary bytes to the readers of the records the platform sends: no crash, a record that
// reads from text reads the same from the parsed value, and what is written reads back to the same
// record and the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "records/account_records.hpp"
#include "records/cloud_action.hpp"
#include "records/listen_session.hpp"
#include "records/platform_auth.hpp"

namespace {

using namespace tolvek;

void check(bool condition) {
  if (!condition) std::abort();
}

template <class T>
void check_record(std::string_view text) {
  auto read = json::from_text<T>(text);
  if (!read) return;
  auto value = json::parse(text);
  check(value.has_value());
  auto from_value = json::from_value<T>(*value);
  check(from_value.has_value());
  check(*from_value == *read);
  const std::string compact = json::to_text(*read);
  check(json::serialize(json::to_value(*read)) == compact);
  auto again = json::from_text<T>(compact);
  check(again.has_value());
  check(*again == *read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_record<records::TokenResponse>(text);
  check_record<records::AuthUser>(text);
  check_record<records::ActionSnapshot>(text);
  check_record<records::Cancellation>(text);
  check_record<records::Lease>(text);
  check_record<records::Ack>(text);
  check_record<records::Transcript>(text);
  check_record<records::PreparedDemo>(text);
  check_record<records::DeletionStatus>(text);
  (void)records::deep_link_urls_parse(text);
  return 0;
}
