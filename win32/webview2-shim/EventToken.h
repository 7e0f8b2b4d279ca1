// The WebView2 SDK header includes "EventToken.h" as the Windows SDK spells it; mingw-w64 ships
// the same declarations in lower case.
#pragma once
#include <eventtoken.h>
