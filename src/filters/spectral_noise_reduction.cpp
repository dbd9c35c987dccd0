#include "filters/spectral_noise_reduction.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "filters/vector_width.h"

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
// In steady hiss the estimate comes out about 1.1 dB low. The gain rule takes it up by 0.8 dB
// only: the full correction took more speech (most above 3 kHz in white hiss and below 300 Hz
// in pink) than hiss, at every SNR and in both colours; less would leave pure hiss short of
// the reduction set.
constexpr double noise_bias = 1.2;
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

// log2 and 2^x of a register of doubles, lane by lane, to about 1e-7 relative and without
// branches. x > 0 for log2; powers only from about 2^-1020 to 2^1020. (Registers by reference:
// passed by value, a four-wide one would go in a way that depends on the build.)
template <typename V>
[[gnu::always_inline]] inline void log2_lanes(V& r, const V& x) noexcept {
    using Bits = decltype(x < x);
    const Bits bits = (Bits)x;  // the same bits, read as integers
    // The exponent as a double without a conversion instruction: it goes into the mantissa
    // of 2^52 and 2^52 is taken away.
    V e = (V)((bits >> 52) | 0x4330000000000000ll) - 4503599627370496.0 - 1023.0;
    V m = (V)((bits & 0x000FFFFFFFFFFFFFll) | 0x3FF0000000000000ll);
    const Bits high = m > std::numbers::sqrt2;
    m = high ? m * 0.5 : m;
    e = high ? e + 1.0 : e;
    const V t = (m - 1.0) / (m + 1.0);
    const V t2 = t * t;
    const V series = t * (2.0 + t2 * (2.0 / 3.0 + t2 * (2.0 / 5.0 + t2 * (2.0 / 7.0))));
    r = e + series * std::numbers::log2e;
}

