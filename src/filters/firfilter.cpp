#include "filters/firfilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/klangcore.h"
#include "audio/waveiounit.h"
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
    taps_ = n;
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
    for (int i = 0; i < blocksize; ++i) x[i] = f->firstep(x[i]);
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
