// Key to shortcut.
#include "shell/gtk/shortcuts.hpp"

namespace palomire {

Shortcut shortcut_for(guint keyval, GdkModifierType state) {
  const guint modifiers = state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK |
                                   GDK_SUPER_MASK | GDK_META_MASK | GDK_HYPER_MASK);
  const guint key = gdk_keyval_to_lower(keyval);
  const bool ctrl = modifiers == GDK_CONTROL_MASK;
  const bool ctrl_shift = modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const bool plain = modifiers == 0;
  switch (key) {
    case GDK_KEY_F5:
      if (plain) return Shortcut::Reload;
      if (ctrl || modifiers == GDK_SHIFT_MASK) return Shortcut::ReloadBypassingCache;
      break;
    case GDK_KEY_r:
      if (ctrl) return Shortcut::Reload;
      if (ctrl_shift) return Shortcut::ReloadBypassingCache;
      break;
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      // Plus is Shift+= on many layouts.
      if (ctrl || ctrl_shift) return Shortcut::ZoomIn;
      break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      if (ctrl) return Shortcut::ZoomOut;
      break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:  // keypad 0 without Num Lock
      if (ctrl) return Shortcut::ZoomReset;
      break;
    case GDK_KEY_F11:
      if (plain) return Shortcut::FullScreen;
      break;
    case GDK_KEY_w:
      if (ctrl) return Shortcut::Close;
      break;
    case GDK_KEY_q:
      if (ctrl) return Shortcut::Quit;
      break;
    case GDK_KEY_comma:
      if (ctrl) return Shortcut::Settings;
      break;
    default:
      break;
  }
  return Shortcut::None;
}

}  // namespace palomire
