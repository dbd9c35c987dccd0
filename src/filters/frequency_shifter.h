// Frequency shifter: moves the whole band up or down by a number of hertz (single sideband),
// or mirrors it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "filters/fir_filter_bank.h"
#include "filters/stage.h"

namespace ks {

// A shift the oscillator can take: limited to -4000..4000 Hz; anything not a number (a damaged
// preset) becomes 0.
constexpr double max_shift_hz = 4000.0;
inline double limit_shift(double hz) noexcept {
    return std::isfinite(hz) ? std::clamp(hz, -max_shift_hz, max_shift_hz) : 0.0;
}

struct ShiftParameters {
    bool on = false;
    bool invert = false;    // mirrors the band: g becomes |g + shift_hz - rate / 2|
    double shift_hz = 0.0;  // -4000..4000; limit_shift() is applied
};

// 257-tap Hilbert transformer: the input turned by 90 degrees, delayed by 128 samples. A
// linear-phase FIR filter, so it runs as the FIR bank's filters do (by FFT at this length).
// Part of ShiftOscillator: built on the main thread, run on the audio thread.
class HilbertFilter {
  public:
    HilbertFilter(int ntaps, int block_length);
    // Empties the history.
    void clear() noexcept { filter.reset(); }
    // n <= block_length samples from x through the filter into y (which may be x).
    void hilbert_block(const double* x, double* y, int n) noexcept;

    // Windowed 2/(pi k) taps on the odd offsets from the centre, zero on the even ones.
    static std::vector<double> hilbert_design(int taps);

    FirFilter filter;
};

// The in-phase branch: a plain delay that matches the Hilbert transformer's 128 samples. The
// samples lie in a straight line, oldest first, with room for a block after the delay; they
// are moved back to the front only when that room is used up. Part of ShiftOscillator, as
// the Hilbert transformer is.
class DelayLine {
  public:
    DelayLine(int nsize, int block_length);
    // Empties the line.
    void clear() noexcept;
    // n <= block_length samples from x, delayed, into y (which may be x).
    void delay_block(const double* x, double* y, int n) noexcept;

    std::vector<double> samples;  // size - 1 + block_length
    int32_t size;                 // the delay is size - 1 samples
    int32_t block_length;
    int32_t fill = 0;  // samples in `samples`
};

// Single-sideband shifter: the quadrature pair from the Hilbert transformer and the delay,
// mixed with a quadrature oscillator of `shift` hertz.
//
// The oscillator counts samples and wraps once a second; the whole cycles it has run are
// carried in `cycles`, so its angle runs on without a step at the wrap and when the shift
// changes (a fractional shift, or any with "Invertieren", would otherwise click).
class ShiftOscillator {
  public:
    ShiftOscillator(double sample_rate_hz, int block_length);
    // Back to a new oscillator's state: both branches empty, the angle at 0, no shift.
    void clear() noexcept;
    // Sets the shift for the next samples; the oscillator's angle carries on where it was.
    void set_shift(double hz) noexcept;
    // A block in place: both branches over the whole block first, then the oscillator.
    void shift_block(std::span<double> x) noexcept;

    std::unique_ptr<HilbertFilter> hilbert;
    std::unique_ptr<DelayLine> delay;
    double rate;                 // samples per second
    int32_t samples_per_second;  // where the counter wraps
    int32_t phase = 0;           // oscillator sample counter, 0..samples_per_second - 1
    double shift = 0.0;          // Hz, signed, as used by the last block
    double cycles = 0.0;         // oscillator turns before the counter's present second, in [0, 1)
    bool started = false;        // a sample has been shifted
    std::vector<double> quadrature, in_phase;  // one block of each branch
    std::vector<double> turns;                 // the oscillator's angles over one block
};

// The frequency shifter stage. Main thread: prepare, set_parameters (outside the chain lock),
// publish (under it). Audio thread: process, under the chain lock. The oscillator's angle
// runs on across designs; while the stage is off it stands still.
class FrequencyShifter {
  public:
    void prepare(const StageFormat& format);
    void set_parameters(const ShiftParameters& p) noexcept;
    void publish() noexcept { design_.publish(); }
    void process(std::span<double> block) noexcept;
    // Empties both branches and restarts the oscillator; under the chain lock.
    void reset() noexcept {
        if (oscillator_) oscillator_->clear();
    }

    const ShiftOscillator* instance() const noexcept { return oscillator_.get(); }

  private:
    struct Design {
        bool on = false;
        double oscillator_hz = 0.0;  // signed; the invert offset included
    };

    PublishedDesign<Design> design_;
    double rate_ = 0.0;  // samples per second
    std::unique_ptr<ShiftOscillator> oscillator_;
};

}  // namespace ks
