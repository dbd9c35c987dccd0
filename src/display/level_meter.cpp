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

// The envelope followers and, sample by sample beside them, the two levels: next(magnitude,
// envelope, floor, level) is the level after the sample. One loop, so that the level's chain
// from sample to sample runs alongside the followers' instead of after them. Without `measure`
// the levels are left as they are.
template <bool measure, class Next>
[[gnu::always_inline]] inline void LevelMeter::follow_and_measure(const double* block,
                                                                  Next next) noexcept {
    const double* x = block;
    const double* y = block + level_block;
    double pin = in_peak_, fin = in_floor_, pout = out_peak_, out_floor = out_floor_;
    double lin = input_level.load(std::memory_order_relaxed);
    double lout = processed_level.load(std::memory_order_relaxed);
    for (int i = 0; i < level_block; ++i) {
        const double a = magnitude(x[i]), b = magnitude(y[i]);
        follow(a, pin, fin);
        follow(b, pout, out_floor);
        input_envelope[i] = pin;
        processed_envelope[i] = pout;
        input_envelope_floor[i] = fin;
        processed_envelope_floor[i] = out_floor;
        lin = next(a, pin, fin, lin);
        lout = next(b, pout, out_floor, lout);
    }
    in_peak_ = pin;
    in_floor_ = fin;
    out_peak_ = pout;
    out_floor_ = out_floor;
    if (measure) {
        input_level.store(lin, std::memory_order_relaxed);
        processed_level.store(lout, std::memory_order_relaxed);
    }
}

void LevelMeter::level_meter(const double* block, int mode) noexcept {
    switch (mode) {
        case level_peak:
            follow_and_measure<true>(
                block, [](double a, double, double, double level) { return peak_level(a, level); });
            break;
        case level_rms:
            follow_and_measure<true>(
                block, [](double a, double, double, double level) { return rms_level(a, level); });
            break;
        case level_dynamics:
            follow_and_measure<true>(block,
                                     [](double, double envelope, double floor, double level) {
                                         const double l = dynamics_level(envelope, floor, level);
                                         return l < dynamics_floor ? dynamics_floor : l;
                                     });
            break;
        default:  // an unknown mode changes no level
            follow_and_measure<false>(block,
                                      [](double, double, double, double level) { return level; });
    }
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
