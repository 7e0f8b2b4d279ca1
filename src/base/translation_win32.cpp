// Translations on Windows: the program's texts as they are until catalogues are built there.
#include "base/translation.hpp"

namespace palomire {

void start_translations() {}

const char* translated(const char* text) { return text; }

const char* translated_plural(const char* one, const char* many, unsigned long count) {
  return count == 1 ? one : many;
}

}  // namespace palomire