template <typename V>
[[gnu::always_inline]] inline void exp2_lanes(V& r, const V& power) noexcept {
    using Bits = decltype(power < power);
    V x = power < -1020.0 ? -1020.0 : power;
    x = x > 1020.0 ? 1020.0 : x;
    constexpr double magic = 6755399441055744.0;  // 1.5 * 2^52: rounds to whole numbers
    const V shifted = x + magic;
    const V n = shifted - magic;
    const V f = (x - n) * std::numbers::ln2;
    const V p =
        1.0 + f * (1.0 + f * (1.0 / 2 +
                              f * (1.0 / 6 + f * (1.0 / 24 + f * (1.0 / 120 + f * (1.0 / 720))))));
    const Bits whole = (Bits)shifted - std::bit_cast<long long>(magic);
    r = p * (V)((whole + 1023) << 52);
}

}  // namespace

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
    padded_ = (bins_ + 3) / 4 * 4;
    const auto padded = static_cast<size_t>(padded_);
    history_.assign(static_cast<size_t>(n), 0.0);
    overlap_.assign(static_cast<size_t>(n), 0.0);
    ready_.assign(static_cast<size_t>(hop_), 0.0);
    noise_.assign(padded, 1.0);
    presence_.assign(padded, 0.0);
    // The lanes beyond the last bin compute on ones and are never used.
    clean_snr_.assign(padded, 1.0);
    ratio_.assign(padded, 0.0);
    power_.assign(padded, 1.0);
    scratch_.assign(padded, 1.0);
    averages_.assign(2 * padded, 1.0);
    gains_.assign(padded + 4, 1.0);
    fft_ = RealTransform(n);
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
    double* frame = fft_.samples();
    std::complex<double>* spectrum = fft_.bins();
    for (int i = 0; i < n; ++i)
        frame[i] = history_[static_cast<size_t>(i)] * window_[static_cast<size_t>(i)];
    fft_.forward();

    double* power = power_.data();
    double* noise = noise_.data();
    for (int k = 0; k < bins; ++k)
        power[k] =
            spectrum[k].real() * spectrum[k].real() + spectrum[k].imag() * spectrum[k].imag();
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
        const int count = padded_;
        run_widest([&]<typename V>() __attribute__((always_inline)) {
            constexpr int lanes = sizeof(V) / sizeof(double);
            for (int k = 0; k < count; k += lanes) {
                V y, lambda, held;
                std::memcpy(&y, power + k, sizeof(V));
                std::memcpy(&lambda, noise + k, sizeof(V));
                std::memcpy(&held, presence + k, sizeof(V));
                V floor = lambda < power_min ? power_min : lambda;
                V odds;
                exp2_lanes(odds, exponent * (y / floor));
                V p = 1.0 / (1.0 + (1.0 + presence_snr) * odds);
                held = b * held + (1.0 - b) * p;
                p = held > presence_hold ? (p > presence_hold ? presence_hold : p) : p;
                lambda = a * lambda + (1.0 - a) * ((1.0 - p) * y + p * lambda);
                std::memcpy(noise + k, &lambda, sizeof(V));
                std::memcpy(presence + k, &held, sizeof(V));
            }
        });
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
    const double dd = snr_smoothing_;
    const double averaging = ratio_smoothing_;
    run_widest([&]<typename V>() __attribute__((always_inline)) {
        constexpr int lanes = sizeof(V) / sizeof(double);
        for (int k = 0; k < padded_; k += lanes) {
            V y, lambda, before, averaged;
            std::memcpy(&y, power + k, sizeof(V));
            std::memcpy(&lambda, noise + k, sizeof(V));
            std::memcpy(&before, clean + k, sizeof(V));
            std::memcpy(&averaged, ratio + k, sizeof(V));
            lambda = noise_bias * lambda;
            lambda = lambda < power_min ? power_min : lambda;
            V gamma = y / lambda;
            gamma = gamma > 1e6 ? 1e6 : gamma;
            const V excess = gamma > 1.0 ? gamma - 1.0 : 0.0;
            V xi = dd * before + (1.0 - dd) * excess;
            xi = xi < snr_min ? snr_min : xi;
            averaged = averaging * averaged + (1.0 - averaging) * xi;
            std::memcpy(posterior + k, &gamma, sizeof(V));
            std::memcpy(prior + k, &xi, sizeof(V));
            std::memcpy(ratio + k, &averaged, sizeof(V));
        }
    });

    // Averages of the SNR over 3 and 31 bins (clipped at the edges), from running sums.
    double* local = averages_.data();
    double* global = local + padded_;
    double* sums = gains_.data();  // sums[j]: ratio[0] .. ratio[j - 1], until the gains come
    sums[0] = 0.0;
    for (int k = 0; k < bins; ++k) sums[k + 1] = sums[k] + ratio[k];
    for (int k = 0; k < bins; ++k) {
        const int lo1 = std::max(0, k - local_half_width);
        const int hi1 = std::min(bins - 1, k + local_half_width);
        const int lo2 = std::max(0, k - global_half_width);
        const int hi2 = std::min(bins - 1, k + global_half_width);
        local[k] = (sums[hi1 + 1] - sums[lo1]) / (hi1 - lo1 + 1);
        global[k] = (sums[hi2 + 1] - sums[lo2]) / (hi2 - lo2 + 1);
    }

    double* gains = gains_.data();
    const double floor_log2 = design_.current().floor_log2;
    const double ratio_low = std::log2(ratio_min);
    const double ratio_scale = 1.0 / (std::log2(ratio_max) - ratio_low);
    const int count = padded_;
    run_widest([&]<typename V>() __attribute__((always_inline)) {
        constexpr int lanes = sizeof(V) / sizeof(double);
        for (int k = 0; k < count; k += lanes) {
            V gamma, xi, loc, glo;
            std::memcpy(&gamma, posterior + k, sizeof(V));
            std::memcpy(&xi, prior + k, sizeof(V));
            std::memcpy(&loc, local + k, sizeof(V));
            std::memcpy(&glo, global + k, sizeof(V));
            // The a-priori probability of speech absence (Cohen): from how far the averaged SNR
            // lies between -10 and -5 dB, near and across the band.
            V log_local, log_global;
            log2_lanes(log_local, loc);
            log2_lanes(log_global, glo);
            V p_local = (log_local - ratio_low) * ratio_scale;
            V p_global = (log_global - ratio_low) * ratio_scale;
            p_local = p_local < 0.0 ? 0.0 : p_local > 1.0 ? 1.0 : p_local;
            p_global = p_global < 0.0 ? 0.0 : p_global > 1.0 ? 1.0 : p_global;
            V absence = 1.0 - p_local * p_global;
            absence = absence > absence_max ? absence_max : absence;

            const V share = xi / (1.0 + xi);
            V v = share * gamma;
            v = v < 1e-300 ? 1e-300 : v;
            V log2v, decay, log2_share;
            log2_lanes(log2v, v);
            exp2_lanes(decay, -v * std::numbers::log2e);  // e^-v
            log2_lanes(log2_share, share);
            // E1(v): below 1 by its series (log and polynomial), above by its rational form.
            const V series =
                -log2v * std::numbers::ln2 - 0.57721566 +
                v * (0.99999193 +
                     v * (-0.24991055 + v * (0.05519968 + v * (-0.00976004 + v * 0.00107857))));
            const V rational =
                decay / v * (v * v + 2.334733 * v + 0.250621) / (v * v + 3.330657 * v + 1.681534);
            const V e1 = v <= 1.0 ? series : rational;
            V gain_present = log2_share + 0.5 * std::numbers::log2e * e1;  // log2
            gain_present = gain_present > 0.0 ? 0.0 : gain_present;
            const V presence = 1.0 / (1.0 + absence / (1.0 - absence) * (1.0 + xi) * decay);
            V log2_gain = presence * gain_present + (1.0 - presence) * floor_log2;
            log2_gain = log2_gain < floor_log2 ? floor_log2 : log2_gain;
            V gain;
            exp2_lanes(gain, log2_gain);
            // The decision-directed estimate takes the gain applied (Ephraim and Malah), so
            // that in hiss alone the a-priori SNR stays low and no bin flares up.
            const V clean_next = gain * gain * gamma;
            std::memcpy(clean + k, &clean_next, sizeof(V));
            std::memcpy(gains + k, &gain, sizeof(V));
        }
    });
    for (int k = 0; k < bins; ++k) spectrum[k] *= gains[k];

    fft_.inverse();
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
