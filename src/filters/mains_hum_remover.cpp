#include "filters/mains_hum_remover.h"

#include <algorithm>
#include <array>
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
// Frames at the start in which a harmonic's usual residual falls straight to what the frame
// shows: the first frame's residual is the whole hum, and averaging it away would hold the
// start back by several frames.
constexpr int starting_frames = 4;
// For how many frames from the start an offset two searches agree on moves the frequency at
// once, and the least offset that does (less is left to the phase-locked loop).
constexpr int quick_start_frames = 4;
constexpr double quick_start_least_hz = 0.01;
constexpr double relearn_hz = 0.05;  // a move at the start beyond which the hum is learnt afresh
// The phase-locked loop, in radians of the fundamental and frames. How much the mains drift
// may change in a frame (squared; 0.001 is about 0.002 Hz a frame, as a mains swinging half
// a hertz over ten seconds changes its drift), how much its frequency and phase may wander
// besides, and the least uncertainty of one frame's phase measurement, however clean the hum.
constexpr double drift_wander = 1e-6;
constexpr double frequency_wander = 1e-8;
constexpr double phase_jitter = 1e-8;
constexpr double least_phase_noise = 1e-5;

// How steadily harmonics 1..count keep their phase from frame to frame, each weighed by its
// size: near 1 for a hum (even one a little off the tracked frequency, which turns it at a
// steady rate), far less for a voice, whose harmonics come and go and glide.
double steadiness_of(const std::vector<std::complex<double>>& turn,
                     const std::vector<double>& power, int count) noexcept {
    double steadiness = 0.0, strongest = 0.0;
    for (int k = 1; k <= count; ++k) strongest = std::max(strongest, power[static_cast<size_t>(k)]);
    for (int k = 1; k <= count; ++k) {
        const double size = power[static_cast<size_t>(k)];
        if (size > 0.01 * strongest)
            steadiness = std::max(steadiness, std::abs(turn[static_cast<size_t>(k)]) / size);
    }
    return steadiness;
}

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
    last_turn_.assign(turning_harmonics + 1, {});
    level_.assign(harmonics, 0.0);
    surprised_.assign(harmonics, 0);
    residual_turn_.assign(harmonics, {});
    last_residual_.assign(harmonics, {});
    residual_power_.assign(harmonics, 0.0);
    uncertainty_.assign(harmonics, 0.0);
    previous_amplitude_.assign(harmonics, {});
    other_power_.assign(harmonics, 0.0);
    other_last_.assign(turning_harmonics + 1, {});
    other_turn_.assign(turning_harmonics + 1, {});
    other_steady_turn_.assign(turning_harmonics + 1, {});
    other_turn_power_.assign(turning_harmonics + 1, 0.0);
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
    last_offset_frame_ = -1;
    relearning_ = false;
    locked_ = false;
    phase_ = other_phase_ = 0.0;
    frame_pos_ = 0;
    preferred_ = 0;
    comparing_ = false;
    steady_ = unsteady_ = other_steady_ = compared_ = 0;
    sure_ = false;
    taken_ = 0.0;
    std::fill(amplitude_.begin(), amplitude_.end(), std::complex<double>{});
    std::fill(last_input_.begin(), last_input_.end(), std::complex<double>{});
    std::fill(turn_.begin(), turn_.end(), std::complex<double>{});
    std::fill(last_turn_.begin(), last_turn_.end(), std::complex<double>{});
    last_half_hz_ = searched_hz_ = nominal_hz;
    std::fill(previous_amplitude_.begin(), previous_amplitude_.end(), std::complex<double>{});
    std::fill(other_last_.begin(), other_last_.end(), std::complex<double>{});
    std::fill(other_turn_.begin(), other_turn_.end(), std::complex<double>{});
    std::fill(other_steady_turn_.begin(), other_steady_turn_.end(), std::complex<double>{});
    std::fill(other_turn_power_.begin(), other_turn_power_.end(), 0.0);
    std::fill(turn_power_.begin(), turn_power_.end(), 0.0);
    std::fill(old_wave_.begin(), old_wave_.end(), 0.0);
    std::fill(new_wave_.begin(), new_wave_.end(), 0.0);
    std::fill(wave_change_.begin(), wave_change_.end(), 0.0);
    std::fill_n(residual_by_phase_.samples(), period_bins, 0.0);
    std::fill_n(input_by_phase_.samples(), period_bins, 0.0);
    std::fill_n(other_by_phase_.samples(), period_bins, 0.0);
    // What a relearning forgets, and the start is no relearning.
    relearn();
    relearnt_ = false;
    forget_phase(0.1);
    count_harmonics();
}

