#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace ks {

class SettingsModel;
class ProgramCore;

// One hum canceller: a comb that averages the signal now and one, two and three periods
// back, subtracts that estimate, and follows the period (a real number of samples) by
// hill-climbing on the estimate's energy at two probe periods either side.
//
// Created and designed on the main thread under the chain lock; hum_step runs on the
// notification thread. Nothing allocates after the constructor.
class HumTracker {
  public:
    static constexpr int history_size = 3500;       // samples, about 0.317 s: three longest periods
    static constexpr double longest_comb = 1165.0;  // samples: the longest period that fits 3x

    HumTracker();

    // Sets the search band from hum_mode and hum_hz; in the free-running mode it also
    // restarts the search at the hum_hz frequency. Leaves every other state alone.
    void hum_design(const SettingsModel& s);
    // One sample in, the sample minus its periodic part out.
    double hum_step(double x) noexcept;
    // The mean of the signal now and p, 2p and 3p samples back, read between samples by
    // linear interpolation; a period too long for the history is read at `longest_comb`.
    double hum_comb(double p) const noexcept;
    // Moves the period towards the probe with more comb energy and adapts the probe width.
    void hum_track() noexcept;

    std::vector<double> history;  // ring of the last `ring_size` samples (one spare entry)
    double energy_up = 0.0;       // smoothed comb power at period + probe
    double energy_mid = 0.0;      // smoothed comb power at period
    double energy_down = 0.0;     // smoothed comb power at period - probe
    double period = 0.0;          // samples
    int32_t write_pos = 0;        // ring index of the newest sample
    int32_t ring_size = history_size;
    double probe = 0.0;       // samples, within [0.1, 10] after the first step
    double max_period = 0.0;  // samples
    double min_period = 0.0;  // samples
};

// Hum filter: cancels hum and its harmonics with a tracking comb (stage 5).
// rebuild() runs on the main thread under the chain lock; process() on the notification
// thread, in place on the processed half (block_size values), allocation-free.
class HumCanceller {
  public:
    HumCanceller();
    ~HumCanceller();

    // Creates the canceller when hum_mode leaves "aus" (and designs it), frees it at "aus".
    void rebuild(const SettingsModel& s);
    void process(double* x, const SettingsModel& s) noexcept;

    // The canceller while the filter is on, nullptr at "aus". For tests and the display.
    const HumTracker* instance() const noexcept { return filter_.get(); }

    // The tracked hum frequency in Hz, published after every block.
    std::atomic<double> hum_frequency{0.0};

  private:
    std::unique_ptr<HumTracker> filter_;
};

}  // namespace ks
