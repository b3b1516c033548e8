#pragma once
// The token usage a provider reports, read per API style, and the "ai_request" performance record
// that every provider request leaves behind.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "autopilot/provider_target.hpp"

namespace tolvek::autopilot {

struct UsageCounters {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t cached_prompt_tokens = 0;
  std::uint64_t cache_write_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t reasoning_tokens = 0;
  std::uint64_t total_tokens = 0;

  bool operator==(const UsageCounters&) const = default;
};

// Each counter is a non-negative integer at its pointer, else 0.
UsageCounters parse_usage_total_tokens(const boost::json::value& document, ApiStyle style);

// Where finished records go (the performance log adds process data and writes them).
using AiRequestRecorder = std::function<void(boost::json::object record)>;

struct AiRequestMeasures {
  std::string_view operation_id;
  std::string_view stage;
  std::string_view outcome;
  std::uint64_t request_bytes = 0;
  std::uint64_t response_bytes = 0;
  std::uint64_t headers_ms = 0;
  std::uint64_t body_ms = 0;
  std::uint64_t total_ms = 0;
  std::uint16_t status = 0;
  std::int64_t timestamp_unix_ms = 0;
};

// The record with its members in their fixed order; `document` may be null (no response document).
boost::json::object build_ai_request_record(const ProviderRequestTarget& target, ApiStyle style,
                                            const AiRequestMeasures& measures, const boost::json::value& document,
                                            const UsageCounters& counters);

// Builds the record (timestamped now) and hands it to the recorder, when there is one.
void parse_usage_record(const AiRequestRecorder& recorder, const ProviderRequestTarget& target, ApiStyle style,
                        AiRequestMeasures measures, const boost::json::value& document,
                        const UsageCounters& counters);

}  // namespace tolvek::autopilot