void MainsHumRemover::relearn() noexcept {
    frames_ = 0;
    relearnt_ = true;
    std::fill(level_.begin(), level_.end(), 0.0);
    std::fill(uncertainty_.begin(), uncertainty_.end(), 0.0);
    std::fill(surprised_.begin(), surprised_.end(), 0);
    std::fill(residual_turn_.begin(), residual_turn_.end(), std::complex<double>{});
    std::fill(last_residual_.begin(), last_residual_.end(), std::complex<double>{});
    std::fill(residual_power_.begin(), residual_power_.end(), 0.0);
    std::fill(other_power_.begin(), other_power_.end(), 0.0);
}

void MainsHumRemover::forget_phase(double frequency_known_hz) noexcept {
    // Nothing known of the phase beyond what the amplitudes hold, the frequency within
    // frequency_known_hz and the drift within a hundredth of a hertz a frame.
    const double to_radians = 2.0 * pi * frame_ / rate_;
    const double sizes[3] = {1e-4, std::pow(frequency_known_hz * to_radians, 2),
                             std::pow(0.01 * to_radians, 2)};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) phase_cov_[i][j] = i == j ? sizes[i] : 0.0;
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

    double* x = block.data();
    const int n = static_cast<int>(block.size());
    // Frame by frame, so the per-sample loop holds no frame's end.
    for (int i = 0; i < n;) {
        const int count = std::min(n - i, frame_ - frame_pos_);
        // Set to 50 or 60 Hz the user has said there is hum: it is taken away from the start.
        const double take = automatic && !sure_ ? 0.0 : 1.0;
        if (comparing_)
            remove_part<true>(x + i, count, take);
        else
            remove_part<false>(x + i, count, take);
        i += count;
        if (frame_pos_ == frame_) {
            frame_pos_ = 0;
            end_of_frame(automatic);
        }
    }
    // Choosing by itself, it shows a frequency only while it holds a hum it is sure of.
    mains_hz.store(automatic && !(sure_ && locked_) ? 0.0 : frequency_hz_);
}

