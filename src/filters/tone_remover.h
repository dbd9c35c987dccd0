// Tone filter: removes steady tones (whistles, carriers) with an adaptive predictor's error.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "filters/predictor_arithmetic.h"
#include "filters/stage.h"

namespace ks {

struct ToneParameters {
    bool on = false;
};

// A 32-tap normalised LMS predictor that adapts slowly, without leakage, and returns what it
// could not predict. Used only inside ToneRemover::process(), on the audio thread.
class TonePredictor : public LmsState {
  public:
    double step_size = 0.01;
};

// The tone filter stage. Main thread: prepare, set_parameters (outside the chain lock),
// publish (under it). Audio thread: process, under the chain lock.
class ToneRemover {
  public:
    void prepare(const StageFormat& format);
    void set_parameters(const ToneParameters& p) noexcept { design_.spare() = p; }
    void publish() noexcept { design_.publish(); }
    // Switched off, the block passes and the predictor keeps what it has learnt.
    void process(std::span<double> block) noexcept;
    // Forgets what the predictor has learnt.
    void reset() noexcept { predictor_ = TonePredictor{}; }

    const TonePredictor* predictor() const noexcept { return &predictor_; }

  private:
    PublishedDesign<ToneParameters> design_;
    TonePredictor predictor_;
};

}  // namespace ks
