// GTK key presses to the shortcut rule's description of them.
#include "shell/gtk/shortcuts.hpp"

#include <array>

namespace palomire {

namespace {

NamedKey named_key(guint keyval) {
  switch (keyval) {
    case GDK_KEY_F3:
      return NamedKey::F3;
    case GDK_KEY_F5:
      return NamedKey::F5;
    case GDK_KEY_F11:
      return NamedKey::F11;
    case GDK_KEY_KP_Add:
      return NamedKey::KeypadAdd;
    case GDK_KEY_KP_Subtract:
      return NamedKey::KeypadSubtract;
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:  // keypad 0 without Num Lock
      return NamedKey::Keypad0;
    default:
      return NamedKey::None;
  }
}

bool latin(char32_t c) { return c > 0x20 && c < 0x7f; }

char32_t character_of(guint keyval) { return gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval)); }

// The key's unshifted character in the lowest group of the keymap that has a Latin one there: a
// user with a Latin layout beside the active one gets its places (German Z stays Z).
char32_t latin_group_character(GdkKeymap* keymap, guint16 hardware_keycode) {
  if (!keymap) return 0;
  GdkKeymapKey* keys = nullptr;
  guint* keyvals = nullptr;
  gint count = 0;
  if (!gdk_keymap_get_entries_for_keycode(keymap, hardware_keycode, &keys, &keyvals, &count))
    return 0;
  char32_t found = 0;
  gint best_group = G_MAXINT;
  for (gint i = 0; i < count; ++i) {
    if (keys[i].level != 0 || keys[i].group >= best_group) continue;
    const char32_t c = character_of(keyvals[i]);
    if (latin(c)) {
      found = c;
      best_group = keys[i].group;
    }
  }
  g_free(keys);
  g_free(keyvals);
  return found;
}

}  // namespace

char32_t us_character_at(guint16 hardware_keycode) {
  // XKB keycodes are the kernel's (evdev) codes plus 8, the same on X11 and Wayland.
  constexpr std::array<char32_t, 54> kUsByEvdevCode = {
      0,   0,   '1', '2', '3',  '4', '5', '6',  '7', '8', '9', '0', '-', '=', 0,   0,   'q', 'w',
      'e', 'r', 't', 'y', 'u',  'i', 'o', 'p',  '[', ']', 0,   0,   'a', 's', 'd', 'f', 'g', 'h',
      'j', 'k', 'l', ';', '\'', '`', 0,   '\\', 'z', 'x', 'c', 'v', 'b', 'n', 'm', ',', '.', '/'};
  if (hardware_keycode < 8) return 0;
  const unsigned evdev = hardware_keycode - 8u;
  return evdev < kUsByEvdevCode.size() ? kUsByEvdevCode[evdev] : 0;
}

KeyPress key_press_of(GdkKeymap* keymap, guint keyval, GdkModifierType state,
                      guint16 hardware_keycode) {
  KeyPress key;
  key.ctrl = (state & GDK_CONTROL_MASK) != 0;
  key.shift = (state & GDK_SHIFT_MASK) != 0;
  key.alt = (state & GDK_MOD1_MASK) != 0;
  key.super = (state & (GDK_SUPER_MASK | GDK_META_MASK | GDK_HYPER_MASK)) != 0;
  // AltGr is the third-level shift, which XKB puts on Mod5 on both X11 and Wayland.
  key.alt_gr = (state & GDK_MOD5_MASK) != 0;
  key.named = named_key(keyval);
  if (key.named != NamedKey::None) return key;
  key.character = character_of(keyval);
  if (!latin(key.character)) {
    key.us_character = latin_group_character(keymap, hardware_keycode);
    if (!key.us_character) key.us_character = us_character_at(hardware_keycode);
  }
  return key;
}

Shortcut shortcut_for(const GdkEventKey& event) {
  GdkKeymap* keymap =
      event.window ? gdk_keymap_get_for_display(gdk_window_get_display(event.window)) : nullptr;
  return shortcut_for(
      key_press_of(keymap, event.keyval, GdkModifierType(event.state), event.hardware_keycode));
}

}  // namespace palomire
