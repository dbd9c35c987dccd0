#include "filters/mains_hum_remover.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ks {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double frame_seconds = 1024.0 / 11025.0;
// Harmonics whose turn between frames shows the frequency while it is still far off: low
// enough that a hum 2 Hz away stays inside the analysis window's main lobe.
constexpr int turning_harmonics = 8;
constexpr double other_mains_margin = 2.0;  // how much steadier the other comb must be
// How fast a harmonic's usual residual level may rise, per frame (about 2 dB a second).
constexpr double level_rise = 1.01;
// How much a harmonic's amplitude may change in a frame, as a fraction of it, and how far (in
// radians of the fundamental) the mains phase may wander from the tracked one.
constexpr double amplitude_wander = 0.01;
constexpr double phase_wander = 0.003;
// How steadily the low harmonics must keep their phase (1: a pure hum; a voice stays far
// below), and for how many frames in a row, before the automatic mode takes anything away;
// and how long a hum may look unsteady before it is given up.
constexpr double steady_hum = 0.9;
constexpr int steady_frames = 6;
constexpr double unsteady_hum = 0.5;
constexpr int unsteady_frames = 22;

// Catmull-Rom between w[1] and w[2] at t in [0, 1).
inline double cubic(const double* w, double t) noexcept {
    const double p0 = w[0], p1 = w[1], p2 = w[2], p3 = w[3];
    return p1 + 0.5 * t *
                    (p2 - p0 +
                     t * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + t * (3.0 * (p1 - p2) + p3 - p0)));
}

}  // namespace

void MainsHumRemover::prepare(const StageFormat& format) {
    rate_ = format.sample_rate_hz;
    frame_ = std::max(64, static_cast<int>(std::lround(rate_ * frame_seconds)));
    window_.resize(static_cast<size_t>(frame_));
    window_sum_ = 0.0;
    for (int i = 0; i < frame_; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / frame_);
        window_[static_cast<size_t>(i)] = w;
        window_sum_ += w;
    }
    const auto harmonics = static_cast<size_t>(most_harmonics + 1);
    amplitude_.assign(harmonics, {});
    last_input_.assign(harmonics, {});
    turn_.assign(harmonics, {});
    level_.assign(harmonics, 0.0);
    surprised_.assign(harmonics, 0);
    residual_turn_.assign(harmonics, {});
    last_residual_.assign(harmonics, {});
    residual_power_.assign(harmonics, 0.0);
    uncertainty_.assign(harmonics, 0.0);
    other_last_.assign(turning_harmonics + 1, {});
    other_turn_.assign(turning_harmonics + 1, {});
    turn_power_.assign(turning_harmonics + 1, 0.0);
    old_wave_.assign(period_bins + 3, 0.0);
    new_wave_.assign(period_bins + 3, 0.0);
    wave_change_.assign(period_bins + 3, 0.0);
    residual_by_phase_ = RealTransform(period_bins);
    input_by_phase_ = RealTransform(period_bins);
    other_by_phase_ = RealTransform(period_bins);
    reset();
}

void MainsHumRemover::reset() noexcept {
    nominal_hz_ = 0.0;
    mains_hz.store(0.0);
}

