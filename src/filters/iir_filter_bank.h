#pragma once

#include <atomic>
#include <cstdint>

namespace ks {

class SettingsModel;
class ProgramCore;

// One second-order IIR section. The numerator is fixed by the kind of section (low-pass
// 1, 2, 1; high-pass 1, -2, 1; band-pass 1, 0, -1); the denominator is kept unnormalised and
// every step divides by a0. A design only writes `c`; the running state `s` is never reset.
struct IirSection {
    struct Coefficients {
        double a0 = 0.0, a1 = 0.0, a2 = 0.0;
    };
    struct State {
        double x1 = 0.0, x2 = 0.0;  // last two inputs
        double y1 = 0.0, y2 = 0.0;  // last two outputs
    };
    Coefficients c;
    State s;
};

// Phase-locked loop that pulls a band filter's centre onto a nearby tone. Its state lives
// across blocks and designs; the loop filter's coefficients follow the set centre.
struct SnapTracker {
    double phase0 = 0.0;  // radians
    int32_t n = 0;        // samples since the phase was last folded
    double ratio = 0.0;   // oscillator frequency / set centre
    IirSection::State loop;
};

// One band filter: two stagger-tuned band-pass sections (upper first) and its tracker.
struct IirBandFilter {
    IirSection upper, lower;
    double output[1024] = {};  // last block's band-pass output, gain already restored
    double centre_hz = 0.0;    // centre used by the last design
    SnapTracker tracker;
};

// IIR filter bank: high-pass, low-pass and two band filters (stage 2).
// rebuild() runs on the main thread under the chain lock; process() on the notification
// thread, in place on the processed half (block_size values), allocation-free. Both hold the
// chain lock, so a block always sees one complete set of coefficients.
class IirFilterBank {
  public:
    static constexpr int max_sections = 5;  // per cascade; order 2 per section

    void rebuild(const SettingsModel& s);
    void process(double* x, const SettingsModel& s) noexcept;

    // Centre in Hz that band filter 1 or 2 was last designed with (the tracker's result while
    // snapping). Same thread as process() or under the chain lock.
    double band_centre(int band) const noexcept { return band_[band == 2 ? 1 : 0].centre_hz; }

  private:
    void butterworth_design(const SettingsModel& s) noexcept;
    void chebyshev_design(const SettingsModel& s) noexcept;
    void band_design(const SettingsModel& s) noexcept;
    void band_track(bool snap1, bool snap2, const SettingsModel& s) noexcept;

    IirSection lowpass_[max_sections];
    IirSection highpass_[max_sections];
    IirBandFilter band_[2];
    bool designed_ = false;  // a rebuild has filled the coefficient sets
};

}  // namespace ks
