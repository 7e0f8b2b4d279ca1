#include "base/fatal.hpp"

namespace palomire {

// A Linux program always has a standard error, if only /dev/null.
bool show_fatal_without_standard_error(std::string_view) { return false; }

}  // namespace palomire