void MainsHumRemover::start_at(double nominal_hz) noexcept {
    nominal_hz_ = nominal_hz;
    frequency_hz_ = nominal_hz;
    drift_hz_ = 0.0;
    coarse_hz_ = 0.0;
    coarse_frames_ = 0;
    locked_ = false;
    phase_ = other_phase_ = 0.0;
    frame_pos_ = 0;
    frames_ = 0;
    preferred_ = 0;
    comparing_ = false;
    steady_ = unsteady_ = 0;
    sure_ = false;
    taken_ = 0.0;
    std::fill(amplitude_.begin(), amplitude_.end(), std::complex<double>{});
    std::fill(last_input_.begin(), last_input_.end(), std::complex<double>{});
    std::fill(turn_.begin(), turn_.end(), std::complex<double>{});
    std::fill(level_.begin(), level_.end(), 0.0);
    std::fill(surprised_.begin(), surprised_.end(), 0);
    std::fill(residual_turn_.begin(), residual_turn_.end(), std::complex<double>{});
    std::fill(last_residual_.begin(), last_residual_.end(), std::complex<double>{});
    std::fill(residual_power_.begin(), residual_power_.end(), 0.0);
    std::fill(uncertainty_.begin(), uncertainty_.end(), 0.0);
    std::fill(other_last_.begin(), other_last_.end(), std::complex<double>{});
    std::fill(other_turn_.begin(), other_turn_.end(), std::complex<double>{});
    std::fill(turn_power_.begin(), turn_power_.end(), 0.0);
    std::fill(old_wave_.begin(), old_wave_.end(), 0.0);
    std::fill(new_wave_.begin(), new_wave_.end(), 0.0);
    std::fill(wave_change_.begin(), wave_change_.end(), 0.0);
    std::fill_n(residual_by_phase_.samples(), period_bins, 0.0);
    std::fill_n(input_by_phase_.samples(), period_bins, 0.0);
    std::fill_n(other_by_phase_.samples(), period_bins, 0.0);
    count_harmonics();
}

void MainsHumRemover::count_harmonics() noexcept {
    const double limit = std::min(design_.current().highest_harmonic_hz, 0.45 * rate_);
    const int k = static_cast<int>(std::ceil(limit / frequency_hz_)) - 1;
    harmonics_ = std::clamp(k, 0, most_harmonics);
}

void MainsHumRemover::process(std::span<double> block) noexcept {
    const MainsHumParameters& d = design_.current();
    if (!d.on || frame_ == 0) return;
    const double wanted = d.mains == MainsFrequency::hz_60 ? 60.0 : 50.0;
    if (nominal_hz_ == 0.0 || (d.mains != MainsFrequency::automatic && nominal_hz_ != wanted))
        start_at(wanted);
    const bool automatic = d.mains == MainsFrequency::automatic;
    if (!automatic) comparing_ = false;
    const double other_step = (nominal_hz_ == 50.0 ? 60.0 : 50.0) / rate_;

    double* x = block.data();
    const int n = static_cast<int>(block.size());
    double* residual_bins = residual_by_phase_.samples();
    double* input_bins = input_by_phase_.samples();
    double* other_bins = other_by_phase_.samples();
    double step = frequency_hz_ / rate_;
    double phase = phase_;
    const double fade_step = 1.0 / frame_;
    double fade = (frame_pos_ + 0.5) * fade_step;
    // Set to 50 or 60 Hz the user has said there is hum: it is taken away from the start.
    double take = automatic && !sure_ ? 0.0 : 1.0;
    double taken = taken_;
    for (int i = 0; i < n; ++i) {
        const double at = phase * period_bins;
        const int j = std::min(static_cast<int>(at), period_bins - 1);
        const double t = at - j;
        // The new estimate fades in over the frame, so its steps are never heard as ticks.
        // The reading is linear in the points, so the points are faded before one reading.
        const double* o = &old_wave_[static_cast<size_t>(j)];
        const double* c = &wave_change_[static_cast<size_t>(j)];
        const double p[4] = {o[0] + fade * c[0], o[1] + fade * c[1], o[2] + fade * c[2],
                             o[3] + fade * c[3]};
        const double estimate = cubic(p, t);
        const double e = x[i] - estimate;
        taken += std::clamp(take - taken, -fade_step, fade_step);
        fade += fade_step;
        const double w = window_[static_cast<size_t>(frame_pos_)];
        const int bin = static_cast<int>(at + 0.5) & (period_bins - 1);
        residual_bins[bin] += w * e;
        input_bins[bin] += w * x[i];
        if (comparing_) {
            const int other_bin =
                static_cast<int>(other_phase_ * period_bins + 0.5) & (period_bins - 1);
            other_bins[other_bin] += w * x[i];
            other_phase_ += other_step;
            if (other_phase_ >= 1.0) other_phase_ -= 1.0;
        }
        x[i] -= taken * estimate;
        phase += step;
        if (phase >= 1.0) phase -= 1.0;
        if (++frame_pos_ == frame_) {
            frame_pos_ = 0;
            end_of_frame(automatic);
            step = frequency_hz_ / rate_;
            fade = 0.5 * fade_step;
            take = automatic && !sure_ ? 0.0 : 1.0;
        }
    }
    phase_ = phase;
    taken_ = taken;
    mains_hz.store(frequency_hz_);
}

