#include "filters/humfilter.h"

#include <cmath>

#include "audio/waveiounit.h"
#include "settings/optionen.h"

namespace ks {

namespace {

constexpr double rate = samplerate;                    // samples per second
constexpr double smoothing = 0.001;                    // one-pole weight of the newest comb power
constexpr double keep = 0.999;                         // and of the old value
constexpr double floorenergy = 1.0;                    // keeps the energy ratios defined in silence
constexpr double probemin = 0.1;                       // samples
constexpr double probemax = 10.0;                      // samples
constexpr double ratelimit = 10.0;                     // largest step factor
constexpr double basestep = 0.0001 / 4 * rate / 1000;  // samples per sample at factor 1
constexpr double bandwidth = 0.05;   // the fixed modes track within +-5 % of the nominal hum
constexpr double freelow = 10.0;     // Hz, lowest hum found in the free-running mode
constexpr double freehigh = 1000.0;  // Hz, highest

}  // namespace

thumfilter::thumfilter() : history(historysize + 1, 0.0) {}

void thumfilter::humdesign(const tsettings& s) {
    const int mode = s.itemindex(RadioGroup1);
    const double knob = s.pos(TrackBar6);  // Hz
    if (mode >= 4) {
        // The free search restarts from the knob on every redesign.
        period = rate / knob;
        minperiod = rate / freehigh;
        maxperiod = rate / freelow;
        return;
    }
    const double f = mode == 1 ? 50.0 : mode == 2 ? 60.0 : knob;
    // The period itself is left alone: the clamp in humtrack brings it into the new band.
    minperiod = rate / (f + bandwidth * f);
    maxperiod = rate / (f - bandwidth * f);
}

double thumfilter::humcomb(double p) const noexcept {
    if (p < 0.0) p = 0.0;
    // Delay 3p is read between the samples at int(3p) and int(3p) + 1, and both must still be
    // in the ring: delay `ringsize` is the slot the newest sample was just written to.
    if (static_cast<int32_t>(3.0 * p) > ringsize - 2) p = longestcomb;
    const double* h = history.data();
    double sum = 0.0;
    for (int i = 0; i <= 3; ++i) {
        const double t = i * p;
        const int32_t d = static_cast<int32_t>(t);
        int32_t ia = writepos - d;
        if (ia < 0) ia += ringsize;
        int32_t ib = ia - 1;
        if (ib < 0) ib += ringsize;
        const double a = h[ia];
        const double b = h[ib];
        sum += b + (a - b) * (d + 1 - t);
    }
    return sum / 4.0;
}

void thumfilter::humtrack() noexcept {
    if (energydown < floorenergy) energydown = floorenergy;
    if (energyup < floorenergy) energyup = floorenergy;
    if (energymid < floorenergy) energymid = floorenergy;

    double r = energyup / energydown;
    const double q = energyup * energydown / energymid / energymid;
    double direction = 1.0;  // towards longer periods
    if (!(r > 1.0)) {
        // Equal energies move the period down, so silence rests at the shortest period.
        direction = -1.0;
        r = 1.0 / r;
    }
    const double r2 = r * r;
    const double r4 = r2 * r2;
    double m = r4 * r4 * r2;  // r^10
    if (m > ratelimit) m = ratelimit;

    // A sharp energy peak narrows the probes, a flat one widens them.
    if (q < 0.5) {
        probe /= 2.0;
    } else if (q > 0.8) {
        probe *= 2.0;
    }
    if (probe < probemin) probe = probemin;
    if (probe > probemax) probe = probemax;

    period += direction * m * basestep;
    if (period > maxperiod) period = maxperiod;
    if (period < minperiod) period = minperiod;
}

double thumfilter::humstep(double x) noexcept {
    history[writepos] = x;
    const double edown = humcomb(period - probe);
    energydown = smoothing * edown * edown + keep * energydown;
    const double eup = humcomb(period + probe);
    energyup = smoothing * eup * eup + keep * energyup;
    const double emid = humcomb(period);
    energymid = smoothing * emid * emid + keep * energymid;
    humtrack();
    writepos = writepos + 1 == ringsize ? 0 : writepos + 1;
    return x - emid;
}

humstage::humstage() = default;
humstage::~humstage() = default;

void humstage::rebuild(const tsettings& s) {
    if (s.itemindex(RadioGroup1) <= 0) {
        filter_.reset();
        return;
    }
    if (!filter_) {
        filter_ = std::make_unique<thumfilter>();
        humfrequency.store(100.0);
    }
    filter_->humdesign(s);
}

void humstage::process(double* x, const tsettings& s) noexcept {
    thumfilter* f = filter_.get();
    if (s.itemindex(RadioGroup1) <= 0 || f == nullptr) return;
    for (int i = 0; i < blocksize; ++i) x[i] = f->humstep(x[i]);
    humfrequency.store(rate / f->period);
}

}  // namespace ks
