// The sink slot behind the logger facade.
#include "base/log.hpp"

#include <atomic>
#include <mutex>

namespace palomire {
namespace {
std::mutex g_sink_mutex;
std::shared_ptr<LogSink> g_sink;
}  // namespace

void set_log_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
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
