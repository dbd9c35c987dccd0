#include "filters/iir_filter_bank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ks {

namespace {

constexpr double pi = std::numbers::pi;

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

// Pre-warping: the bilinear transform maps the analog corner (rate / 2) * T(f) onto f.
double prewarp(double hz, double rate) noexcept {
    const double w = pi * hz / rate;
    return std::sin(w) / std::cos(w);
}

// Sections per cascade (kept within the tables for safety).
int section_count(int sections) noexcept {
    return std::clamp(sections, 1, IirFilterBank::max_sections);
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
IirSection::Coefficients bandpass_set(double hz, double d, double rate) noexcept {
    const double omega = 2.0 * pi * hz;
    const double p = omega / (4.0 * rate * d);
    const double q = rate / (omega * d);
    return {p + q + 1.0, 2.0 * p - 2.0 * q, p + q - 1.0};
}

// The two stagger-tuned sections of a band around `centre_hz`; a centre below the minimum
// is moved up first.
void band_sections(double& centre_hz, double width_percent, double rate,
                   IirSection::Coefficients& upper, IirSection::Coefficients& lower) noexcept {
    if (centre_hz < min_band_centre_hz) centre_hz = low_band_centre_hz;
    const double fa = prewarp(centre_hz, rate) * rate / pi;
    const double r = std::max(width_percent, 1.0) / 100.0;  // relative bandwidth
    const double d = band_zeta * r / 2.0;
    const double delta = std::sqrt(1.0 - band_zeta * band_zeta) * r * fa / 2.0;
    upper = bandpass_set(fa + delta, d, rate);
    lower = bandpass_set(fa - delta, d, rate);
}

enum class SectionKind { lowpass, highpass, bandpass };

// One step of one section. The numerator's form comes from the kind; the arithmetic is the
// same whichever loop calls it. The output is scaled by 1 / a0, worked out once a block: a
// multiply is a fraction of a division's time, and the difference is in the last bit only.
// The numerator of a section of kind K for input x and the last two inputs.
template <SectionKind K>
[[gnu::always_inline]] inline double numerator(double x, double x1, double x2) noexcept {
    if constexpr (K == SectionKind::lowpass) {
        return x + 2.0 * x1 + x2;
    } else if constexpr (K == SectionKind::highpass) {
        return x - 2.0 * x1 + x2;
    } else {
        return x - x2;
    }
}

// One step of one section. The output is scaled by 1 / a0, worked out once a block: a
// multiply is a fraction of a division's time, and the difference is in the last bit only.
template <SectionKind K>
[[gnu::always_inline]] inline double section_step(const IirSection::Coefficients& c,
                                                  double inverse_a0, double x, double x1, double x2,
                                                  double y1, double y2) noexcept {
    return (numerator<K>(x, x1, x2) - c.a1 * y1 - c.a2 * y2) * inverse_a0;
}

// N sections in series over a block, in place. Every sample meets the same operations in
// the same order as section after section over the block would give it.
//
// A section's recursion waits on its own previous output, and a sample takes five operations
// to pass through a section, so one sample at a time through five sections would leave most
// of the processor idle. From the third sample of the block on, the sections run as a
// wavefront: in each round section k works on the sample k places behind section 0's, whose
// input section k - 1 made in the round before. Nothing in a round waits on anything else in
// it. Each section's last outputs stay in registers; they are its recursion's history and the
// next section's input and its history alike. That holds from the third sample of a block on;
// the first two go by each section's own record of its inputs, which differs from the outputs
// before it when a section joins the cascade after a while out of it.
template <SectionKind K, int N>
void run_sections(const IirSection::Coefficients* const* coefficients,
                  IirSection::State* const* states, std::span<double> x,
                  double gain = 1.0) noexcept {
    IirSection::Coefficients c[N];
    double inverse_a0[N];
    IirSection::State st[N];
    for (int k = 0; k < N; ++k) {
        c[k] = *coefficients[k];
        inverse_a0[k] = 1.0 / c[k].a0;
        st[k] = *states[k];
    }
    const int n = static_cast<int>(x.size());
    const int first = N < 3 ? n : std::min(2, n);
    for (int j = 0; j < first; ++j) {
        double v = x[j];
        for (int k = 0; k < N; ++k) {
            IirSection::State& s = st[k];
            const double y = section_step<K>(c[k], inverse_a0[k], v, s.x1, s.x2, s.y1, s.y2);
            s = {v, s.x1, y, s.y1};
            v = y;
        }
        x[j] = gain * v;
    }
    if (first < n) {
        // Section k's outputs of the last three rounds it worked in, and section 0's inputs.
        double last[N], second[N], third[N];
        for (int k = 0; k < N; ++k) {
            last[k] = st[k].y1;
            second[k] = st[k].y2;
            third[k] = 0.0;  // not read before a round of this section's has shifted into it
        }
        double input1 = st[0].x1, input2 = st[0].x2;
        const int m = n - first;  // samples for the wavefront
        // Round r: section k works on sample first + r - k, where that lies in the block.
        const auto round = [&](int r, int from, int to) __attribute__((always_inline)) {
            double y[N] = {};
#pragma GCC unroll 5
            for (int k = 0; k < N; ++k) {
                if (k < from || k > to) continue;
                if (k == 0) {
                    y[0] = section_step<K>(c[0], inverse_a0[0], x[first + r], input1, input2,
                                           last[0], second[0]);
                } else {
                    y[k] = section_step<K>(c[k], inverse_a0[k], last[k - 1], second[k - 1],
                                           third[k - 1], last[k], second[k]);
                }
            }
#pragma GCC unroll 5
            for (int k = 0; k < N; ++k) {
                if (k < from || k > to) continue;
                if (k == 0) {
                    input2 = input1;
                    input1 = x[first + r];
                }
                third[k] = second[k];
                second[k] = last[k];
                last[k] = y[k];
            }
            if (to == N - 1) x[first + r - (N - 1)] = gain * y[N - 1];
        };
        int r = 0;
        for (; r < std::min(N - 1, m); ++r) round(r, 0, r);  // sections joining in
        for (; r < m; ++r) round(r, 0, N - 1);
        for (; r < m + N - 1; ++r) round(r, r - m + 1, std::min(r, N - 1));  // leaving
        for (int k = 0; k < N; ++k)
            st[k] = {k == 0 ? input1 : last[k - 1], k == 0 ? input2 : second[k - 1], last[k],
                     second[k]};
    }
    for (int k = 0; k < N; ++k) *states[k] = st[k];
}

// A cascade that has never been designed has zero coefficients; running it would fill its
// state with NaN for good, so it passes the block until a design exists.
bool designed(const IirSection::Coefficients& c) noexcept {
    return c.a0 != 0.0;
}

template <SectionKind K>
void run_cascade(const IirSection::Coefficients* coefficients, IirSection::State* states, int count,
                 std::span<double> x) noexcept {
    if (!designed(coefficients[0])) return;
    static_assert(IirFilterBank::max_sections == 5);
    const IirSection::Coefficients* const c[5] = {
        &coefficients[0], &coefficients[1], &coefficients[2], &coefficients[3], &coefficients[4]};
    IirSection::State* const st[5] = {&states[0], &states[1], &states[2], &states[3], &states[4]};
    switch (count) {
        case 1:
            run_sections<K, 1>(c, st, x);
            break;
        case 2:
            run_sections<K, 2>(c, st, x);
            break;
        case 3:
            run_sections<K, 3>(c, st, x);
            break;
        case 4:
            run_sections<K, 4>(c, st, x);
            break;
        default:
            run_sections<K, 5>(c, st, x);
            break;
    }
}

// Upper section, then lower section, into the band output; the pair's gain of one half at
// the centre is made good here.
std::span<double> bandpass(IirBandFilter& b, std::span<const double> x, int at) noexcept {
    const IirSection::Coefficients* const c[2] = {&b.upper.c, &b.lower.c};
    IirSection::State* const st[2] = {&b.upper.s, &b.lower.s};
    const std::span<double> out(b.output.data() + at, x.size());
    std::copy(x.begin(), x.end(), out.begin());
    run_sections<SectionKind::bandpass, 2>(c, st, out, 2.0);
    return out;
}

// Both band filters over a block, sample by sample through the one and then the other, so
// that the second's recursions need not wait for the whole block of the first. Each band
// output is what bandpass() gives, and the block is combined as process() combines it: the
// two outputs summed (parallel), or in series, band filter 1 first, each output either taken
// on or taken away (stop).
void both_bands(IirBandFilter& b1, IirBandFilter& b2, bool parallel, bool stop1, bool stop2,
                std::span<double> x, int at) noexcept {
    IirSection* const sections[4] = {&b1.upper, &b1.lower, &b2.upper, &b2.lower};
    IirSection::Coefficients c[4];
    IirSection::State st[4];
    double inverse_a0[4];
    for (int k = 0; k < 4; ++k) {
        c[k] = sections[k]->c;
        st[k] = sections[k]->s;
        inverse_a0[k] = 1.0 / c[k].a0;
    }
    const auto step = [&](int k, double v) __attribute__((always_inline)) {
        IirSection::State& s = st[k];
        const double y =
            section_step<SectionKind::bandpass>(c[k], inverse_a0[k], v, s.x1, s.x2, s.y1, s.y2);
        s = {v, s.x1, y, s.y1};
        return y;
    };
    double* out1 = b1.output.data() + at;
    double* out2 = b2.output.data() + at;
    for (size_t j = 0; j < x.size(); ++j) {
        const double v = x[j];
        const double o1 = 2.0 * step(1, step(0, v));
        out1[j] = o1;
        const double between = parallel ? v : stop1 ? v - o1 : o1;
        const double o2 = 2.0 * step(3, step(2, between));
        out2[j] = o2;
        x[j] = parallel ? o1 + o2 : stop2 ? between - o2 : o2;
    }
    for (int k = 0; k < 4; ++k) sections[k]->s = st[k];
}

void butterworth_design(const IirParameters& p, double rate, IirSection::Coefficients* lowpass,
                        IirSection::Coefficients* highpass) noexcept {
    const int pt = section_count(p.lowpass_sections), ph = section_count(p.highpass_sections);
    const double low_warped = prewarp(p.lowpass_hz, rate),
                 high_warped = prewarp(p.highpass_hz, rate);
    for (int k = 0; k < IirFilterBank::max_sections; ++k) {
        lowpass[k] = lowpass_set(low_warped, butterworth_zeta[pt - 1][k]);
        highpass[k] = highpass_set(high_warped, butterworth_zeta[ph - 1][k]);
    }
}

void chebyshev_design(const IirParameters& p, double rate, IirSection::Coefficients* lowpass,
                      IirSection::Coefficients* highpass) noexcept {
    const int pt = section_count(p.lowpass_sections), ph = section_count(p.highpass_sections);
    const double low_warped = prewarp(p.lowpass_hz, rate),
                 high_warped = prewarp(p.highpass_hz, rate);
    for (int k = 0; k < IirFilterBank::max_sections; ++k) {
        lowpass[k] = lowpass_set(chebyshev_freq[pt - 1][k] * low_warped, chebyshev_zeta[pt - 1][k]);
        highpass[k] =
            highpass_set(high_warped / chebyshev_freq[ph - 1][k], chebyshev_zeta[ph - 1][k]);
    }
}

// One tracker's loop over a block, with its state held in locals while it runs.
class TrackerRun {
  public:
    TrackerRun(IirBandFilter& b, double centre_hz, double rate, int at) noexcept
        : t_(b.tracker), out_(b.output.data() + at), f_(centre_hz), step_(2.0 * pi * f_ / rate) {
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
        sum_ = t_.ratio_sum;
        summed_ = t_.summed;
    }

    void sample(int j) noexcept {
        const double theta = step_ * g_ * n_ + phase0_;
        ++n_;
        if (theta > 7.0) {  // fold the phase back before it grows without end
            phase0_ = theta - 2.0 * pi;
            n_ = 1;
        }
        const double sign = out_[j] >= 1.0 ? 1.0 : -1.0;
        const double x = std::sin(theta) * sign;
        const double y = (x + 2.0 * x1_ + x2_ - a1_ * y1_ - a2_ * y2_) / a0_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        g_ = 0.2 * y + 1.0;
        sum_ += g_;
        ++summed_;
    }

    void finish() noexcept {
        t_.phase0 = phase0_;
        t_.ratio = g_;
        t_.n = n_;
        t_.loop = {x1_, x2_, y1_, y2_};
        t_.ratio_sum = sum_;
        t_.summed = summed_;
    }

  private:
    SnapTracker& t_;
    const double* out_;
    const double f_, step_;
    double a0_, a1_, a2_;
    double phase0_, g_;
    int32_t n_;
    double x1_, x2_, y1_, y2_;
    double sum_;
    int32_t summed_;
};

}  // namespace

void IirFilterBank::prepare(const StageFormat& format) {
    rate_hz_ = format.sample_rate_hz;
    for (IirBandFilter& b : band_) b.output.assign(static_cast<size_t>(tracking_step), 0.0);
}

void IirFilterBank::set_parameters(const IirParameters& p) {
    switch (p.response) {
        case IirResponse::butterworth:
            butterworth_design(p, rate_hz_, lowpass_, highpass_);
            break;
        case IirResponse::chebyshev_3db:
            chebyshev_design(p, rate_hz_, lowpass_, highpass_);
            break;
        case IirResponse::unchanged:
            break;
    }
    Design& d = design_.spare();
    d.parameters = p;
    std::copy(std::begin(lowpass_), std::end(lowpass_), d.lowpass);
    std::copy(std::begin(highpass_), std::end(highpass_), d.highpass);
    for (int i = 0; i < 2; ++i) {
        d.band[i].centre_hz = p.band[i].centre_hz;
        band_sections(d.band[i].centre_hz, p.band[i].width_percent, rate_hz_, d.band[i].upper,
                      d.band[i].lower);
    }
}

void IirFilterBank::design_band(IirBandFilter& b, double width_percent) const noexcept {
    band_sections(b.centre_hz, width_percent, rate_hz_, b.upper.c, b.lower.c);
}

void IirFilterBank::publish() noexcept {
    design_.publish();
    const Design& d = design_.current();
    for (int i = 0; i < 2; ++i) {
        IirBandFilter& b = band_[i];
        if (d.parameters.band[i].lock_on) {
            // While snapping, the centre is the tracker's (or the last design's).
            design_band(b, d.parameters.band[i].width_percent);
        } else {
            b.centre_hz = d.band[i].centre_hz;
            b.upper.c = d.band[i].upper;
            b.lower.c = d.band[i].lower;
        }
    }
}

void IirFilterBank::reset() noexcept {
    std::fill(std::begin(lowpass_state_), std::end(lowpass_state_), IirSection::State{});
    std::fill(std::begin(highpass_state_), std::end(highpass_state_), IirSection::State{});
    const Design& d = design_.current();
    for (int i = 0; i < 2; ++i) {
        IirBandFilter& b = band_[i];
        b.upper = {d.band[i].upper, {}};
        b.lower = {d.band[i].lower, {}};
        b.centre_hz = d.band[i].centre_hz;
        b.tracker = {};
        std::fill(b.output.begin(), b.output.end(), 0.0);
    }
}

// Phase-locked loop: an oscillator at ratio * F is multiplied with the hard-limited band
// output; the product, low-passed at F/4, sets the ratio to 1 + 0.2 y. The mean ratio over
// the tracking step, times F, is the new band centre, so the band can move about 20 % either
// way.
// Each loop waits on its own sine and division from sample to sample; two trackers run in
// one loop, so that the one's wait is spent on the other's work.
void IirFilterBank::track_bands(std::span<const double> block) noexcept {
    const IirParameters& p = design_.current().parameters;
    const bool snap1 = p.band[0].lock_on, snap2 = p.band[1].lock_on;
    const int n = static_cast<int>(block.size());
    if (snap1 && snap2) {
        TrackerRun one(band_[0], p.band[0].centre_hz, rate_hz_, step_pos_),
            two(band_[1], p.band[1].centre_hz, rate_hz_, step_pos_);
        for (int j = 0; j < n; ++j) {
            one.sample(j);
            two.sample(j);
        }
        one.finish();
        two.finish();
    } else if (snap1 || snap2) {
        const int i = snap1 ? 0 : 1;
        TrackerRun one(band_[i], p.band[i].centre_hz, rate_hz_, step_pos_);
        for (int j = 0; j < n; ++j) one.sample(j);
        one.finish();
    }
}

void IirFilterBank::end_of_step() noexcept {
    const IirParameters& p = design_.current().parameters;
    for (int i = 0; i < 2; ++i) {
        IirBandFilter& b = band_[i];
        SnapTracker& t = b.tracker;
        // The centres found take effect from the next step.
        if (p.band[i].lock_on && t.summed > 0) {
            b.centre_hz = t.ratio_sum / t.summed * p.band[i].centre_hz;
            design_band(b, p.band[i].width_percent);
        }
        t.ratio_sum = 0.0;
        t.summed = 0;
    }
}

void IirFilterBank::process(std::span<double> x) noexcept {
    // A block that runs over the end of a tracking step goes in two parts, so that the
    // centres move at the same samples whatever the block length.
    while (!x.empty()) {
        const size_t part = std::min(x.size(), static_cast<size_t>(tracking_step - step_pos_));
        process_part(x.first(part));
        x = x.subspan(part);
        step_pos_ += static_cast<int>(part);
        if (step_pos_ == tracking_step) {
            end_of_step();
            step_pos_ = 0;
        }
    }
}

void IirFilterBank::process_part(std::span<double> x) noexcept {
    const Design& d = design_.current();
    const IirParameters& p = d.parameters;
    const IirBandParameters& band1 = p.band[0];
    const IirBandParameters& band2 = p.band[1];
    // Two band-passes filter the same input and their outputs are summed; in every other
    // combination the band filters run in series, band filter 1 first.
    const bool parallel = band1.on && !band1.stop_on && band2.on && !band2.stop_on;

    if (p.lowpass_on)
        run_cascade<SectionKind::lowpass>(d.lowpass, lowpass_state_,
                                          section_count(p.lowpass_sections), x);
    if (p.highpass_on)
        run_cascade<SectionKind::highpass>(d.highpass, highpass_state_,
                                           section_count(p.highpass_sections), x);

    IirBandFilter& b1 = band_[0];
    IirBandFilter& b2 = band_[1];
    const size_t n = x.size();
    if (band1.on && designed(b1.upper.c) && band2.on && designed(b2.upper.c)) {
        both_bands(b1, b2, parallel, band1.stop_on, band2.stop_on, x, step_pos_);
    } else if (band1.on && designed(b1.upper.c)) {
        const std::span<const double> out = bandpass(b1, x, step_pos_);
        if (band1.stop_on) {
            for (size_t j = 0; j < n; ++j) x[j] -= out[j];
        } else if (!parallel) {
            std::copy(out.begin(), out.end(), x.begin());
        }
    } else if (band2.on && designed(b2.upper.c)) {
        const std::span<const double> out = bandpass(b2, x, step_pos_);
        if (parallel) {
            const double* out1 = b1.output.data() + step_pos_;
            for (size_t j = 0; j < n; ++j) x[j] = out1[j] + out[j];
        } else if (band2.stop_on) {
            for (size_t j = 0; j < n; ++j) x[j] -= out[j];
        } else {
            std::copy(out.begin(), out.end(), x.begin());
        }
    }

    // Trackers run whenever their box is checked, even with the band off (they then follow
    // the band's last output).
    track_bands(x);
}

}  // namespace ks
