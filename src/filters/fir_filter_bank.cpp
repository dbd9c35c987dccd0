#include "filters/fir_filter_bank.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "audio/stream_engine.h"
#include "controller/program_core.h"
#include "filters/direct_form.h"
#include "settings/settings_model.h"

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

// Band edges: a half-width of w/100 of the centre, or 10·w Hz with the absolute box.
FirBand band_of(const SettingsModel& s, int on, int stop, int centre, int width, int absolute) {
    FirBand b;
    b.active = s.checked(on);
    b.stop = s.checked(stop);
    const int c = s.pos(centre);
    const int w = s.pos(width);
    const double half = s.checked(absolute) ? 10.0 * w : (c * w) / 100.0;
    b.low_hz = c - half;
    b.high_hz = c + half;
    return b;
}

}  // namespace

bool fir_active(const SettingsModel& s) noexcept {
    return s.checked(fir_highpass_on) || s.checked(fir_lowpass_on) || s.checked(fir_band1_on) ||
           s.checked(fir_band2_on);
}

int fir_length(const SettingsModel& s) {
    return (1 << s.pos(fir_taps)) + 1;
}

FirDesignKey fir_key_of(const SettingsModel& s) {
    static constexpr int ids[] = {fir_highpass_on,
                                  fir_lowpass_on,
                                  fir_band1_on,
                                  fir_band2_on,
                                  fir_band1_stop_on,
                                  fir_band2_stop_on,
                                  fir_band1_absolute_width_on,
                                  fir_band2_absolute_width_on,
                                  fir_highpass_hz,
                                  fir_lowpass_hz,
                                  fir_band1_hz,
                                  fir_band1_width,
                                  fir_band2_hz,
                                  fir_band2_width,
                                  fir_taps};
    static_assert(std::size(ids) == std::tuple_size_v<decltype(FirDesignKey::v)>);
    FirDesignKey k;
    for (size_t i = 0; i < std::size(ids); ++i) k.v[i] = s.value(ids[i]);
    return k;
}

