// The process service ("process"): page script ends or restarts the program.
#pragma once

#include "shell/shell.hpp"

namespace palomire {

class ProcessService final : public Service {
 public:
  std::string_view name() const override { return "process"; }
  // exit {"code": i32, 0 when absent}; restart {}. Both answer before the loop ends.
  CommandTable commands() override;
};

}  // namespace palomire
