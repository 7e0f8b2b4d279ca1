// A stand-in setup program for the tests: writes the parameters it was started with (the command
// line after the program's own name, as one UTF-8 line) to the file named by
// PALOMIRE_TEST_INSTALLER_RECORD, and exits with status 0.
#include <windows.h>

#include <string>

int wmain() {
  const wchar_t* line = ::GetCommandLineW();
  // The program's name: quoted, or up to the first blank.
  if (*line == L'"') {
    ++line;
    while (*line && *line != L'"') ++line;
    if (*line == L'"') ++line;
  } else {
    while (*line && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;

  wchar_t record[MAX_PATH * 2];
  const DWORD length = ::GetEnvironmentVariableW(L"PALOMIRE_TEST_INSTALLER_RECORD", record,
                                                 static_cast<DWORD>(std::size(record)));
  if (length == 0 || length >= std::size(record)) return 2;
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), size, nullptr, nullptr);
  // Written whole to a temporary name and then renamed, so that a reader never sees half of it.
  const std::wstring partial = std::wstring(record) + L".partial";
  HANDLE file = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const BOOL wrote =
      ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
  if (!wrote || written != text.size()) return 4;
  if (!::MoveFileExW(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING)) return 5;
  return 0;
}
