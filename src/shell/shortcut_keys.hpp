// The desktop's keyboard conventions for a client window and which key press means which. Back-end
// neutral: a back-end describes the key (what it types on the active layout, what it types at the
// same place on a US layout, the modifiers held) and does what the shortcut says.
#pragma once

namespace palomire {

enum class Shortcut {
  None,
  Reload,                // Ctrl+R, F5
  ReloadBypassingCache,  // Ctrl+Shift+R, Ctrl+F5, Shift+F5
  ZoomIn,                // Ctrl+Plus and Ctrl+= (with or without Shift), keypad +
  ZoomOut,               // Ctrl+Minus, keypad -
  ZoomReset,             // Ctrl+0, keypad 0
  FullScreen,            // F11: on and off
  Close,                 // Ctrl+W: the window's close request
  Quit,                  // Ctrl+Q: as the tray's Quit
  Find,                  // Ctrl+F: the find bar
  FindNext,              // F3 (Enter in the find bar)
  FindPrevious,          // Shift+F3 (Shift+Enter in the find bar)
  Print,                 // Ctrl+P: the desktop's print dialog
  Settings,              // Ctrl+Comma: the program's settings page
};

// Keys without a character that take part in a shortcut.
enum class NamedKey { None, F3, F5, F11, KeypadAdd, KeypadSubtract, Keypad0 };

struct KeyPress {
  // What the key types on the active layout, lower case (0: nothing, or a named key).
  char32_t character = 0;
  // What the key at the same place types on a US layout, lower case (0: not known). Used where
  // the layout types no Latin letter, digit or sign there (a Cyrillic or Greek layout).
  char32_t us_character = 0;
  NamedKey named = NamedKey::None;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;  // Super, Meta or Hyper
  // The key was typed through AltGr (the third level): what it types is a character of its own,
  // never a shortcut.
  bool alt_gr = false;
};

Shortcut shortcut_for(const KeyPress& key);

}  // namespace palomire
