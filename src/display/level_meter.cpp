#include "display/level_meter.h"

#include <cmath>
#include <limits>

namespace ks {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// A sample that is not a finite number (a stage that blew up) counts as silence; otherwise
// it would hold a peak or an rms level at infinity for good.
inline double magnitude(double x) noexcept {
    const double a = std::fabs(x);
    return a < inf ? a : 0.0;
}

// Peak follower: a strictly larger value is the new peak, anything else decays (about 47
// samples, 4.3 ms). The floor drops at once to the envelope and climbs back by 1.0021 per
// sample (doubling in about 30 ms); it restarts at 1.0 when below.
inline void follow(double a, double& peak, double& floor) noexcept {
    peak = a > peak ? a : peak * 0.979;
    if (!(floor >= 1.0)) floor = 1.0;
    floor = peak >= floor ? floor * 1.0021 : peak;
}

inline double peak_level(double a, double level) noexcept {
    return a > level ? a : level * 0.999;  // about 1000 samples, 91 ms
}

inline double rms_level(double x, double level) noexcept {
    const double q = 0.01 * x * x + 0.99 * level * level;
    return std::sqrt(q < inf ? q : 0.99 * level * level);
}

// Envelope over its floor. A floor of 0 (after seconds of exact digital silence) gives no
// ratio, so the sample is no new peak.
inline double dynamics_level(double env, double floor, double level) noexcept {
    if (floor > 0.0) {
        const double r = env / floor;
        if (r > level) return r;
    }
    return level * 0.99999;  // about 9 s
}

}  // namespace

void LevelMeter::level_update(const double* block, int view_mode, int mode) noexcept {
    if (view_mode == 2) level_meter(block, mode);
}

void LevelMeter::level_meter(const double* block, int mode) noexcept {
    const double* x = block;
    const double* y = block + level_block;

    double pin = in_peak_, fin = in_floor_, pout = out_peak_, out_floor = out_floor_;
    for (int i = 0; i < level_block; ++i) {
        follow(magnitude(x[i]), pin, fin);
        follow(magnitude(y[i]), pout, out_floor);
        input_envelope[i] = pin;
        processed_envelope[i] = pout;
        input_envelope_floor[i] = fin;
        processed_envelope_floor[i] = out_floor;
    }
    in_peak_ = pin;
    in_floor_ = fin;
    out_peak_ = pout;
    out_floor_ = out_floor;

    double lin = input_level.load(std::memory_order_relaxed);
    double lout = processed_level.load(std::memory_order_relaxed);
    switch (mode) {
        case level_peak:
            for (int i = 0; i < level_block; ++i) {
                lout = peak_level(magnitude(y[i]), lout);
                lin = peak_level(magnitude(x[i]), lin);
            }
            break;
        case level_rms:
            for (int i = 0; i < level_block; ++i) {
                lin = rms_level(magnitude(x[i]), lin);
                lout = rms_level(magnitude(y[i]), lout);
            }
            break;
        case level_dynamics:
            for (int i = 0; i < level_block; ++i) {
                lin = dynamics_level(input_envelope[i], input_envelope_floor[i], lin);
                lout = dynamics_level(processed_envelope[i], processed_envelope_floor[i], lout);
                if (lin < dynamics_floor) lin = dynamics_floor;
                if (lout < dynamics_floor) lout = dynamics_floor;
            }
            break;
        default:
            return;  // an unknown mode changes no level
    }
    input_level.store(lin, std::memory_order_relaxed);
    processed_level.store(lout, std::memory_order_relaxed);
}

void LevelMeter::raise_floor(double floor) noexcept {
    for (std::atomic<double>* level : {&input_level, &processed_level}) {
        double v = level->load(std::memory_order_relaxed);
        while (!(v >= floor) &&
               !level->compare_exchange_weak(v, floor, std::memory_order_relaxed)) {
        }
    }
}

double LevelMeter::level_dbfs(double level) noexcept {
    return 20.0 * std::log10((level > level_draw_floor ? level : level_draw_floor) / fullscale);
}

}  // namespace ks
