// Process entry of the Windows program (a GUI-subsystem executable built with -municode): the
// command line arrives as UTF-16 and is handed on as UTF-8, like every other text of the program.
#include <windows.h>
// after windows.h
#include <shobjidl.h>

#include <string>
#include <vector>

#include "app/run.hpp"
#include "base/wide_text.hpp"
#include "config/product.hpp"

namespace {

std::string utf8_of(const wchar_t* wide) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string text(static_cast<std::size_t>(size - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The application id, before any window: the Start-menu shortcut the setup program makes
  // carries the same one (packaging/windows/palomire.nsi), so that the taskbar groups and pins
  // the windows, and the system attributes notifications, to that shortcut.
  ::SetCurrentProcessExplicitAppUserModelID(palomire::widen(palomire::kIdentifier).c_str());
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(utf8_of(argv[i]));
  std::vector<char*> pointers;
  for (auto& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return palomire::run(argc, pointers.data());
}
