// Badge application: the overlay of the window's taskbar entry and the tray picture.
#include "app/tray/badge/apply_badge.hpp"

#include "app/stores.hpp"
#include "app/tray/badge/render_badge.hpp"
#include "app/tray/badge/tray_badge.hpp"
#include "app/tray/base_tray_icon.hpp"
#include "base/log.hpp"
#include "base/png.hpp"

namespace palomire {

namespace {
constexpr std::uint32_t kOverlayBadgeSize = 48;
}

void apply_badge(Window& window, std::int32_t count, bool muted) {
  // The tray handle is copied out and the slot's lock released before anything is drawn or
  // handed to the main thread.
  std::shared_ptr<TrayIcon> tray = tray_slot(window.app()).value.get().value_or(nullptr);

  window.set_badge_count(count);
  if (count == 0) {
    window.set_overlay_icon(std::nullopt);
    if (tray) {
      TrayPictures plain = tray_pictures(0, false);
      (void)tray->set_image(std::move(plain.main), std::move(plain.sizes));
    }
    return;
  }

  std::vector<std::uint8_t> overlay_png = render_badge(kOverlayBadgeSize, count, muted);
  if (auto overlay = decode_png(overlay_png)) {
    window.set_overlay_icon(std::move(*overlay));
  } else {
    log_error(kBadgeLogTarget, "Failed to convert notification icon: {}", overlay.error_text());
    window.set_overlay_icon(std::nullopt);
  }

  if (tray) {
    TrayPictures pictures = tray_pictures(count, muted);
    (void)tray->set_image(std::move(pictures.main), std::move(pictures.sizes));
  }
}

}  // namespace palomire
