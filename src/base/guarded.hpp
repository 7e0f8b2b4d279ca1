// Guarded<T>: a value behind its own lock. If a function run under the lock throws, the store is
// "poisoned": later writers are skipped and readers fall back, as each caller decides.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace palomire {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : m_value(std::move(value)) {}

  // Runs fn(T&) under the lock and returns its result, or nullopt when the store is poisoned.
  // An exception from fn poisons the store and is passed on.
  template <typename Fn>
  auto with(Fn&& fn) -> std::optional<decltype(fn(std::declval<T&>()))>
  requires(!std::is_void_v<decltype(fn(std::declval<T&>()))>) {
    std::lock_guard lock(m_mutex);
    if (m_poisoned) return std::nullopt;
    try {
      return fn(m_value);
    } catch (...) {
      m_poisoned = true;
      throw;
    }
  }

  // As above for fn returning void: true when fn ran.
  template <typename Fn>
  bool with(Fn&& fn) requires(std::is_void_v<decltype(fn(std::declval<T&>()))>) {
    std::lock_guard lock(m_mutex);
    if (m_poisoned) return false;
    try {
      fn(m_value);
    } catch (...) {
      m_poisoned = true;
      throw;
    }
    return true;
  }

  // A copy of the value, or nullopt when poisoned.
  std::optional<T> get() {
    return with([](T& v) { return v; });
  }
  // Replaces the value; false (and nothing changed) when poisoned.
  bool set(T value) {
    return with([&](T& v) { v = std::move(value); });
  }

  bool poisoned() {
    std::lock_guard lock(m_mutex);
    return m_poisoned;
  }
  // Test hook: what a thread failing while it held the lock leaves behind.
  void poison_for_test() {
    std::lock_guard lock(m_mutex);
    m_poisoned = true;
  }

 private:
  std::mutex m_mutex;
  bool m_poisoned = false;
  T m_value{};
};

}  // namespace palomire