void MainsHumRemover::end_of_frame(bool automatic) noexcept {
    ++frames_;
    residual_by_phase_.forward();
    input_by_phase_.forward();
    std::fill_n(residual_by_phase_.samples(), period_bins, 0.0);
    std::fill_n(input_by_phase_.samples(), period_bins, 0.0);
    const std::complex<double>* residual = residual_by_phase_.bins();
    const std::complex<double>* input = input_by_phase_.bins();
    const double scale = 2.0 / window_sum_;  // a bin's sum to the harmonic's amplitude

    // While the learnt hum stands well above what is left of it, the tracker is locked and
    // only the fine loop moves it.
    double learnt = 0.0, left = 0.0;
    for (int k = 1; k <= harmonics_; ++k) {
        learnt += std::norm(amplitude_[static_cast<size_t>(k)]);
        left += level_[static_cast<size_t>(k)];
    }
    locked_ = learnt > 10.0 * left;
    // Until then the amplitudes may turn faster, so that the fine loop has something to
    // pull on while the frequency is still a little off.
    const double wander = locked_ ? phase_wander : 10.0 * phase_wander;
    const int harmonics = harmonics_;
    double turned = 0.0, weight = 0.0;
    for (int k = 1; k <= harmonics; ++k) {
        const auto kk = static_cast<size_t>(k);
        const std::complex<double> g = residual[k] * scale;
        const std::complex<double> in = input[k] * scale;
        const std::complex<double> before = last_input_[kk];
        last_input_[kk] = in;
        if (k <= turning_harmonics) {
            turn_[kk] = 0.8 * turn_[kk] + 0.2 * (in * std::conj(before));
            turn_power_[kk] = 0.8 * turn_power_[kk] + 0.2 * std::abs(in) * std::abs(before);
        }
        const std::complex<double> a = amplitude_[kk];
        // Each amplitude is a Kalman estimate: its uncertainty grows a little every frame (a
        // hum changes slowly, and a higher harmonic turns further for a frequency error) and
        // is weighed against the residual's usual power, what a voice and noise leave in the
        // harmonic. A strong harmonic is thus followed closely, a weak one under a voice is
        // averaged over seconds; and at the start, knowing nothing, one frame goes a long way.
        double& uncertain = uncertainty_[kk];
        if (frames_ == 1) uncertain = std::norm(in);
        uncertain += std::norm(a) * (amplitude_wander * amplitude_wander + wander * wander * k * k);
        const double error = std::norm(g);
        double& usual = level_[kk];
        if (frames_ == 1 || error < usual)
            usual = frames_ == 1 ? error : 0.5 * (usual + error);
        else
            usual *= level_rise;
        // A frame whose residual stands above what is expected (a voice, a key down) counts
        // for as much less as it stands above.
        double expected = uncertain + usual;
        // A residual that stays far above what is expected for half a second is no voice
        // passing: the estimate is wrong (the frequency moved under it, or the hum changed),
        // and it starts again from what the input shows.
        // Wrong, not merely loud: the residual also keeps its phase from frame to frame,
        // which a voice does not.
        residual_turn_[kk] = 0.7 * residual_turn_[kk] + 0.3 * (g * std::conj(last_residual_[kk]));
        residual_power_[kk] = 0.7 * residual_power_[kk] + 0.3 * error;
        last_residual_[kk] = g;
        const bool coherent = std::abs(residual_turn_[kk]) > 0.7 * residual_power_[kk];
        // And it keeps its level, which a keyed tone on the harmonic does not.
        const bool level = error > 0.5 * residual_power_[kk] && error < 2.0 * residual_power_[kk];
        surprised_[kk] = error > 4.0 * expected && coherent && level ? surprised_[kk] + 1 : 0;
        if (surprised_[kk] >= 5) {
            uncertain += error;
            expected += error;
            surprised_[kk] = 0;
        }
        const double gain = uncertain / (expected + std::max(0.0, error - expected) + 1e-300);
        const std::complex<double> a_new = a + gain * g;
        uncertain *= 1.0 - gain;
        amplitude_[kk] = a_new;
        // How far the estimate turned, in radians of the fundamental, weighted towards the
        // high harmonics, which show a frequency error most.
        turned += k * std::imag(a_new * std::conj(a));
        weight += static_cast<double>(k) * k * std::norm(a);
    }
    for (int k = harmonics + 1; k <= most_harmonics; ++k) amplitude_[static_cast<size_t>(k)] = {};

    find_frequency(turned, weight);
    // How steadily the low harmonics keep their phase, each weighed by its size: near 1 for a
    // hum (even one a little off the tracked frequency, which turns it at a steady rate), far
    // less for a voice, whose harmonics come and go and glide.
    double steadiness = 0.0, strongest = 0.0;
    for (int k = 1; k <= std::min(harmonics_, turning_harmonics); ++k)
        strongest = std::max(strongest, turn_power_[static_cast<size_t>(k)]);
    for (int k = 1; k <= std::min(harmonics_, turning_harmonics); ++k) {
        const double size = turn_power_[static_cast<size_t>(k)];
        if (size > 0.01 * strongest)
            steadiness = std::max(steadiness, std::abs(turn_[static_cast<size_t>(k)]) / size);
    }
    steady_ = steadiness > steady_hum ? steady_ + 1 : 0;
    unsteady_ = steadiness < unsteady_hum ? unsteady_ + 1 : 0;
    // Sure, too, of which mains: the other has been looked at for a few frames and has not
    // looked steadier.
    if (steady_ >= steady_frames && frames_ >= steady_frames && learnt > left) sure_ = true;
    if (unsteady_ >= unsteady_frames) sure_ = false;
    if (comparing_) compare_mains();
    // A tracker locked onto a hum has the right mains; the other is only looked at until then.
    comparing_ = automatic && !locked_;
    count_harmonics();
    rebuild_waveform();
}

