#include "filters/iir_filter_bank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/stream_engine.h"
#include "settings/settings_model.h"

namespace ks {

static_assert(sizeof(IirBandFilter::output) / sizeof(double) == block_size);

namespace {

constexpr double pi = std::numbers::pi;
constexpr double rate = 11025.0;  // samples per second

// Rows P = 1..5, entries k = 1..5. Entries beyond P are filler: they design sections that
// never run. The figures are kept as they have always been listed (four decimals), not
// recomputed, so that stored settings keep sounding the same.
constexpr double butterworth_zeta[5][5] = {
    {0.7071, 0.8, 0.8, 0.8, 0.8},           {0.9239, 0.3827, 0.8, 0.8, 0.8},
    {0.966, 0.7071, 0.2588, 0.8, 0.8},      {0.9808, 0.8315, 0.5555, 0.1951, 0.8},
    {0.9877, 0.891, 0.7071, 0.454, 0.1565},
};

// Chebyshev 3 dB ripple: corner of each pole pair relative to the cutoff, and its damping.
constexpr double chebyshev_freq[5][5] = {
    {0.7197, 0.8, 0.8, 0.8, 0.8},
    {0.4251, 0.9125, 0.8, 0.8, 0.8},
    {0.2926, 0.7094, 0.9595, 0.8, 0.8},
    {0.222, 0.5607, 0.8303, 0.9769, 0.8},
    {0.1785, 0.4595, 0.708, 0.8895, 0.9851},
};
constexpr double chebyshev_zeta[5][5] = {
    {0.3833, 0.8, 0.8, 0.8, 0.8},
    {0.4645, 0.0896, 0.8, 0.8, 0.8},
    {0.4788, 0.1446, 0.0391, 0.8, 0.8},
    {0.4837, 0.1624, 0.0733, 0.0219, 0.8},
    {0.486, 0.1703, 0.0878, 0.0448, 0.0139},
};

constexpr double band_zeta = 0.7071;  // stagger of the two band sections
constexpr double min_band_centre_hz = 80.0;
constexpr double low_band_centre_hz = 100.0;  // where a band centre below the minimum goes

// Pre-warping: the bilinear transform maps the analog corner 22050 * T(f) onto f.
double prewarp(double hz) noexcept {
    const double w = pi * hz / rate;
    return std::sin(w) / std::cos(w);
}

// Sections per cascade, as the order slider stands (kept within the table for safety).
int section_count(const SettingsModel& s, int id) noexcept {
    return std::clamp(s.pos(id), 1, IirFilterBank::max_sections);
}

// Second-order low-pass or high-pass with the analog corner at `t` = T(corner).
IirSection::Coefficients lowpass_set(double t, double zeta) noexcept {
    const double u = 1.0 / t;
    return {u * u + 2.0 * zeta * u + 1.0, 2.0 - 2.0 * u * u, u * u - 2.0 * zeta * u + 1.0};
}
IirSection::Coefficients highpass_set(double t, double zeta) noexcept {
    const double v = t;
    return {v * v + 2.0 * zeta * v + 1.0, 2.0 * v * v - 2.0, v * v - 2.0 * zeta * v + 1.0};
}

// Band-pass section 2d(s/W) / ((s/W)^2 + 2d(s/W) + 1), peak gain 1 at `hz`, bilinear
// transform without pre-warping (the centre it is staggered around is pre-warped already).
IirSection::Coefficients bandpass_set(double hz, double d) noexcept {
    const double omega = 2.0 * pi * hz;
    const double p = omega / (4.0 * rate * d);
    const double q = rate / (omega * d);
    return {p + q + 1.0, 2.0 * p - 2.0 * q, p + q - 1.0};
}

enum class SectionKind { lowpass, highpass, bandpass };

// One step of one section. The numerator's form comes from the kind; the arithmetic is the
// same whichever loop calls it.
template <SectionKind K>
inline double section_step(const IirSection::Coefficients& c, IirSection::State& st, double x) noexcept {
    double num;
    if constexpr (K == SectionKind::lowpass) {
        num = x + 2.0 * st.x1 + st.x2;
    } else if constexpr (K == SectionKind::highpass) {
        num = x - 2.0 * st.x1 + st.x2;
    } else {
        num = x - st.x2;
    }
    const double y = (num - c.a1 * st.y1 - c.a2 * st.y2) / c.a0;
    st.x2 = st.x1;
    st.x1 = x;
    st.y2 = st.y1;
    st.y1 = y;
    return y;
}

// N sections in series over a block, in place, sample by sample through all of them: each
// section's recursion waits on its own division, so the sections of one sample overlap
// instead of queueing one block-long chain after another. Every sample meets the same
// operations in the same order as section after section over the block would give it.
template <SectionKind K, int N>
void run_sections(IirSection* const* sections, double* x, double gain = 1.0) noexcept {
    IirSection::Coefficients c[N];
    IirSection::State st[N];
    for (int k = 0; k < N; ++k) {
        c[k] = sections[k]->c;
        st[k] = sections[k]->s;
    }
    for (int j = 0; j < block_size; ++j) {
        double v = x[j];
        for (int k = 0; k < N; ++k) v = section_step<K>(c[k], st[k], v);
        x[j] = gain * v;
    }
    for (int k = 0; k < N; ++k) sections[k]->s = st[k];
}

// A cascade that has never been designed has zero coefficients; running it would fill its
// state with NaN for good, so it passes the block until a design exists.
bool designed(const IirSection& sec) noexcept {
    return sec.c.a0 != 0.0;
}

template <SectionKind K>
void run_cascade(IirSection* sections, int count, double* x) noexcept {
    if (!designed(sections[0])) return;
    static_assert(IirFilterBank::max_sections == 5);
    IirSection* const p[5] = {&sections[0], &sections[1], &sections[2], &sections[3], &sections[4]};
    switch (count) {
        case 1:
            run_sections<K, 1>(p, x);
            break;
        case 2:
            run_sections<K, 2>(p, x);
            break;
        case 3:
            run_sections<K, 3>(p, x);
            break;
        case 4:
            run_sections<K, 4>(p, x);
            break;
        default:
            run_sections<K, 5>(p, x);
            break;
    }
}

// Upper section, then lower section, into the band output; the pair's gain of one half at
// the centre is made good here.
void bandpass(IirBandFilter& b, const double* x) noexcept {
    IirSection* const p[2] = {&b.upper, &b.lower};
    std::copy(x, x + block_size, b.output);
    run_sections<SectionKind::bandpass, 2>(p, b.output, 2.0);
}

}  // namespace

void IirFilterBank::butterworth_design(const SettingsModel& s) noexcept {
    const int pt = section_count(s, iir_lowpass_order), ph = section_count(s, iir_highpass_order);
    const double low_warped = prewarp(s.pos(iir_lowpass_hz)),
                 high_warped = prewarp(s.pos(iir_highpass_hz));
    for (int k = 0; k < max_sections; ++k) {
        lowpass_[k].c = lowpass_set(low_warped, butterworth_zeta[pt - 1][k]);
        highpass_[k].c = highpass_set(high_warped, butterworth_zeta[ph - 1][k]);
    }
}

void IirFilterBank::chebyshev_design(const SettingsModel& s) noexcept {
    const int pt = section_count(s, iir_lowpass_order), ph = section_count(s, iir_highpass_order);
    const double low_warped = prewarp(s.pos(iir_lowpass_hz)),
                 high_warped = prewarp(s.pos(iir_highpass_hz));
    for (int k = 0; k < max_sections; ++k) {
        lowpass_[k].c =
            lowpass_set(chebyshev_freq[pt - 1][k] * low_warped, chebyshev_zeta[pt - 1][k]);
        highpass_[k].c =
            highpass_set(high_warped / chebyshev_freq[ph - 1][k], chebyshev_zeta[ph - 1][k]);
    }
}

void IirFilterBank::band_design(const SettingsModel& s) noexcept {
    static constexpr int centre_ids[2] = {iir_band1_hz, iir_band2_hz};
    static constexpr int width_id[2] = {iir_band1_width, iir_band2_width};
    static constexpr int snap_ids[2] = {iir_band1_lock_on, iir_band2_lock_on};
    for (int i = 0; i < 2; ++i) {
        IirBandFilter& b = band_[i];
        // While snapping, the centre is the tracker's (or the last design's).
        if (!s.checked(snap_ids[i])) b.centre_hz = s.pos(centre_ids[i]);
        if (b.centre_hz < min_band_centre_hz) b.centre_hz = low_band_centre_hz;
        const double fa = prewarp(b.centre_hz) * rate / pi;
        const double r = std::max(s.pos(width_id[i]), 1) / 100.0;  // relative bandwidth
        const double d = band_zeta * r / 2.0;
        const double delta = std::sqrt(1.0 - band_zeta * band_zeta) * r * fa / 2.0;
        b.upper.c = bandpass_set(fa + delta, d);
        b.lower.c = bandpass_set(fa - delta, d);
    }
}

namespace {

// One tracker's loop over a block, with its state held in locals while it runs.
class TrackerRun {
  public:
    TrackerRun(IirBandFilter& b, int centre_hz) noexcept
        : b_(b), t_(b.tracker), f_(centre_hz), step_(2.0 * pi * f_ / rate) {
        const double u = 1.0 / std::tan(pi * f_ / (4.0 * rate));
        a0_ = u * u + 1.4 * u + 1.0;
        a1_ = 2.0 - 2.0 * u * u;
        a2_ = u * u - 1.4 * u + 1.0;
        phase0_ = t_.phase0;
        g_ = t_.ratio;
        n_ = t_.n;
        x1_ = t_.loop.x1;
        x2_ = t_.loop.x2;
        y1_ = t_.loop.y1;
        y2_ = t_.loop.y2;
    }

