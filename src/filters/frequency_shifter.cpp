#include "filters/frequency_shifter.h"

#include <algorithm>
#include <cmath>

#include "filters/sample_line.h"
#include "filters/sine_cosine.h"
#include "filters/vector_width.h"

namespace ks {

namespace {

constexpr int hilbert_taps = 257;  // 128 samples of delay
constexpr int delay_size = 129;    // ring places for 128 samples of delay
constexpr double twopi = 6.283185307179586;
constexpr double two_over_pi = 0.6366197723675814;

}  // namespace

// ---- HilbertFilter ----------------------------------------------------------------------------

HilbertFilter::HilbertFilter(int ntaps, int block_length) : filter(block_length) {
    filter.set_taps(hilbert_design(ntaps));
}

std::vector<double> HilbertFilter::hilbert_design(int taps) {
    std::vector<double> coefficients(static_cast<size_t>(taps), 0.0);
    const int centre = (taps - 1) / 2;
    for (int i = 0; i < taps; ++i) {
        const int k = i - centre;
        coefficients[static_cast<size_t>(i)] = k % 2 != 0 ? two_over_pi / k : 0.0;
    }
    // Hann window over taps + 1 intervals, so neither end tap is zeroed.
    for (int j = 1; j <= taps; ++j)
        coefficients[static_cast<size_t>(j - 1)] *= (1.0 - std::cos(twopi * j / (taps + 1))) / 2.0;
    return coefficients;
}

void HilbertFilter::hilbert_block(const double* x, double* y, int n) noexcept {
    if (y != x) std::copy(x, x + n, y);
    filter.fir_block(std::span<double>(y, static_cast<size_t>(n)));
}

// ---- DelayLine ------------------------------------------------------------------------------

DelayLine::DelayLine(int nsize, int block_length_)
    : samples(static_cast<size_t>(nsize - 1 + block_length_), 0.0),
      size(nsize),
      block_length(block_length_),
      fill(nsize - 1) {}

void DelayLine::delay_block(const double* x, double* y, int n) noexcept {
    double* h = samples.data();
    const int keep = size - 1;
    const int start = append_to_line(h, fill, keep, block_length, x, n);
    std::copy(h + start - keep, h + start - keep + n, y);
}

void DelayLine::clear() noexcept {
    std::fill(samples.begin(), samples.end(), 0.0);
    fill = size - 1;
}

// ---- ShiftOscillator ---------------------------------------------------------------------------

ShiftOscillator::ShiftOscillator(double sample_rate_hz, int block_length)
    : hilbert(std::make_unique<HilbertFilter>(hilbert_taps, block_length)),
      delay(std::make_unique<DelayLine>(delay_size, block_length)),
      rate(sample_rate_hz),
      samples_per_second(static_cast<int32_t>(std::lround(sample_rate_hz))),
      quadrature(static_cast<size_t>(block_length), 0.0),
      in_phase(static_cast<size_t>(block_length), 0.0),
      turns(static_cast<size_t>(block_length), 0.0) {}

void ShiftOscillator::clear() noexcept {
    hilbert->clear();
    delay->clear();
    phase = 0;
    shift = 0.0;
    cycles = 0.0;
    started = false;
}

void ShiftOscillator::set_shift(double hz) noexcept {
    if (hz == shift) return;
    if (!started) {
        // Nothing has been shifted yet: the oscillator starts at angle 0 whatever the shift.
        shift = hz;
        return;
    }
    // The angle the oscillator has reached at the present count.
    double turns = cycles + std::abs(shift) * phase / rate;
    // Upwards the output is -sin(input + angle), downwards sin(input - angle): across the
    // sign the angle turns to -angle - pi, so the output's phase runs on.
    if ((hz >= 0.0) != (shift >= 0.0)) turns = -turns - 0.5;
    // Re-base so that the new shift starts from that angle at the present count.
    const double c = turns - std::abs(hz) * phase / rate;
    cycles = c - std::floor(c);
    shift = hz;
}

void ShiftOscillator::shift_block(std::span<double> block) noexcept {
    double* x = block.data();
    const int n = static_cast<int>(block.size());
    double* q = quadrature.data();
    double* in = in_phase.data();
    double* t = turns.data();
    hilbert->hilbert_block(x, q, n);
    delay->delay_block(x, in, n);
    if (n > 0) started = true;
    const double f = std::abs(shift);
    const double sigma = shift >= 0.0 ? 1.0 : -1.0;
    // The oscillator's angles in turns (0 <= turns < 1), a second of the counter at a time,
    // then the mixing; neither needs the sample before, so both run several samples at once.
    run_widest([&]<typename Vector>() __attribute__((always_inline)) {
        for (int j = 0; j < n;) {
            const int run = std::min(n - j, samples_per_second - phase);
            const double from = cycles;
            const int32_t first = phase;
            for (int k = 0; k < run; ++k) {
                const double turn = from + f * static_cast<double>(first + k) / rate;
                t[j + k] = turn - std::floor(turn);
            }
            j += run;
            phase += run;
            if (phase == samples_per_second) {
                phase = 0;
                // A second of f Hz: its fractional turn carries into the next second.
                const double c = cycles + f;
                cycles = c - std::floor(c);
            }
        }
        for (int j = 0; j < n; ++j) {
            double sine, cosine;
            sine_cosine_of_turns(t[j], sine, cosine);
            x[j] = sine * q[j] - sigma * (cosine * in[j]);
        }
    });
}

// ---- FrequencyShifter --------------------------------------------------------------------------

void FrequencyShifter::prepare(const StageFormat& format) {
    rate_ = format.sample_rate_hz;
    oscillator_ = std::make_unique<ShiftOscillator>(rate_, format.block_length);
}

void FrequencyShifter::set_parameters(const ShiftParameters& p) noexcept {
    Design& d = design_.spare();
    d.on = p.on;
    // A value from a damaged preset must not reach the oscillator.
    const double hz = limit_shift(p.shift_hz);
    // Mirroring the band is a shift by half the sample rate downwards.
    d.oscillator_hz = p.invert ? hz - rate_ / 2 : hz;
}

void FrequencyShifter::process(std::span<double> block) noexcept {
    const Design& d = design_.current();
    ShiftOscillator* t = oscillator_.get();
    if (!d.on || t == nullptr) return;
    t->set_shift(d.oscillator_hz);
    t->shift_block(block);
}

}  // namespace ks
