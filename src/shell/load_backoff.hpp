// When to try a page again: after loads that failed (no network, no server, TLS) and after the
// web process that showed it ended. Back-end neutral, so that the schedule is tested once.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace palomire {

// Tries after failed loads: the first soon (a server that restarts, a network that settles),
// then further apart up to a ceiling, so that a long outage costs next to nothing.
class RetryBackoff {
 public:
  // The waits before the tries, in order; the last one repeats.
  static constexpr std::chrono::seconds kDelays[] = {
      std::chrono::seconds(1), std::chrono::seconds(2),  std::chrono::seconds(4),
      std::chrono::seconds(8), std::chrono::seconds(16), std::chrono::seconds(30)};

  // The wait before the next try after one more failure.
  std::chrono::seconds next_delay();
  // A load succeeded, or the network came back: the next failure starts the schedule anew.
  void reset() { m_failures = 0; }
  int failures() const { return m_failures; }

 private:
  int m_failures = 0;
};

// Reloads after the web process ended: at once the first time, later when it keeps ending, and
// not at all after kLimit ends within kSpan (the window then shows a page saying so).
class CrashGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kLimit = 3;
  static constexpr std::chrono::seconds kSpan = std::chrono::seconds(60);
  // The waits before the reloads after the first, second, ... end within the span.
  static constexpr std::chrono::milliseconds kDelays[] = {std::chrono::milliseconds(500),
                                                          std::chrono::seconds(4)};
  static_assert(std::size(kDelays) == kLimit - 1);

  // Records an end at `now`: the wait before the reload, or nullopt to give up.
  std::optional<std::chrono::milliseconds> ended(Clock::time_point now);
  // The user asked for a reload: the count starts anew.
  void reset() { m_ends.clear(); }

 private:
  std::deque<Clock::time_point> m_ends;
};

}  // namespace palomire
