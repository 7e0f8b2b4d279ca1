// Translated format texts (base/translation.hpp) filled in with {fmt}.
#pragma once

#include <fmt/format.h>

#include <string>

#include "base/translation.hpp"

namespace palomire {

// A translated format text filled in; a translation whose placeholders do not fit falls back to
// the original text.
template <typename... Args>
std::string translated_format(const char* text, const Args&... args) {
  try {
    return fmt::format(fmt::runtime(translated(text)), args...);
  } catch (const fmt::format_error&) {
    return fmt::format(fmt::runtime(text), args...);
  }
}

// The same for a text with plural forms, chosen by `count`.
template <typename... Args>
std::string translated_plural_format(const char* one, const char* many, unsigned long count,
                                     const Args&... args) {
  try {
    return fmt::format(fmt::runtime(translated_plural(one, many, count)), args...);
  } catch (const fmt::format_error&) {
    return fmt::format(fmt::runtime(count == 1 ? one : many), args...);
  }
}

}  // namespace palomire
