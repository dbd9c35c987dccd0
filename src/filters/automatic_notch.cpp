#include "filters/automatic_notch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ks {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double tone_over_neighbours = 30.0;  // power ratio (15 dB) that makes a peak a tone
constexpr double quietest_tone = 10.0;         // amplitude, sample units
constexpr double level_steadiness_db = 6.0;    // a tone whose level jumps more is not steady
// A tone whose pitch strays further (bins) from where its drift should have taken it in a
// frame is not steady: a whistle moves smoothly, a held vowel wavers.
constexpr double pitch_steadiness_bins = 0.15;
// A notched tone's bin this much (dB) above the tone holds a voice too, which would pull the
// frequency measured there.
constexpr double covered_db = 2.0;
constexpr int release_frames = 3;  // frames a notched tone may be missing

double wrap(double a) noexcept {
    return a - 2.0 * pi * std::floor((a + pi) / (2.0 * pi));
}

}  // namespace

void AutomaticNotch::prepare(const StageFormat& format) {
    rate_ = format.sample_rate_hz;
    frame_ = 64;
    while (frame_ < rate_ * (1024.0 / 11025.0) * 0.75) frame_ *= 2;
    hop_ = frame_ / 2;
    history_.assign(static_cast<size_t>(frame_), 0.0);
    window_.resize(static_cast<size_t>(frame_));
    for (int i = 0; i < frame_; ++i)
        window_[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / frame_);
    power_.assign(static_cast<size_t>(frame_ / 2 + 1), 0.0);
    last_bins_.assign(static_cast<size_t>(frame_ / 2 + 1), {});
    transform_ = RealTransform(frame_);
    reset();
}

void AutomaticNotch::reset() noexcept {
    tones_ = {};
    filled_ = 0;
    std::fill(history_.begin(), history_.end(), 0.0);
    std::fill(last_bins_.begin(), last_bins_.end(), std::complex<double>{});
    notches.store(0);
}

double AutomaticNotch::notch_hz(int i) const noexcept {
    for (const Tone& t : tones_)
        if (t.notched && i-- == 0) return t.hz;
    return 0.0;
}

void AutomaticNotch::process(std::span<double> block) noexcept {
    if (!design_.current().on || frame_ == 0) return;
    double* x = block.data();
    const int n = static_cast<int>(block.size());
    for (int i = 0; i < n; ++i) {
        double v = x[i];
        history_[static_cast<size_t>(frame_ - hop_ + filled_)] = v;
        for (Tone& t : tones_) {
            if (!t.notched) continue;
            const double y = t.gain * (v + t.b1 * t.x1 + t.x2) - t.a1 * t.y1 - t.a2 * t.y2;
            t.x2 = t.x1;
            t.x1 = v;
            t.y2 = t.y1;
            t.y1 = y;
            v = y;
        }
        x[i] = v;
        if (++filled_ == hop_) {
            filled_ = 0;
            analyse();
            std::copy(history_.begin() + hop_, history_.end(), history_.begin());
        }
    }
    int count = 0;
    for (const Tone& t : tones_) count += t.notched ? 1 : 0;
    notches.store(count);
}

