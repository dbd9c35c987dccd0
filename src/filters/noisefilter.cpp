#include "filters/noisefilter.h"

#include <cmath>

#include "audio/waveiounit.h"
#include "settings/optionen.h"

namespace ks {

static_assert(noisestage::blocklength == blocksize);

namespace {

// The step normaliser of both predictors: a peak of x² that decays 0.9999 per sample.
inline void trackpower(double& power, double x) noexcept {
    if (x * x > power) {
        power = x * x;
    } else {
        power *= 0.9999;
    }
}

}  // namespace

double ttone::tonestep(double x) noexcept {
    const double* h = history.data() + head;
    double y = 0.0;
    for (int i = 0; i < taps; ++i) y += h[i] * weights[i];
    if (power < 1.0) power = 1.0;
    const double e = x - y;
    const double g = stepsize * (e / taps / power);
    for (int i = 0; i < taps; ++i) weights[i] += g * h[i];
    trackpower(power, x);
    head = head == 0 ? taps - 1 : head - 1;
    history[head] = history[head + taps] = x;
    return e;
}

double tlms::lmsstep(double x) noexcept {
    const double* h = history.data() + head;
    double y = 0.0;
    for (int i = 0; i < taps; ++i) y += h[i] * weights[i];
    if (power < 1.0) power = 1.0;
    const double g = stepsize * (x - y) / taps / power;
    // Leakage pulls the weights back when the signal turns to noise the predictor cannot use.
    for (int i = 0; i < taps; ++i) {
        const double w = weights[i] + g * h[i];
        weights[i] = w * 0.9999;
    }
    trackpower(power, x);
    head = head == 0 ? taps - 1 : head - 1;
    history[head] = history[head + taps] = x;
    return y;
}

void tonestage::rebuild(const tsettings&) {
    if (!tone_) tone_ = std::make_unique<ttone>();
}

void tonestage::process(double* x, const tsettings& s) noexcept {
    if (!tone_ || !s.checked(CheckBox16)) return;
    ttone& t = *tone_;
    for (int i = 0; i < blocksize; ++i) x[i] = t.tonestep(x[i]);
}

void noisestage::rebuild(const tsettings&) {
    if (!lms_) lms_ = std::make_unique<tlms>();
}

void noisestage::process(double* x, const tsettings& s) noexcept {
    if (lms_ && s.checked(CheckBox3)) {
        tlms& l = *lms_;
        for (int i = 0; i < blocksize; ++i) x[i] = l.lmsstep(x[i]);
    }

    // The floor and gain follow the signal on every block, so the expander is settled the
    // moment it is switched on.
    double envelope = peakenvelope_;
    double floor = noisefloor_;
    for (int i = 0; i < blocksize; ++i) {
        const double a = std::fabs(x[i]);
        envelope = a > envelope ? a : 0.999 * envelope;
        // Falls at once to a quieter envelope, rises about 3.16 dB per second.
        floor = envelope < floor ? envelope : 1.000033 * floor;
        if (floor < 1000.0) floor = 1000.0;
        // Earlier stages may leave values beyond 16 bits; the floor must not follow them up.
        if (floor > 200000.0) floor = 200000.0;
        floorref_[i] = floor / 20.0;
    }
    peakenvelope_ = envelope;
    noisefloor_ = floor;

    // Threshold in sample units: full scale at position 40 down to -40 dB at position 0.
    const double threshold = 32767.0 * std::exp(std::log(10.0) * (s.pos(rauschpegel) - 40) / 20.0);
    const bool automatic = s.checked(rauschauto);
    constexpr double smoothing = 200.0 / samplerate;  // 1 / (5 ms in samples)
    const double decay = std::exp(-smoothing);
    double peak = levelpeak_;
    double smooth = levelsmooth_;
    for (int i = 0; i < blocksize; ++i) {
        // Level in percent of the threshold; with the automatic threshold 100 % is five
        // times the noise floor.
        const double a =
            automatic ? std::fabs(x[i]) / floorref_[i] : 100.0 * std::fabs(x[i]) / threshold;
        peak = a > peak ? a : 0.999 * peak;
        // Holding the peak at 1 % or more limits the attenuation to 40 dB.
        if (peak < 1.0) peak = 1.0;
        smooth = smoothing * peak + decay * smooth;
        gain_[i] = smooth > 100.0 ? 1.0 : smooth / 100.0;
    }
    levelpeak_ = peak;
    levelsmooth_ = smooth;

    if (s.checked(rauschein))
        for (int i = 0; i < blocksize; ++i) x[i] *= gain_[i];
}

}  // namespace ks
