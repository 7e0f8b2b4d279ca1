// For the Windows tests only: which ICU library the IDNA of the URL parser uses.
#pragma once

#include <string>

namespace palomire::url_internal::testing {

// From now on, domain to ASCII goes through the ICU library at `path` (a full path) in place of the
// system's icu.dll; an empty path goes back to the system's. Returns whether ICU's UTS #46 is then
// in use; false: the library, one of its functions or the UTS #46 instance is missing, and
// IdnToAscii is used. Not for use while other threads parse URLs.
bool use_icu_library(const std::wstring& path);

}  // namespace palomire::url_internal::testing