template <bool comparing>
void MainsHumRemover::remove_part(double* x, int count, double take) noexcept {
    double* residual_bins = residual_by_phase_.samples();
    double* input_bins = input_by_phase_.samples();
    double* other_bins = other_by_phase_.samples();
    const double* old_wave = old_wave_.data();
    const double* wave_change = wave_change_.data();
    const double* window = window_.data() + frame_pos_;
    // The frequency moves by the drift over each frame, a little every sample. A frame that
    // comes in several parts goes on from where the last part left the step and the fade, so
    // that its bits do not depend on where the parts end.
    const bool frame_start = frame_pos_ == 0;
    double step = frame_start ? (frequency_hz_ + drift_hz_ * frame_pos_ / frame_) / rate_ : step_;
    const double step_change = drift_hz_ / (rate_ * frame_);
    double phase = phase_;
    double other_phase = other_phase_;
    const double other_step = (nominal_hz_ == 50.0 ? 60.0 : 50.0) / rate_;
    const double fade_step = 1.0 / frame_;
    double fade = frame_start ? (frame_pos_ + 0.5) * fade_step : fade_;
    // What is taken away moves towards what is to be taken by a frame's length at most;
    // worked out from the sample's place since the move began, so that it is no chain from
    // sample to sample. A move begins with each frame, and when what is to be taken changes.
    if (frame_start || take != ramp_to_) {
        ramp_from_ = taken_;
        ramp_to_ = take;
        ramp_start_ = frame_pos_;
    }
    const double taken_before = ramp_from_;
    const double to_take = take - taken_before;
    const int ramp_offset = frame_pos_ - ramp_start_;
    double taken = taken_;
    for (int i = 0; i < count; ++i) {
        const double at = phase * period_bins;
        const int j = std::min(static_cast<int>(at), period_bins - 1);
        const double t = at - j;
        // The new estimate fades in over the frame, so its steps are never heard as ticks.
        // The reading is linear in the points, so the points are faded before one reading.
        const double* o = old_wave + j;
        const double* c = wave_change + j;
        const double p[4] = {o[0] + fade * c[0], o[1] + fade * c[1], o[2] + fade * c[2],
                             o[3] + fade * c[3]};
        const double estimate = cubic(p, t);
        const double e = x[i] - estimate;
        const double moved = (ramp_offset + i + 1) * fade_step;
        taken = std::abs(to_take) <= moved ? take : taken_before + std::copysign(moved, to_take);
        fade += fade_step;
        const double w = window[i];
        const int bin = static_cast<int>(at + 0.5) & (period_bins - 1);
        residual_bins[bin] += w * e;
        input_bins[bin] += w * x[i];
        if constexpr (comparing) {
            const int other_bin =
                static_cast<int>(other_phase * period_bins + 0.5) & (period_bins - 1);
            other_bins[other_bin] += w * x[i];
            other_phase += other_step;
            if (other_phase >= 1.0) other_phase -= 1.0;
        }
        x[i] -= taken * estimate;
        phase += step;
        step += step_change;
        if (phase >= 1.0) phase -= 1.0;
    }
    phase_ = phase;
    other_phase_ = other_phase;
    taken_ = taken;
    step_ = step;
    fade_ = fade;
    frame_pos_ += count;
}

