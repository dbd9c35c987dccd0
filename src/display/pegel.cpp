#include "display/pegel.h"

#include <cmath>
#include <limits>

#include "settings/optionen.h"

namespace ks {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// A sample that is not a finite number (a stage that blew up) counts as silence; otherwise
// it would hold a peak or an rms level at infinity for good.
inline double magnitude(double x) noexcept {
    const double a = std::fabs(x);
    return a < inf ? a : 0.0;
}

// Peak follower: a strictly larger value is the new peak, anything else decays (about 47
// samples, 4.3 ms). The floor drops at once to the envelope and climbs back by 1.0021 per
// sample (doubling in about 30 ms); it restarts at 1.0 when below.
inline void follow(double a, double& peak, double& floor) noexcept {
    peak = a > peak ? a : peak * 0.979;
    if (!(floor >= 1.0)) floor = 1.0;
    floor = peak >= floor ? floor * 1.0021 : peak;
}

inline double peaklevel(double a, double level) noexcept {
    return a > level ? a : level * 0.999;  // about 1000 samples, 91 ms
}

inline double rmslevel(double x, double level) noexcept {
    const double q = 0.01 * x * x + 0.99 * level * level;
    return std::sqrt(q < inf ? q : 0.99 * level * level);
}

// Envelope over its floor. A floor of 0 (after seconds of exact digital silence) gives no
// ratio, so the sample is no new peak.
inline double dynamicslevel(double env, double floor, double level) noexcept {
    if (floor > 0.0) {
        const double r = env / floor;
        if (r > level) return r;
    }
    return level * 0.99999;  // about 9 s
}

}  // namespace

void tlevelmeter::levelupdate(const double* block, int viewmode, const tsettings& s) noexcept {
    if (viewmode == 2) levelmeter(block, s.itemindex(Radiolevel));
}

void tlevelmeter::levelmeter(const double* block, int mode) noexcept {
    const double* x = block;
    const double* y = block + levelblock;

    double pin = inpeak_, fin = infloor_, pout = outpeak_, fout = outfloor_;
    for (int i = 0; i < levelblock; ++i) {
        follow(magnitude(x[i]), pin, fin);
        follow(magnitude(y[i]), pout, fout);
        inputenvelope[i] = pin;
        processedenvelope[i] = pout;
        inputenvelopefloor[i] = fin;
        processedenvelopefloor[i] = fout;
    }
    inpeak_ = pin;
    infloor_ = fin;
    outpeak_ = pout;
    outfloor_ = fout;

    double lin = inputlevel.load(std::memory_order_relaxed);
    double lout = processedlevel.load(std::memory_order_relaxed);
    switch (mode) {
        case levelpeak:
            for (int i = 0; i < levelblock; ++i) {
                lout = peaklevel(magnitude(y[i]), lout);
                lin = peaklevel(magnitude(x[i]), lin);
            }
            break;
        case levelrms:
            for (int i = 0; i < levelblock; ++i) {
                lin = rmslevel(magnitude(x[i]), lin);
                lout = rmslevel(magnitude(y[i]), lout);
            }
            break;
        case leveldynamics:
            for (int i = 0; i < levelblock; ++i) {
                lin = dynamicslevel(inputenvelope[i], inputenvelopefloor[i], lin);
                lout = dynamicslevel(processedenvelope[i], processedenvelopefloor[i], lout);
                if (lin < dynamicsfloor) lin = dynamicsfloor;
                if (lout < dynamicsfloor) lout = dynamicsfloor;
            }
            break;
        default:
            return;  // an unknown mode changes no level
    }
    inputlevel.store(lin, std::memory_order_relaxed);
    processedlevel.store(lout, std::memory_order_relaxed);
}

void tlevelmeter::raisefloor(double floor) noexcept {
    for (std::atomic<double>* level : {&inputlevel, &processedlevel}) {
        double v = level->load(std::memory_order_relaxed);
        while (!(v >= floor) &&
               !level->compare_exchange_weak(v, floor, std::memory_order_relaxed)) {
        }
    }
}

double tlevelmeter::leveldbfs(double level) noexcept {
    return 20.0 * std::log10((level > leveldrawfloor ? level : leveldrawfloor) / fullscale);
}

}  // namespace ks
