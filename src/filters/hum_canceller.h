// Hum filter: cancels mains hum and its harmonics with a comb that tracks the hum's period.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "filters/stage.h"

namespace ks {

enum class HumMode {
    off,
    mains_50,      // tracks within 5 % of 50 Hz
    mains_60,      // within 5 % of 60 Hz
    fixed,         // within 5 % of frequency_hz
    free_running,  // searches 10..1000 Hz, starting from frequency_hz
};

struct HumParameters {
    HumMode mode = HumMode::off;
    double frequency_hz = 10.0;  // the fixed mode's hum, and where the free search starts
};

// One hum canceller: a comb that averages the signal now and one, two and three periods
// back, subtracts that estimate, and follows the period (a real number of samples) by
// hill-climbing on the estimate's energy at two probe periods either side.
//
// Owned by HumCanceller; hum_block runs on the audio thread. Nothing allocates after the
// constructor.
class HumTracker {
  public:
    // The history holds three of the longest periods any mode tracks (10 Hz - 5 %) and some
    // room; a longer period is read at longest_comb, whose three multiples fit.
    static constexpr double history_seconds = 0.3175;
    static constexpr double longest_comb_seconds = 0.10567;

    HumTracker() = default;  // empty until made for a sample rate
    explicit HumTracker(double sample_rate_hz);

    // Back to the state of a new tracker: empty history, every tracker at zero.
    void clear() noexcept;
    // n samples in place, each minus its periodic part.
    void hum_block(double* x, int n) noexcept;
    // The mean of the signal now and p, 2p and 3p samples back, read between samples by
    // linear interpolation; a period too long for the history is read at `longest_comb`.
    double hum_comb(double p) const noexcept;

    std::vector<double> history;  // ring of the last `ring_size` samples (one spare entry)
    double energy_up = 0.0;       // smoothed comb power at period + probe
    double energy_mid = 0.0;      // smoothed comb power at period
    double energy_down = 0.0;     // smoothed comb power at period - probe
    double period = 0.0;          // samples
    int32_t write_pos = 0;        // ring index of the newest sample
    int32_t ring_size = 0;        // samples
    double longest_comb = 0.0;    // samples
    double base_step = 0.0;       // samples per sample at the slowest tracking rate
    double probe = 0.0;           // samples, within [0.1, 10] after the first step
    double max_period = 0.0;      // samples
    double min_period = 0.0;      // samples
    // Whole parts of the delays each comb read last (below, above and at the period).
    std::array<int32_t, 4> whole_below{}, whole_above{}, whole_at{};
};

// The hum filter stage. Main thread: prepare, set_parameters (outside the chain lock),
// publish (under it). Audio thread: process, under the chain lock.
//
// The tracker's state runs on across designs: a fixed-mode design only moves the band (the
// period is clamped into it at the next sample), a free-running design restarts the search
// at frequency_hz, and switching on from "off" starts from a clear tracker.
class HumCanceller {
  public:
    void prepare(const StageFormat& format);
    void set_parameters(const HumParameters& p) noexcept;
    void publish() noexcept;
    void process(std::span<double> block) noexcept;
    // Starts the tracker afresh, as switching on from "off" does; under the chain lock.
    void reset() noexcept;

    // The tracker while the filter is on, nullptr while it is off. For tests and the display.
    const HumTracker* instance() const noexcept {
        return design_.current().on ? &tracker_ : nullptr;
    }

    // The tracked hum frequency in Hz, published after every block.
    std::atomic<double> hum_frequency{0.0};

  private:
    struct Design {
        bool on = false;
        bool restart = false;       // the free search starts again at start_period
        double start_period = 0.0;  // samples
        double min_period = 0.0;    // samples
        double max_period = 0.0;    // samples
    };

    // The band, and in the free mode the starting point, into the tracker.
    void take_design(const Design& d) noexcept;

    PublishedDesign<Design> design_;
    double rate_ = 0.0;  // samples per second
    HumTracker tracker_;
};

}  // namespace ks
