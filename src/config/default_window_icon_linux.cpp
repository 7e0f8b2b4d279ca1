// The default window icon on Linux: the embedded application icon. Its 32 pixels are the icon
// size of the desktop's window lists when nothing else is known.
#include "config/application_icon.hpp"
#include "config/default_window_icon.hpp"

namespace palomire {

Result<Image> load_default_window_icon() { return load_application_icon(); }

}  // namespace palomire
