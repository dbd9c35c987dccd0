#include "filters/firfilter.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "audio/klangcore.h"
#include "audio/waveiounit.h"
#include "filters/directform.h"
#include "settings/optionen.h"

namespace ks {

namespace {

// The design grid: 1025 points over the sample rate, of which 0..512 are the real half.
constexpr int gridsize = 1025;
constexpr int gridhalf = 512;

// cos(2π·k/1025) for k = 0..1024. Every cosine of the design has an argument of that form, so
// a design costs table look-ups instead of up to a million cosine calls.
const std::array<double, gridsize>& gridcos() {
    static const std::array<double, gridsize> table = [] {
        std::array<double, gridsize> t{};
        for (int k = 0; k < gridsize; ++k)
            t[static_cast<size_t>(k)] = std::cos(2.0 * std::numbers::pi * k / gridsize);
        return t;
    }();
    return table;
}

struct tband {
    bool active = false;
    bool stop = false;
    double lohz = 0.0;
    double hihz = 0.0;
    double gain = 1.0;
    bool inside(double f) const { return lohz < f && f < hihz; }
};

// Band edges: a half-width of w/100 of the centre, or 10·w Hz with the absolute box.
tband bandof(const tsettings& s, int on, int stop, int centre, int width, int absolute) {
    tband b;
    b.active = s.checked(on);
    b.stop = s.checked(stop);
    const int c = s.pos(centre);
    const int w = s.pos(width);
    const double half = s.checked(absolute) ? 10.0 * w : (c * w) / 100.0;
    b.lohz = c - half;
    b.hihz = c + half;
    return b;
}

}  // namespace

bool firactive(const tsettings& s) noexcept {
    return s.checked(CheckBox4) || s.checked(CheckBox8) || s.checked(CheckBox9) ||
           s.checked(CheckBox12);
}

int firlength(const tsettings& s) {
    return (1 << s.pos(TrackBar7)) + 1;
}

firkey firkeyof(const tsettings& s) {
    static constexpr int ids[] = {CheckBox4,  CheckBox8,  CheckBox9,  CheckBox12, CheckBox11,
                                  CheckBox14, CheckBox18, CheckBox19, TrackBar5,  TrackBar8,
                                  TrackBar4,  TrackBar3,  TrackBar2,  TrackBar1,  TrackBar7};
    static_assert(std::size(ids) == std::tuple_size_v<decltype(firkey::v)>);
    firkey k;
    for (size_t i = 0; i < std::size(ids); ++i) k.v[i] = s.value(ids[i]);
    return k;
}

double firbandgain(double lohz, double hihz, int n, double rate) {
    const auto& cs = gridcos();
    // The ideal band-pass impulse response from its centre outward.
    std::array<double, gridhalf + 1> h{};
    for (int i = 0; i <= gridhalf; ++i) {
        const double f = i * rate / gridsize;
        if (!(lohz < f && f < hihz)) continue;
        for (int j = 0; j <= gridhalf; ++j)
            h[static_cast<size_t>(j)] += 2.0 * cs[static_cast<size_t>(i * j % gridsize)] / gridsize;
    }
    // Energy of one half under a 1025-tap Hann window, and under the n-tap one to be built.
    double ea = 0.0;
    for (int i = 0; i <= gridhalf; ++i) {
        const double v = h[static_cast<size_t>(i)] *
                         (1.0 + std::cos(2.0 * std::numbers::pi * i / (gridsize + 1))) / 2.0;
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

void firdesign(const tsettings& s, double rate, std::vector<double>& coefficients) {
    const int n = firlength(s);
    const bool hp = s.checked(CheckBox4);
    const bool lp = s.checked(CheckBox8);
    const double hphz = s.pos(TrackBar5);
    const double lphz = s.pos(TrackBar8);
    tband b1 = bandof(s, CheckBox9, CheckBox11, TrackBar4, TrackBar3, CheckBox18);
    tband b2 = bandof(s, CheckBox12, CheckBox14, TrackBar2, TrackBar1, CheckBox19);
    for (tband* b : {&b1, &b2})
        if (b->active && !b->stop) b->gain = firbandgain(b->lohz, b->hihz, n, rate);

    // Everything passes unless a high- or low-pass is on, or only band-stops are.
    const bool anypass = (b1.active && !b1.stop) || (b2.active && !b2.stop);
    const double base = (hp || lp || ((b1.active || b2.active) && !anypass)) ? 1.0 / gridsize : 0.0;

    // The desired response; later rules override earlier ones, so a band-stop always wins.
    std::array<double, gridhalf + 1> d{};
    for (int i = 0; i <= gridhalf; ++i) {
        const double f = i * rate / gridsize;
        double v = base;
        if ((hp && f < hphz) || (lp && f > lphz)) v = 0.0;
        if (b1.active && !b1.stop && b1.inside(f)) v = b1.gain / gridsize;
        if (b2.active && !b2.stop && b2.inside(f)) v = b2.gain / gridsize;
        if (b1.active && b1.stop && b1.inside(f)) v = 0.0;
        if (b2.active && b2.stop && b2.inside(f)) v = 0.0;
        d[static_cast<size_t>(i)] = v;
    }

    // Inverse transform of the real, even spectrum, centred on the middle tap, then a Hann
    // window over N + 1 intervals so that the end taps are not zero.
    const auto& cs = gridcos();
    const int centre = (n - 1) / 2;
    coefficients.resize(static_cast<size_t>(n));
    for (int t = 0; t < n; ++t) {
        const int m = (gridsize - centre + t) % gridsize;
        double sum = 0.0;
        for (int j = 1; j <= gridhalf; ++j)
            sum += d[static_cast<size_t>(j)] * cs[static_cast<size_t>(m * j % gridsize)];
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
struct fftplans {
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
};

const fftplans& plans() {
    static const fftplans p = [] {
        constexpr int n = tfirfilter::fftlength;
        fftplans q;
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
struct fftwfree {
    void operator()(T* p) const noexcept { fftw_free(p); }
};
template <class T>
using fftwbuffer = std::unique_ptr<T, fftwfree<T>>;

}  // namespace

struct tfirfilter::fftwork {
    static constexpr int bins = fftlength / 2 + 1;
    fftwbuffer<double> frame{fftw_alloc_real(fftlength)};   // old samples, block, zeros
    fftwbuffer<double> output{fftw_alloc_real(fftlength)};  // the circular convolution
    fftwbuffer<fftw_complex> spectrum{fftw_alloc_complex(bins)};
    fftwbuffer<fftw_complex> response{fftw_alloc_complex(bins)};  // of the taps, over fftlength
    fftwork() {
        if (!frame || !output || !spectrum || !response) throw std::bad_alloc();
        std::fill_n(frame.get(), fftlength, 0.0);
    }
};

tfirfilter::tfirfilter() : fft_(std::make_unique<fftwork>()) {
    plans();
}

tfirfilter::~tfirfilter() = default;

void tfirfilter::settaps(std::vector<double>& coefficients) {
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
    // written through once; the next block goes sample by sample, reading it as firstep does.
    if (n != taps_) unsettled_ = true;
    taps_ = n;
    if (byfft()) {
        // The taps' spectrum, with the inverse transform's 1/length folded in.
        double* f = fft_->frame.get();
        std::fill_n(f, fftlength, 0.0);
        for (int i = 0; i < n; ++i) f[i] = coefficients_[static_cast<size_t>(i)] / fftlength;
        fftw_execute_dft_r2c(plans().forward, f, fft_->response.get());
    }
}

void tfirfilter::firblock(double* x) noexcept {
    const int n = taps_;
    if (n > maxtaps || unsettled_) {
        for (int i = 0; i < blocksize; ++i) x[i] = firstep(x[i]);
        unsettled_ = n > maxtaps;
        return;
    }
    // The frame: the N - 1 samples before the block, oldest first, then the block. Before it
    // history_[head_ + k] holds the sample k steps old.
    double* f = fft_->frame.get();
    const double* h = history_.data() + head_;
    for (int i = 0; i < n - 1; ++i) f[i] = h[n - 1 - i];
    std::copy(x, x + blocksize, f + n - 1);
    double* newest = f + n - 1 + blocksize - 1;

    if (!byfft()) {
        directform(f + n - 1, x, blocksize, coefficients_.data(), n, 0, 1);
    } else {
        // Overlap-save: with the zeros after the block, output n - 1 + j of the circular
        // convolution is exactly the filter's output for sample j.
        std::fill(newest + 1, f + fftlength, 0.0);
        fftw_complex* sp = fft_->spectrum.get();
        const fftw_complex* r = fft_->response.get();
        fftw_execute_dft_r2c(plans().forward, f, sp);
        for (int k = 0; k < fftwork::bins; ++k) {
            const double re = sp[k][0] * r[k][0] - sp[k][1] * r[k][1];
            const double im = sp[k][0] * r[k][1] + sp[k][1] * r[k][0];
            sp[k][0] = re;
            sp[k][1] = im;
        }
        fftw_execute_dft_c2r(plans().inverse, sp, fft_->output.get());
        std::copy_n(fft_->output.get() + n - 1, blocksize, x);
    }

    // The delay line as firstep leaves it: the newest sample where the head was last, the one
    // k steps older k places after it, each twice.
    head_ = ((head_ - blocksize) % n + n) % n;
    double* line = history_.data();
    int pos = head_ + 1 == n ? 0 : head_ + 1;
    for (int k = 0; k < n; ++k) {
        line[pos] = line[pos + n] = newest[-k];
        pos = pos + 1 == n ? 0 : pos + 1;
    }
}

firstage::firstage() {
    // The transforms are planned now, on the main thread, never under the chain lock.
    plans();
}

void firstage::prepare(const tsettings& s) {
    isprepared_ = false;
    if (!firactive(s)) return;
    preparedkey_ = firkeyof(s);
    if (fir_ != nullptr && preparedkey_ == designed_) return;
    firdesign(s, samplerate, prepared_);
    isprepared_ = true;
}

void firstage::rebuild(const tsettings& s) {
    const bool wasprepared = isprepared_;
    isprepared_ = false;
    if (!firactive(s)) {
        fir_.reset();
        return;
    }
    const firkey key = firkeyof(s);
    if (fir_ == nullptr)
        fir_ = std::make_unique<tfirfilter>();
    else if (key == designed_)
        return;  // same taps as before; the delay line goes on untouched
    if (!wasprepared || !(preparedkey_ == key)) firdesign(s, samplerate, prepared_);
    fir_->settaps(prepared_);
    designed_ = key;
}

void firstage::process(double* x, const tsettings& s) noexcept {
    tfirfilter* f = fir_.get();
    if (f == nullptr || !firactive(s)) return;
    f->firblock(x);
}

void firwidthscales(tsettings& s) {
    struct twidth {
        int box, bar, low, mode, high;
    };
    static constexpr twidth widths[] = {{CheckBox18, TrackBar3, Label73, Label74, Label75},
                                        {CheckBox19, TrackBar1, Label55, Label59, Label60}};
    for (const twidth& w : widths) {
        const bool absolute = s.checked(w.box);
        // Position 10 first: it lies inside both ranges, so the range change moves nothing.
        s.set(w.bar, 10);
        s.setrange(w.bar, 1, absolute ? 100 : 21);
        s.setcaption(w.low, absolute ? "10" : "0.01");
        s.setcaption(w.mode, absolute ? "abs." : "rel.");
        s.setcaption(w.high, absolute ? "1000" : "0.2");
    }
}

void firupdate(klangcore& k, int) {
    if (!k.settings.ready()) return;
    firwidthscales(k.settings);
    k.chain.fir.prepare(k.settings);
    {
        std::lock_guard<std::mutex> g(k.chain.lock);
        k.chain.fir.rebuild(k.settings);
    }
    k.hooks().drawstatusvalues();
}

}  // namespace ks
