#include "controller/click_remover_settings.h"

#include "settings/settings_model.h"

namespace ks {

ClickRemoverParameters click_remover_parameters(const SettingsModel& s) {
    // The threshold bar's position is in dB.
    return {s.checked(click_remover_on), static_cast<double>(s.pos(click_threshold))};
}

}  // namespace ks
