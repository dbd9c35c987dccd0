#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace ks {

class SettingsModel;
class ProgramCore;

// 257-tap Hilbert transformer: the input turned by 90 degrees, delayed by 128 samples.
// The history is a straight line of samples, oldest first, with room for a block after the
// 256 the taps reach back; it is moved back to the front only when that room is used up, so
// a block's outputs are computed side by side over one run of memory.
class HilbertFilter {
  public:
    explicit HilbertFilter(int ntaps);
    // Windowed 2/(pi k) taps on the odd offsets from the centre, zero on the even ones.
    void hilbert_design();
    double hilbert_step(double x) noexcept;
    // n <= block_size samples from x through the filter into y (which may be x).
    void hilbert_block(const double* x, double* y, int n) noexcept;

    std::vector<double> history;       // taps - 1 + block_size samples
    std::vector<double> coefficients;  // taps
    std::vector<double> odd_taps;      // the nonzero ones, from the first on
    int32_t taps;
    int32_t first = 0;  // offset of odd_taps[0] from the newest sample
    int32_t fill = 0;   // samples in history; the newest is history[fill - 1]
};

// The in-phase branch: a plain delay that matches the Hilbert transformer's 128 samples.
// Laid out as the Hilbert transformer's history is.
class DelayLine {
  public:
    explicit DelayLine(int nsize);
    double delay_step(double x) noexcept;
    // n <= block_size samples from x, delayed, into y (which may be x).
    void delay_block(const double* x, double* y, int n) noexcept;

    std::vector<double> samples;  // size - 1 + block_size
    int32_t size;                 // the delay is size - 1 samples
    int32_t fill = 0;             // samples in `samples`
};

// Single-sideband shifter: the quadrature pair from the Hilbert transformer and the delay,
// mixed with a quadrature oscillator of `shift` hertz.
//
// The oscillator counts samples and wraps once a second; the whole cycles it has run are
// carried in `cycles`, so its angle runs on without a step at the wrap and when the shift
// changes (a fractional shift, or any with "Invertieren", would otherwise click).
class ShiftOscillator {
  public:
    ShiftOscillator();
    // Sets the shift for the next samples; the oscillator's angle carries on where it was.
    void set_shift(double hz) noexcept;
    double shift_step(double x) noexcept;
    // A block in place: both branches over the whole block first, then the oscillator.
    void shift_block(double* x) noexcept;
    // The oscillator step that mixes one sample of the quadrature pair.
    double mix(double quadrature, double in_phase) noexcept;

    std::unique_ptr<HilbertFilter> hilbert;
    std::unique_ptr<DelayLine> delay;
    int32_t phase = 0;     // oscillator sample counter, 0..11024
    double shift = 0.0;    // Hz, signed, as used by the last block
    double cycles = 0.0;   // oscillator turns before the counter's present second, in [0, 1)
    bool started = false;  // a sample has been shifted
    std::vector<double> quadrature, in_phase;  // one block of each branch
};

// Frequency shifter: single-sideband shift of the whole band (stage 7).
// rebuild() runs on the main thread under the chain lock; process() on the notification
// thread, in place on the processed half (block_size values), allocation-free.
class FrequencyShifter {
  public:
    FrequencyShifter();
    ~FrequencyShifter();

    // Creates the shifter once; later calls leave it as it is.
    void rebuild(const SettingsModel& s);
    void process(double* x, const SettingsModel& s) noexcept;

    const ShiftOscillator* instance() const noexcept { return tune_.get(); }

    // The shift in Hz, -4000..4000 in steps of 0.1; set on the main thread, read once per block.
    std::atomic<double> shift_frequency{0.0};

  private:
    std::unique_ptr<ShiftOscillator> tune_;
};

// A shift the oscillator can take: limited to -4000..4000 Hz; anything not a number (a damaged
// preset) becomes 0.
constexpr double max_shift_hz = 4000.0;
inline double limit_shift(double hz) noexcept {
    return std::isfinite(hz) ? std::clamp(hz, -max_shift_hz, max_shift_hz) : 0.0;
}

// The handler of the three up/down button pairs: steps the shift frequency by the clicked
// control's Tag (0: 1000 Hz, 1: 10 Hz, 2: 0.1 Hz) up (dir +1) or down (dir -1), within
// -4000..4000 Hz. Main thread; the audio thread picks the value up at its next block.
void step_shift(ProgramCore& k, int sender, int dir);

}  // namespace ks
