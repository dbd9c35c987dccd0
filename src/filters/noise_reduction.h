// Noise reduction: adaptive prediction of the wanted signal, then a downward expander that
// lowers what stays below a threshold.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "filters/predictor_arithmetic.h"
#include "filters/stage.h"

namespace ks {

struct NoiseParameters {
    bool adaptive_on = false;        // the predictor replaces the signal by its prediction
    bool gate_on = false;            // the expander is applied
    bool gate_auto = false;          // threshold five times the noise floor instead of gate_level
    double gate_level_dbfs = -30.0;  // threshold, dB re 16-bit full scale, -40..0
};

// A 32-tap normalised LMS predictor that adapts fast, with leakage, and returns what it
// predicted. Used only inside NoiseReduction::process(), on the audio thread.
class NoisePredictor : public LmsState {
  public:
    double step_size = 0.1;
};

// The noise reduction stage. Main thread: prepare, set_parameters (outside the chain lock),
// publish (under it). Audio thread: process, under the chain lock.
class NoiseReduction {
  public:
    void prepare(const StageFormat& format);
    void set_parameters(const NoiseParameters& p) noexcept;
    void publish() noexcept { design_.publish(); }
    // The expander's trackers follow the signal on every block, even with everything off.
    void process(std::span<double> block) noexcept;
    // Forgets the predictor's weights and the expander's trackers.
    void reset() noexcept;

    const NoisePredictor* predictor() const noexcept { return &predictor_; }
    // The expander's state after the last block, for the tests and the curious.
    double noise_floor() const noexcept { return noise_floor_; }
    std::span<const double> floor_reference() const noexcept { return floor_ref_; }
    std::span<const double> gain_table() const noexcept { return gain_; }

  private:
    struct Design {
        bool adaptive_on = false;
        bool gate_on = false;
        bool gate_auto = false;
        double threshold = 0.0;  // sample units
    };

    PublishedDesign<Design> design_;
    double smoothing_ = 0.0;  // 1 / (5 ms in samples)
    double decay_ = 0.0;      // exp(-smoothing_)
    NoisePredictor predictor_;
    double peak_envelope_ = 0.0;     // |x|, instant attack, releases 0.999 per sample
    double noise_floor_ = 0.0;       // slow minimum of the envelope, within [1000, 200000]
    double level_peak_ = 0.0;        // peak of the relative level, at least 1
    double level_smooth_ = 0.0;      // level_peak_ smoothed over about 5 ms
    std::vector<double> floor_ref_;  // noise floor / 20, per sample of the last block
    std::vector<double> gain_;       // expander gain, per sample of the last block
};

}  // namespace ks
