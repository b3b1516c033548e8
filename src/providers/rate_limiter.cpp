#include "providers/rate_limiter.hpp"

#include "providers/error_codes.hpp"

namespace tolvek::providers {

Result<RateWait> rate_limit_admit(RateWindow& window, std::uint64_t limit, RateInstant now) {
  if (limit == 0) return fail(std::string(kInvalidRateLimit));
  auto& entries = window.expiries;
  while (!entries.empty() && entries.front() <= now) entries.pop_front();
  if (entries.empty() || entries.size() < limit) return RateWait::zero();
  const auto wait = entries.front() - now;
  return wait > RateWait::zero() ? std::chrono::duration_cast<RateWait>(wait) : RateWait::zero();
}

void rate_limit_record(RateWindow& window, RateInstant now) { window.expiries.push_back(now + kRateWindowLength); }

}  // namespace tolvek::providers