double fir_band_gain(double low_hz, double high_hz, int n, double rate) {
    const auto& cs = grid_cosines();
    // The ideal band-pass impulse response from its centre outward.
    std::array<double, grid_half + 1> h{};
    for (int i = 0; i <= grid_half; ++i) {
        const double f = i * rate / grid_size;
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

void fir_design(const SettingsModel& s, double rate, std::vector<double>& coefficients) {
    const int n = fir_length(s);
    const bool hp = s.checked(fir_highpass_on);
    const bool lp = s.checked(fir_lowpass_on);
    const double highpass_hz = s.pos(fir_highpass_hz);
    const double lowpass_hz = s.pos(fir_lowpass_hz);
    FirBand b1 = band_of(s, fir_band1_on, fir_band1_stop_on, fir_band1_hz, fir_band1_width,
                         fir_band1_absolute_width_on);
    FirBand b2 = band_of(s, fir_band2_on, fir_band2_stop_on, fir_band2_hz, fir_band2_width,
                         fir_band2_absolute_width_on);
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

// The transform pair every FIR filter uses. Planning is slow and not safe beside other
// planning, so it happens once, on the main thread, when the first FIR stage is made;
// running a plan on other arrays of the same alignment is safe from any thread. The plans
// are estimated rather than measured, so that every run picks the same algorithm and gives
// the same output to the last bit.
struct FftPlans {
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
};

const FftPlans& plans() {
    static const FftPlans p = [] {
        constexpr int n = FirFilter::fft_length;
        FftPlans q;
        double* real = fftw_alloc_real(n);
        fftw_complex* spectrum = fftw_alloc_complex(n / 2 + 1);
        q.forward = fftw_plan_dft_r2c_1d(n, real, spectrum, FFTW_ESTIMATE);
        q.inverse = fftw_plan_dft_c2r_1d(n, spectrum, real, FFTW_ESTIMATE);
        fftw_free(spectrum);
        fftw_free(real);
        return q;
    }();
    return p;
}

template <class T>
struct FftwFree {
    void operator()(T* p) const noexcept { fftw_free(p); }
};
template <class T>
using FftwBuffer = std::unique_ptr<T, FftwFree<T>>;

}  // namespace

struct FirFilter::FftWork {
    static constexpr int bins = fft_length / 2 + 1;
    FftwBuffer<double> frame{fftw_alloc_real(fft_length)};   // old samples, block, zeros
    FftwBuffer<double> output{fftw_alloc_real(fft_length)};  // the circular convolution
    FftwBuffer<fftw_complex> spectrum{fftw_alloc_complex(bins)};
    FftwBuffer<fftw_complex> response{fftw_alloc_complex(bins)};  // of the taps, over fft_length
    FftWork() {
        if (!frame || !output || !spectrum || !response) throw std::bad_alloc();
        std::fill_n(frame.get(), fft_length, 0.0);
    }
};

FirFilter::FirFilter() : fft_(std::make_unique<FftWork>()) {
    plans();
}

FirFilter::~FirFilter() = default;

void FirFilter::set_taps(std::vector<double>& coefficients) {
    const int n = static_cast<int>(coefficients.size());
    coefficients_.swap(coefficients);
    const size_t size = 2 * static_cast<size_t>(n);
    if (history_.size() != size) {
        // A new array of exactly the new size, so that a stray index past it shows up under
        // AddressSanitizer instead of landing in spare capacity.
        std::vector<double> h(size, 0.0);
        std::copy_n(history_.begin(), std::min(size, history_.size()), h.begin());
        history_.swap(h);
    }
    head_ %= n;
    // A delay line of another length holds its two copies out of step until it has been
    // written through once; the next block goes sample by sample, reading it as fir_step does.
    if (n != taps_) unsettled_ = true;
    taps_ = n;
    if (by_fft()) {
        // The taps' spectrum, with the inverse transform's 1/length folded in.
        double* f = fft_->frame.get();
        std::fill_n(f, fft_length, 0.0);
        for (int i = 0; i < n; ++i) f[i] = coefficients_[static_cast<size_t>(i)] / fft_length;
        fftw_execute_dft_r2c(plans().forward, f, fft_->response.get());
    }
}

void FirFilter::fir_block(double* x) noexcept {
    const int n = taps_;
    if (n > max_taps || unsettled_) {
        for (int i = 0; i < block_size; ++i) x[i] = fir_step(x[i]);
        unsettled_ = n > max_taps;
        return;
    }
    // The frame: the N - 1 samples before the block, oldest first, then the block. Before it
    // history_[head_ + k] holds the sample k steps old.
    double* f = fft_->frame.get();
    const double* h = history_.data() + head_;
    for (int i = 0; i < n - 1; ++i) f[i] = h[n - 1 - i];
    std::copy(x, x + block_size, f + n - 1);
    double* newest = f + n - 1 + block_size - 1;

    if (!by_fft()) {
        direct_form(f + n - 1, x, block_size, coefficients_.data(), n, 0, 1);
    } else {
        // Overlap-save: with the zeros after the block, output n - 1 + j of the circular
        // convolution is exactly the filter's output for sample j.
        std::fill(newest + 1, f + fft_length, 0.0);
        fftw_complex* sp = fft_->spectrum.get();
        const fftw_complex* r = fft_->response.get();
        fftw_execute_dft_r2c(plans().forward, f, sp);
        for (int k = 0; k < FftWork::bins; ++k) {
            const double re = sp[k][0] * r[k][0] - sp[k][1] * r[k][1];
            const double im = sp[k][0] * r[k][1] + sp[k][1] * r[k][0];
            sp[k][0] = re;
            sp[k][1] = im;
        }
        fftw_execute_dft_c2r(plans().inverse, sp, fft_->output.get());
        std::copy_n(fft_->output.get() + n - 1, block_size, x);
    }

    // The delay line as fir_step leaves it: the newest sample where the head was last, the one
    // k steps older k places after it, each twice.
    head_ = ((head_ - block_size) % n + n) % n;
    double* line = history_.data();
    int pos = head_ + 1 == n ? 0 : head_ + 1;
    for (int k = 0; k < n; ++k) {
        line[pos] = line[pos + n] = newest[-k];
        pos = pos + 1 == n ? 0 : pos + 1;
    }
}

FirFilterBank::FirFilterBank() {
    // The transforms are planned now, on the main thread, never under the chain lock.
    plans();
}

void FirFilterBank::prepare(const SettingsModel& s) {
    is_prepared_ = false;
    if (!fir_active(s)) return;
    prepared_key_ = fir_key_of(s);
    if (fir_ != nullptr && prepared_key_ == designed_) return;
    fir_design(s, sample_rate, prepared_);
    is_prepared_ = true;
}

void FirFilterBank::rebuild(const SettingsModel& s) {
    const bool was_prepared = is_prepared_;
    is_prepared_ = false;
    if (!fir_active(s)) {
        fir_.reset();
        return;
    }
    const FirDesignKey key = fir_key_of(s);
    if (fir_ == nullptr)
        fir_ = std::make_unique<FirFilter>();
    else if (key == designed_)
        return;  // same taps as before; the delay line goes on untouched
    if (!was_prepared || !(prepared_key_ == key)) fir_design(s, sample_rate, prepared_);
    fir_->set_taps(prepared_);
    designed_ = key;
}

void FirFilterBank::process(double* x, const SettingsModel& s) noexcept {
    FirFilter* f = fir_.get();
    if (f == nullptr || !fir_active(s)) return;
    f->fir_block(x);
}

void update_fir_width_scales(SettingsModel& s) {
    struct FirWidth {
        int box, bar, low, mode, high;
    };
    static constexpr FirWidth widths[] = {
        {fir_band1_absolute_width_on, fir_band1_width, fir_band2_width_scale_low,
         fir_band2_width_scale_mid, fir_band2_width_scale_high},
        {fir_band2_absolute_width_on, fir_band2_width, fir_band1_width_scale_low,
         fir_band1_width_scale_mid, fir_band1_width_scale_high}};
    for (const FirWidth& w : widths) {
        const bool absolute = s.checked(w.box);
        // Position 10 first: it lies inside both ranges, so the range change moves nothing.
        s.set(w.bar, 10);
        s.set_range(w.bar, 1, absolute ? 100 : 21);
        s.set_caption(w.low, absolute ? "10" : "0.01");
        s.set_caption(w.mode, absolute ? "abs." : "rel.");
        s.set_caption(w.high, absolute ? "1000" : "0.2");
    }
}

void update_fir_width_mode(ProgramCore& k, int) {
    if (!k.settings.ready()) return;
    update_fir_width_scales(k.settings);
    k.chain.fir.prepare(k.settings);
    {
        std::lock_guard<std::mutex> g(k.chain.lock);
        k.chain.fir.rebuild(k.settings);
    }
    k.hooks().draw_status_values();
}

}  // namespace ks
