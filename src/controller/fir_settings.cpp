/*
 * Turns the FIR page's bar positions and check boxes into FIR filter bank parameters and keeps the
 * band width bars' ranges and scale captions in step with their absolute-width boxes.
 * fir_parameters reads highpass, lowpass, both bands through band_parameters, and the tap count.
 * update_fir_width_mode rescales the bars, hands fresh parameters to the chain's FIR stage,
 * publishes them under the chain lock and redraws the status values.
 */
#include "controller/fir_settings.h"

#include <mutex>

#include "controller/program_core.h"
#include "settings/control_table.h"
#include "settings/settings_model.h"

namespace ks {

namespace {

// The centre position is taken as hertz and passed with the width position and the absolute flag
// to fir_half_width_hz, which decides how the position becomes a half-width.
FirBandParameters band_parameters(const SettingsModel& s, int on, int stop, int centre, int width,
                                  int absolute) {
    const int c = s.pos(centre);
    return {s.checked(on), s.checked(stop), static_cast<double>(c),
            fir_half_width_hz(c, s.pos(width), s.checked(absolute))};
}

}  // namespace

FirParameters fir_parameters(const SettingsModel& s) {
    FirParameters p;
    p.highpass_on = s.checked(fir_highpass_on);
    p.highpass_hz = s.pos(fir_highpass_hz);
    p.lowpass_on = s.checked(fir_lowpass_on);
    p.lowpass_hz = s.pos(fir_lowpass_hz);
    p.band1 = band_parameters(s, fir_band1_on, fir_band1_stop_on, fir_band1_hz, fir_band1_width,
                              fir_band1_absolute_width_on);
    p.band2 = band_parameters(s, fir_band2_on, fir_band2_stop_on, fir_band2_hz, fir_band2_width,
                              fir_band2_absolute_width_on);
    // The bar position is not the tap count itself; fir_tap_count derives the length from it.
    p.taps = fir_tap_count(s.pos(fir_taps));
    return p;
}

void update_fir_width_scales(SettingsModel& s) {
    struct FirWidth {
        int box, bar, low, mode, high;
    };
    static constexpr FirWidth widths[] = {
        {fir_band1_absolute_width_on, fir_band1_width, fir_band1_width_scale_low,
         fir_band1_width_scale_mid, fir_band1_width_scale_high},
        {fir_band2_absolute_width_on, fir_band2_width, fir_band2_width_scale_low,
         fir_band2_width_scale_mid, fir_band2_width_scale_high}};
    for (const FirWidth& w : widths) {
        const bool absolute = s.checked(w.box);
        // Position 10 first: it lies inside both ranges, so the range change moves nothing.
        s.set(w.bar, 10);
        // Absolute mode gives the bar positions 1..100 with captions 10 to 1000, relative mode
        // 1..21 with captions 0.01 to 0.2.
        s.set_range(w.bar, 1, absolute ? 100 : 21);
        s.set_caption(w.low, absolute ? "10" : "0.01");
        s.set_caption(w.mode, absolute ? "abs." : "rel.");
        s.set_caption(w.high, absolute ? "1000" : "0.2");
    }
}

void update_fir_width_mode(ProgramCore& k, int) {
    // Before the settings model is ready nothing is touched, so the handler does nothing while the
    // controls are still being set up.
    if (!k.settings_.ready()) return;
    update_fir_width_scales(k.settings_);
    // The stage gets its new parameters outside the lock; only publish runs while the chain's lock
    // is held.
    k.chain_.stage<FirFilterBank>().set_parameters(fir_parameters(k.settings_));
    {
        std::lock_guard<std::mutex> g(k.chain_.lock);
        k.chain_.stage<FirFilterBank>().publish();
    }
    k.hooks().draw_status_values();
}

}  // namespace ks