    void sample(int j) noexcept {
        const double theta = step_ * g_ * n_ + phase0_;
        ++n_;
        if (theta > 7.0) {  // fold the phase back before it grows without end
            phase0_ = theta - 2.0 * pi;
            n_ = 1;
        }
        const double sign = b_.output[j] >= 1.0 ? 1.0 : -1.0;
        const double x = std::sin(theta) * sign;
        const double y = (x + 2.0 * x1_ + x2_ - a1_ * y1_ - a2_ * y2_) / a0_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        g_ = 0.2 * y + 1.0;
        sum_ += g_;
    }

    void finish() noexcept {
        t_.phase0 = phase0_;
        t_.ratio = g_;
        t_.n = n_;
        t_.loop = {x1_, x2_, y1_, y2_};
        b_.centre_hz = sum_ / block_size * f_;
    }

  private:
    IirBandFilter& b_;
    SnapTracker& t_;
    const double f_, step_;
    double a0_, a1_, a2_;
    double phase0_, g_;
    int32_t n_;
    double x1_, x2_, y1_, y2_;
    double sum_ = 0.0;
};

}  // namespace

// Phase-locked loop: an oscillator at ratio * F is multiplied with the hard-limited band
// output; the product, low-passed at F/4, sets the ratio to 1 + 0.2 y. The mean ratio over
// the block, times F, is the new band centre, so the band can move about 20 % either way.
// Each loop waits on its own sine and division from sample to sample; two trackers run in
// one loop, so that the one's wait is spent on the other's work.
void IirFilterBank::band_track(bool snap1, bool snap2, const SettingsModel& s) noexcept {
    if (snap1 && snap2) {
        TrackerRun one(band_[0], s.pos(iir_band1_hz)), two(band_[1], s.pos(iir_band2_hz));
        for (int j = 0; j < block_size; ++j) {
            one.sample(j);
            two.sample(j);
        }
        one.finish();
        two.finish();
    } else if (snap1 || snap2) {
        TrackerRun one(band_[snap1 ? 0 : 1], s.pos(snap1 ? iir_band1_hz : iir_band2_hz));
        for (int j = 0; j < block_size; ++j) one.sample(j);
        one.finish();
    }
}

void IirFilterBank::rebuild(const SettingsModel& s) {
    // A radio group without a selected item leaves the high- and low-pass designs as they are.
    switch (s.item_index(iir_response)) {
        case 0:
            butterworth_design(s);
            break;
        case 1:
            chebyshev_design(s);
            break;
        default:
            break;
    }
    band_design(s);
}

void IirFilterBank::process(double* x, const SettingsModel& s) noexcept {
    // The boxes are read once per block so that one block never sees half a change.
    const bool low_on = s.checked(iir_lowpass_on), high_on = s.checked(iir_highpass_on);
    const bool band1_on = s.checked(iir_band1_on), band2_on = s.checked(iir_band2_on);
    const bool stop1 = s.checked(iir_band1_stop_on), stop2 = s.checked(iir_band2_stop_on);
    const bool snap1 = s.checked(iir_band1_lock_on), snap2 = s.checked(iir_band2_lock_on);
    // Two band-passes filter the same input and their outputs are summed; in every other
    // combination the band filters run in series, band filter 1 first.
    const bool parallel = band1_on && !stop1 && band2_on && !stop2;

    if (low_on) run_cascade<SectionKind::lowpass>(lowpass_, section_count(s, iir_lowpass_order), x);
    if (high_on) run_cascade<SectionKind::highpass>(highpass_, section_count(s, iir_highpass_order), x);

    IirBandFilter& b1 = band_[0];
    IirBandFilter& b2 = band_[1];
    if (band1_on && designed(b1.upper)) {
        bandpass(b1, x);
        if (stop1) {
            for (int j = 0; j < block_size; ++j) x[j] -= b1.output[j];
        } else if (!parallel) {
            std::copy(b1.output, b1.output + block_size, x);
        }
    }
    if (band2_on && designed(b2.upper)) {
        bandpass(b2, x);
        if (parallel) {
            for (int j = 0; j < block_size; ++j) x[j] = b1.output[j] + b2.output[j];
        } else if (stop2) {
            for (int j = 0; j < block_size; ++j) x[j] -= b2.output[j];
        } else {
            std::copy(b2.output, b2.output + block_size, x);
        }
    }

    // Trackers run whenever their box is checked, even with the band off (they then follow
    // the band's last output); the centres they find take effect from the next block.
    band_track(snap1, snap2, s);
    if (snap1 || snap2) band_design(s);
}

}  // namespace ks
