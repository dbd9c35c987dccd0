#pragma once

#include <array>
#include <memory>
#include <vector>

namespace ks {

class SettingsModel;
class ProgramCore;

// The settings a FIR design is made from. Two equal keys give the same taps.
struct FirDesignKey {
    std::array<int, 15> v{};
    bool operator==(const FirDesignKey&) const = default;
};
FirDesignKey fir_key_of(const SettingsModel& s);

// True while any of the four FIR filters (high-pass, low-pass, band 1, band 2) is switched on.
bool fir_active(const SettingsModel& s) noexcept;

// Filter length for the current "Ordnung": 2^fir_taps + 1 taps (17..513).
int fir_length(const SettingsModel& s);

// Gain of a band-pass band (low_hz < f < high_hz) on an n-tap filter: the energy of the band's
// ideal response under a long Hann window over the energy under an n-tap one, so that a narrow band
// on a short filter is not left quiet. 0 for a band that holds no point of the design grid.
double fir_band_gain(double low_hz, double high_hz, int n, double rate);

// Designs the taps for the current settings: one desired response on a grid of 1025 points
// merging all active filters, sampled back to fir_length(s) taps and Hann-windowed.
// `coefficients` is resized to the length. Main thread; touches no running filter.
void fir_design(const SettingsModel& s, double rate, std::vector<double>& coefficients);

// One linear-phase FIR filter: its taps and its delay line. The delay line stores every sample
// twice, N apart, so the N newest samples always lie side by side and the convolution needs no
// wrap test.
//
// A block goes through in one call: the delay line is unrolled in front of the block, the
// outputs are computed over that one run (short filters in direct form, several outputs at
// once, to the last bit what fir_step gives; long ones by FFT, which adds in another order and
// may differ in the last bits), and the newest N samples go back into the delay line.
//
// Threading: set_taps() runs on the main thread under the chain lock; fir_step() and
// fir_block() on the notification thread under the same lock. The constructor allocates every
// buffer a block needs.
class FirFilter {
  public:
    static constexpr int max_taps = 513;        // longest filter a block can run through at once
    static constexpr int direct_max_taps = 33;  // longer filters go by FFT (measured)
    static constexpr int fft_length = 1536;     // holds max_taps - 1 old samples and a block

    FirFilter();
    ~FirFilter();
    FirFilter(const FirFilter&) = delete;
    FirFilter& operator=(const FirFilter&) = delete;

    // Takes the taps by swapping vectors (the caller gets the old ones back, so nothing is freed
    // here) and resizes the delay line to 2·N, keeping its leading values so that the audio
    // goes on without a gap. head is brought below the new N. A filter long enough for the FFT
    // has its spectrum made here.
    void set_taps(std::vector<double>& coefficients);

    // One sample through the filter.
    double fir_step(double x) noexcept {
        const int n = taps_;
        double* h = history_.data() + head_;
        h[0] = x;
        h[n] = x;
        const double* c = coefficients_.data();
        double y = 0.0;
        for (int i = 0; i < n; ++i) y += h[i] * c[i];
        head_ = head_ == 0 ? n - 1 : head_ - 1;  // (head + N - 1) mod N
        return y;
    }

    // One block (block_size samples) through the filter, in place; leaves the delay line as
    // fir_step would have.
    void fir_block(double* x) noexcept;

    int taps() const noexcept { return taps_; }
    int head() const noexcept { return head_; }
    bool by_fft() const noexcept { return taps_ > direct_max_taps && taps_ <= max_taps; }
    const std::vector<double>& coefficients() const noexcept { return coefficients_; }
    const std::vector<double>& history() const noexcept { return history_; }

  private:
    struct FftWork;  // the transform's buffers, aligned as the FFT library wants them

    std::vector<double> history_;       // 2·N values, each sample twice
    std::vector<double> coefficients_;  // N taps
    int head_ = 0;                      // where the newest sample goes; 0 <= head_ < N
    int taps_ = 0;                      // N
    bool unsettled_ = false;            // the copies may differ since the length changed
    std::unique_ptr<FftWork> fft_;
};

// FIR filter bank: one linear-phase filter of up to four parts (stage 3). The filter object
// exists only while one of the four parts is on; switching them all off frees it, and switching
// one on again starts from a silent delay line.
//
// Threading: prepare() runs on the main thread outside the chain lock and does the expensive
// design; rebuild() runs on the main thread under the chain lock and only swaps the prepared
// taps in (it designs by itself when nothing matching was prepared). process() runs on the
// notification thread, in place on the processed half (block_size values), allocation-free.
class FirFilterBank {
  public:
    FirFilterBank();
    void prepare(const SettingsModel& s);
    void rebuild(const SettingsModel& s);
    void process(double* x, const SettingsModel& s) noexcept;

    // The filter object, or nullptr while all four parts are off.
    const FirFilter* filter() const noexcept { return fir_.get(); }

  private:
    std::unique_ptr<FirFilter> fir_;
    FirDesignKey designed_;  // what fir_'s taps were made from
    std::vector<double> prepared_;
    FirDesignKey prepared_key_;
    bool is_prepared_ = false;
};

// Sets the width bars fir_band1_width and fir_band2_width to the range and scale labels their "abs.
// Bandbreite" boxes call for, both at position 10. Main thread.
void update_fir_width_scales(SettingsModel& s);

// Handler of the "abs. Bandbreite" boxes: width ranges and scales, then the FIR rebuild.
void update_fir_width_mode(ProgramCore& k, int sender);

}  // namespace ks
