#include "filters/hum_canceller.h"

#include <algorithm>
#include <cmath>

namespace ks {

namespace {

constexpr double smoothing = 0.001;   // one-pole weight of the newest comb power
constexpr double keep = 0.999;        // and of the old value
constexpr double floor_energy = 1.0;  // keeps the energy ratios defined in silence
constexpr double probe_min = 0.1;     // samples
constexpr double probe_max = 10.0;    // samples
constexpr double rate_limit = 10.0;   // largest step factor
constexpr double bandwidth = 0.05;    // the fixed modes track within +-5 % of the nominal hum
constexpr double free_low = 10.0;     // Hz, lowest hum found in the free-running mode
constexpr double free_high = 1000.0;  // Hz, highest

}  // namespace

HumTracker::HumTracker(double sample_rate_hz)
    : history(static_cast<size_t>(std::lround(history_seconds * sample_rate_hz)) + 1, 0.0),
      ring_size(static_cast<int32_t>(history.size()) - 1),
      longest_comb(static_cast<double>(std::lround(longest_comb_seconds * sample_rate_hz))),
      base_step(0.0001 / 4 * sample_rate_hz / 1000) {}

void HumTracker::clear() noexcept {
    std::fill(history.begin(), history.end(), 0.0);
    energy_up = energy_mid = energy_down = 0.0;
    period = probe = max_period = min_period = 0.0;
    write_pos = 0;
    whole_below = whole_above = whole_at = {};
}

double HumTracker::hum_comb(double p, std::array<int32_t, 4>& whole) const noexcept {
    return read_comb(p, whole);
}

[[gnu::always_inline]] inline double HumTracker::read_comb(
    double p, std::array<int32_t, 4>& whole) const noexcept {
    if (p < 0.0) p = 0.0;
    // Delay 3p is read between the samples at int(3p) and int(3p) + 1, and both must still be
    // in the ring: delay `ring_size` is the slot the newest sample was just written to.
    if (static_cast<int32_t>(3.0 * p) > ring_size - 2) p = longest_comb;
    const double* h = history.data();
    const auto slot = [this](int32_t back) {
        const int32_t i = write_pos - back;
        return i < 0 ? i + ring_size : i;
    };
    double sum = 0.0;
    for (int i = 0; i <= 3; ++i) {
        const double t = i * p;
        // The period moves by a small fraction of a sample per sample, so the whole part of t
        // is nearly always the last call's: the two samples are read at that guess, without
        // waiting for t, and read again where it proves wrong.
        int32_t d = whole[static_cast<size_t>(i)];
        int32_t ia = slot(d);
        double a = h[ia];
        double b = h[ia == 0 ? ring_size - 1 : ia - 1];
        const int32_t actual = static_cast<int32_t>(t);
        if (__builtin_expect(actual != d, 0)) {
            d = whole[static_cast<size_t>(i)] = actual;
            ia = slot(d);
            a = h[ia];
            b = h[ia == 0 ? ring_size - 1 : ia - 1];
        }
        sum += b + (a - b) * (d + 1 - t);
    }
    return sum / 4.0;
}

void HumTracker::hum_track() noexcept {
    if (energy_down < floor_energy) energy_down = floor_energy;
    if (energy_up < floor_energy) energy_up = floor_energy;
    if (energy_mid < floor_energy) energy_mid = floor_energy;

    double r = energy_up / energy_down;
    const double q = energy_up * energy_down / energy_mid / energy_mid;
    double direction = 1.0;  // towards longer periods
    if (!(r > 1.0)) {
        // Equal energies move the period down, so silence rests at the shortest period.
        direction = -1.0;
        r = 1.0 / r;
    }
    const double r2 = r * r;
    const double r4 = r2 * r2;
    double m = r4 * r4 * r2;  // r^10
    if (m > rate_limit) m = rate_limit;

    // A sharp energy peak narrows the probes, a flat one widens them.
    if (q < 0.5) {
        probe /= 2.0;
    } else if (q > 0.8) {
        probe *= 2.0;
    }
    if (probe < probe_min) probe = probe_min;
    if (probe > probe_max) probe = probe_max;

    period += direction * m * base_step;
    if (period > max_period) period = max_period;
    if (period < min_period) period = min_period;
}

double HumTracker::hum_step(double x) noexcept {
    history[write_pos] = x;
    const double energy_below = read_comb(period - probe, whole_below);
    energy_down = smoothing * energy_below * energy_below + keep * energy_down;
    const double eup = read_comb(period + probe, whole_above);
    energy_up = smoothing * eup * eup + keep * energy_up;
    const double energy_at = read_comb(period, whole_at);
    energy_mid = smoothing * energy_at * energy_at + keep * energy_mid;
    hum_track();
    write_pos = write_pos + 1 == ring_size ? 0 : write_pos + 1;
    return x - energy_at;
}

void HumCanceller::prepare(const StageFormat& format) {
    rate_ = format.sample_rate_hz;
    tracker_ = HumTracker(rate_);
}

void HumCanceller::set_parameters(const HumParameters& p) noexcept {
    Design& d = design_.spare();
    d.on = p.mode != HumMode::off;
    if (!d.on) return;
    // Off, the audio thread leaves the tracker alone: it can be cleared here, so that
    // switching on starts afresh without clearing the history under the lock.
    if (!design_.current().on) tracker_.clear();
    if (p.mode == HumMode::free_running) {
        d.restart = true;
        d.start_period = rate_ / p.frequency_hz;
        d.min_period = rate_ / free_high;
        d.max_period = rate_ / free_low;
        return;
    }
    const double f = p.mode == HumMode::mains_50   ? 50.0
                     : p.mode == HumMode::mains_60 ? 60.0
                                                   : p.frequency_hz;
    // The period itself is left alone: the clamp in hum_track brings it into the new band.
    d.restart = false;
    d.min_period = rate_ / (f + bandwidth * f);
    d.max_period = rate_ / (f - bandwidth * f);
}

void HumCanceller::publish() noexcept {
    const bool was_on = design_.current().on;
    design_.publish();
    const Design& d = design_.current();
    if (!d.on) return;
    if (!was_on) hum_frequency.store(100.0);
    take_design(d);
}

void HumCanceller::take_design(const Design& d) noexcept {
    tracker_.min_period = d.min_period;
    tracker_.max_period = d.max_period;
    if (d.restart) tracker_.period = d.start_period;
}

void HumCanceller::reset() noexcept {
    tracker_.clear();
    const Design& d = design_.current();
    if (!d.on) return;
    hum_frequency.store(100.0);
    take_design(d);
}

void HumCanceller::process(std::span<double> block) noexcept {
    if (!design_.current().on) return;
    HumTracker& f = tracker_;
    for (double& v : block) v = f.hum_step(v);
    hum_frequency.store(rate_ / f.period);
}

}  // namespace ks
