// Key press to shortcut.
#include "shell/shortcut_keys.hpp"

namespace palomire {

namespace {

bool latin(char32_t c) { return c > 0x20 && c < 0x7f; }

// The character a shortcut is looked up by: the layout's own where it is Latin (so that a German
// layout's Z is Z and a French layout's A is A), else the key's place on a US layout.
char32_t shortcut_character(const KeyPress& key) {
  if (latin(key.character)) return key.character;
  if (latin(key.us_character)) return key.us_character;
  return 0;
}

Shortcut named_shortcut(NamedKey named, bool plain, bool ctrl, bool shift) {
  switch (named) {
    case NamedKey::F3:
      if (plain) return Shortcut::FindNext;
      if (shift) return Shortcut::FindPrevious;
      break;
    case NamedKey::F5:
      if (plain) return Shortcut::Reload;
      if (ctrl || shift) return Shortcut::ReloadBypassingCache;
      break;
    case NamedKey::F11:
      if (plain) return Shortcut::FullScreen;
      break;
    case NamedKey::KeypadAdd:
      if (ctrl) return Shortcut::ZoomIn;
      break;
    case NamedKey::KeypadSubtract:
      if (ctrl) return Shortcut::ZoomOut;
      break;
    case NamedKey::Keypad0:
      if (ctrl) return Shortcut::ZoomReset;
      break;
    case NamedKey::None:
      break;
  }
  return Shortcut::None;
}

}  // namespace

Shortcut shortcut_for(const KeyPress& key) {
  if (key.alt_gr || key.alt || key.super) return Shortcut::None;
  const bool plain = !key.ctrl && !key.shift;
  const bool ctrl = key.ctrl && !key.shift;
  const bool ctrl_shift = key.ctrl && key.shift;
  const bool shift = key.shift && !key.ctrl;
  if (key.named != NamedKey::None) return named_shortcut(key.named, plain, ctrl, shift);
  switch (shortcut_character(key)) {
    case 'r':
      if (ctrl) return Shortcut::Reload;
      if (ctrl_shift) return Shortcut::ReloadBypassingCache;
      break;
    case '+':
    case '=':
      // Plus is Shift+= on a US layout and a key of its own on others: either way it zooms.
      if (key.ctrl) return Shortcut::ZoomIn;
      break;
    case '-':
      if (ctrl) return Shortcut::ZoomOut;
      break;
    case '0':
      if (ctrl) return Shortcut::ZoomReset;
      break;
    case 'w':
      if (ctrl) return Shortcut::Close;
      break;
    case 'q':
      if (ctrl) return Shortcut::Quit;
      break;
    case 'f':
      if (ctrl) return Shortcut::Find;
      break;
    case 'p':
      if (ctrl) return Shortcut::Print;
      break;
    case ',':
      if (ctrl) return Shortcut::Settings;
      break;
    default:
      break;
  }
  return Shortcut::None;
}

}  // namespace palomire
