#include "filters/noise_reduction.h"

#include <cmath>

#include "audio/stream_engine.h"
#include "settings/settings_model.h"

namespace ks {

static_assert(NoiseReduction::block_length == block_size);

namespace {

// The step normaliser of both predictors: a peak of x² that decays 0.9999 per sample.
inline void track_power(double& power, double x) noexcept {
    if (x * x > power) {
        power = x * x;
    } else {
        power *= 0.9999;
    }
}

}  // namespace

double TonePredictor::tone_step(double x) noexcept {
    const double* h = history.data() + head;
    double y = 0.0;
    for (int i = 0; i < taps; ++i) y += h[i] * weights[i];
    if (power < 1.0) power = 1.0;
    const double e = x - y;
    const double g = step_size * (e / taps / power);
    for (int i = 0; i < taps; ++i) weights[i] += g * h[i];
    track_power(power, x);
    head = head == 0 ? taps - 1 : head - 1;
    history[head] = history[head + taps] = x;
    return e;
}

double NoisePredictor::lms_step(double x) noexcept {
    const double* h = history.data() + head;
    double y = 0.0;
    for (int i = 0; i < taps; ++i) y += h[i] * weights[i];
    if (power < 1.0) power = 1.0;
    const double g = step_size * (x - y) / taps / power;
    // Leakage pulls the weights back when the signal turns to noise the predictor cannot use.
    for (int i = 0; i < taps; ++i) {
        const double w = weights[i] + g * h[i];
        weights[i] = w * 0.9999;
    }
    track_power(power, x);
    head = head == 0 ? taps - 1 : head - 1;
    history[head] = history[head + taps] = x;
    return y;
}

void ToneRemover::rebuild(const SettingsModel&) {
    if (!tone_) tone_ = std::make_unique<TonePredictor>();
}

void ToneRemover::process(double* x, const SettingsModel& s) noexcept {
    if (!tone_ || !s.checked(tone_on)) return;
    TonePredictor& t = *tone_;
    for (int i = 0; i < block_size; ++i) x[i] = t.tone_step(x[i]);
}

void NoiseReduction::rebuild(const SettingsModel&) {
    if (!lms_) lms_ = std::make_unique<NoisePredictor>();
}

void NoiseReduction::process(double* x, const SettingsModel& s) noexcept {
    if (lms_ && s.checked(noise_adaptive_on)) {
        NoisePredictor& l = *lms_;
        for (int i = 0; i < block_size; ++i) x[i] = l.lms_step(x[i]);
    }

    // The floor and gain follow the signal on every block, so the expander is settled the
    // moment it is switched on.
    double envelope = peak_envelope_;
    double floor = noise_floor_;
    for (int i = 0; i < block_size; ++i) {
        const double a = std::fabs(x[i]);
        envelope = a > envelope ? a : 0.999 * envelope;
        // Falls at once to a quieter envelope, rises about 3.16 dB per second.
        floor = envelope < floor ? envelope : 1.000033 * floor;
        if (floor < 1000.0) floor = 1000.0;
        // Earlier stages may leave values beyond 16 bits; the floor must not follow them up.
        if (floor > 200000.0) floor = 200000.0;
        floor_ref_[i] = floor / 20.0;
    }
    peak_envelope_ = envelope;
    noise_floor_ = floor;

    // Threshold in sample units: full scale at position 40 down to -40 dB at position 0.
    const double threshold =
        32767.0 * std::exp(std::log(10.0) * (s.pos(noise_gate_level) - 40) / 20.0);
    const bool automatic = s.checked(noise_gate_auto_on);
    constexpr double smoothing = 200.0 / sample_rate;  // 1 / (5 ms in samples)
    const double decay = std::exp(-smoothing);
    double peak = level_peak_;
    double smooth = level_smooth_;
    for (int i = 0; i < block_size; ++i) {
        // Level in percent of the threshold; with the automatic threshold 100 % is five
        // times the noise floor.
        const double a =
            automatic ? std::fabs(x[i]) / floor_ref_[i] : 100.0 * std::fabs(x[i]) / threshold;
        peak = a > peak ? a : 0.999 * peak;
        // Holding the peak at 1 % or more limits the attenuation to 40 dB.
        if (peak < 1.0) peak = 1.0;
        smooth = smoothing * peak + decay * smooth;
        gain_[i] = smooth > 100.0 ? 1.0 : smooth / 100.0;
    }
    level_peak_ = peak;
    level_smooth_ = smooth;

    if (s.checked(noise_gate_on))
        for (int i = 0; i < block_size; ++i) x[i] *= gain_[i];
}

}  // namespace ks
