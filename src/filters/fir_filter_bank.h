#pragma once

#include <memory>
#include <span>
#include <vector>

#include "filters/stage.h"

namespace ks {

struct FirBandParameters {
    bool on = false;
    bool stop_on = false;  // band-stop instead of band-pass
    double centre_hz = 2000.0;
    double half_width_hz = 220.0;  // the band reaches this far either side of the centre
    bool operator==(const FirBandParameters&) const = default;
};

// The settings a FIR design is made from. Two equal sets give the same taps.
struct FirParameters {
    bool highpass_on = false;
    double highpass_hz = 500.0;
    bool lowpass_on = false;
    double lowpass_hz = 2500.0;
    FirBandParameters band1{}, band2{};
    int taps = 17;  // filter length, odd

    // True while any of the four parts (high-pass, low-pass, band 1, band 2) is on.
    bool any_on() const noexcept { return highpass_on || lowpass_on || band1.on || band2.on; }
    bool operator==(const FirParameters&) const = default;
};

// Gain of a band-pass band (low_hz < f < high_hz) on an n-tap filter: the energy of the band's
// ideal response under a long Hann window over the energy under an n-tap one, so that a narrow band
// on a short filter is not left quiet. 0 for a band that holds no point of the design grid.
double fir_band_gain(double low_hz, double high_hz, int n, double rate_hz);

// Designs the taps: one desired response on a grid of 1025 points merging all active parts,
// sampled back to p.taps taps and Hann-windowed. `coefficients` is resized to the length.
void fir_design(const FirParameters& p, double rate_hz, std::vector<double>& coefficients);

// One linear-phase FIR filter: its taps and its delay line. The delay line stores every sample
// twice, N apart, so the N newest samples always lie side by side and the convolution needs no
// wrap test.
//
// A block goes through in one call: the delay line is unrolled in front of the block, the
// outputs are computed over that one run (short filters in direct form, several outputs at
// once, to the last bit what fir_step gives; long ones by FFT, which adds in another order and
// may differ in the last bits), and the newest N samples go back into the delay line.
//
// Threading: the constructor and design() on the main thread, outside the chain lock;
// use_design() on the main thread under the chain lock; fir_step() and fir_block() on the
// audio thread under the same lock. The constructor allocates every buffer; nothing else does.
class FirFilter {
  public:
    static constexpr int max_taps = 513;        // longest filter a block can run through at once
    static constexpr int longest_taps = 1025;   // longer ones are cut; past max_taps, by steps
    static constexpr int direct_max_taps = 33;  // longer filters go by FFT (measured)

    explicit FirFilter(int block_length);
    ~FirFilter();
    FirFilter(const FirFilter&) = delete;
    FirFilter& operator=(const FirFilter&) = delete;

    // Takes up to longest_taps taps into the copy the audio thread is not using; a filter long
    // enough for the FFT has its spectrum made here.
    void design(std::span<const double> taps);
    // Makes the last design the running one. The delay line is kept, cut or zero-extended to
    // 2·N so that the audio goes on without a gap, and head is brought below the new N.
    void use_design() noexcept;
    // design() and use_design() at once, for a filter no audio thread is running.
    void set_taps(std::span<const double> taps) {
        design(taps);
        use_design();
    }
    // An empty delay line and no taps, as a filter that was never used.
    void clear() noexcept;
    // A silent delay line; the taps stay. From here on it runs as a new filter with these
    // taps would.
    void reset() noexcept;

    // One sample through the filter.
    double fir_step(double x) noexcept {
        const int n = taps_;
        double* h = history_.data() + head_;
        h[0] = x;
        h[n] = x;
        const double* c = coefficients_[current_].data();
        double y = 0.0;
        for (int i = 0; i < n; ++i) y += h[i] * c[i];
        head_ = head_ == 0 ? n - 1 : head_ - 1;  // (head + N - 1) mod N
        return y;
    }

    // One block (at most the block length) through the filter, in place; leaves the delay
    // line as fir_step would have.
    void fir_block(std::span<double> x) noexcept;

    int taps() const noexcept { return taps_; }
    int head() const noexcept { return head_; }
    bool by_fft() const noexcept { return taps_ > direct_max_taps && taps_ <= max_taps; }
    std::span<const double> coefficients() const noexcept {
        return {coefficients_[current_].data(), static_cast<size_t>(taps_)};
    }
    std::span<const double> history() const noexcept {
        return {history_.data(), 2 * static_cast<size_t>(taps_)};
    }

  private:
    struct FftWork;  // the transform's buffers and plans, aligned as the FFT library wants them

    int block_length_;
    int fft_length_;                       // holds max_taps - 1 old samples and a block
    std::vector<double> history_;          // 2·N values in use, each sample twice
    std::vector<double> coefficients_[2];  // taps in use and the next design's
    int designed_taps_ = 0;                // N of the next design
    bool design_waiting_ = false;          // design() ran since the last use_design()
    int current_ = 0;                      // which coefficients_ (and spectrum) is in use
    int head_ = 0;                         // where the newest sample goes; 0 <= head_ < N
    int taps_ = 0;                         // N
    bool unsettled_ = false;               // the copies may differ since the length changed
    std::unique_ptr<FftWork> fft_;
};

// FIR filter bank: one linear-phase filter of up to four parts (third in the chain). While all four
// parts are off the block passes; switching one on again starts from a silent delay line.
//
// Threading: prepare() and set_parameters() (the expensive design) on the main thread outside
// the chain lock; publish() on the main thread under the chain lock, only swapping the designed
// taps in; process() on the audio thread under the lock, in place, allocation-free.
class FirFilterBank {
  public:
    void prepare(const StageFormat& format);
    void set_parameters(const FirParameters& p);
    void publish() noexcept;
    void process(std::span<double> block) noexcept;
    // Silences the delay line. Under the chain lock.
    void reset() noexcept { filter_->reset(); }

    // Whether a part is on and the filter runs. Main thread, or under the chain lock.
    bool on() const noexcept { return on_; }
    // The filter; its taps are meaningful while on().
    const FirFilter& filter() const noexcept { return *filter_; }

  private:
    enum class Change { none, switch_off, new_taps };

    double rate_hz_ = 0.0;  // from prepare(), which comes first
    std::unique_ptr<FirFilter> filter_;
    std::vector<double> taps_;  // design scratch, main thread
    FirParameters designed_;    // what the pending taps are made from
    FirParameters running_;     // what the running taps are made from
    Change pending_ = Change::none;
    bool on_ = false;
};

}  // namespace ks
