#include "display/fft.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace ks {

namespace {

constexpr double twopi = 2.0 * M_PI;
constexpr double inf = std::numeric_limits<double>::infinity();

// The floor of a scaled magnitude. A non-finite value (a stage that blew up) would stay in
// the smoothed spectra for good, so it counts as no signal.
inline double floored(double a) noexcept {
    return a > 0.0 && a < inf ? a : magnitudefloor;
}

}  // namespace

void tspectrumanalyser::fftinit() noexcept {
    for (int i = 0; i < fftsize; ++i) {
        int r = 0;
        for (int b = 0; b < 10; ++b) r |= ((i >> b) & 1) << (9 - b);
        bitreverse_[i] = r;
    }
}

void tspectrumanalyser::takesnapshot(const double* blockbuffer) noexcept {
    std::memcpy(inputsnapshot, blockbuffer, sizeof inputsnapshot);
    std::memcpy(processedsnapshot, blockbuffer + fftsize, sizeof processedsnapshot);
}

void tspectrumanalyser::analyse(int viewmode, int fftglatt) noexcept {
    if (viewmode == 1) {
        fftcalc();
        smooth(fftglatt);
    } else if (viewmode == 2) {
        fftcalc();
        spectrummedium();
        snrupdate();
    }
}

void tspectrumanalyser::fftcalc() noexcept {
    // Window and put into bit-reversed order in one go.
    for (int k = 0; k < fftsize; ++k) {
        const int j = bitreverse_[k];
        const double w = (1.0 - std::cos(twopi * j / fftsize)) * 2.0 / fftsize;
        inre_[k] = w * inputsnapshot[j];
        outre_[k] = w * processedsnapshot[j];
        inim_[k] = 0.0;
        outim_[k] = 0.0;
    }
    // Radix-2 decimation in time, both channels in the same loops.
    for (int s = 1; s <= 10; ++s) {
        const int span = 1 << s;
        const int half = span / 2;
        for (int j = 0; j < half; ++j) {
            const double c = std::cos(twopi * j / span);
            const double d = -std::sin(twopi * j / span);
            for (int t = j; t < fftsize; t += span) {
                const int u = t + half;
                double tr = c * inre_[u] - d * inim_[u];
                double ti = c * inim_[u] + d * inre_[u];
                inre_[u] = inre_[t] - tr;
                inim_[u] = inim_[t] - ti;
                inre_[t] += tr;
                inim_[t] += ti;
                tr = c * outre_[u] - d * outim_[u];
                ti = c * outim_[u] + d * outre_[u];
                outre_[u] = outre_[t] - tr;
                outim_[u] = outim_[t] - ti;
                outre_[t] += tr;
                outim_[t] += ti;
            }
        }
    }
}

template <class F>
void tspectrumanalyser::smoothwith(F f) noexcept {
    for (int k = 0; k < spectrumbins; ++k) {
        inputspectrum[k] =
            f(std::sqrt(inre_[k] * inre_[k] + inim_[k] * inim_[k]), inputspectrum[k]);
        processedspectrum[k] =
            f(std::sqrt(outre_[k] * outre_[k] + outim_[k] * outim_[k]), processedspectrum[k]);
    }
}

void tspectrumanalyser::spectrumnone() noexcept {
    smoothwith([](double m, double) { return floored(m); });
}

void tspectrumanalyser::spectrummedium() noexcept {
    // 0.25 and 0.74 on purpose: the display reads a steady level 0.96 times the magnitude.
    smoothwith([](double m, double s) { return floored(0.25 * m) + 0.74 * s; });
}

void tspectrumanalyser::spectrumhigh() noexcept {
    smoothwith([](double m, double s) { return floored(0.1 * m) + 0.9 * s; });
}

void tspectrumanalyser::spectrumpeaks() noexcept {
    // An equal value does not renew the held peak: it decays once and is then replaced.
    smoothwith([](double m, double s) {
        const double a = floored(m);
        return a > s ? a : 0.8 * s;
    });
}

void tspectrumanalyser::smooth(int fftglatt) noexcept {
    switch (fftglatt) {
        case smoothnone:
            spectrumnone();
            break;
        case smoothmedium:
            spectrummedium();
            break;
        case smoothhigh:
            spectrumhigh();
            break;
        case smoothpeaks:
            spectrumpeaks();
            break;
        default:
            break;  // the spectra keep what they had
    }
}

void tspectrumanalyser::snrupdate() noexcept {
    const double* in = inputspectrum;
    const double* out = processedspectrum;
    // Bin 0 (DC) takes no part: an offset is neither the peak nor signal.
    int inpeak = 1, outpeak = 1;
    double inmax = 0.0, outmax = 0.0;
    double insq = 0.0, insum = 0.0, outsq = 0.0;
    for (int k = 1; k < spectrumbins; ++k) {
        if (in[k] > inmax) {
            inmax = in[k];
            inpeak = k;
        }
        if (out[k] > outmax) {
            outmax = out[k];
            outpeak = k;
        }
        insq += in[k] * in[k];
        insum += in[k];
        outsq += out[k] * out[k];
    }
    // Bins below twice the mean input magnitude are noise, for both signals: the processed
    // S/N measures the filtered signal against the noise floor of the unfiltered input.
    const double threshold = 2.0 * insum / (spectrumbins - 1);
    double innoise = 0.0, outnoise = 0.0;
    for (int k = 1; k < spectrumbins; ++k) {
        if (in[k] < threshold) {
            innoise += in[k] * in[k];
            const double p = in[k] * (out[k] / in[k]);
            outnoise += p * p;
        }
    }
    if (!(outnoise > 0.0)) outnoise = 1.0;
    // A ratio that is not a finite number above the floor counts as the floor, so that the
    // smoothed values stay finite whatever one tick brought.
    auto instant = [](double sq, double noise) {
        const double r = std::sqrt(sq / noise) - 1.0;
        return r > instantsnrfloor && r < inf ? r : instantsnrfloor;
    };
    inputsnr = 0.1 * instant(insq, innoise) + 0.9 * inputsnr;
    processedsnr = 0.1 * instant(outsq, outnoise) + 0.9 * processedsnr;
    inputpeakfrequency = inpeak * binhz;
    processedpeakfrequency = outpeak * binhz;
    ++snrticks;
}

double tspectrumanalyser::snrdb(double ratio) noexcept {
    return 20.0 * std::log10(ratio > snrdrawfloor ? ratio : snrdrawfloor);
}

}  // namespace ks
