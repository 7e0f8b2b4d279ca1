// The sink slot behind the logger facade.
#include "base/log.hpp"

#include <atomic>
#include <mutex>

namespace palomire {
namespace {
std::mutex g_sink_mutex;
std::shared_ptr<LogSink> g_sink;
// Read without the lock on every record that might be formatted.
std::atomic<bool> g_has_sink{false};
}  // namespace

void set_log_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
  g_has_sink.store(g_sink != nullptr, std::memory_order_release);
}

bool log_enabled(LogLevel /*level*/) {
  // Every level is written once a sink is there.
  return g_has_sink.load(std::memory_order_acquire);
}

bool log_sink_installed() {
  std::lock_guard lock(g_sink_mutex);
  return g_sink != nullptr;
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  if (sink) sink->write(level, target, message);
}

}  // namespace palomire
