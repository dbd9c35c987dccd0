#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "filters/stage.h"

namespace ks {

// Which family the high- and low-pass cascades are designed from. `unchanged` keeps the
// cascades of the last design (a radio group with no item selected).
enum class IirResponse { butterworth, chebyshev_3db, unchanged };

struct IirBandParameters {
    bool on = false;
    bool stop_on = false;  // band-stop: the band-pass output is taken away from the block
    bool lock_on = false;  // the centre follows a nearby tone
    double centre_hz = 2000.0;
    double width_percent = 11.0;  // bandwidth in per cent of the centre
};

struct IirParameters {
    IirResponse response = IirResponse::butterworth;
    bool highpass_on = false;
    double highpass_hz = 500.0;
    int highpass_sections = 2;  // second-order sections in the cascade, 1..5
    bool lowpass_on = false;
    double lowpass_hz = 2500.0;
    int lowpass_sections = 2;
    IirBandParameters band[2]{};
};

// One second-order IIR section. The numerator is fixed by the kind of section (low-pass
// 1, 2, 1; high-pass 1, -2, 1; band-pass 1, 0, -1); the denominator is kept unnormalised and
// every step divides by a0. A design only writes `c`; the running state `s` is never reset.
struct IirSection {
    struct Coefficients {
        double a0 = 0.0, a1 = 0.0, a2 = 0.0;
    };
    struct State {
        double x1 = 0.0, x2 = 0.0;  // last two inputs
        double y1 = 0.0, y2 = 0.0;  // last two outputs
    };
    Coefficients c;
    State s;
};

// Phase-locked loop that pulls a band filter's centre onto a nearby tone. Its state lives
// across blocks and designs; the loop filter's coefficients follow the set centre.
struct SnapTracker {
    double phase0 = 0.0;  // radians
    int32_t n = 0;        // samples since the phase was last folded
    double ratio = 0.0;   // oscillator frequency / set centre
    IirSection::State loop;
    double ratio_sum = 0.0;  // of the ratios over the present step so far
    int32_t summed = 0;      // samples in ratio_sum
};

// One band filter as it runs: two stagger-tuned band-pass sections (upper first), its
// tracker and the centre in use. While the tracker snaps, the sections' coefficients follow
// the centre it finds block by block, so they belong to the running state, not to a design.
struct IirBandFilter {
    IirSection upper, lower;
    // The band-pass output of the last tracking step, gain already restored, each sample at
    // its place in the step.
    std::vector<double> output;
    double centre_hz = 0.0;  // centre of the sections' coefficients
    SnapTracker tracker;
};

// IIR filter bank: high-pass, low-pass and two band filters (second in the chain).
// Threading: prepare() and set_parameters() on the main thread, outside the chain lock;
// publish() on the main thread under the chain lock; process() on the audio thread under the
// chain lock, in place, allocation-free.
class IirFilterBank {
  public:
    static constexpr int max_sections = 5;  // per cascade; order 2 per section
    // Samples from one move of the snapping centres to the next, whatever the block length.
    static constexpr int tracking_step = 1024;

    // Coefficients of one published design; the running state stays in the bank.
    struct Design {
        IirParameters parameters;
        IirSection::Coefficients lowpass[max_sections], highpass[max_sections];
        struct Band {
            IirSection::Coefficients upper, lower;
            double centre_hz = 0.0;
        } band[2];
    };

    void prepare(const StageFormat& format);
    void set_parameters(const IirParameters& p);
    // A snapping band keeps the centre its tracker found and is redesigned around it here.
    void publish() noexcept;
    void process(std::span<double> block) noexcept;
    // Clears every section's and tracker's state; the bands go back to their set centres.
    // Under the chain lock.
    void reset() noexcept;

    // Centre in Hz that band filter 1 or 2 was last designed with (the tracker's result while
    // snapping). Same thread as process() or under the chain lock.
    double band_centre(int band) const noexcept { return band_[band == 2 ? 1 : 0].centre_hz; }

  private:
    void design_band(IirBandFilter& b, double width_percent) const noexcept;
    // A part of a block that lies within one tracking step.
    void process_part(std::span<double> x) noexcept;
    void track_bands(std::span<const double> block) noexcept;
    // The centres the trackers found over the step take effect.
    void end_of_step() noexcept;

    double rate_hz_ = 0.0;  // from prepare(), which comes first
    // High- and low-pass coefficients of the last design that had a response (main thread).
    IirSection::Coefficients lowpass_[max_sections] = {}, highpass_[max_sections] = {};
    PublishedDesign<Design> design_;

    IirSection::State lowpass_state_[max_sections] = {}, highpass_state_[max_sections] = {};
    IirBandFilter band_[2];
    int step_pos_ = 0;  // samples of the present tracking step so far
};

}  // namespace ks
