// UTF-8 <-> UTF-16 for the Windows build: the program's texts are UTF-8, the system's UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace palomire {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

}  // namespace palomire