void MainsHumRemover::find_frequency(double turned, double weight) noexcept {
    const double frame_time = frame_ / rate_;
    // Coarse: the offset whose turn best explains how the low harmonics turned.
    const int kc = std::min(harmonics_, turning_harmonics);
    double total = 0.0;
    for (int k = 1; k <= kc; ++k) total += std::abs(turn_[static_cast<size_t>(k)]);
    // Locked, the fine loop alone holds the frequency, and the search is saved.
    if (total > 0.0 && !locked_) {
        constexpr double span_hz = 3.0, grid_hz = 0.02;
        constexpr int points = static_cast<int>(2 * span_hz / grid_hz) + 1;
        const std::complex<double> start = std::polar(1.0, 2.0 * pi * span_hz * frame_time);
        const std::complex<double> advance = std::polar(1.0, -2.0 * pi * grid_hz * frame_time);
        std::complex<double> r = start;
        double best = -1e300, below = 0.0, above = 0.0, previous = 0.0;
        int best_at = 0;
        for (int p = 0; p < points; ++p, r *= advance) {
            double score = 0.0;
            std::complex<double> rk = 1.0;
            for (int k = 1; k <= kc; ++k) {
                rk *= r;
                score += std::real(turn_[static_cast<size_t>(k)] * rk);
            }
            if (score > best) {
                best = score;
                best_at = p;
                below = previous;
            }
            if (p == best_at + 1) above = score;
            previous = score;
        }
        if (best > 0.9 * total && best_at > 0 && best_at < points - 1) {
            const double bend = below - 2.0 * best + above;
            const double shift = bend < 0.0 ? 0.5 * (below - above) / bend : 0.0;
            const double off_hz = -span_hz + (best_at + shift) * grid_hz;
            // Far off, the coarse estimate moves the tracker; near, the fine one holds it. A
            // voice at the low harmonics makes single frames point anywhere, so only an
            // offset seen in several frames in a row counts.
            const bool agrees = std::abs(off_hz - coarse_hz_) < 0.3;
            coarse_hz_ = agrees ? 0.5 * (coarse_hz_ + off_hz) : off_hz;
            coarse_frames_ = agrees ? coarse_frames_ + 1 : 1;
            if (std::abs(coarse_hz_) > 0.15 && coarse_frames_ >= 4) {
                frequency_hz_ += 0.8 * coarse_hz_;
                drift_hz_ = 0.0;
                coarse_frames_ = 0;
                coarse_hz_ = 0.0;
                for (int k = 1; k <= kc; ++k) turn_[static_cast<size_t>(k)] = {};
            }
        } else {
            coarse_frames_ = 0;
        }
    }
    // Fine: the turn of the learnt harmonics, into a loop that also learns a steady drift.
    if (weight > 0.0) {
        const double error_hz = std::clamp(turned / weight, -0.1, 0.1) / (2.0 * pi * frame_time);
        // The cleaner the hum stands above what is left, the more each frame's measurement
        // is worth.
        double left = 0.0;
        for (int k = 1; k <= harmonics_; ++k)
            left += static_cast<double>(k) * k * level_[static_cast<size_t>(k)];
        const double clean = weight / (left + 1e-300);
        const double loop = locked_ ? 0.3 * clean / (clean + 30.0) : 0.2;
        frequency_hz_ += loop * error_hz + drift_hz_;
        if (locked_) drift_hz_ += 0.001 * error_hz;
    }
    frequency_hz_ =
        std::clamp(frequency_hz_, nominal_hz_ - tracking_range_hz, nominal_hz_ + tracking_range_hz);
}