void AutomaticNotch::analyse() noexcept {
    const AutomaticNotchParameters& p = design_.current();
    double* frame = transform_.samples();
    for (int i = 0; i < frame_; ++i)
        frame[i] = history_[static_cast<size_t>(i)] * window_[static_cast<size_t>(i)];
    transform_.forward();
    const std::complex<double>* bins = transform_.bins();
    const int top = frame_ / 2;
    for (int b = 0; b <= top; ++b) power_[static_cast<size_t>(b)] = std::norm(bins[b]);
    const double bin_hz = rate_ / frame_;
    const double floor_power = std::pow(quietest_tone * frame_ / 4.0, 2.0);

    // A peak at bin b that stands above the bins a little way off on both sides.
    auto is_tone = [&](int b) {
        if (b < 9 || b > top - 9) return false;
        const double here = power_[static_cast<size_t>(b)];
        if (here < power_[static_cast<size_t>(b - 1)] ||
            here < power_[static_cast<size_t>(b + 1)] || here < floor_power)
            return false;
        double around = 0.0;
        for (int d = 4; d <= 8; ++d)
            around += power_[static_cast<size_t>(b - d)] + power_[static_cast<size_t>(b + d)];
        return here > tone_over_neighbours * around / 10.0;
    };
    // The frequency of a tone near bin b from how its phase turned since the last frame.
    auto measure = [&](int b) {
        const double expected = 2.0 * pi * b * hop_ / frame_;
        const double turned =
            wrap(std::arg(bins[b]) - std::arg(last_bins_[static_cast<size_t>(b)]) - expected);
        const double offset = turned * frame_ / (2.0 * pi * hop_);
        return (b + std::clamp(offset, -1.0, 1.0)) * bin_hz;
    };

    // Follow the tones already known.
    for (Tone& t : tones_) {
        if (!t.present) continue;
        const double expected_bin = (t.hz + t.slope_hz) / bin_hz;
        const int centre = static_cast<int>(std::lround(expected_bin));
        // A notched tone is only looked for where it should be, and counts as there while
        // its bin keeps most of its level: a voice passing over it adds power, it does not
        // take it away. A tone not yet notched must still stand out as a tone.
        const double least = t.notched ? std::pow(10.0, (t.level_db - 10.0) / 10.0) : 0.0;
        int found = -1;
        for (int b = std::max(1, centre - 1); b <= std::min(top - 1, centre + 1); ++b) {
            const bool candidate = t.notched ? power_[static_cast<size_t>(b)] >= least : is_tone(b);
            if (candidate &&
                (found < 0 || power_[static_cast<size_t>(b)] > power_[static_cast<size_t>(found)]))
                found = b;
        }
        if (found < 0) {
            t.frames = 0;
            ++t.missed;
            if (!t.notched || t.missed >= release_frames) t = Tone{};
            continue;
        }
        const double predicted = t.hz + t.slope_hz;
        const double hz = measure(found);
        const double level = 10.0 * std::log10(power_[static_cast<size_t>(found)]);
        bool wandered = false;
        if (t.notched) {
            // A voice on the tone's bin shakes the phase of single frames: the notch follows
            // an alpha-beta tracker of the measurements, each limited to half a bin.
            // Where the voice clearly outweighs the tone in its bin, the notch goes on as
            // predicted.
            const double trust = level - t.level_db > covered_db ? 0.0 : 1.0;
            const double off = std::clamp(hz - predicted, -0.5 * bin_hz, 0.5 * bin_hz);
            t.hz = predicted + trust * 0.3 * off;
            t.slope_hz += trust * 0.05 * off;
        } else {
            wandered = std::abs(hz - predicted) > pitch_steadiness_bins * bin_hz;
            t.slope_hz = 0.7 * t.slope_hz + 0.3 * (hz - t.hz);
            t.hz = hz;
        }
        if (!t.notched) {
            const bool jumped = std::abs(level - t.level_db) > level_steadiness_db;
            t.frames = jumped || wandered ? 1 : t.frames + 1;
            t.level_db = 0.7 * t.level_db + 0.3 * level;
        } else {
            // The level a notched tone is held to rises with it but falls only slowly, so a
            // voice on top of it does not make it seem to have gone.
            t.level_db = level > t.level_db ? 0.9 * t.level_db + 0.1 * level : t.level_db - 0.1;
            ++t.frames;
        }
        t.missed = 0;
    }
    // New peaks start new tones where there is room.
    for (int b = 9; b <= top - 9; ++b) {
        if (!is_tone(b)) continue;
        bool known = false;
        for (const Tone& t : tones_)
            known = known || (t.present && std::abs(t.hz / bin_hz - b) < 2.5);
        if (known) continue;
        auto free =
            std::find_if(tones_.begin(), tones_.end(), [](const Tone& t) { return !t.present; });
        if (free == tones_.end()) break;
        *free = Tone{};
        free->present = true;
        free->hz = measure(b);
        free->level_db = 10.0 * std::log10(power_[static_cast<size_t>(b)]);
        free->frames = 1;
    }
    // A peak with another at twice, three or four times its pitch, or at a half, a third or a
    // quarter of it, is a voice's harmonic, not a whistle.
    auto voiced = [&](const Tone& t) {
        for (const Tone& o : tones_) {
            if (!o.present || &o == &t) continue;
            const double high = std::max(o.hz, t.hz), low = std::min(o.hz, t.hz);
            const double ratio = high / low;
            const double whole = std::round(ratio);
            if (whole >= 2.0 && whole <= 4.0 && std::abs(high - whole * low) < 1.5 * bin_hz)
                return true;
        }
        return false;
    };
    // Tones that have held long enough get a notch; every notch moves with its tone. A tone
    // seen in n frames in a row has sounded for n hops and the rest of the first frame.
    const int steady_frames = std::max(
        1, static_cast<int>(std::ceil((p.steady_seconds * rate_ - (frame_ - hop_)) / hop_)));
    int notched = 0;
    for (const Tone& t : tones_) notched += t.notched ? 1 : 0;
    for (Tone& t : tones_) {
        if (t.present && !t.notched && t.frames >= steady_frames && notched < most_notches &&
            !voiced(t)) {
            t.notched = true;
            ++notched;
        }
        if (t.notched) set_notch(t);
    }
    std::copy(bins, bins + top + 1, last_bins_.begin());
}

void AutomaticNotch::set_notch(Tone& t) noexcept {
    // The measured frequency is that of about one and a half frames ago; the notch is aimed
    // at the middle of the coming frame.
    const double hz = std::clamp(t.hz + 2.0 * t.slope_hz, 1.0, 0.49 * rate_);
    const double w = 2.0 * pi * hz / rate_;
    const double r = std::max(0.5, 1.0 - pi * design_.current().width_hz / rate_);
    const double c = std::cos(w);
    // Half the sum of one and an all-pass whose phase passes a half turn at the tone: zeros on
    // the unit circle there, unity gain at 0 Hz and at half the sample rate.
    t.gain = 0.5 * (1.0 + r * r);
    t.b1 = -2.0 * c;
    t.a1 = -c * (1.0 + r * r);
    t.a2 = r * r;
}

}  // namespace ks
