// Compiled once per executable variant with that variant's generated values header.
#include "config/build_settings.hpp"

#include "config/build_settings_values.hpp"

namespace palomire {

const BuildSettings& build_settings() {
  static constexpr BuildSettings kSettings{
      PALOMIRE_SETTING_CLIENT_ORIGIN,
      {PALOMIRE_SETTING_UPDATE_ENDPOINT_0, PALOMIRE_SETTING_UPDATE_ENDPOINT_1},
      PALOMIRE_SETTING_UPDATE_PUBKEY,
      PALOMIRE_SETTING_TEST_CA,
      PALOMIRE_SETTING_VERSION,
  };
  return kSettings;
}

}  // namespace palomire
