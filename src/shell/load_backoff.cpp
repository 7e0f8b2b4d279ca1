// The retry and crash schedules.
#include "shell/load_backoff.hpp"

#include <algorithm>
#include <iterator>

namespace palomire {

// Counts failures to choose the next wait: load retries stop climbing at 30 s, crash reloads stop
// altogether.
std::chrono::seconds RetryBackoff::next_delay() {
  const auto last = static_cast<int>(std::size(kDelays)) - 1;
  const auto delay = kDelays[std::min(m_failures, last)];
  if (m_failures < last) ++m_failures;
  return delay;
}

std::optional<std::chrono::milliseconds> CrashGuard::ended(Clock::time_point now) {
  while (!m_ends.empty() && now - m_ends.front() >= kSpan) m_ends.pop_front();
  m_ends.push_back(now);
  const auto count = static_cast<int>(m_ends.size());
  // Ends at 0, 10 and 20 s give 500 ms, 4 s, then nullopt, which keeps the index inside kDelays.
  if (count >= kLimit) return std::nullopt;
  return kDelays[count - 1];
}

}  // namespace palomire
