#include "display/level_meter.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "filters/vector_width.h"

namespace ks {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// The meter follows the input and the processed signal alike: they run as the two lanes of one
// vector register (lane 0 the input), so each step is one operation for both, and every choice
// below is a select, not a branch.
const Two zero = {0.0, 0.0}, one = {1.0, 1.0}, infinity = {inf, inf};

// A sample that is not a finite number (a stage that blew up) counts as silence; otherwise
// it would hold a peak or an rms level at infinity for good.
inline Two magnitude(Two x) noexcept {
    TwoFlags bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= TwoFlags{0x7fffffffffffffff, 0x7fffffffffffffff};  // the sign bit cleared
    Two a;
    std::memcpy(&a, &bits, sizeof a);
    return a < infinity ? a : zero;
}

// Peak follower: a strictly larger value is the new peak, anything else decays (about 47
// samples, 4.3 ms). The floor drops at once to the envelope and climbs back by 1.0021 per
// sample (doubling in about 30 ms); it restarts at 1.0 when below.
inline void follow(Two a, Two& peak, Two& floor) noexcept {
    peak = a > peak ? a : peak * 0.979;
    floor = floor >= one ? floor : one;
    floor = peak >= floor ? floor * 1.0021 : peak;
}

inline Two peak_level(Two a, Two level) noexcept {
    return a > level ? a : level * 0.999;  // about 1000 samples, 91 ms
}

inline Two rms_level(Two x, Two level) noexcept {
    const Two q = 0.01 * x * x + 0.99 * level * level;
    return _mm_sqrt_pd(q < infinity ? q : 0.99 * level * level);
}

// Envelope over its floor. A floor of 0 (after seconds of exact digital silence) gives no
// ratio, so the sample is no new peak.
inline Two dynamics_level(Two envelope, Two floor, Two level) noexcept {
    const Two r = envelope / floor;  // unused where the floor is 0
    const Two l = ((floor > zero) & (r > level)) ? r : level * 0.99999;  // about 9 s
    const Two least = {dynamics_floor, dynamics_floor};
    return l < least ? least : l;
}

}  // namespace

void LevelMeter::level_update(const double* block, int view_mode, int mode, int first,
                              int count) noexcept {
    if (view_mode == 2) level_meter(block, mode, first, count);
}

// The envelope followers and, sample by sample beside them, the two levels: next(magnitude,
// envelope, floor, level) is the level after the sample. One loop, so that the level's chain
// from sample to sample runs alongside the followers' instead of after them. Without `measure`
// the levels are left as they are.
template <bool measure, class Next>
[[gnu::always_inline]] inline void LevelMeter::follow_and_measure(const double* block, int first,
                                                                  int count, Next next) noexcept {
    const double* x = block;
    const double* y = block + level_block;
    Two peak = {in_peak_, out_peak_}, floor = {in_floor_, out_floor_};
    Two level = {input_level.load(std::memory_order_relaxed),
                 processed_level.load(std::memory_order_relaxed)};
    for (int i = first; i < first + count; ++i) {
        const Two a = magnitude(Two{x[i], y[i]});
        follow(a, peak, floor);
        input_envelope[i] = peak[0];
        processed_envelope[i] = peak[1];
        input_envelope_floor[i] = floor[0];
        processed_envelope_floor[i] = floor[1];
        level = next(a, peak, floor, level);
    }
    in_peak_ = peak[0];
    out_peak_ = peak[1];
    in_floor_ = floor[0];
    out_floor_ = floor[1];
    if (measure) {
        input_level.store(level[0], std::memory_order_relaxed);
        processed_level.store(level[1], std::memory_order_relaxed);
    }
}

void LevelMeter::level_meter(const double* block, int mode, int first, int count) noexcept {
    switch (mode) {
        case level_peak:
            follow_and_measure<true>(block, first, count, [](Two a, Two, Two, Two level) {
                return peak_level(a, level);
            });
            break;
        case level_rms:
            follow_and_measure<true>(block, first, count, [](Two a, Two, Two, Two level) {
                return rms_level(a, level);
            });
            break;
        case level_dynamics:
            follow_and_measure<true>(block, first, count,
                                     [](Two, Two envelope, Two floor, Two level) {
                                         return dynamics_level(envelope, floor, level);
                                     });
            break;
        default:  // an unknown mode changes no level
            follow_and_measure<false>(block, first, count,
                                      [](Two, Two, Two, Two level) { return level; });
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
