#include "controller/tone_settings.h"

#include "settings/settings_model.h"

namespace ks {

ToneParameters tone_parameters(const SettingsModel& s) {
    // The tone filter's track bar (tone_depth) has never changed what it does.
    return ToneParameters{.on = s.checked(tone_on)};
}

}  // namespace ks
