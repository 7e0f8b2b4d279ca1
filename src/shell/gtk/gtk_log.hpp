// The log target of the GTK back-end's own records.
#pragma once

#include <string_view>

namespace palomire {

inline constexpr std::string_view kGtkLog = "shell::gtk";

}  // namespace palomire
