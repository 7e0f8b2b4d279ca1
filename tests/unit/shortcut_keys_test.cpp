// Which key press is which shortcut, on Latin and non-Latin layouts.
#include "shell/shortcut_keys.hpp"

#include <gtest/gtest.h>

#include <string>

namespace palomire {
namespace {

// Feeds a table of key presses to shortcut_for and compares the shortcut each one gives. A press
// carries up to three descriptions of its key: the character typed, the character at the same
// place on a US layout, and a name for function and keypad keys. The rows fix which description
// wins and which modifiers each shortcut accepts, so a change to the matching shows up as the
// named rows that no longer agree. The modifier sets and the press helper only keep those rows
// short.
struct Mods {
  bool ctrl = false, shift = false, alt = false, super = false, alt_gr = false;
};
constexpr Mods kNone{};
constexpr Mods kCtrl{.ctrl = true};
constexpr Mods kShift{.shift = true};
constexpr Mods kCtrlShift{.ctrl = true, .shift = true};
constexpr Mods kCtrlAlt{.ctrl = true, .alt = true};
constexpr Mods kCtrlSuper{.ctrl = true, .super = true};
// AltGr has a flag of its own, apart from Alt, because many layouts use it to type characters.
constexpr Mods kCtrlAltGr{.ctrl = true, .alt_gr = true};

// Zero for a character means that the press has none. Letter rows give a character and
// NamedKey::None; function and keypad rows give 0, 0 and a name. A us_character of 0 leaves no
// place to fall back on, so such a row is decided by its character alone.
KeyPress press(char32_t character, char32_t us_character, NamedKey named, Mods m) {
  KeyPress key;
  key.character = character;
  key.us_character = us_character;
  key.named = named;
  key.ctrl = m.ctrl;
  key.shift = m.shift;
  key.alt = m.alt;
  key.super = m.super;
  key.alt_gr = m.alt_gr;
  return key;
}

// The typed character is judged first, and the US place is used only when that character is not
// one the shortcuts go by. For example, 'к' with 'r' gives Reload through the place, but 'p' with
// 'r' gives Print, since a Dvorak user pressed the key labelled P. 'à' with '0' also falls back,
// so a letter of a Latin script can still need the place.
TEST(ShortcutKeys, LatinLayoutsByCharacterOthersByThePlaceOnAUsLayout) {
  constexpr auto kNo = NamedKey::None;
  // Shift has a different effect from key to key: it turns Ctrl+R into the reload that bypasses
  // the cache, is ignored for zooming in, and cancels Ctrl+W and Ctrl+0. Ctrl changes what F5 does
  // but cancels F3 and F11. Alt, Super or AltGr added to Ctrl+R leaves no shortcut, so the press
  // stays free for the page or the desktop.
  const struct {
    const char* what;
    KeyPress key;
    Shortcut expected;
  } cases[] = {
      {"Ctrl+R", press('r', 0, kNo, kCtrl), Shortcut::Reload},
      {"Ctrl+Shift+R", press('r', 0, kNo, kCtrlShift), Shortcut::ReloadBypassingCache},
      {"F5", press(0, 0, NamedKey::F5, kNone), Shortcut::Reload},
      {"Ctrl+F5", press(0, 0, NamedKey::F5, kCtrl), Shortcut::ReloadBypassingCache},
      {"Shift+F5", press(0, 0, NamedKey::F5, kShift), Shortcut::ReloadBypassingCache},
      {"Ctrl+= (US)", press('=', 0, kNo, kCtrl), Shortcut::ZoomIn},
      {"Ctrl+Shift+= is Ctrl++ (US)", press('+', 0, kNo, kCtrlShift), Shortcut::ZoomIn},
      {"Ctrl++ (its own key, German)", press('+', 0, kNo, kCtrl), Shortcut::ZoomIn},
      {"Ctrl+Shift+= as reported unshifted", press('=', 0, kNo, kCtrlShift), Shortcut::ZoomIn},
      {"Ctrl+keypad +", press(0, 0, NamedKey::KeypadAdd, kCtrl), Shortcut::ZoomIn},
      {"Ctrl+-", press('-', 0, kNo, kCtrl), Shortcut::ZoomOut},
      {"Ctrl+keypad -", press(0, 0, NamedKey::KeypadSubtract, kCtrl), Shortcut::ZoomOut},
      {"Ctrl+0", press('0', 0, kNo, kCtrl), Shortcut::ZoomReset},
      {"Ctrl+keypad 0", press(0, 0, NamedKey::Keypad0, kCtrl), Shortcut::ZoomReset},
      {"F11", press(0, 0, NamedKey::F11, kNone), Shortcut::FullScreen},
      {"Ctrl+W", press('w', 0, kNo, kCtrl), Shortcut::Close},
      {"Ctrl+Q", press('q', 0, kNo, kCtrl), Shortcut::Quit},
      {"Ctrl+F", press('f', 0, kNo, kCtrl), Shortcut::Find},
      {"F3", press(0, 0, NamedKey::F3, kNone), Shortcut::FindNext},
      {"Shift+F3", press(0, 0, NamedKey::F3, kShift), Shortcut::FindPrevious},
      {"Ctrl+P", press('p', 0, kNo, kCtrl), Shortcut::Print},
      {"Ctrl+Comma", press(',', 0, kNo, kCtrl), Shortcut::Settings},
      // A Cyrillic layout: the keys at the places of R, W, Q, F, P; Shift gives the capital,
      // which the back-end lowers.
      {"Ctrl+к (R's place)", press(U'к', 'r', kNo, kCtrl), Shortcut::Reload},
      {"Ctrl+Shift+к", press(U'к', 'r', kNo, kCtrlShift), Shortcut::ReloadBypassingCache},
      {"Ctrl+ц (W's place)", press(U'ц', 'w', kNo, kCtrl), Shortcut::Close},
      {"Ctrl+й (Q's place)", press(U'й', 'q', kNo, kCtrl), Shortcut::Quit},
      {"Ctrl+а (F's place)", press(U'а', 'f', kNo, kCtrl), Shortcut::Find},
      {"Ctrl+з (P's place)", press(U'з', 'p', kNo, kCtrl), Shortcut::Print},
      {"Ctrl+б (Comma's place)", press(U'б', ',', kNo, kCtrl), Shortcut::Settings},
      // Greek: ρ sits where R is.
      {"Ctrl+ρ", press(U'ρ', 'r', kNo, kCtrl), Shortcut::Reload},
      // French: the 0 key types à, its digit needs Shift.
      {"Ctrl+à (0's place)", press(U'à', '0', kNo, kCtrl), Shortcut::ZoomReset},
      // A Latin layout keeps its own letters: German Z and Y change places, Dvorak moves all.
      {"Ctrl+z at Y's place (German)", press('z', 'y', kNo, kCtrl), Shortcut::None},
      {"Dvorak: p typed at R's place", press('p', 'r', kNo, kCtrl), Shortcut::Print},
      {"Dvorak: r typed at O's place", press('r', 'o', kNo, kCtrl), Shortcut::Reload},
      // Not shortcuts: the page (or nobody) has them.
      {"R", press('r', 0, kNo, kNone), Shortcut::None},
      {"Ctrl+Alt+R", press('r', 0, kNo, kCtrlAlt), Shortcut::None},
      {"Ctrl+Super+R", press('r', 0, kNo, kCtrlSuper), Shortcut::None},
      {"Ctrl+AltGr+R", press('r', 0, kNo, kCtrlAltGr), Shortcut::None},
      {"Ctrl+AltGr at Q's place (Polish ą...)", press(U'@', 'q', kNo, kCtrlAltGr), Shortcut::None},
      {"Ctrl+AltGr+F5", press(0, 0, NamedKey::F5, kCtrlAltGr), Shortcut::None},
      {"Ctrl+Shift+W", press('w', 0, kNo, kCtrlShift), Shortcut::None},
      {"Shift+Q", press('q', 0, kNo, kShift), Shortcut::None},
      {"Ctrl+F11", press(0, 0, NamedKey::F11, kCtrl), Shortcut::None},
      {"Ctrl+F3", press(0, 0, NamedKey::F3, kCtrl), Shortcut::None},
      {"Ctrl+Shift+0", press('0', 0, kNo, kCtrlShift), Shortcut::None},
      {"-", press('-', 0, kNo, kNone), Shortcut::None},
      {"Ctrl+A", press('a', 0, kNo, kCtrl), Shortcut::None},
      {"Ctrl+ф (A's place)", press(U'ф', 'a', kNo, kCtrl), Shortcut::None},
      {"Ctrl+a non-Latin key at no known place", press(U'ж', 0, kNo, kCtrl), Shortcut::None},
  };
  // EXPECT lets the remaining rows run after a failure, and the row's text tells which press went
  // wrong.
  for (const auto& c : cases) EXPECT_EQ(shortcut_for(c.key), c.expected) << c.what;
}

}  // namespace
}  // namespace palomire
