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

namespace {

// The comb of HumTracker::hum_comb over the ring h whose newest sample is at `pos`. `whole`
// holds the whole parts of 0, p, 2p and 3p from this comb's last call: they are read ahead as
// guesses and put right where they moved.
[[gnu::always_inline]] inline double comb(const double* h, int32_t pos, int32_t ring_size,
                                          double longest_comb, double p,
                                          std::array<int32_t, 4>& whole) noexcept {
    if (p < 0.0) p = 0.0;
    // Delay 3p is read between the samples at int(3p) and int(3p) + 1, and both must still be
    // in the ring: delay `ring_size` is the slot the newest sample was just written to.
    if (static_cast<int32_t>(3.0 * p) > ring_size - 2) p = longest_comb;
    const auto slot = [ pos, ring_size ](int32_t back) __attribute__((always_inline)) {
        const int32_t i = pos - back;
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

// The energies' floor, then one step of the search: the period moves towards the probe with
// more comb energy, and the probe width adapts.
[[gnu::always_inline]] inline void track(double& energy_up, double& energy_down, double& energy_mid,
                                         double& period, double& probe, double min_period,
                                         double max_period, double base_step) noexcept {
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

}  // namespace

double HumTracker::hum_comb(double p) const noexcept {
    std::array<int32_t, 4> whole{};  // no guesses
    return comb(history.data(), write_pos, ring_size, longest_comb, p, whole);
}

void HumTracker::hum_block(double* x, int n) noexcept {
    // The state is held in locals while the block runs: the stores into the history could
    // otherwise be taken for writes to it, and every sample would wait for it to come back
    // from memory.
    double up = energy_up, mid = energy_mid, down = energy_down, per = period, pr = probe;
    const double low = min_period, high = max_period, step = base_step, longest = longest_comb;
    const int32_t size = ring_size;
    int32_t pos = write_pos;
    std::array<int32_t, 4> below = whole_below, above = whole_above, at = whole_at;
    double* h = history.data();
    for (int i = 0; i < n; ++i) {
        const double v = x[i];
        h[pos] = v;
        const double energy_below = comb(h, pos, size, longest, per - pr, below);
        down = smoothing * energy_below * energy_below + keep * down;
        const double energy_above = comb(h, pos, size, longest, per + pr, above);
        up = smoothing * energy_above * energy_above + keep * up;
        const double energy_at = comb(h, pos, size, longest, per, at);
        mid = smoothing * energy_at * energy_at + keep * mid;
        track(up, down, mid, per, pr, low, high, step);
        pos = pos + 1 == size ? 0 : pos + 1;
        x[i] = v - energy_at;
    }
    energy_up = up;
    energy_mid = mid;
    energy_down = down;
    period = per;
    probe = pr;
    write_pos = pos;
    whole_below = below;
    whole_above = above;
    whole_at = at;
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
    // The period itself is left alone: the tracker's clamp brings it into the new band.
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
    f.hum_block(block.data(), static_cast<int>(block.size()));
    hum_frequency.store(rate_ / f.period);
}

}  // namespace ks
