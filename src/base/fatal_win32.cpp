// fatal on Windows: the program is a GUI-subsystem executable, so started from Explorer it has no
// standard error to write to; the user then sees the text in a message box.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/fatal.hpp"
#include "base/wide_text.hpp"

namespace palomire {

void fatal(std::string_view text, int status) {
  HANDLE error_output = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error_output && error_output != INVALID_HANDLE_VALUE) {
    // One write, so that the line is not torn by another thread's output.
    std::string line = "palomire: ";
    line.append(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    // Whatever the log already wrote to standard output must not be lost with the process.
    std::fflush(nullptr);
  } else {
    std::fflush(nullptr);
    ::MessageBoxW(nullptr, widen(text).c_str(), L"Palomire",
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
  }
  std::_Exit(status);
}

}  // namespace palomire
