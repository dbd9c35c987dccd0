/*
 * Reads the IIR page's controls into IIR filter bank parameters: the response type from a radio
 * group, highpass and lowpass each with frequency and section count, and two bands read through
 * one table of control ids.
 */
#include "controller/iir_settings.h"

#include "settings/settings_model.h"

namespace ks {

IirParameters iir_parameters(const SettingsModel& s) {
    IirParameters p;
    // Item 0 is Butterworth and 1 chebyshev_3db; any other index leaves the response unchanged.
    switch (s.item_index(iir_response)) {
        case 0:
            p.response = IirResponse::butterworth;
            break;
        case 1:
            p.response = IirResponse::chebyshev_3db;
            break;
        default:
            p.response = IirResponse::unchanged;
            break;
    }
    p.highpass_on = s.checked(iir_highpass_on);
    p.highpass_hz = s.pos(iir_highpass_hz);
    // The order bars give the section count directly, with no conversion.
    p.highpass_sections = s.pos(iir_highpass_order);
    p.lowpass_on = s.checked(iir_lowpass_on);
    p.lowpass_hz = s.pos(iir_lowpass_hz);
    p.lowpass_sections = s.pos(iir_lowpass_order);
    struct BandIds {
        int on, stop_on, lock_on, centre, width;
    };
    // The table's row order decides which controls fill band[0] and band[1].
    static constexpr BandIds bands[2] = {
        {iir_band1_on, iir_band1_stop_on, iir_band1_lock_on, iir_band1_hz, iir_band1_width},
        {iir_band2_on, iir_band2_stop_on, iir_band2_lock_on, iir_band2_hz, iir_band2_width}};
    for (int i = 0; i < 2; ++i) {
        const BandIds& b = bands[i];
        p.band[i] = {s.checked(b.on), s.checked(b.stop_on), s.checked(b.lock_on),
                     static_cast<double>(s.pos(b.centre)),
                     static_cast<double>(s.pos(b.width))};  // position: per cent
    }
    return p;
}

}  // namespace ks
