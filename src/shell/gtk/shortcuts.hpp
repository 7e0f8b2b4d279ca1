// The desktop's keyboard conventions for a client window, and what each does there. A key
// reaches them only when the page did not consume it.
#pragma once

#include <gdk/gdk.h>

namespace palomire {

enum class Shortcut {
  None,
  Reload,                // Ctrl+R, F5
  ReloadBypassingCache,  // Ctrl+Shift+R, Ctrl+F5, Shift+F5
  ZoomIn,                // Ctrl+Plus (and Ctrl+= where Plus needs Shift), keypad +
  ZoomOut,               // Ctrl+Minus, keypad -
  ZoomReset,             // Ctrl+0, keypad 0
  FullScreen,            // F11: on and off
  Close,                 // Ctrl+W: the window's close request
  Quit,                  // Ctrl+Q: as the tray's Quit
  Settings,              // Ctrl+Comma: the program's settings page
};

Shortcut shortcut_for(guint keyval, GdkModifierType state);

}  // namespace palomire
