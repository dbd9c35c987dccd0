#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace ks {

class SettingsModel;
class ProgramCore;

// Click remover: a 32-tap normalised LMS predictor whose large errors mark clicks; a marked
// sample is replaced by its prediction. Output is the input delayed by `delay` samples.
// Used only inside ClickRemover, on the notification thread.
//
// The predictor's ring stores every sample twice, `taps` apart, and the windows are straight
// lines, so that the inner loops read one run without a wrap test.
class ClickDetector {
  public:
    static constexpr int taps = 32;
    static constexpr int window_size = 100;  // errors looked at per decision
    static constexpr int stride = 10;        // samples decided per decision
    static constexpr int delay = 55;         // samples, about 5 ms
    static constexpr int trim_passes = 30;   // largest errors left out of the mean
    static constexpr int max_block = 1024;   // longest run peak_block takes at once

    ClickDetector();

    // One sample in, the sample `delay` steps old (or its prediction) out.
    double peak_step(double x) noexcept;
    // The same for n <= max_block samples in place.
    void peak_block(double* x, int n) noexcept;
    // One predictor step: the prediction of x from the samples before it; adapts.
    double predict(double x) noexcept;
    // Decides the next `stride` output samples from the window of errors that ends before
    // index `end` of the sample lines.
    void peak_decide(int end) noexcept;
    // The mean squared error of a window (oldest first) with its `trim_passes` largest errors
    // left out. `cut` is the smallest error left out of the last window (0 for none); it is
    // where the search starts and it is updated.
    static double trimmed_mean(const double* e2, double& cut) noexcept;

    // Inputs, predictions and squared errors in straight lines, oldest first: the last
    // `window_size` samples before the present run, then the run; moved back to the front only
    // when the room after them is used up.
    std::vector<double> inputs, predictions, errors;
    int32_t fill = window_size;              // samples in the lines
    std::array<double, 2 * taps> history{};  // predictor delay line, each sample twice
    std::array<double, stride> outputs{};    // decided for the next steps
    std::array<double, taps> weights{};
    int32_t head = 0;        // where the current sample goes in history
    int32_t output_pos = 0;  // index into outputs of the current step
    double step_size = 0.1;
    double power = 0.0;       // running peak of x², decays 0.9999 per sample
    double threshold = 10.0;  // factor over the trimmed mean squared error
    int32_t replaced = 0;     // samples replaced, not yet published
    double cut = 0.0;         // smallest squared error left out of the last window
};

// Peak filter: replaces clicks by predicted samples (stage 1).
// rebuild() runs on the main thread under the chain lock; process() on the notification
// thread, in place on the processed half (block_size values), allocation-free.
class ClickRemover {
  public:
    void rebuild(const SettingsModel& s);
    void process(double* x, const SettingsModel& s) noexcept;

    // Samples replaced so far, below 10000 after every block; read by the display.
    std::atomic<int32_t> peak_count{0};

    // The predictor, created by the first rebuild and kept for the program's life.
    const ClickDetector* filter() const noexcept { return filter_.get(); }

  private:
    std::unique_ptr<ClickDetector> filter_;
};

}  // namespace ks
