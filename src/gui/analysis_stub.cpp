// STUB: stands in for the spectrum analyser (display/fft) until that unit is merged; then
// this file goes and analysis.h forwards to it.
#include <cmath>
#include <numbers>

#include "gui/analysis.h"

namespace ks {
namespace {

double costab[blocksize];
double sintab[blocksize];
double window[blocksize];
double rawin[spectrumbins];
double rawout[spectrumbins];
bool ready = false;

void transform(const double* x, double* mag) {
    for (int k = 0; k < spectrumbins; ++k) {
        double re = 0.0, im = 0.0;
        for (int n = 0; n < blocksize; ++n) {
            int i = (k * n) % blocksize;
            double v = x[n] * window[n];
            re += v * costab[i];
            im -= v * sintab[i];
        }
        mag[k] = 2.0 * std::sqrt(re * re + im * im) / blocksize * 2.0;  // Hann gain 0.5
    }
}

}  // namespace

void fftinit() {
    for (int n = 0; n < blocksize; ++n) {
        costab[n] = std::cos(2.0 * std::numbers::pi * n / blocksize);
        sintab[n] = std::sin(2.0 * std::numbers::pi * n / blocksize);
        window[n] = 0.5 - 0.5 * costab[n];
    }
    ready = true;
}

void fftcalc(tdisplaydata& d) {
    if (!ready) fftinit();
    transform(d.inputsnapshot, rawin);
    transform(d.processedsnapshot, rawout);
}

void spectrumsmooth(tdisplaydata& d, int mode) {
    if (mode < 0 || mode > 3) return;
    double keep = mode == 0 ? 0.0 : mode == 1 ? 0.5 : 0.8;
    for (int k = 0; k < spectrumbins; ++k) {
        double a = std::max(rawin[k], 0.1), b = std::max(rawout[k], 0.1);
        if (mode == 3) {
            d.inputspectrum[k] = std::max(a, 0.8 * d.inputspectrum[k]);
            d.processedspectrum[k] = std::max(b, 0.8 * d.processedspectrum[k]);
        } else {
            d.inputspectrum[k] = keep * d.inputspectrum[k] + (1.0 - keep) * a;
            d.processedspectrum[k] = keep * d.processedspectrum[k] + (1.0 - keep) * b;
        }
    }
}

void snrupdate(tdisplaydata& d) {
    double sum = 0.0;
    int pin = 1, pout = 1;
    for (int k = 1; k < spectrumbins; ++k) {
        sum += d.inputspectrum[k];
        if (d.inputspectrum[k] > d.inputspectrum[pin]) pin = k;
        if (d.processedspectrum[k] > d.processedspectrum[pout]) pout = k;
    }
    double t = 2.0 * sum / (spectrumbins - 1);
    double ni = 0.0, np = 0.0, si = 0.0, sp = 0.0;
    for (int k = 1; k < spectrumbins; ++k) {
        double i2 = d.inputspectrum[k] * d.inputspectrum[k];
        double p2 = d.processedspectrum[k] * d.processedspectrum[k];
        if (d.inputspectrum[k] < t) {
            ni += i2;
            np += p2;
        } else {
            si += i2;
            sp += p2;
        }
    }
    double ri = std::max(si / std::max(ni, 1e-9), 0.01);
    double rp = std::max(sp / std::max(np, 1.0), 0.01);
    d.inputsnr = 0.9 * d.inputsnr + 0.1 * ri;
    d.processedsnr = 0.9 * d.processedsnr + 0.1 * rp;
    d.inputpeakfrequency = pin * samplerate / static_cast<double>(blocksize);
    d.processedpeakfrequency = pout * samplerate / static_cast<double>(blocksize);
}

}  // namespace ks
