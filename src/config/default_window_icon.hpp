// The default icon of every window, from the application icon (one implementation per OS).
#pragma once

#include "base/image.hpp"
#include "base/result.hpp"

namespace palomire {

// Linux: the embedded application icon at the system icon size (32 when unknown).
// Windows: icon resource 32512 at the system metrics' icon size.
Result<Image> load_default_window_icon();

}  // namespace palomire