void MainsHumRemover::end_of_frame(bool automatic) noexcept {
    ++frames_;
    // Over a frame the tracked frequency moves by the drift: its mean over the first half is a
    // quarter of the drift up, over the second three quarters.
    const double first_half_hz = frequency_hz_ + 0.25 * drift_hz_;
    searched_hz_ = 0.5 * (last_half_hz_ + first_half_hz);
    last_half_hz_ = frequency_hz_ + 0.75 * drift_hz_;
    residual_by_phase_.forward();
    input_by_phase_.forward();
    std::fill_n(residual_by_phase_.samples(), period_bins, 0.0);
    std::fill_n(input_by_phase_.samples(), period_bins, 0.0);
    std::complex<double>* residual = residual_by_phase_.bins();
    const std::complex<double>* input = input_by_phase_.bins();
    const double scale = 2.0 / window_sum_;  // a bin's sum to the harmonic's amplitude

    // While the learnt hum stands well above what is left of it, the tracker is locked and
    // only the phase-locked loop moves it.
    double learnt = 0.0, left = 0.0;
    for (int k = 1; k <= harmonics_; ++k) {
        learnt += std::norm(amplitude_[static_cast<size_t>(k)]);
        left += level_[static_cast<size_t>(k)];
    }
    locked_ = learnt > 10.0 * left;
    // Until then the amplitudes may turn, so that they follow a frequency still a little off;
    // locked, the loop turns them all together, and were each to turn by itself as well it
    // would hide from the loop what the loop must see.
    const double wander = locked_ ? phase_wander : 10.0 * phase_wander;
    const int harmonics = harmonics_;

    // The residual against the estimate as it stands: over the frame the estimate faded from
    // the one before to this one, so the residual holds half of the last change still.
    // Across each estimate it shows the phase error, along it the estimate's level error and
    // whatever else sounds there; the phase error of all harmonics together, each weighed by
    // how clearly it shows, is what the phase-locked loop measures.
    double error_sum = 0.0, weight = 0.0;
    for (int k = 1; k <= harmonics; ++k) {
        const auto kk = static_cast<size_t>(k);
        const std::complex<double> a = amplitude_[kk];
        const std::complex<double> g = residual[k] * scale - 0.5 * (a - previous_amplitude_[kk]);
        residual[k] = g;
        const double size = std::norm(a);
        if (size <= 0.0) continue;
        const double along = std::real(g * std::conj(a));
        double& other = other_power_[kk];
        other = std::max(2.0 * along * along / size, 0.5 * other);
        // What else sounds there: the residual's recent power (a voice), or this frame's,
        // whichever is more; a harmonic a voice covers this frame counts for little.
        const double noise =
            level_[kk] + std::max({other, residual_power_[kk], std::norm(g)}) + 1e-30;
        error_sum += k * std::imag(g * std::conj(a)) / noise;
        weight += static_cast<double>(k) * k * size / noise;
    }
    const PhaseStep turn = follow_phase(error_sum, weight, automatic);
    const std::complex<double> turn_now = std::polar(1.0, turn.now);
    const std::complex<double> turn_next = std::polar(1.0, turn.next);
    std::complex<double> now_k = 1.0, next_k = 1.0;

    for (int k = 1; k <= harmonics; ++k) {
        const auto kk = static_cast<size_t>(k);
        now_k *= turn_now;
        next_k *= turn_next;
        const std::complex<double> in = input[k] * scale;
        const std::complex<double> before = last_input_[kk];
        last_input_[kk] = in;
        if (k <= turning_harmonics) {
            last_turn_[kk] = in * std::conj(before);
            turn_[kk] = 0.8 * turn_[kk] + 0.2 * last_turn_[kk];
            turn_power_[kk] =
                0.8 * turn_power_[kk] + 0.2 * std::sqrt(std::norm(in) * std::norm(before));
        }
        // What the loop's turn explains is no longer residual.
        const std::complex<double> a_was = amplitude_[kk];
        const std::complex<double> g = residual[k] - a_was * (now_k - 1.0);
        const std::complex<double> a = a_was * next_k;
        previous_amplitude_[kk] = a_was;
        // Each amplitude is a Kalman estimate: its uncertainty grows a little every frame (a
        // hum changes slowly, and a higher harmonic turns further for a frequency error) and
        // is weighed against the residual's usual power, what a voice and noise leave in the
        // harmonic. A strong harmonic is thus followed closely, a weak one under a voice is
        // averaged over seconds; and at the start, knowing nothing, one frame goes a long way.
        double& uncertain = uncertainty_[kk];
        if (frames_ == 1) uncertain = (relearning_ ? 10.0 : 1.0) * std::norm(in);
        uncertain += std::norm(a) * (amplitude_wander * amplitude_wander + wander * wander * k * k);
        const double error = std::norm(g);
        double& usual = level_[kk];
        if (frames_ == 1 || (frames_ <= starting_frames && error < usual))
            usual = error;
        else if (error < usual)
            usual = 0.5 * (usual + error);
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
        const bool coherent =
            std::norm(residual_turn_[kk]) > 0.49 * residual_power_[kk] * residual_power_[kk];
        // And it keeps its level, which a keyed tone on the harmonic does not.
        const bool level = error > 0.5 * residual_power_[kk] && error < 2.0 * residual_power_[kk];
        surprised_[kk] = error > 4.0 * expected && coherent && level ? surprised_[kk] + 1 : 0;
        if (surprised_[kk] >= 5) {
            uncertain += error;
            expected += error;
            surprised_[kk] = 0;
        }
        const double gain = uncertain / (expected + std::max(0.0, error - expected) + 1e-300);
        amplitude_[kk] = a + gain * g;
        uncertain *= 1.0 - gain;
    }
    for (int k = harmonics + 1; k <= most_harmonics; ++k) amplitude_[static_cast<size_t>(k)] = {};

    relearning_ = false;
    find_frequency(automatic);
    const double steadiness =
        steadiness_of(turn_, turn_power_, std::min(harmonics_, turning_harmonics));
    steady_ = steadiness > steady_hum ? steady_ + 1 : 0;
    unsteady_ = steadiness < unsteady_hum ? unsteady_ + 1 : 0;
    ++compared_;
    // Sure, too, of which mains: the other has been looked at for a few frames and has not
    // looked steadier.
    if (steady_ >= steady_frames && compared_ >= steady_frames && learnt > left) sure_ = true;
    if (unsteady_ >= unsteady_frames) sure_ = false;
    if (comparing_) compare_mains();
    // A tracker locked onto a hum and sure of it has the right mains; the other is only looked
    // at until then (a 60 Hz hum gives the 50 Hz comb every sixth harmonic to lock onto).
    comparing_ = automatic && (!locked_ || !sure_);
    count_harmonics();
    rebuild_waveform();
}

