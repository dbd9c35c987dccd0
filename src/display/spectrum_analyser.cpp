#include "display/spectrum_analyser.h"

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
    return a > 0.0 && a < inf ? a : magnitude_floor;
}

}  // namespace

void SpectrumAnalyser::fft_init() noexcept {
    for (int i = 0; i < fft_size; ++i) {
        int r = 0;
        for (int b = 0; b < 10; ++b) r |= ((i >> b) & 1) << (9 - b);
        bit_reverse_[i] = r;
    }
}

void SpectrumAnalyser::take_snapshot(const double* block_buffer) noexcept {
    std::memcpy(input_snapshot, block_buffer, sizeof input_snapshot);
    std::memcpy(processed_snapshot, block_buffer + fft_size, sizeof processed_snapshot);
}

void SpectrumAnalyser::analyse(int view_mode, int spectrum_smoothing) noexcept {
    if (view_mode == 1) {
        compute_spectrum();
        smooth(spectrum_smoothing);
    } else if (view_mode == 2) {
        compute_spectrum();
        spectrum_medium();
        snr_update();
    }
}

void SpectrumAnalyser::compute_spectrum() noexcept {
    // Window and put into bit-reversed order in one go.
    for (int k = 0; k < fft_size; ++k) {
        const int j = bit_reverse_[k];
        const double w = (1.0 - std::cos(twopi * j / fft_size)) * 2.0 / fft_size;
        in_real_[k] = w * input_snapshot[j];
        out_real_[k] = w * processed_snapshot[j];
        in_imag_[k] = 0.0;
        out_imag_[k] = 0.0;
    }
    // Radix-2 decimation in time, both channels in the same loops.
    for (int s = 1; s <= 10; ++s) {
        const int span = 1 << s;
        const int half = span / 2;
        for (int j = 0; j < half; ++j) {
            const double c = std::cos(twopi * j / span);
            const double d = -std::sin(twopi * j / span);
            for (int t = j; t < fft_size; t += span) {
                const int u = t + half;
                double tr = c * in_real_[u] - d * in_imag_[u];
                double ti = c * in_imag_[u] + d * in_real_[u];
                in_real_[u] = in_real_[t] - tr;
                in_imag_[u] = in_imag_[t] - ti;
                in_real_[t] += tr;
                in_imag_[t] += ti;
                tr = c * out_real_[u] - d * out_imag_[u];
                ti = c * out_imag_[u] + d * out_real_[u];
                out_real_[u] = out_real_[t] - tr;
                out_imag_[u] = out_imag_[t] - ti;
                out_real_[t] += tr;
                out_imag_[t] += ti;
            }
        }
    }
}

template <class F>
void SpectrumAnalyser::smooth_with(F f) noexcept {
    for (int k = 0; k < spectrum_bins; ++k) {
        input_spectrum[k] =
            f(std::sqrt(in_real_[k] * in_real_[k] + in_imag_[k] * in_imag_[k]), input_spectrum[k]);
        processed_spectrum[k] =
            f(std::sqrt(out_real_[k] * out_real_[k] + out_imag_[k] * out_imag_[k]),
              processed_spectrum[k]);
    }
}

void SpectrumAnalyser::spectrum_none() noexcept {
    smooth_with([](double m, double) { return floored(m); });
}

void SpectrumAnalyser::spectrum_medium() noexcept {
    // 0.25 and 0.74 on purpose: the display reads a steady level 0.96 times the magnitude.
    smooth_with([](double m, double s) { return floored(0.25 * m) + 0.74 * s; });
}

void SpectrumAnalyser::spectrum_high() noexcept {
    smooth_with([](double m, double s) { return floored(0.1 * m) + 0.9 * s; });
}

void SpectrumAnalyser::spectrum_peaks() noexcept {
    // An equal value does not renew the held peak: it decays once and is then replaced.
    smooth_with([](double m, double s) {
        const double a = floored(m);
        return a > s ? a : 0.8 * s;
    });
}

void SpectrumAnalyser::smooth(int spectrum_smoothing) noexcept {
    switch (spectrum_smoothing) {
        case smooth_none:
            spectrum_none();
            break;
        case smooth_medium:
            spectrum_medium();
            break;
        case smooth_high:
            spectrum_high();
            break;
        case smooth_peaks:
            spectrum_peaks();
            break;
        default:
            break;  // the spectra keep what they had
    }
}

void SpectrumAnalyser::snr_update() noexcept {
    const double* in = input_spectrum;
    const double* out = processed_spectrum;
    // Bin 0 (DC) takes no part: an offset is neither the peak nor signal.
    int in_peak = 1, out_peak = 1;
    double in_max = 0.0, out_max = 0.0;
    double in_square_sum = 0.0, in_sum = 0.0, out_square_sum = 0.0;
    for (int k = 1; k < spectrum_bins; ++k) {
        if (in[k] > in_max) {
            in_max = in[k];
            in_peak = k;
        }
        if (out[k] > out_max) {
            out_max = out[k];
            out_peak = k;
        }
        in_square_sum += in[k] * in[k];
        in_sum += in[k];
        out_square_sum += out[k] * out[k];
    }
    // Bins below twice the mean input magnitude are noise, for both signals: the processed
    // S/N measures the filtered signal against the noise floor of the unfiltered input.
    const double threshold = 2.0 * in_sum / (spectrum_bins - 1);
    double in_noise = 0.0, out_noise = 0.0;
    for (int k = 1; k < spectrum_bins; ++k) {
        if (in[k] < threshold) {
            in_noise += in[k] * in[k];
            const double p = in[k] * (out[k] / in[k]);
            out_noise += p * p;
        }
    }
    if (!(out_noise > 0.0)) out_noise = 1.0;
    // A ratio that is not a finite number above the floor counts as the floor, so that the
    // smoothed values stay finite whatever one tick brought.
    auto instant = [](double sq, double noise) {
        const double r = std::sqrt(sq / noise) - 1.0;
        return r > instant_snr_floor && r < inf ? r : instant_snr_floor;
    };
    input_snr = 0.1 * instant(in_square_sum, in_noise) + 0.9 * input_snr;
    processed_snr = 0.1 * instant(out_square_sum, out_noise) + 0.9 * processed_snr;
    input_peak_frequency = in_peak * bin_hz;
    processed_peak_frequency = out_peak * bin_hz;
    ++snr_ticks;
}

double SpectrumAnalyser::snr_db(double ratio) noexcept {
    return 20.0 * std::log10(ratio > snr_draw_floor ? ratio : snr_draw_floor);
}

}  // namespace ks
