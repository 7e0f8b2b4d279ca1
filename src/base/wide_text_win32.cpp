// UTF-8 <-> UTF-16 through the system's converters.
#include <windows.h>

#include "base/wide_text.hpp"

namespace palomire {

// Both directions call the system converter twice: once without a buffer to learn the size, then
// again to fill a string of exactly that size. Empty input returns early because the converters
// treat a length of zero as an error.
std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // With an explicit length the count includes no terminator, so the result has no trailing null.
  // Flags of 0 let ill-formed input be replaced; MB_ERR_INVALID_CHARS would make the call fail.
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

}  // namespace palomire
