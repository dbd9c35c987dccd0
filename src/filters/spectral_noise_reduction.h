// Spectral noise reduction: short-time spectra of about 23 ms, half overlapping, each bin
// weighted by a gain from the log-spectral amplitude estimator with speech-presence
// probability, against a noise estimate that follows a changing floor without waiting for a
// pause. A component that stands out of its neighbours in frequency, such as a CW tone or an
// AM carrier, is never taken into the noise estimate, however long it lasts.
#pragma once

#include <span>
#include <vector>

#include "filters/real_transform.h"
#include "filters/stage.h"

namespace ks {

struct SpectralNoiseParameters {
    bool on = false;
    double reduction_db = 15.0;  // how far a bin is lowered at most (the gain floor), dB
};

// The stage. Main thread: prepare (plans the transforms), set_parameters (outside the chain
// lock), publish (under it). Audio thread: process, under the chain lock. Switched on, it
// delays the signal by frame_length() samples; switched off, it returns the block untouched
// and its state starts afresh at the next switch-on.
class SpectralNoiseReduction {
  public:
    SpectralNoiseReduction() = default;
    SpectralNoiseReduction(const SpectralNoiseReduction&) = delete;
    SpectralNoiseReduction& operator=(const SpectralNoiseReduction&) = delete;

    void prepare(const StageFormat& format);
    void set_parameters(const SpectralNoiseParameters& p) noexcept;
    void publish() noexcept { design_.publish(); }
    void process(std::span<double> block) noexcept;
    // Forgets the noise estimate and the signal in flight.
    void reset() noexcept;

    // Samples per short-time spectrum; also the delay the stage adds.
    int frame_length() const noexcept { return frame_length_; }
    // The noise estimate per bin after the last spectrum (power in the transform's units), for
    // the tests.
    std::span<const double> noise_estimate() const noexcept {
        return {noise_.data(), static_cast<size_t>(bins_)};
    }

  private:
    struct Design {
        bool on = false;
        double floor_log2 = 0.0;  // log2 of the gain floor
    };

    void process_frame() noexcept;

    PublishedDesign<Design> design_;
    bool running_ = false;  // on during the last block
    int frame_length_ = 0;
    int hop_ = 0;
    int bins_ = 0;
    int padded_ = 0;  // bins_ rounded up to whole registers of four; the rest stays harmless
    int filled_ = 0;  // samples of the present hop taken in
    long frames_ = 0;

    // Constants of the estimators for this frame rate.
    double noise_smoothing_ = 0.0;     // per frame
    double presence_smoothing_ = 0.0;  // of the noise estimator's presence probability
    double snr_smoothing_ = 0.0;       // decision-directed a-priori SNR
    double ratio_smoothing_ = 0.0;     // the a-priori SNR averaged for the absence probability

    std::vector<double> window_;     // square root of a periodic Hann window
    std::vector<double> history_;    // the last frame_length_ input samples
    std::vector<double> overlap_;    // output being summed from overlapping frames
    std::vector<double> ready_;      // hop_ output samples, handed out while the next hop fills
    std::vector<double> noise_;      // noise power per bin
    std::vector<double> presence_;   // smoothed presence probability of the noise estimator
    std::vector<double> clean_snr_;  // last frame's estimated clean power over the noise
    std::vector<double> ratio_;      // recursively averaged a-priori SNR
    std::vector<double> power_;      // this frame's power per bin
    std::vector<double> scratch_;    // running minima, prefix sums
    std::vector<double> averages_;   // the a-priori SNR averaged over 3, then 31 bins
    std::vector<double> gains_;      // this frame's gain per bin
    RealTransform fft_;              // one frame, planned in prepare()
};

}  // namespace ks
