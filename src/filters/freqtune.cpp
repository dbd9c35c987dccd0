#include "filters/freqtune.h"

#include <algorithm>
#include <cmath>

#include "audio/klangcore.h"
#include "audio/waveiounit.h"
#include "filters/directform.h"
#include "settings/optionen.h"

namespace ks {

namespace {

constexpr int hilberttaps = 257;  // 128 samples of delay
constexpr int delaysize = 129;    // ring places for 128 samples of delay
constexpr double rate = samplerate;
constexpr double twopi = 6.283185307179586;
constexpr double twooverpi = 0.6366197723675814;
constexpr double inverthz = 5512.5;  // "Invertieren" mirrors the band with this offset

}  // namespace

// ---- thilbert ----------------------------------------------------------------------------

thilbert::thilbert(int ntaps) : taps(ntaps) {
    hilbertdesign();
}

void thilbert::hilbertdesign() {
    coefficients.assign(static_cast<size_t>(taps), 0.0);
    history.assign(static_cast<size_t>(taps - 1 + blocksize), 0.0);
    fill = taps - 1;
    const int centre = (taps - 1) / 2;
    for (int i = 0; i < taps; ++i) {
        const int k = i - centre;
        coefficients[static_cast<size_t>(i)] = k % 2 != 0 ? twooverpi / k : 0.0;
    }
    // Hann window over taps + 1 intervals, so neither end tap is zeroed.
    for (int j = 1; j <= taps; ++j)
        coefficients[static_cast<size_t>(j - 1)] *= (1.0 - std::cos(twopi * j / (taps + 1))) / 2.0;
    // Only the odd offsets from the centre carry a coefficient; the zero products would add
    // nothing to the sum.
    first = ((taps - 1) / 2 + 1) % 2;
    oddtaps.clear();
    for (int j = first; j < taps; j += 2) oddtaps.push_back(coefficients[static_cast<size_t>(j)]);
}

void thilbert::hilbertblock(const double* x, double* y, int n) noexcept {
    double* h = history.data();
    const int keep = taps - 1;
    if (fill + n > keep + blocksize) {
        std::copy(h + fill - keep, h + fill, h);
        fill = keep;
    }
    std::copy(x, x + n, h + fill);
    // Output j is the sum over the taps, newest sample first, of the sample j steps back.
    directform(h + fill, y, n, oddtaps.data(), static_cast<int>(oddtaps.size()), first, 2);
    fill += n;
}

double thilbert::hilbertstep(double x) noexcept {
    double y;
    hilbertblock(&x, &y, 1);
    return y;
}

// ---- tdelay ------------------------------------------------------------------------------

tdelay::tdelay(int nsize)
    : samples(static_cast<size_t>(nsize - 1 + blocksize), 0.0), size(nsize), fill(nsize - 1) {}

void tdelay::delayblock(const double* x, double* y, int n) noexcept {
    double* h = samples.data();
    const int keep = size - 1;
    if (fill + n > keep + blocksize) {
        std::copy(h + fill - keep, h + fill, h);
        fill = keep;
    }
    std::copy(x, x + n, h + fill);
    std::copy(h + fill - keep, h + fill - keep + n, y);
    fill += n;
}

double tdelay::delaystep(double x) noexcept {
    double y;
    delayblock(&x, &y, 1);
    return y;
}

// ---- tfreqtune ---------------------------------------------------------------------------

tfreqtune::tfreqtune()
    : hilbert(std::make_unique<thilbert>(hilberttaps)),
      delay(std::make_unique<tdelay>(delaysize)),
      quadrature(blocksize, 0.0),
      inphase(blocksize, 0.0) {}

void tfreqtune::setshift(double hz) noexcept {
    if (hz == shift) return;
    if (!started) {
        // Nothing has been shifted yet: the oscillator starts at angle 0 whatever the shift.
        shift = hz;
        return;
    }
    // The angle the oscillator has reached at the present count.
    double turns = cycles + std::abs(shift) * phase / rate;
    // Upwards the output is -sin(input + angle), downwards sin(input - angle): across the
    // sign the angle turns to -angle - pi, so the output's phase runs on.
    if ((hz >= 0.0) != (shift >= 0.0)) turns = -turns - 0.5;
    // Re-base so that the new shift starts from that angle at the present count.
    const double c = turns - std::abs(hz) * phase / rate;
    cycles = c - std::floor(c);
    shift = hz;
}

double tfreqtune::mix(double quadraturex, double inphasex) noexcept {
    const double f = std::abs(shift);
    const double sigma = shift >= 0.0 ? 1.0 : -1.0;
    double turns = cycles + f * phase / rate;
    turns -= std::floor(turns);
    const double theta = twopi * turns;
    started = true;
    if (++phase == samplerate) {
        phase = 0;
        // A second of f Hz: its fractional turn carries into the next second.
        const double c = cycles + f;
        cycles = c - std::floor(c);
    }
    const double q = std::sin(theta) * quadraturex;
    const double i = std::cos(theta) * inphasex;
    return q - sigma * i;
}

double tfreqtune::shiftstep(double x) noexcept {
    return mix(hilbert->hilbertstep(x), delay->delaystep(x));
}

void tfreqtune::shiftblock(double* x) noexcept {
    double* q = quadrature.data();
    double* i = inphase.data();
    hilbert->hilbertblock(x, q, blocksize);
    delay->delayblock(x, i, blocksize);
    for (int j = 0; j < blocksize; ++j) x[j] = mix(q[j], i[j]);
}

// ---- shiftstage --------------------------------------------------------------------------

shiftstage::shiftstage() = default;
shiftstage::~shiftstage() = default;

void shiftstage::rebuild(const tsettings&) {
    if (!tune_) tune_ = std::make_unique<tfreqtune>();
}

void shiftstage::process(double* x, const tsettings& s) noexcept {
    tfreqtune* t = tune_.get();
    if (!s.checked(CheckBox6) || t == nullptr) return;
    // A value from a damaged preset must not reach the oscillator.
    const double hz = limitshift(shiftfrequency.load());
    t->setshift(s.checked(CheckBox5) ? hz - inverthz : hz);
    t->shiftblock(x);
}

// ---- UpDown1Click ------------------------------------------------------------------------

void UpDown1Click(klangcore& k, int sender, int dir) {
    // Steps in tenths of a hertz, by the control's Tag.
    int step = 0;
    if (sender >= 0 && sender < tsettings::count) {
        switch (k.settings.tag(sender)) {
            case 0:
                step = 10000;
                break;
            case 1:
                step = 100;
                break;
            case 2:
                step = 1;
                break;
            default:
                break;
        }
    }
    const int direction = dir > 0 ? 1 : dir < 0 ? -1 : 0;
    std::atomic<double>& hz = k.chain.shift.shiftfrequency;
    // nearbyint rounds halves to even in the default rounding mode; the tenths stay exact.
    hz.store(limitshift(std::nearbyint(hz.load() * 10.0 + direction * step) / 10.0));
    if (k.view.filterview.load() == 2 && k.settings.checked(CheckBox6))
        k.hooks().drawstatusvalues();
}

}  // namespace ks
