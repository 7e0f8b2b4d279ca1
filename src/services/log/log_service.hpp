// The log service: installs the process-wide log sink when the shell starts.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "services/log/log_writer.hpp"
#include "shell/shell.hpp"

namespace palomire {

struct LogServiceOptions {
  // Where Palomire.log goes; by default the log folder of the configured identifier.
  std::optional<std::filesystem::path> folder;
  LogClock clock;  // empty: the system clock
  std::FILE* standard_output = stdout;
  std::FILE* standard_error = stderr;
};

class LogService final : public Service {
 public:
  explicit LogService(LogServiceOptions options = {});
  ~LogService() override;

  std::string_view name() const override { return "log"; }
  // Opens the log file and installs the sink; an error (no folder, no file) stops start-up.
  Result<void> start(App& app) override;

  // The installed writer, or nullptr before start.
  std::shared_ptr<LogWriter> writer() const { return m_writer; }

 private:
  LogServiceOptions m_options;
  std::shared_ptr<LogWriter> m_writer;
};

}  // namespace palomire
