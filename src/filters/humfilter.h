#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace ks {

class tsettings;
class klangcore;

// One hum canceller: a comb that averages the signal now and one, two and three periods
// back, subtracts that estimate, and follows the period (a real number of samples) by
// hill-climbing on the estimate's energy at two probe periods either side.
//
// Created and designed on the main thread under the chain lock; humstep runs on the
// notification thread. Nothing allocates after the constructor.
class thumfilter {
  public:
    static constexpr int historysize = 3500;       // samples, about 0.317 s: three longest periods
    static constexpr double longestcomb = 1165.0;  // samples: the longest period that fits 3x

    thumfilter();

    // Sets the search band from RadioGroup1 and TrackBar6; in the free-running mode it also
    // restarts the search at the TrackBar6 frequency. Leaves every other state alone.
    void humdesign(const tsettings& s);
    // One sample in, the sample minus its periodic part out.
    double humstep(double x) noexcept;
    // The mean of the signal now and p, 2p and 3p samples back, read between samples by
    // linear interpolation; a period too long for the history is read at `longestcomb`.
    double humcomb(double p) const noexcept;
    // Moves the period towards the probe with more comb energy and adapts the probe width.
    void humtrack() noexcept;

    std::vector<double> history;  // ring of the last `ringsize` samples (one spare entry)
    double energyup = 0.0;        // smoothed comb power at period + probe
    double energymid = 0.0;       // smoothed comb power at period
    double energydown = 0.0;      // smoothed comb power at period - probe
    double period = 0.0;          // samples
    int32_t writepos = 0;         // ring index of the newest sample
    int32_t ringsize = historysize;
    double probe = 0.0;      // samples, within [0.1, 10] after the first step
    double maxperiod = 0.0;  // samples
    double minperiod = 0.0;  // samples
};

// Hum filter: cancels hum and its harmonics with a tracking comb (stage 5).
// rebuild() runs on the main thread under the chain lock; process() on the notification
// thread, in place on the processed half (blocksize values), allocation-free.
class humstage {
  public:
    humstage();
    ~humstage();

    // Creates the canceller when RadioGroup1 leaves "aus" (and designs it), frees it at "aus".
    void rebuild(const tsettings& s);
    void process(double* x, const tsettings& s) noexcept;

    // The canceller while the filter is on, nullptr at "aus". For tests and the display.
    const thumfilter* instance() const noexcept { return filter_.get(); }

    // The tracked hum frequency in Hz, published after every block.
    std::atomic<double> humfrequency{0.0};

  private:
    std::unique_ptr<thumfilter> filter_;
};

}  // namespace ks
