// The log service: resolves the log folder, opens the log file and installs the sink.
#include "services/log/log_service.hpp"

#include "base/known_folders.hpp"
#include "config/config.hpp"

namespace palomire {

LogService::LogService(LogServiceOptions options) : m_options(std::move(options)) {}

LogService::~LogService() {
  // Records written after the shell is gone have nowhere sensible to go.
  if (m_writer) set_log_sink(nullptr);
}

Result<void> LogService::start(App& app) {
  const AppConfig& config = app.config();
  std::filesystem::path folder;
  if (m_options.folder) {
    folder = *m_options.folder;
  } else {
    auto resolved = log_folder(config.identifier);
    if (!resolved) return fail(resolved.error_text());
    folder = *resolved;
    // The program's folder above the logs: closed too when an older version made it open.
    (void)create_private_folder(folder.parent_path());
  }
  const std::string& package_name =
      config.package.name.empty() ? config.product_name : config.package.name;
  auto writer = LogWriter::open(LogWriterOptions{
      .folder = std::move(folder),
      .file_name = package_name + ".log",
      .clock = m_options.clock,
      .standard_output = m_options.standard_output,
      .standard_error = m_options.standard_error,
  });
  if (!writer) return fail(writer.error_text());
  m_writer = *writer;
  set_log_sink(m_writer);
  return ok();
}

}  // namespace palomire