MainsHumRemover::PhaseStep MainsHumRemover::follow_phase(double error_sum, double weight,
                                                         bool automatic) noexcept {
    // A Kalman filter of how far the tracked phase, frequency and drift are off, all three
    // taken as nought at the frame's start and corrected at its end. The residual shows the
    // phase error in the middle of the frame.
    auto& p = phase_cov_;
    constexpr double h[3] = {1.0, 0.5, 0.125};
    PhaseStep step;
    double x[3] = {0.0, 0.0, 0.0};
    if (weight > 0.0) {
        const double measured = std::clamp(error_sum / weight, -0.3, 0.3);
        double ph[3];
        for (int i = 0; i < 3; ++i) ph[i] = p[i][0] * h[0] + p[i][1] * h[1] + p[i][2] * h[2];
        const double expected = ph[0] * h[0] + ph[1] * h[1] + ph[2] * h[2];
        // A measurement far outside what is expected (a voice that happens to fool the
        // weighing) counts as no more than one three deviations out.
        const double noise =
            std::max({0.5 / weight, least_phase_noise, measured * measured / 9.0 - expected});
        const double s = expected + noise;
        double k[3];
        for (int i = 0; i < 3; ++i) k[i] = ph[i] / s;
        for (int i = 0; i < 3; ++i) {
            x[i] = k[i] * measured;
            for (int j = 0; j < 3; ++j) p[i][j] -= k[i] * ph[j];
        }
        step.now = x[0] * h[0] + x[1] * h[1] + x[2] * h[2];
    }
    // On to the next frame's start: x and p through one frame of phase, frequency and drift.
    const double next[3] = {x[0] + x[1] + 0.5 * x[2], x[1] + x[2], x[2]};
    constexpr double f[3][3] = {{1.0, 1.0, 0.5}, {0.0, 1.0, 1.0}, {0.0, 0.0, 1.0}};
    double fp[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            fp[i][j] = f[i][0] * p[0][j] + f[i][1] * p[1][j] + f[i][2] * p[2][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p[i][j] = fp[i][0] * f[j][0] + fp[i][1] * f[j][1] + fp[i][2] * f[j][2];
    // The drift changes as a random walk, and frequency and phase wander a little besides.
    constexpr double q[3][3] = {{1.0 / 20.0, 1.0 / 8.0, 1.0 / 6.0},
                                {1.0 / 8.0, 1.0 / 3.0, 1.0 / 2.0},
                                {1.0 / 6.0, 1.0 / 2.0, 1.0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p[i][j] += drift_wander * q[i][j];
    p[0][0] += phase_jitter;
    p[1][1] += frequency_wander;
    // With little to measure for a while (no hum, or a voice over all of it) the uncertainty
    // would grow without end, and the first clear frame would then count for everything.
    const double to_radians = 2.0 * pi * frame_ / rate_;
    const double most[3] = {0.01, std::pow(0.2 * to_radians, 2), std::pow(0.02 * to_radians, 2)};
    for (int i = 0; i < 3; ++i) {
        if (p[i][i] <= most[i]) continue;
        const double shrink = std::sqrt(most[i] / p[i][i]);
        for (int j = 0; j < 3; ++j) {
            p[i][j] *= shrink;
            p[j][i] *= shrink;
        }
    }
    step.next = next[0];
    // The frequency the start searches found holds while the hum is learnt afresh at it.
    if (!automatic && relearnt_ && frames_ < 5) return step;
    frequency_hz_ += drift_hz_ + std::clamp(next[1] / to_radians, -0.1, 0.1);
    drift_hz_ = std::clamp(drift_hz_ + next[2] / to_radians, -0.05, 0.05);
    return step;
}

bool MainsHumRemover::search_offset(const std::complex<double>* turns, int count,
                                    double& off_hz) const noexcept {
    const double frame_time = frame_ / rate_;
    double total = 0.0;
    for (int k = 1; k <= count; ++k) total += std::abs(turns[k]);
    if (total <= 0.0) return false;
    constexpr double span_hz = 3.0, grid_hz = 0.02;
    constexpr int points = static_cast<int>(2 * span_hz / grid_hz) + 1;
    constexpr int coarse_stride = 5, coarse_points = (points - 1) / coarse_stride + 1;
    // The score of grid points first, first + stride, ... (offsets from span_hz down).
    // Each harmonic's turn is weighed by its own rotator, stepped by its own advance: the
    // harmonics then make no chain of products one after the other at every point.
    std::array<double, turning_harmonics + 1> turn_re{}, turn_im{};
    for (int k = 1; k <= count; ++k) {
        turn_re[static_cast<size_t>(k)] = turns[k].real();
        turn_im[static_cast<size_t>(k)] = turns[k].imag();
    }
    const auto scan = [&](int first, int many, int stride, double* scores) {
        const std::complex<double> start =
            std::polar(1.0, 2.0 * pi * (span_hz - first * grid_hz) * frame_time);
        const std::complex<double> advance =
            std::polar(1.0, -2.0 * pi * stride * grid_hz * frame_time);
        std::array<double, turning_harmonics + 1> r_re{}, r_im{}, a_re{}, a_im{};
        std::complex<double> rk = 1.0, ak = 1.0;
        for (size_t k = 1; k <= static_cast<size_t>(turning_harmonics); ++k) {
            rk *= start;
            ak *= advance;
            r_re[k] = rk.real();
            r_im[k] = rk.imag();
            a_re[k] = ak.real();
            a_im[k] = ak.imag();
        }
        for (int p = 0; p < many; ++p) {
            double score = 0.0;
            for (size_t k = 1; k <= static_cast<size_t>(turning_harmonics); ++k) {
                score += turn_re[k] * r_re[k] - turn_im[k] * r_im[k];
                const double re = r_re[k] * a_re[k] - r_im[k] * a_im[k];
                r_im[k] = r_re[k] * a_im[k] + r_im[k] * a_re[k];
                r_re[k] = re;
            }
            scores[p] = score;
        }
    };
    // The score changes little over a tenth of a hertz (the eighth harmonic turns a full
    // cycle over 1.3 Hz): first every fifth point, then every point around the best of them.
    std::array<double, coarse_points> coarse{};
    scan(0, coarse_points, coarse_stride, coarse.data());
    const auto coarse_best = std::max_element(coarse.begin(), coarse.end()) - coarse.begin();
    constexpr int fine_reach = coarse_stride + 2;
    const int first = std::max(0, static_cast<int>(coarse_best) * coarse_stride - fine_reach);
    const int last =
        std::min(points - 1, static_cast<int>(coarse_best) * coarse_stride + fine_reach);
    std::array<double, 2 * fine_reach + 1> fine{};
    scan(first, last - first + 1, 1, fine.data());
    const auto fine_best =
        std::max_element(fine.begin(), fine.begin() + (last - first + 1)) - fine.begin();
    const int best_at = first + static_cast<int>(fine_best);
    const double best = fine[static_cast<size_t>(fine_best)];
    // The best must stand inside both the range and the points looked at closely.
    const bool inside = best_at > first && best_at < last;
    if (best <= 0.9 * total || !inside) return false;
    const double below = fine[static_cast<size_t>(fine_best - 1)];
    const double above = fine[static_cast<size_t>(fine_best + 1)];
    const double bend = below - 2.0 * best + above;
    const double shift = bend < 0.0 ? 0.5 * (below - above) / bend : 0.0;
    off_hz = -span_hz + (best_at + shift) * grid_hz;
    return true;
}

void MainsHumRemover::find_frequency(bool automatic) noexcept {
    const double frame_time = frame_ / rate_;
    const int kc = std::min(harmonics_, turning_harmonics);
    // Coarse: the offset whose turn best explains how the low harmonics turned. Locked, the
    // phase-locked loop holds the frequency, and the search is made only every eighth frame,
    // in case the loop has slipped.
    double off_hz = 0.0;
    if (!locked_ || frames_ % 8 == 0) {
        if (search_offset(turn_.data(), kc, off_hz)) {
            // Far off, the coarse estimate moves the tracker; near, the loop holds it. A
            // voice at the low harmonics makes single frames point anywhere, so only an
            // offset seen in several frames in a row counts.
            const bool agrees = std::abs(off_hz - coarse_hz_) < 0.3;
            coarse_hz_ = agrees ? 0.5 * (coarse_hz_ + off_hz) : off_hz;
            coarse_frames_ = agrees ? coarse_frames_ + 1 : 1;
            // Locked, a voice can fool the search for longer than it can fool the loop: a
            // slip is only believed when it is large and seen for two seconds.
            const bool moved = locked_ ? std::abs(coarse_hz_) > 0.3 && coarse_frames_ >= 3
                                       : std::abs(coarse_hz_) > 0.15 && coarse_frames_ >= 4;
            if (moved) {
                frequency_hz_ += 0.8 * coarse_hz_;
                drift_hz_ = 0.0;
                coarse_frames_ = 0;
                coarse_hz_ = 0.0;
                for (int k = 1; k <= kc; ++k) turn_[static_cast<size_t>(k)] = {};
                forget_phase(0.1);
            }
        } else {
            coarse_frames_ = 0;
        }
    }
    // Set to 50 or 60 Hz, the user has said there is hum: at the start two searches of single
    // turns that agree closely are believed at once, and all of the offset is taken, so a hum
    // a little off its nominal frequency is learnt against the right one from its first half
    // second. Each turn is measured against the frequency tracked over its own span, so the
    // loop need not hold still meanwhile.
    if (!automatic && frames_ <= quick_start_frames &&
        search_offset(last_turn_.data(), kc, off_hz)) {
        const double hum_hz = searched_hz_ + off_hz;
        const bool starting =
            last_offset_frame_ == frames_ - 1 && std::abs(hum_hz - last_hum_hz_) < 0.05;
        const double previous_hum_hz = last_hum_hz_;
        last_hum_hz_ = hum_hz;
        last_offset_frame_ = frames_;
        // The loop turns what was learnt as it goes, and may have caught up with the hum
        // already, but what was learnt in the first frames well off a steady hum is not worth
        // keeping. A hum that moved between the two searches is drifting: learnt afresh with
        // the loop held it would be left behind, so the loop goes on following it.
        const bool afresh = !relearnt_ && std::abs(hum_hz - nominal_hz_) > relearn_hz &&
                            std::abs(hum_hz - previous_hum_hz) < 0.02;
        if (starting && (afresh || std::abs(hum_hz - frequency_hz_) > quick_start_least_hz)) {
            // Two measurements of a steady hum: their mean is the better.
            frequency_hz_ = 0.5 * (hum_hz + previous_hum_hz);
            if (afresh) drift_hz_ = 0.0;
            coarse_frames_ = 0;
            coarse_hz_ = 0.0;
            // The turns seen so far, and the last frame's input, as they would have been
            // against the new frequency (the next frame's turn spans half a frame of each),
            // so the hum's steadiness goes on being seen.
            const double next_half_hz = frequency_hz_ + 0.25 * drift_hz_;
            const std::complex<double> turn_by =
                std::polar(1.0, -2.0 * pi * (next_half_hz - searched_hz_) * frame_time);
            const std::complex<double> half_by =
                std::polar(1.0, pi * (next_half_hz - last_half_hz_) * frame_time);
            last_half_hz_ = next_half_hz;
            std::complex<double> turn_k = 1.0, half_k = 1.0;
            for (int k = 1; k <= kc; ++k) {
                turn_k *= turn_by;
                half_k *= half_by;
                turn_[static_cast<size_t>(k)] *= turn_k;
                last_input_[static_cast<size_t>(k)] *= half_k;
            }
            // What was learnt against a frequency well off is learnt again, as at the start;
            // two searches that agreed then know the frequency within a few thousandths of
            // a hertz. A little off, what was learnt holds well enough to go on from, and the
            // loop goes on as it was (following a drift).
            if (afresh) {
                forget_phase(0.01);
                relearn();
                // The estimate fades out over the next frame, whose input is then learnt
                // nearly whole; the steady search says there is hum to learn.
                std::fill(amplitude_.begin(), amplitude_.end(), std::complex<double>{});
                relearning_ = true;
            }
        }
    }
    const double low = nominal_hz_ - tracking_range_hz, high = nominal_hz_ + tracking_range_hz;
    if (frequency_hz_ <= low || frequency_hz_ >= high) drift_hz_ = 0.0;
    frequency_hz_ = std::clamp(frequency_hz_, low, high);
}

void MainsHumRemover::compare_mains() noexcept {
    other_by_phase_.forward();
    std::fill_n(other_by_phase_.samples(), period_bins, 0.0);
    const double scale = 2.0 / window_sum_;
    double mine = 0.0, other = 0.0;
    for (int k = 1; k <= turning_harmonics; ++k) {
        const auto kk = static_cast<size_t>(k);
        const std::complex<double> in = other_by_phase_.bins()[k] * scale;
        const std::complex<double> turned = in * std::conj(other_last_[kk]);
        other_turn_[kk] = 0.6 * other_turn_[kk] + 0.4 * turned;
        other_steady_turn_[kk] = 0.8 * other_steady_turn_[kk] + 0.2 * turned;
        other_turn_power_[kk] =
            0.8 * other_turn_power_[kk] + 0.2 * std::abs(in) * std::abs(other_last_[kk]);
        other_last_[kk] = in;
        other += std::abs(other_turn_[kk]);
        mine += std::abs(turn_[kk]);
    }
    const double steadiness =
        steadiness_of(other_steady_turn_, other_turn_power_, turning_harmonics);
    other_steady_ = steadiness > steady_hum ? other_steady_ + 1 : 0;
    preferred_ = other > other_mains_margin * mine ? preferred_ + 1 : 0;
    if (preferred_ < (frames_ < 12 ? 3 : 10)) return;
    // The other mains it is. What has been seen of its steadiness holds as much as if it had
    // been chosen from the start, and its phase goes on where it was, so the next frame's turn
    // continues the last.
    const int steady = other_steady_, compared = compared_;
    const double phase = other_phase_;
    std::array<std::complex<double>, turning_harmonics + 1> turn{}, last{};
    std::array<double, turning_harmonics + 1> power{};
    std::copy(other_steady_turn_.begin(), other_steady_turn_.end(), turn.begin());
    std::copy(other_last_.begin(), other_last_.end(), last.begin());
    std::copy(other_turn_power_.begin(), other_turn_power_.end(), power.begin());
    start_at(nominal_hz_ == 50.0 ? 60.0 : 50.0);
    std::copy(turn.begin(), turn.end(), turn_.begin());
    std::copy(last.begin(), last.end(), last_input_.begin());
    std::copy(power.begin(), power.end(), turn_power_.begin());
    steady_ = steady;
    compared_ = compared;
    phase_ = phase;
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
