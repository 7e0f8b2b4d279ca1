// The program is a GUI-subsystem executable, so started from Explorer it has no standard error to
// write to; the user then sees the text in a message box.
#include <windows.h>

#include <cstdio>

#include "base/fatal.hpp"
#include "base/wide_text.hpp"

namespace palomire {

bool show_fatal_without_standard_error(std::string_view text) {
  HANDLE error_output = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error_output && error_output != INVALID_HANDLE_VALUE) return false;
  // The log's lines are written out before the box waits for the user.
  std::fflush(nullptr);
  ::MessageBoxW(nullptr, widen(text).c_str(), L"Palomire",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
  return true;
}

}  // namespace palomire
