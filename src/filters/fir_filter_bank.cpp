#include "filters/fir_filter_bank.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <new>
#include <numbers>

#include "filters/direct_form.h"
#include "filters/fftw_planner.h"

namespace ks {

namespace {

// The design grid: 1025 points over the sample rate, of which 0..512 are the real half.
constexpr int grid_size = 1025;
constexpr int grid_half = 512;

// cos(2π·k/1025) for k = 0..1024. Every cosine of the design has an argument of that form, so
// a design costs table look-ups instead of up to a million cosine calls.
const std::array<double, grid_size>& grid_cosines() {
    static const std::array<double, grid_size> table = [] {
        std::array<double, grid_size> t{};
        for (int k = 0; k < grid_size; ++k)
            t[static_cast<size_t>(k)] = std::cos(2.0 * std::numbers::pi * k / grid_size);
        return t;
    }();
    return table;
}

struct FirBand {
    bool active = false;
    bool stop = false;
    double low_hz = 0.0;
    double high_hz = 0.0;
    double gain = 1.0;
    bool inside(double f) const { return low_hz < f && f < high_hz; }
};

FirBand band_of(const FirBandParameters& p) {
    FirBand b;
    b.active = p.on;
    b.stop = p.stop_on;
    b.low_hz = p.centre_hz - p.half_width_hz;
    b.high_hz = p.centre_hz + p.half_width_hz;
    return b;
}

}  // namespace

double fir_band_gain(double low_hz, double high_hz, int n, double rate_hz) {
    const auto& cs = grid_cosines();
    // The ideal band-pass impulse response from its centre outward.
    std::array<double, grid_half + 1> h{};
    for (int i = 0; i <= grid_half; ++i) {
        const double f = i * rate_hz / grid_size;
        if (!(low_hz < f && f < high_hz)) continue;
        for (int j = 0; j <= grid_half; ++j)
            h[static_cast<size_t>(j)] +=
                2.0 * cs[static_cast<size_t>(i * j % grid_size)] / grid_size;
    }
    // Energy of one half under a 1025-tap Hann window, and under the n-tap one to be built.
    double ea = 0.0;
    for (int i = 0; i <= grid_half; ++i) {
        const double v = h[static_cast<size_t>(i)] *
                         (1.0 + std::cos(2.0 * std::numbers::pi * i / (grid_size + 1))) / 2.0;
        ea += v * v;
    }
    double eb = 0.0;
    for (int i = 0; i <= (n - 1) / 2; ++i) {
        const double v = h[static_cast<size_t>(i)] *
                         (1.0 + std::cos(2.0 * std::numbers::pi * i / (n + 1))) / 2.0;
        eb += v * v;
    }
    // An empty band has no energy; the floor keeps its gain at 0 instead of 0/0.
    eb = std::max(eb, 0.0001);
    return ea / eb;
}

void fir_design(const FirParameters& p, double rate, std::vector<double>& coefficients) {
    const int n = std::clamp(p.taps, 1, FirFilter::longest_taps);
    const bool hp = p.highpass_on;
    const bool lp = p.lowpass_on;
    const double highpass_hz = p.highpass_hz;
    const double lowpass_hz = p.lowpass_hz;
    FirBand b1 = band_of(p.band1);
    FirBand b2 = band_of(p.band2);
    for (FirBand* b : {&b1, &b2})
        if (b->active && !b->stop) b->gain = fir_band_gain(b->low_hz, b->high_hz, n, rate);

    // Everything passes unless a high- or low-pass is on, or only band-stops are.
    const bool any_pass = (b1.active && !b1.stop) || (b2.active && !b2.stop);
    const double base =
        (hp || lp || ((b1.active || b2.active) && !any_pass)) ? 1.0 / grid_size : 0.0;

    // The desired response; later rules override earlier ones, so a band-stop always wins.
    std::array<double, grid_half + 1> d{};
    for (int i = 0; i <= grid_half; ++i) {
        const double f = i * rate / grid_size;
        double v = base;
        if ((hp && f < highpass_hz) || (lp && f > lowpass_hz)) v = 0.0;
        if (b1.active && !b1.stop && b1.inside(f)) v = b1.gain / grid_size;
        if (b2.active && !b2.stop && b2.inside(f)) v = b2.gain / grid_size;
        if (b1.active && b1.stop && b1.inside(f)) v = 0.0;
        if (b2.active && b2.stop && b2.inside(f)) v = 0.0;
        d[static_cast<size_t>(i)] = v;
    }

    // Inverse transform of the real, even spectrum, centred on the middle tap, then a Hann
    // window over N + 1 intervals so that the end taps are not zero.
    const auto& cs = grid_cosines();
    const int centre = (n - 1) / 2;
    coefficients.resize(static_cast<size_t>(n));
    for (int t = 0; t < n; ++t) {
        const int m = (grid_size - centre + t) % grid_size;
        double sum = 0.0;
        for (int j = 1; j <= grid_half; ++j)
            sum += d[static_cast<size_t>(j)] * cs[static_cast<size_t>(m * j % grid_size)];
        const double w = (1.0 - std::cos(2.0 * std::numbers::pi * (t + 1) / (n + 1))) / 2.0;
        coefficients[static_cast<size_t>(t)] = (d[0] + 2.0 * sum) * w;
    }
}

namespace {

template <class T>
struct FftwFree {
    void operator()(T* p) const noexcept { fftw_free(p); }
};
template <class T>
using FftwBuffer = std::unique_ptr<T, FftwFree<T>>;

}  // namespace

// The transform's buffers and plans. Planning is slow and not safe beside other planning, so
// it happens here, on the main thread, under the planner lock; running a plan on other arrays
// of the same alignment is safe from any thread, without the lock. The plans are estimated rather
// than measured, so that every run picks the same algorithm and gives the same output to the last
// bit.
struct FirFilter::FftWork {
    explicit FftWork(int length)
        : length(length),
          bins(length / 2 + 1),
          frame(fftw_alloc_real(size(length))),
          output(fftw_alloc_real(size(length))),
          design_frame(fftw_alloc_real(size(length))),
          spectrum(fftw_alloc_complex(size(bins))),
          response{FftwBuffer<fftw_complex>(fftw_alloc_complex(size(bins))),
                   FftwBuffer<fftw_complex>(fftw_alloc_complex(size(bins)))} {
        if (!frame || !output || !design_frame || !spectrum || !response[0] || !response[1])
            throw std::bad_alloc();
        {
            std::lock_guard<std::mutex> planning(fftw_planner_lock());
            forward = fftw_plan_dft_r2c_1d(length, frame.get(), spectrum.get(), FFTW_ESTIMATE);
            inverse = fftw_plan_dft_c2r_1d(length, spectrum.get(), output.get(), FFTW_ESTIMATE);
        }
        if (forward == nullptr || inverse == nullptr) {
            destroy_plans();
            throw std::bad_alloc();
        }
        std::fill_n(frame.get(), length, 0.0);
    }
    ~FftWork() { destroy_plans(); }
    FftWork(const FftWork&) = delete;
    FftWork& operator=(const FftWork&) = delete;

