#include "filters/spectral_noise_reduction.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>

#include "filters/fftw_planner.h"

namespace ks {

namespace {

// Short-time spectra of at most this long (the delay the stage adds), a power of two.
constexpr double frame_seconds_max = 0.0235;
// The estimators' constants are the literature's per frame at this frame step, and are turned
// into time constants so that they mean the same at every sample rate.
constexpr double reference_hop_seconds = 128.0 / 11025.0;

// Noise estimator (Gerkmann and Hendriks, "Unbiased MMSE-based noise power estimation with low
// complexity and low tracking delay", 2012): speech-presence probability with a fixed prior
// SNR of 15 dB and equal priors, the estimate smoothed by 0.8 per frame, and a probability that
// stays high for long is held below 0.99 so that the estimate never stalls.
constexpr double presence_snr = 31.622776601683793;  // 15 dB
constexpr double noise_smoothing_ref = 0.8;
constexpr double presence_smoothing_ref = 0.9;
constexpr double presence_hold = 0.99;
constexpr int first_frames = 5;  // averaged as they come, to start the estimate
// In steady hiss the estimate comes out about 1.1 dB low; the gain rule takes it up by that.
constexpr double noise_bias = 1.3;
// A bin whose noise estimate stands above its neighbours' (3 to 8 bins, about 130 to 350 Hz
// either side, whichever side is higher) by more than this is a steady tone or carrier, not
// noise: its estimate is held at that level, so the tone keeps its level however long it lasts.
constexpr double tone_margin = 4.0;  // 6 dB
constexpr int tone_near = 3;
constexpr int tone_far = 8;

// Gain (Cohen and Berdugo, "Speech enhancement for non-stationary noise environments", 2001:
// the optimally modified log-spectral amplitude estimator): decision-directed a-priori SNR,
// an a-priori speech-absence probability from the SNR averaged over 3 and 31 bins, the
// log-spectral amplitude gain where speech is present and the floor where it is absent.
constexpr double snr_smoothing_ref = 0.92;
constexpr double ratio_smoothing_ref = 0.7;
constexpr double snr_min = 0.0031622776601683794;  // -25 dB
constexpr double ratio_min = 0.1;                  // -10 dB: speech absent below
constexpr double ratio_max = 0.31622776601683794;  // -5 dB: speech present above
constexpr double absence_max = 0.95;
constexpr int local_half_width = 1;
constexpr int global_half_width = 15;

// exp(E1(v) / 2), the log-spectral amplitude gain's factor, by log2 v in steps of 1/32.
constexpr double table_log2_low = -20.0;
constexpr double table_log2_high = 6.0;  // e^-64: the factor is 1 beyond
constexpr int table_steps = 32;
constexpr double euler_gamma = 0.57721566490153286;

// The exponential integral E1(x), x > 0, to about 5e-5 relative (Abramowitz and Stegun 5.1.53
// below 1, 5.1.56 above).
double exponential_integral(double x) {
    if (x <= 1.0)
        return -std::log(x) - 0.57721566 +
               x * (0.99999193 +
                    x * (-0.24991055 + x * (0.05519968 + x * (-0.00976004 + x * 0.00107857))));
    const double num = x * x + 2.334733 * x + 0.250621;
    const double den = x * x + 3.330657 * x + 1.681534;
    return std::exp(-x) / x * num / den;
}

// log2 and 2^x for the gains, to about 1e-7 relative, without branches, so that the loops
// over the bins vectorise. x > 0 for log2; powers only from about 2^-1020 to 2^1020.
inline double fast_log2(double x) noexcept {
    const auto bits = std::bit_cast<uint64_t>(x);
    double e = static_cast<double>(static_cast<int64_t>(bits >> 52) - 1023);
    double m = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    const bool high = m > std::numbers::sqrt2;
    m = high ? m * 0.5 : m;
    e = high ? e + 1.0 : e;
    const double t = (m - 1.0) / (m + 1.0);  // |t| < 0.172
    const double t2 = t * t;
    const double series = t * (2.0 + t2 * (2.0 / 3.0 + t2 * (2.0 / 5.0 + t2 * (2.0 / 7.0))));
    return e + series * std::numbers::log2e;
}

inline double fast_exp2(double x) noexcept {
    x = std::clamp(x, -1020.0, 1020.0);
    const double n = std::nearbyint(x);
    const double f = (x - n) * std::numbers::ln2;  // |f| <= 0.347
    const double p =
        1.0 + f * (1.0 + f * (1.0 / 2 +
                              f * (1.0 / 6 + f * (1.0 / 24 + f * (1.0 / 120 + f * (1.0 / 720))))));
    const auto scale =
        std::bit_cast<double>(static_cast<uint64_t>(static_cast<int64_t>(n) + 1023) << 52);
    return p * scale;
}

template <class T>
struct FftwFree {
    void operator()(T* p) const noexcept { fftw_free(p); }
};
template <class T>
using FftwBuffer = std::unique_ptr<T, FftwFree<T>>;

}  // namespace

struct SpectralNoiseReduction::Transforms {
    explicit Transforms(int length)
        : frame(fftw_alloc_real(static_cast<size_t>(length))),
          spectrum(fftw_alloc_complex(static_cast<size_t>(length / 2 + 1))) {
        std::lock_guard<std::mutex> g(fftw_planner_lock());
        forward = fftw_plan_dft_r2c_1d(length, frame.get(), spectrum.get(), FFTW_ESTIMATE);
        inverse = fftw_plan_dft_c2r_1d(length, spectrum.get(), frame.get(), FFTW_ESTIMATE);
    }
    ~Transforms() {
        std::lock_guard<std::mutex> g(fftw_planner_lock());
        fftw_destroy_plan(inverse);
        fftw_destroy_plan(forward);
    }
    Transforms(const Transforms&) = delete;
    Transforms& operator=(const Transforms&) = delete;

