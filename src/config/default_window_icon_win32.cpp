// The default window icon on Windows: the application icon resource (id 32512) at the system's
// standard icon size, as RGBA.
#include <windows.h>

#include "base/icon_win32.hpp"
#include "config/default_window_icon.hpp"

namespace palomire {

namespace {
constexpr WORD kApplicationIconId = 32512;
}

Result<Image> load_default_window_icon() {
  HMODULE module = ::GetModuleHandleW(nullptr);
  if (module == nullptr) return fail("no module handle for the program");
  int width = ::GetSystemMetrics(SM_CXICON);
  int height = ::GetSystemMetrics(SM_CYICON);
  if (width < 1) width = 32;
  if (height < 1) height = 32;
  HANDLE loaded = ::LoadImageW(module, MAKEINTRESOURCEW(kApplicationIconId), IMAGE_ICON, width,
                               height, LR_DEFAULTCOLOR);
  if (loaded == nullptr) {
    return fail("the icon resource cannot be loaded (error " + std::to_string(::GetLastError()) +
                ")");
  }
  IconHandle icon(static_cast<HICON>(loaded));
  return image_from_icon(icon.get());
}

}  // namespace palomire