void MainsHumRemover::compare_mains() noexcept {
    other_by_phase_.forward();
    std::fill_n(other_by_phase_.samples(), period_bins, 0.0);
    const double scale = 2.0 / window_sum_;
    double mine = 0.0, other = 0.0;
    for (int k = 1; k <= turning_harmonics; ++k) {
        const auto kk = static_cast<size_t>(k);
        const std::complex<double> in = other_by_phase_.bins()[k] * scale;
        other_turn_[kk] = 0.6 * other_turn_[kk] + 0.4 * (in * std::conj(other_last_[kk]));
        other_last_[kk] = in;
        other += std::abs(other_turn_[kk]);
        mine += std::abs(turn_[kk]);
    }
    preferred_ = other > other_mains_margin * mine ? preferred_ + 1 : 0;
    if (preferred_ >= (frames_ < 12 ? 3 : 10)) start_at(nominal_hz_ == 50.0 ? 60.0 : 50.0);
}

void MainsHumRemover::rebuild_waveform() noexcept {
    std::copy(new_wave_.begin(), new_wave_.end(), old_wave_.begin());
    std::complex<double>* bins = residual_by_phase_.bins();
    std::fill_n(bins, period_bins / 2 + 1, std::complex<double>{});
    for (int k = 1; k <= harmonics_; ++k) bins[k] = 0.5 * amplitude_[static_cast<size_t>(k)];
    double* wave = residual_by_phase_.samples();
    residual_by_phase_.inverse();
    // Bin j of the period at j + 1, with j = -1, n and n + 1 around it.
    std::copy_n(wave, period_bins, new_wave_.begin() + 1);
    new_wave_[0] = wave[period_bins - 1];
    new_wave_[period_bins + 1] = wave[0];
    new_wave_[period_bins + 2] = wave[1];
    std::fill_n(wave, period_bins, 0.0);
    for (size_t j = 0; j < wave_change_.size(); ++j) wave_change_[j] = new_wave_[j] - old_wave_[j];
}

}  // namespace ks
