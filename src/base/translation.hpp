// The program's own texts in the user's language: gettext catalogues of the domain "palomire",
// found beside the program (share/locale installed, locale/ in a build folder) and chosen by the
// locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG). Texts a peer reads (page-visible errors, log
// lines) are never translated.
#pragma once

namespace palomire {

// Marks a text for the catalogues where it is translated later (by translated()).
constexpr const char* translatable(const char* text) { return text; }

// Once, after setlocale(LC_ALL, ""), before the first translated text; any thread.
void start_translations();

// `text` in the user's language, or `text` itself where no catalogue has it.
const char* translated(const char* text);

// The form of `one` / `many` for `count` in the user's language (which may have more forms).
const char* translated_plural(const char* one, const char* many, unsigned long count);

}  // namespace palomire
