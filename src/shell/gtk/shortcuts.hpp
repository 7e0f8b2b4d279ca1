// A GTK key press described for the window's shortcut rule (shell/shortcut_keys.hpp): the
// character the key types, and what it types at its place on a Latin layout.
#pragma once

#include <gdk/gdk.h>

#include "shell/shortcut_keys.hpp"

namespace palomire {

// `keymap` may be null (then only the built-in US places are known).
KeyPress key_press_of(GdkKeymap* keymap, guint keyval, GdkModifierType state,
                      guint16 hardware_keycode);

Shortcut shortcut_for(const GdkEventKey& event);

// What the key with this XKB keycode types on a US layout without Shift (0: no such key), for
// layouts that have no Latin group.
char32_t us_character_at(guint16 hardware_keycode);

}  // namespace palomire
