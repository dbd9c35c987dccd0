#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "filters/predictor_arithmetic.h"
#include "filters/stage.h"

namespace ks {

struct ClickRemoverParameters {
    bool on = false;
    // How far above the trimmed mean squared prediction error a sample's squared error must
    // lie to count as a click, in dB (10 dB: a factor of 10).
    double threshold_db = 10.0;
};

// Click remover: a 32-tap normalised LMS predictor whose large errors mark clicks; a marked
// sample is replaced by its prediction. Output is the input delayed by `delay` samples.
// Used only inside ClickRemover, on the capture thread.
//
// The windows are straight lines, so that the inner loops read one run without a wrap test.
class ClickDetector {
  public:
    static constexpr int taps = LmsState::taps;
    static constexpr int window_size = 100;  // errors looked at per decision
    static constexpr int stride = 10;        // samples decided per decision
    static constexpr int delay = 55;         // samples, about 5 ms
    static constexpr int trim_passes = 30;   // largest errors left out of the mean

    explicit ClickDetector(int block_length);

    // Back to the state of a new detector; the threshold and step size stay.
    void reset() noexcept;

    // n <= max_block samples in place: each comes out `delay` steps later, or its prediction
    // where it is a click.
    void peak_block(double* x, int n) noexcept;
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
    int max_block;  // longest run peak_block takes at once: the block length
    std::vector<double> inputs, predictions, errors;
    int32_t fill = window_size;            // samples in the lines
    std::array<double, stride> outputs{};  // decided for the next steps
    LmsState lms;                          // the predictor
    int32_t output_pos = 0;                // index into outputs of the current step
    double step_size = 0.1;
    double threshold = 10.0;  // factor over the trimmed mean squared error
    int32_t replaced = 0;     // samples replaced, not yet published
    double cut = 0.0;         // smallest squared error left out of the last window

  private:
    // peak_decide and trimmed_mean at the given register width (see vector_width.h).
    template <typename Vector>
    void decide(int end) noexcept;
    template <typename Vector>
    static double trimmed_mean_with(const double* e2, double& cut) noexcept;
};

// Click remover stage: replaces clicks by predicted samples (first in the chain).
// Threading: prepare() and set_parameters() on the main thread outside the chain lock;
// publish() on the main thread under the chain lock; process() on the audio thread under the
// lock, in place, allocation-free.
class ClickRemover {
  public:
    struct Design {
        bool on = false;          // off, and before any design, the block passes
        double threshold = 10.0;  // factor over the trimmed mean squared error
    };

    void prepare(const StageFormat& format);
    void set_parameters(const ClickRemoverParameters& p);
    void publish() noexcept;
    void process(std::span<double> block) noexcept;
    // Forgets the predictor's weights and the delay line. Under the chain lock.
    void reset() noexcept {
        if (filter_) filter_->reset();
    }

    // Samples replaced so far, below 10000 after every block; read by the display.
    std::atomic<int32_t> peak_count{0};

    // The predictor, made by prepare() and kept for the program's life; its state survives
    // every new design and every switching off.
    const ClickDetector* filter() const noexcept { return filter_.get(); }

  private:
    PublishedDesign<Design> design_;
    std::unique_ptr<ClickDetector> filter_;
};

}  // namespace ks
