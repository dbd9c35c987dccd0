/*
 * Builds the spectral noise reduction's parameters from the extended settings: its on flag, and
 * its reduction in dB as a double.
 */
#include "controller/spectral_settings.h"

#include "settings/settings_model.h"

namespace ks {

SpectralNoiseParameters spectral_parameters(const SettingsModel& s) {
    return SpectralNoiseParameters{
        .on = s.extended.on(spectral_on),
        .reduction_db = static_cast<double>(s.extended.value(spectral_reduction_db)),
    };
}

}  // namespace ks