    static size_t size(int n) { return static_cast<size_t>(n); }
    void destroy_plans() noexcept {
        std::lock_guard<std::mutex> planning(fftw_planner_lock());
        if (inverse != nullptr) fftw_destroy_plan(inverse);
        if (forward != nullptr) fftw_destroy_plan(forward);
        inverse = forward = nullptr;
    }

    const int length, bins;
    FftwBuffer<double> frame;         // old samples, block, zeros (audio thread)
    FftwBuffer<double> output;        // the circular convolution (audio thread)
    FftwBuffer<double> design_frame;  // the taps on their way to a spectrum (main thread)
    FftwBuffer<fftw_complex> spectrum;
    FftwBuffer<fftw_complex> response[2];  // of each copy of the taps, over the length
    fftw_plan forward = nullptr, inverse = nullptr;
};

FirFilter::FirFilter(int block_length)
    : block_length_(block_length),
      fft_length_(block_length + max_taps - 1),
      history_(2 * static_cast<size_t>(longest_taps), 0.0),
      fft_(std::make_unique<FftWork>(fft_length_)) {
    for (std::vector<double>& c : coefficients_) c.assign(static_cast<size_t>(longest_taps), 0.0);
}

FirFilter::~FirFilter() = default;

void FirFilter::design(std::span<const double> taps) {
    const int spare = 1 - current_;
    const int n = static_cast<int>(std::min(taps.size(), static_cast<size_t>(longest_taps)));
    std::copy_n(taps.begin(), n, coefficients_[spare].begin());
    designed_taps_ = n;
    design_waiting_ = true;
    if (n > direct_max_taps && n <= max_taps) {
        // The taps' spectrum, with the inverse transform's 1/length folded in.
        double* f = fft_->design_frame.get();
        std::fill_n(f, fft_length_, 0.0);
        for (int i = 0; i < n; ++i)
            f[i] = coefficients_[spare][static_cast<size_t>(i)] / fft_length_;
        fftw_execute_dft_r2c(fft_->forward, f, fft_->response[spare].get());
    }
}

void FirFilter::use_design() noexcept {
    if (!design_waiting_ || designed_taps_ < 1) return;
    design_waiting_ = false;
    current_ = 1 - current_;
    const int n = designed_taps_;
    // Values past the old 2·N were never written for this length: the line grows with zeros.
    if (n > taps_) std::fill(history_.begin() + 2 * taps_, history_.begin() + 2 * n, 0.0);
    head_ %= n;
    // A delay line of another length holds its two copies out of step until it has been
    // written through once; the next block goes sample by sample, reading it as fir_step does.
    if (n != taps_) unsettled_ = true;
    taps_ = n;
}

void FirFilter::clear() noexcept {
    taps_ = 0;
    head_ = 0;
    unsettled_ = false;
}

void FirFilter::reset() noexcept {
    std::fill(history_.begin(), history_.begin() + 2 * taps_, 0.0);
    head_ = 0;
    // Both copies are zero alike; the next block still goes sample by sample, as a new
    // filter's first block does, so that a reset filter gives the bits of a new one.
    unsettled_ = true;
}

void FirFilter::fir_block(std::span<double> block) noexcept {
    const int n = taps_;
    const int count = static_cast<int>(std::min(block.size(), static_cast<size_t>(block_length_)));
    double* x = block.data();
    if (n < 1) return;
    if (n > max_taps || unsettled_) {
        for (int i = 0; i < count; ++i) x[i] = fir_step(x[i]);
        unsettled_ = n > max_taps;
        return;
    }
    // The frame: the N - 1 samples before the block, oldest first, then the block. Before it
    // history_[head_ + k] holds the sample k steps old.
    double* f = fft_->frame.get();
    const double* h = history_.data() + head_;
    for (int i = 0; i < n - 1; ++i) f[i] = h[n - 1 - i];
    std::copy(x, x + count, f + n - 1);
    double* newest = f + n - 1 + count - 1;

    if (!by_fft()) {
        direct_form(f + n - 1, x, count, coefficients_[current_].data(), n);
    } else {
        // Overlap-save: with the zeros after the block, output n - 1 + j of the circular
        // convolution is exactly the filter's output for sample j.
        std::fill(newest + 1, f + fft_length_, 0.0);
        fftw_complex* sp = fft_->spectrum.get();
        const fftw_complex* r = fft_->response[current_].get();
        fftw_execute_dft_r2c(fft_->forward, f, sp);
        for (int k = 0; k < fft_->bins; ++k) {
            const double re = sp[k][0] * r[k][0] - sp[k][1] * r[k][1];
            const double im = sp[k][0] * r[k][1] + sp[k][1] * r[k][0];
            sp[k][0] = re;
            sp[k][1] = im;
        }
        fftw_execute_dft_c2r(fft_->inverse, sp, fft_->output.get());
        std::copy_n(fft_->output.get() + n - 1, count, x);
    }

    // The delay line as fir_step leaves it: the newest sample where the head was last, the one
    // k steps older k places after it, each twice.
    head_ = ((head_ - count) % n + n) % n;
    double* line = history_.data();
    int pos = head_ + 1 == n ? 0 : head_ + 1;
    for (int k = 0; k < n; ++k) {
        line[pos] = line[pos + n] = newest[-k];
        pos = pos + 1 == n ? 0 : pos + 1;
    }
}

void FirFilterBank::prepare(const StageFormat& format) {
    rate_hz_ = format.sample_rate_hz;
    filter_ = std::make_unique<FirFilter>(format.block_length);
    taps_.reserve(FirFilter::longest_taps);
    on_ = false;
    pending_ = Change::none;
}

void FirFilterBank::set_parameters(const FirParameters& p) {
    if (!p.any_on()) {
        pending_ = Change::switch_off;
        return;
    }
    if (on_ && p == running_) {
        pending_ = Change::none;  // same taps as before; the delay line goes on untouched
        return;
    }
    fir_design(p, rate_hz_, taps_);
    filter_->design(taps_);
    designed_ = p;
    pending_ = Change::new_taps;
}

void FirFilterBank::publish() noexcept {
    switch (pending_) {
        case Change::none:
            break;
        case Change::switch_off:
            on_ = false;
            break;
        case Change::new_taps:
            if (!on_) filter_->clear();  // switched on again: from a silent delay line
            filter_->use_design();
            running_ = designed_;
            on_ = true;
            break;
    }
    pending_ = Change::none;
}

void FirFilterBank::process(std::span<double> block) noexcept {
    if (on_) filter_->fir_block(block);
}

}  // namespace ks