    FftwBuffer<double> frame;
    FftwBuffer<fftw_complex> spectrum;
    fftw_plan forward = nullptr, inverse = nullptr;
};

SpectralNoiseReduction::SpectralNoiseReduction() = default;

SpectralNoiseReduction::~SpectralNoiseReduction() {
    delete fft_;
}

void SpectralNoiseReduction::prepare(const StageFormat& format) {
    int n = 32;
    while (2 * n <= frame_seconds_max * format.sample_rate_hz) n *= 2;
    frame_length_ = n;
    hop_ = n / 2;
    bins_ = n / 2 + 1;
    const double hop_seconds = hop_ / format.sample_rate_hz;
    const auto per_frame = [&](double at_reference) {
        return std::pow(at_reference, hop_seconds / reference_hop_seconds);
    };
    noise_smoothing_ = per_frame(noise_smoothing_ref);
    presence_smoothing_ = per_frame(presence_smoothing_ref);
    snr_smoothing_ = per_frame(snr_smoothing_ref);
    ratio_smoothing_ = per_frame(ratio_smoothing_ref);

    window_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        window_[static_cast<size_t>(i)] =
            std::sqrt(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
    const auto bins = static_cast<size_t>(bins_);
    history_.assign(static_cast<size_t>(n), 0.0);
    overlap_.assign(static_cast<size_t>(n), 0.0);
    ready_.assign(static_cast<size_t>(hop_), 0.0);
    noise_.assign(bins, 0.0);
    presence_.assign(bins, 0.0);
    clean_snr_.assign(bins, 0.0);
    ratio_.assign(bins, 0.0);
    power_.assign(bins, 0.0);
    scratch_.assign(bins + 1, 0.0);
    const int entries = static_cast<int>((table_log2_high - table_log2_low) * table_steps) + 1;
    gain_table_.resize(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        const double v = std::exp2(table_log2_low + static_cast<double>(i) / table_steps);
        gain_table_[static_cast<size_t>(i)] = 0.5 * exponential_integral(v) * std::numbers::log2e;
    }
    gain_table_.back() = 0.0;
    delete fft_;
    fft_ = nullptr;
    fft_ = new Transforms(n);
    reset();
}

void SpectralNoiseReduction::set_parameters(const SpectralNoiseParameters& p) noexcept {
    Design& d = design_.spare();
    d.on = p.on;
    d.floor_log2 = -std::max(0.0, p.reduction_db) / 20.0 * std::numbers::log2e * std::log(10.0);
}

void SpectralNoiseReduction::reset() noexcept {
    std::fill(history_.begin(), history_.end(), 0.0);
    std::fill(overlap_.begin(), overlap_.end(), 0.0);
    std::fill(ready_.begin(), ready_.end(), 0.0);
    std::fill(noise_.begin(), noise_.end(), 0.0);
    std::fill(presence_.begin(), presence_.end(), 0.0);
    std::fill(clean_snr_.begin(), clean_snr_.end(), 0.0);
    std::fill(ratio_.begin(), ratio_.end(), 0.0);
    filled_ = 0;
    frames_ = 0;
}

void SpectralNoiseReduction::process(std::span<double> block) noexcept {
    if (!design_.current().on) {
        running_ = false;
        return;
    }
    if (!running_) {
        // What was in flight when it was switched off is long stale.
        reset();
        running_ = true;
    }
    const size_t n = block.size();
    double* fresh = history_.data() + (frame_length_ - hop_);
    for (size_t i = 0; i < n;) {
        const size_t take = std::min(n - i, static_cast<size_t>(hop_ - filled_));
        double* in = fresh + filled_;
        const double* out = ready_.data() + filled_;
        double* x = block.data() + i;
        for (size_t j = 0; j < take; ++j) {
            in[j] = x[j];
            x[j] = out[j];
        }
        filled_ += static_cast<int>(take);
        i += take;
        if (filled_ == hop_) {
            process_frame();
            filled_ = 0;
        }
    }
}

void SpectralNoiseReduction::process_frame() noexcept {
    const int n = frame_length_;
    const int bins = bins_;
    double* frame = fft_->frame.get();
    fftw_complex* spectrum = fft_->spectrum.get();
    for (int i = 0; i < n; ++i)
        frame[i] = history_[static_cast<size_t>(i)] * window_[static_cast<size_t>(i)];
    fftw_execute_dft_r2c(fft_->forward, frame, spectrum);

    double* power = power_.data();
    double* noise = noise_.data();
    for (int k = 0; k < bins; ++k)
        power[k] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
    // A power far below one LSB keeps every ratio defined in digital silence.
    constexpr double power_min = 1e-6;

    ++frames_;
    if (frames_ <= first_frames) {
        const double w = 1.0 / static_cast<double>(frames_);
        for (int k = 0; k < bins; ++k) noise[k] += w * (power[k] - noise[k]);
    } else {
        double* presence = presence_.data();
        const double a = noise_smoothing_;
        const double b = presence_smoothing_;
        const double exponent = -presence_snr / (1.0 + presence_snr) * std::numbers::log2e;
        for (int k = 0; k < bins; ++k) {
            const double snr = power[k] / std::max(noise[k], power_min);
            double p = 1.0 / (1.0 + (1.0 + presence_snr) * fast_exp2(exponent * snr));
            presence[k] = b * presence[k] + (1.0 - b) * p;
            p = presence[k] > presence_hold ? std::min(p, presence_hold) : p;
            noise[k] = a * noise[k] + (1.0 - a) * ((1.0 - p) * power[k] + p * noise[k]);
        }
    }

    // Steady tones out of the noise estimate: minima over 6 bins (m2, m4, then m6 in place).
    if (bins > 2 * tone_far + 1) {
        double* m = scratch_.data();
        const int width = tone_far - tone_near + 1;  // 6
        const int last = bins - width;               // m[j] = min(noise[j .. j + 5])
        for (int j = 0; j < bins - 1; ++j) m[j] = std::min(noise[j], noise[j + 1]);
        for (int j = 0; j <= last; ++j) m[j] = std::min({m[j], m[j + 2], m[j + 4]});
        for (int k = tone_near; k + tone_near < bins; ++k) {
            double side = 0.0;
            if (k - tone_far >= 0) {
                side = m[k - tone_far];
            } else {
                side = noise[0];
                for (int j = 1; j <= k - tone_near; ++j) side = std::min(side, noise[j]);
            }
            if (k + tone_far < bins) {
                side = std::max(side, m[k + tone_near]);
            } else {
                double r = noise[k + tone_near];
                for (int j = k + tone_near + 1; j < bins; ++j) r = std::min(r, noise[j]);
                side = std::max(side, r);
            }
            noise[k] = std::min(noise[k], tone_margin * side);
        }
    }

    // The a-priori SNR, decision-directed, and its average for the absence probability.
    double* clean = clean_snr_.data();
    double* ratio = ratio_.data();
    double* posterior = power;  // power[] becomes the a-posteriori SNR, scratch_ the a-priori
    double* prior = scratch_.data();
    for (int k = 0; k < bins; ++k) {
        const double gamma = std::min(power[k] / std::max(noise_bias * noise[k], power_min), 1e6);
        double xi = snr_smoothing_ * clean[k] + (1.0 - snr_smoothing_) * std::max(gamma - 1.0, 0.0);
        xi = std::max(xi, snr_min);
        posterior[k] = gamma;
        prior[k] = xi;
        ratio[k] = ratio_smoothing_ * ratio[k] + (1.0 - ratio_smoothing_) * xi;
    }

    const double floor_log2 = design_.current().floor_log2;
    const double ratio_low = std::log2(ratio_min);
    const double ratio_span = std::log2(ratio_max) - ratio_low;
    const double table_last = static_cast<double>(gain_table_.size() - 1);
    const double* table = gain_table_.data();
    // Averages of the SNR over neighbouring bins, from running sums (clipped at the edges).
    const auto average = [&](int k, int half) {
        const int lo = std::max(0, k - half);
        const int hi = std::min(bins - 1, k + half);
        double s = 0.0;
        for (int j = lo; j <= hi; ++j) s += ratio[j];
        return s / (hi - lo + 1);
    };
    double global_sum = 0.0;
    int global_lo = 0, global_hi = -1;
    for (int k = 0; k < bins; ++k) {
        // The 31-bin window slides one bin a step.
        const int lo = std::max(0, k - global_half_width);
        const int hi = std::min(bins - 1, k + global_half_width);
        while (global_hi < hi) global_sum += ratio[++global_hi];
        while (global_lo < lo) global_sum -= ratio[global_lo++];
        const double global = global_sum / (hi - lo + 1);
        const double local = average(k, local_half_width);
        const double p_local = std::clamp((fast_log2(local) - ratio_low) / ratio_span, 0.0, 1.0);
        const double p_global = std::clamp((fast_log2(global) - ratio_low) / ratio_span, 0.0, 1.0);
        const double absence = std::min(1.0 - p_local * p_global, absence_max);

        const double gamma = posterior[k];
        const double xi = prior[k];
        const double share = xi / (1.0 + xi);
        const double v = share * gamma;
        const double log2v = fast_log2(std::max(v, 1e-300));
        const double at = std::clamp((log2v - table_log2_low) * table_steps, 0.0, table_last);
        const auto index = std::min(static_cast<size_t>(at), gain_table_.size() - 2);
        const double frac = at - static_cast<double>(index);
        double factor = table[index] + frac * (table[index + 1] - table[index]);
        // Below the table E1(v) is -gamma - ln v.
        factor =
            log2v < table_log2_low ? 0.5 * (-euler_gamma * std::numbers::log2e - log2v) : factor;
        const double gain_present = std::min(fast_log2(share) + factor, 0.0);  // log2
        const double presence = 1.0 / (1.0 + absence / (1.0 - absence) * (1.0 + xi) *
                                                 fast_exp2(-v * std::numbers::log2e));
        const double log2_gain =
            std::max(presence * gain_present + (1.0 - presence) * floor_log2, floor_log2);
        const double gain = fast_exp2(log2_gain);
        // The decision-directed estimate takes the gain applied (Ephraim and Malah), so that
        // in hiss alone the a-priori SNR stays low and no bin flares up.
        clean[k] = gain * gain * gamma;
        spectrum[k][0] *= gain;
        spectrum[k][1] *= gain;
    }

    fftw_execute_dft_c2r(fft_->inverse, spectrum, frame);
    const double scale = 1.0 / n;
    const int keep = n - hop_;
    double* sum = overlap_.data();
    for (int i = 0; i < n; ++i) sum[i] += frame[i] * window_[static_cast<size_t>(i)] * scale;
    std::memcpy(ready_.data(), sum, sizeof(double) * static_cast<size_t>(hop_));
    std::memmove(sum, sum + hop_, sizeof(double) * static_cast<size_t>(keep));
    std::fill(sum + keep, sum + n, 0.0);
    std::memmove(history_.data(), history_.data() + hop_,
                 sizeof(double) * static_cast<size_t>(keep));
}

}  // namespace ks
