// GLib's log writer that hands every record to the program's logger.
#include "shell/gtk/glib_log.hpp"

#include <glib.h>

#include <cstring>
#include <string>
#include <string_view>

#include "base/log.hpp"

namespace palomire {
namespace {

// Makes GLib's log records into records of the program's log. The writer takes domain and message
// from a record's fields, applies GLib's own drop rule, then passes the record on, or to GLib's
// default writer while no sink is installed. Levels are bit flags that can come combined, so they
// are tested from the most severe down.
LogLevel log_level_of(GLogLevelFlags level) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return LogLevel::Error;
  if (level & G_LOG_LEVEL_WARNING) return LogLevel::Warn;
  if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return LogLevel::Info;
  return LogLevel::Debug;
}

std::string_view field_text(const GLogField& field) {
  if (field.value == nullptr) return {};
  const char* text = static_cast<const char*>(field.value);
  // A negative length marks a NUL-terminated text; otherwise the length counts and a terminator
  // may be absent.
  return field.length < 0 ? std::string_view(text)
                          : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_program_log(GLogLevelFlags level, const GLogField* fields, gsize count,
                                      gpointer) {
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
  }
  // The drop check needs a NUL-terminated text, which a view does not promise.
  const std::string domain_text(domain);
  if (g_log_writer_default_would_drop(level, domain.empty() ? nullptr : domain_text.c_str()))
    return G_LOG_WRITER_HANDLED;
  if (!log_sink_installed()) return g_log_writer_default(level, fields, count, nullptr);
  log_record(log_level_of(level), domain.empty() ? "GLib" : domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log_to_program_log() {
  g_log_set_writer_func(&write_to_program_log, nullptr, nullptr);
}

}  // namespace palomire
