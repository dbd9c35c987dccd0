#include "filters/noise_reduction.h"

#include <cmath>

#include "filters/predictor_arithmetic.h"

namespace ks {

namespace {

// The expander's threshold in sample units.
double gate_threshold(double level_dbfs) noexcept {
    return 32767.0 * std::exp(std::log(10.0) * level_dbfs / 20.0);
}

}  // namespace

static_assert((NoisePredictor::taps & (NoisePredictor::taps - 1)) == 0);

void NoiseReduction::prepare(const StageFormat& format) {
    smoothing_ = 200.0 / format.sample_rate_hz;
    decay_ = std::exp(-smoothing_);
    floor_ref_.assign(static_cast<size_t>(format.block_length), 0.0);
    gain_.assign(static_cast<size_t>(format.block_length), 0.0);
    design_.current().threshold = design_.spare().threshold =
        gate_threshold(NoiseParameters{}.gate_level_dbfs);
}

void NoiseReduction::set_parameters(const NoiseParameters& p) noexcept {
    Design& d = design_.spare();
    d.adaptive_on = p.adaptive_on;
    d.gate_on = p.gate_on;
    d.gate_auto = p.gate_auto;
    d.threshold = gate_threshold(p.gate_level_dbfs);
}

void NoiseReduction::reset() noexcept {
    predictor_ = NoisePredictor{};
    peak_envelope_ = noise_floor_ = level_peak_ = level_smooth_ = 0.0;
}

void NoiseReduction::process(std::span<double> block) noexcept {
    const Design& d = design_.current();
    double* x = block.data();
    const int n = static_cast<int>(block.size());
    if (d.adaptive_on) {
        NoisePredictor& l = predictor_;
        run_widest([&]<typename Vector>() __attribute__((always_inline)) {
            double power = l.power;
            const double step_size = l.step_size;
            // Leakage pulls the weights back when the signal turns to noise the predictor
            // cannot use.
            l.run<Vector, true>(x, n, [&](int i, double xi, double prediction) {
                if (power < 1.0) power = 1.0;
                // One division: taps is a power of two, so dividing by it and then by power
                // has the same bits.
                const double g = step_size * (xi - prediction) / (NoisePredictor::taps * power);
                track_power(power, xi);
                x[i] = prediction;
                return g;
            });
            l.power = power;
        });
    }

    // The floor and gain follow the signal on every block, so the expander is settled the
    // moment it is switched on.
    double* floor_ref = floor_ref_.data();
    double* gain = gain_.data();
    double envelope = peak_envelope_;
    double floor = noise_floor_;
    for (int i = 0; i < n; ++i) {
        const double a = std::fabs(x[i]);
        envelope = a > envelope ? a : 0.999 * envelope;
        // Falls at once to a quieter envelope, rises about 3.16 dB per second.
        floor = envelope < floor ? envelope : 1.000033 * floor;
        if (floor < 1000.0) floor = 1000.0;
        // Earlier stages may leave values beyond 16 bits; the floor must not follow them up.
        if (floor > 200000.0) floor = 200000.0;
        floor_ref[i] = floor / 20.0;
    }
    peak_envelope_ = envelope;
    noise_floor_ = floor;

    const double threshold = d.threshold;
    const bool automatic = d.gate_auto;
    const double smoothing = smoothing_;
    const double decay = decay_;
    double peak = level_peak_;
    double smooth = level_smooth_;
    for (int i = 0; i < n; ++i) {
        // Level in percent of the threshold; with the automatic threshold 100 % is five
        // times the noise floor.
        const double a =
            automatic ? std::fabs(x[i]) / floor_ref[i] : 100.0 * std::fabs(x[i]) / threshold;
        peak = a > peak ? a : 0.999 * peak;
        // Holding the peak at 1 % or more limits the attenuation to 40 dB.
        if (peak < 1.0) peak = 1.0;
        smooth = smoothing * peak + decay * smooth;
        gain[i] = smooth > 100.0 ? 1.0 : smooth / 100.0;
    }
    level_peak_ = peak;
    level_smooth_ = smooth;

    if (d.gate_on)
        for (int i = 0; i < n; ++i) x[i] *= gain[i];
}

}  // namespace ks
