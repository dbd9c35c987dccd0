#include "filters/frequency_shifter.h"

#include <algorithm>
#include <cmath>

#include "audio/stream_engine.h"
#include "controller/program_core.h"
#include "filters/direct_form.h"
#include "settings/settings_model.h"

namespace ks {

namespace {

constexpr int hilbert_taps = 257;  // 128 samples of delay
constexpr int delay_size = 129;    // ring places for 128 samples of delay
constexpr double rate = sample_rate;
constexpr double twopi = 6.283185307179586;
constexpr double two_over_pi = 0.6366197723675814;
constexpr double invert_hz = 5512.5;  // "Invertieren" mirrors the band with this offset

}  // namespace

// ---- HilbertFilter ----------------------------------------------------------------------------

HilbertFilter::HilbertFilter(int ntaps) : taps(ntaps) {
    hilbert_design();
}

void HilbertFilter::hilbert_design() {
    coefficients.assign(static_cast<size_t>(taps), 0.0);
    history.assign(static_cast<size_t>(taps - 1 + block_size), 0.0);
    fill = taps - 1;
    const int centre = (taps - 1) / 2;
    for (int i = 0; i < taps; ++i) {
        const int k = i - centre;
        coefficients[static_cast<size_t>(i)] = k % 2 != 0 ? two_over_pi / k : 0.0;
    }
    // Hann window over taps + 1 intervals, so neither end tap is zeroed.
    for (int j = 1; j <= taps; ++j)
        coefficients[static_cast<size_t>(j - 1)] *= (1.0 - std::cos(twopi * j / (taps + 1))) / 2.0;
    // Only the odd offsets from the centre carry a coefficient; the zero products would add
    // nothing to the sum.
    first = ((taps - 1) / 2 + 1) % 2;
    odd_taps.clear();
    for (int j = first; j < taps; j += 2) odd_taps.push_back(coefficients[static_cast<size_t>(j)]);
}

void HilbertFilter::hilbert_block(const double* x, double* y, int n) noexcept {
    double* h = history.data();
    const int keep = taps - 1;
    if (fill + n > keep + block_size) {
        std::copy(h + fill - keep, h + fill, h);
        fill = keep;
    }
    std::copy(x, x + n, h + fill);
    // Output j is the sum over the taps, newest sample first, of the sample j steps back.
    direct_form(h + fill, y, n, odd_taps.data(), static_cast<int>(odd_taps.size()), first, 2);
    fill += n;
}

double HilbertFilter::hilbert_step(double x) noexcept {
    double y;
    hilbert_block(&x, &y, 1);
    return y;
}

// ---- DelayLine ------------------------------------------------------------------------------

DelayLine::DelayLine(int nsize)
    : samples(static_cast<size_t>(nsize - 1 + block_size), 0.0), size(nsize), fill(nsize - 1) {}

void DelayLine::delay_block(const double* x, double* y, int n) noexcept {
    double* h = samples.data();
    const int keep = size - 1;
    if (fill + n > keep + block_size) {
        std::copy(h + fill - keep, h + fill, h);
        fill = keep;
    }
    std::copy(x, x + n, h + fill);
    std::copy(h + fill - keep, h + fill - keep + n, y);
    fill += n;
}

double DelayLine::delay_step(double x) noexcept {
    double y;
    delay_block(&x, &y, 1);
    return y;
}

// ---- ShiftOscillator ---------------------------------------------------------------------------

ShiftOscillator::ShiftOscillator()
    : hilbert(std::make_unique<HilbertFilter>(hilbert_taps)),
      delay(std::make_unique<DelayLine>(delay_size)),
      quadrature(block_size, 0.0),
      in_phase(block_size, 0.0) {}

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

double ShiftOscillator::mix(double quadrature_x, double in_phase_x) noexcept {
    const double f = std::abs(shift);
    const double sigma = shift >= 0.0 ? 1.0 : -1.0;
    double turns = cycles + f * phase / rate;
    turns -= std::floor(turns);
    const double theta = twopi * turns;
    started = true;
    if (++phase == sample_rate) {
        phase = 0;
        // A second of f Hz: its fractional turn carries into the next second.
        const double c = cycles + f;
        cycles = c - std::floor(c);
    }
    const double q = std::sin(theta) * quadrature_x;
    const double i = std::cos(theta) * in_phase_x;
    return q - sigma * i;
}

double ShiftOscillator::shift_step(double x) noexcept {
    return mix(hilbert->hilbert_step(x), delay->delay_step(x));
}

void ShiftOscillator::shift_block(double* x) noexcept {
    double* q = quadrature.data();
    double* i = in_phase.data();
    hilbert->hilbert_block(x, q, block_size);
    delay->delay_block(x, i, block_size);
    for (int j = 0; j < block_size; ++j) x[j] = mix(q[j], i[j]);
}

// ---- FrequencyShifter --------------------------------------------------------------------------

FrequencyShifter::FrequencyShifter() = default;
FrequencyShifter::~FrequencyShifter() = default;

void FrequencyShifter::rebuild(const SettingsModel&) {
    if (!tune_) tune_ = std::make_unique<ShiftOscillator>();
}

void FrequencyShifter::process(double* x, const SettingsModel& s) noexcept {
    ShiftOscillator* t = tune_.get();
    if (!s.checked(shift_on) || t == nullptr) return;
    // A value from a damaged preset must not reach the oscillator.
    const double hz = limit_shift(shift_frequency.load());
    t->set_shift(s.checked(shift_invert_on) ? hz - invert_hz : hz);
    t->shift_block(x);
}

// ---- step_shift ------------------------------------------------------------------------

void step_shift(ProgramCore& k, int sender, int dir) {
    // Steps in tenths of a hertz, by the control's Tag.
    int step = 0;
    if (sender >= 0 && sender < SettingsModel::count) {
        switch (k.settings.tag(sender)) {
            case 0:
                step = 10000;
                break;
            case 1:
                step = 100;
                break;
            case 2:
                step = 1;
                break;
            default:
                break;
        }
    }
    const int direction = dir > 0 ? 1 : dir < 0 ? -1 : 0;
    std::atomic<double>& hz = k.chain.shift.shift_frequency;
    // nearbyint rounds halves to even in the default rounding mode; the tenths stay exact.
    hz.store(limit_shift(std::nearbyint(hz.load() * 10.0 + direction * step) / 10.0));
    if (k.view.filter_view.load() == 2 && k.settings.checked(shift_on))
        k.hooks().draw_status_values();
}

}  // namespace ks
