/*
 * Tests a spectrum analyser that snapshots a two-half block (input samples, then processed
 * samples), windows and transforms each half, smooths the magnitudes by a chosen mode and, in view
 * mode 2, reports a peak frequency and a signal-to-noise ratio. Each test builds its own analyser
 * and drives it through tick, so smoothing state carries only across the ticks of that one
 * analyser. Expected values come from constants the tests pin down: 0.74 of the old value kept per
 * "Mittel" tick, 0.8 per held-peak decay, a 0.1 floor, and bin_hz of 10.7666015625 Hz.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "controller/program_core.h"
#include "display/spectrum_analyser.h"

using namespace ks;

namespace {

// A block buffer: input half, then processed half.
struct Block {
    // Zero-initialised, so a default Block is silence in both halves; the quiet blocks in the
    // smoothing and S/N tests depend on this.
    double b[2 * fft_size] = {};
    double* in() { return b; }
    double* out() { return b + fft_size; }
};

// An integer bin puts a whole number of cycles into fft_size samples, so the windowed transform
// shows energy only in that bin and its two neighbours, as the first test checks.
void sine(double* x, double amplitude, double bin, double phase = 0.0) {
    for (int i = 0; i < fft_size; ++i)
        x[i] = amplitude * std::sin(2 * M_PI * bin * i / fft_size + phase);
}

// The analyser is large; keep it off the stack.
std::unique_ptr<SpectrumAnalyser> analyser() {
    return std::make_unique<SpectrumAnalyser>();
}

// The snapshot comes first: analyse works on the copies take_snapshot makes of both halves, which
// the time-view test reads back through input_snapshot.
void tick(SpectrumAnalyser& a, Block& b, int view_mode, int spectrum_smoothing) {
    a.take_snapshot(b.b);
    a.analyse(view_mode, spectrum_smoothing);
}

}  // namespace

// ---- Transform and scaling -------------------------------------------------------------

TEST(Spectrum, FullScaleSineOnBin100) {
    auto a = analyser();
    Block b;
    sine(b.in(), 32767, 100);
    sine(b.out(), 32767, 100, 1.0);  // the phase makes no difference to the magnitudes
    tick(*a, b, 1, smooth_none);
    for (const double* s : {a->input_spectrum, a->processed_spectrum}) {
        EXPECT_NEAR(s[100], 32767, 1e-6);
        // The window leaks half the amplitude into each neighbour: 32767 in bin 100, 16383.5 in
        // bins 99 and 101.
        EXPECT_NEAR(s[99], 16383.5, 1e-6);
        EXPECT_NEAR(s[101], 16383.5, 1e-6);
        for (int k = 0; k < spectrum_bins; ++k)
            if (k < 99 || k > 101) {
                EXPECT_LT(s[k], 1e-6) << k;
            }
    }
    // The second tick uses view mode 2, which reports the peak: 100 bins of 10.7666015625 Hz gives
    // 1076.66015625.
    tick(*a, b, 2, smooth_none);
    EXPECT_EQ(a->input_peak_frequency, 1076.66015625);
    EXPECT_EQ(a->processed_peak_frequency, 1076.66015625);
}

TEST(Spectrum, MatchesADirectTransformOfTheWindowedSignal) {
    auto a = analyser();
    Block b;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-30000, 30000);
    for (double& v : b.b) v = u(rng);
    tick(*a, b, 1, smooth_none);
    // X[k] = sum over j of w(j) x(j) exp(-2 pi i j k / N), Hann window with peak 2, times 2/N.
    for (int half = 0; half < 2; ++half) {
        const double* x = b.b + half * fft_size;
        const double* s = half == 0 ? a->input_spectrum : a->processed_spectrum;
        for (int k = 0; k < spectrum_bins; k += 7) {
            std::complex<long double> sum = 0;
            for (int j = 0; j < fft_size; ++j) {
                const long double w = (1 - std::cos(2 * M_PIl * j / fft_size)) * 2 / fft_size;
                sum += w * x[j] * std::polar<long double>(1, -2 * M_PIl * j * k / fft_size);
            }
            // Every seventh bin of random data in both halves; long double keeps the reference's
            // own rounding far below the 1e-8 tolerance.
            EXPECT_NEAR(s[k], static_cast<double>(std::abs(sum)), 1e-8) << half << " " << k;
        }
    }
}

TEST(Spectrum, ConstantOffsetReadsTwiceInBinZeroAndIsNeverThePeak) {
    auto a = analyser();
    Block b;
    for (double& v : b.b) v = 500;
    tick(*a, b, 1, smooth_none);
    // The 2/N scale doubles a constant, which has no mirror bin to share with: 500 reads 1000 in
    // bin 0, and the window's cosine term puts half of that, 500, into bin 1.
    EXPECT_NEAR(a->input_spectrum[0], 1000, 1e-9);
    EXPECT_NEAR(a->input_spectrum[1], 500, 1e-9);
    EXPECT_NEAR(a->processed_spectrum[0], 1000, 1e-9);
    a->snr_update();
    EXPECT_EQ(a->input_peak_frequency, bin_hz);  // bin 1, not bin 0
    EXPECT_EQ(a->processed_peak_frequency, bin_hz);
}

// ---- Smoothing -------------------------------------------------------------------------

TEST(Spectrum, SilenceSettlesAtEachModesFloor) {
    struct Case {
        int mode;
        double settled;
    };
    // A zero magnitude counts as 0.1 after scaling: "Mittel" then settles at 0.1 / 0.26.
    const Case cases[] = {{smooth_none, 0.1}, {smooth_medium, 0.1 / 0.26}, {smooth_high, 1.0}};
    for (const auto& c : cases) {
        auto a = analyser();
        Block b;
        // 400 ticks are enough for the start to fade, as 0.74 to the power 400 lies far below the
        // 1e-12 tolerance.
        for (int n = 0; n < 400; ++n) tick(*a, b, 1, c.mode);
        for (int k = 0; k < spectrum_bins; ++k) {
            ASSERT_NEAR(a->input_spectrum[k], c.settled, 1e-12) << c.mode << " " << k;
            ASSERT_NEAR(a->processed_spectrum[k], c.settled, 1e-12) << c.mode << " " << k;
        }
    }
}

TEST(Spectrum, PeakModeHoldsDecaysAndAlternatesInSilence) {
    auto a = analyser();
    Block b;
    sine(b.in(), 10000, 50);
    tick(*a, b, 1, smooth_peaks);
    EXPECT_NEAR(a->input_spectrum[50], 10000, 1e-6);
    Block quiet;
    tick(*a, quiet, 1, smooth_peaks);
    // One quiet tick decays the held 10000 by 0.8 to 8000 instead of dropping it to the floor.
    EXPECT_NEAR(a->input_spectrum[50], 8000, 1e-6);  // held, decaying
    // In silence an equal value does not renew the hold: 0.1 decays to 0.08, then 0.1 wins.
    for (int n = 0; n < 60; ++n) tick(*a, quiet, 1, smooth_peaks);
    const double even = a->processed_spectrum[7];
    tick(*a, quiet, 1, smooth_peaks);
    const double odd = a->processed_spectrum[7];
    EXPECT_NEAR(std::min(even, odd), 0.08, 1e-15);
    EXPECT_EQ(std::max(even, odd), 0.1);
    // The floor alternates between 0.08 and 0.1, so two ticks on, bin 7 repeats the value it had.
    tick(*a, quiet, 1, smooth_peaks);
    EXPECT_EQ(a->processed_spectrum[7], even);
}

TEST(Spectrum, SteadyToneReadsItsGainPerMode) {
    struct Case {
        int mode;
        double gain;
    };
    // "Mittel" reads 0.25 / 0.26 of a steady tone, "Hoch" the tone itself. ("Spitzen" holds
    // a repeated equal value only every other tick, see above.)
    const Case cases[] = {{smooth_none, 1.0}, {smooth_medium, 0.25 / 0.26}, {smooth_high, 1.0}};
    for (const auto& c : cases) {
        auto a = analyser();
        Block b;
        sine(b.in(), 20000, 200);
        sine(b.out(), 20000, 200);
        // Each "Mittel" tick keeps 0.74 of the old value, so a steady input settles at its
        // weighted share divided by 1 - 0.74 = 0.26.
        for (int n = 0; n < 400; ++n) tick(*a, b, 1, c.mode);
        EXPECT_NEAR(a->input_spectrum[200] / 20000, c.gain, 1e-9) << c.mode;
    }
}

TEST(Spectrum, SmoothingOutsideTheFourModesLeavesTheSpectra) {
    for (int mode : {-1, 4, 99}) {
        auto a = analyser();
        Block b;
        sine(b.in(), 1000, 30);
        tick(*a, b, 1, smooth_none);
        const std::vector<double> before(a->input_spectrum, a->input_spectrum + spectrum_bins);
        sine(b.in(), 5000, 60);
        // Modes -1, 4 and 99 leave the spectra exactly as the previous tick left them, although
        // the new snapshot holds a different tone.
        tick(*a, b, 1, mode);
        EXPECT_EQ(std::vector<double>(a->input_spectrum, a->input_spectrum + spectrum_bins), before)
            << mode;
    }
}

TEST(Spectrum, SnrViewContinuesFromTheHeldPeaks) {
    auto a = analyser();
    Block b;
    sine(b.in(), 32767, 100);
    tick(*a, b, 1, smooth_peaks);
    Block quiet;
    tick(*a, quiet, 2, smooth_peaks);  // the S/N view always smooths "Mittel"
    // The peak tick held 32767; one "Mittel" tick of silence keeps 0.74 of it and adds the 0.1
    // floor.
    EXPECT_NEAR(a->input_spectrum[100], 0.1 + 0.74 * 32767, 1e-6);
    EXPECT_EQ(a->input_peak_frequency, 100 * bin_hz);
}

TEST(Spectrum, TimeViewAnalysesNothing) {
    auto a = analyser();
    Block b;
    sine(b.in(), 1000, 30);
    tick(*a, b, 0, smooth_none);
    EXPECT_EQ(a->input_snapshot[5], b.in()[5]);
    // View 0 copies the snapshot but leaves the spectrum at its initial zero and counts no S/N
    // tick.
    EXPECT_EQ(a->input_spectrum[30], 0.0);
    EXPECT_EQ(a->snr_ticks, 0);
}

// ---- Peak frequency and S/N ------------------------------------------------------------

TEST(Snr, PeakSearchReportsTheLowestOfEqualMaximaAndSkipsDc) {
    struct Case {
        std::vector<std::pair<int, double>> bins;  // raised above a floor of 1.0
        int peak;
    };
    const Case cases[] = {
        {{{40, 9.0}, {300, 9.0}}, 40},
        {{{300, 9.0}, {40, 8.0}}, 300},
        {{{0, 50.0}, {2, 9.0}}, 2},
        {{{511, 9.0}}, 511},
        {{}, 1},  // all equal: bin 1
    };
    for (const auto& c : cases) {
        auto a = analyser();
        for (int k = 0; k < spectrum_bins; ++k)
            a->input_spectrum[k] = a->processed_spectrum[k] = 1.0;
        // Both spectra are set directly and snr_update is called without a tick, so the search
        // sees exactly these values; in the third case the 50 in bin 0 is passed over.
        for (auto [k, v] : c.bins) a->input_spectrum[k] = a->processed_spectrum[k] = v;
        a->snr_update();
        EXPECT_EQ(a->input_peak_frequency, c.peak * bin_hz);
        EXPECT_EQ(a->processed_peak_frequency, c.peak * bin_hz);
    }
}

TEST(Snr, SilenceTendsToTheFloor) {
    auto a = analyser();
    Block quiet;
    for (int n = 0; n < 300; ++n) tick(*a, quiet, 2, smooth_none);
    // In silence every bin sits on the same floor, so the ratio tends to 0.01 and the peak to bin
    // 1; snr_ticks counts each view-mode-2 tick.
    EXPECT_NEAR(a->input_snr, 0.01, 1e-12);
    EXPECT_NEAR(a->processed_snr, 0.01, 1e-12);
    EXPECT_EQ(a->input_peak_frequency, 10.7666015625);
    EXPECT_EQ(a->processed_peak_frequency, 10.7666015625);
    EXPECT_EQ(a->snr_ticks, 300);
}

TEST(Snr, FilteringTheNoiseOutRaisesTheProcessedRatio) {
    // Input: a tone in noise. Processed: the same, the tone alone, or the noise alone.
    auto run = [](int which) {
        auto a = analyser();
        // The same seed in every run gives all three the same noise and identical input halves,
        // which is why clean_in equals same_in exactly.
        std::mt19937 rng(3);
        std::normal_distribution<double> noise(0, 300);
        Block b;
        for (int n = 0; n < 60; ++n) {
            for (int i = 0; i < fft_size; ++i) {
                const double tone = 8000 * std::sin(2 * M_PI * 700.0 * i / 11025);
                const double hiss = noise(rng);
                b.in()[i] = tone + hiss;
                b.out()[i] = which == 0 ? tone + hiss : which == 1 ? tone : hiss;
            }
            tick(*a, b, 2, smooth_none);
        }
        return std::make_pair(a->input_snr, a->processed_snr);
    };
    const auto [same_in, same_out] = run(0);
    const auto [clean_in, clean_out] = run(1);
    const auto [hiss_in, hiss_out] = run(2);
    EXPECT_GT(same_in, 2.0);
    EXPECT_DOUBLE_EQ(same_out, same_in);
    EXPECT_DOUBLE_EQ(clean_in, same_in);
    // Taking the hiss out of the processed half lifts its ratio more than 20 dB above the input's.
    EXPECT_GT(SpectrumAnalyser::snr_db(clean_out), SpectrumAnalyser::snr_db(same_in) + 20);
    // With the tone gone from the processed half, its ratio falls below half the input's.
    EXPECT_LT(hiss_out, same_in / 2);  // the tone was the signal
}

TEST(Snr, PeakFrequencyOfATone) {
    for (double hz : {300.0, 1000.0, 2500.0, 4000.0}) {
        auto a = analyser();
        Block b;
        for (int i = 0; i < 2 * fft_size; ++i) b.b[i] = 5000 * std::sin(2 * M_PI * hz * i / 11025);
        tick(*a, b, 2, smooth_none);
        EXPECT_NEAR(a->input_peak_frequency, hz, bin_hz / 2) << hz;
    }
}

TEST(Snr, DecibelsAsTheBarsShowThem) {
    EXPECT_DOUBLE_EQ(SpectrumAnalyser::snr_db(1.0), 0.0);
    EXPECT_DOUBLE_EQ(SpectrumAnalyser::snr_db(10.0), 20.0);
    // snr_db is 20 log10 of the ratio, so 10 gives 20 dB, with a floor of -60 dB: 0.0005 would be
    // about -66 dB and is held at -60, as is zero.
    EXPECT_DOUBLE_EQ(SpectrumAnalyser::snr_db(0.0), -60.0);
    EXPECT_DOUBLE_EQ(SpectrumAnalyser::snr_db(0.0005), -60.0);
}

TEST(Snr, ANonFiniteBlockDoesNotStick) {
    auto a = analyser();
    Block b;
    std::mt19937 rng(5);
    std::normal_distribution<double> hiss(0, 100);
    auto fill = [&] {
        for (int i = 0; i < fft_size; ++i)
            b.in()[i] = b.out()[i] = 8000 * std::sin(2 * M_PI * 64 * i / fft_size) + hiss(rng);
    };
    for (int n = 0; n < 5; ++n) fill(), tick(*a, b, 2, smooth_none);
    // NaN and infinity go only into the processed half; the spectra must stay finite, and after 80
    // clean ticks the processed ratio must match the input's within 1 percent, so nothing
    // non-finite lingers in the smoothing.
    b.out()[10] = std::numeric_limits<double>::quiet_NaN();
    b.out()[11] = std::numeric_limits<double>::infinity();
    tick(*a, b, 2, smooth_none);
    for (int k = 0; k < spectrum_bins; ++k) ASSERT_TRUE(std::isfinite(a->processed_spectrum[k]));
    ASSERT_TRUE(std::isfinite(a->processed_snr));
    for (int n = 0; n < 80; ++n) fill(), tick(*a, b, 2, smooth_none);
    EXPECT_NEAR(a->processed_snr, a->input_snr, a->input_snr * 1e-2);
    EXPECT_EQ(a->processed_peak_frequency, 64 * bin_hz);
}

// ---- The display path ------------------------------------------------------------------

TEST(Spectrum, SnapshotOfTheBlockTheChainPublished) {
    auto k = std::make_unique<ProgramCore>();
    double block[block_size];
    for (int i = 0; i < block_size; ++i)
        block[i] = static_cast<double>(std::lround(12000 * std::sin(2 * M_PI * 250 * i / 1024.0)));
    k->filter_block(block);
    auto a = analyser();
    // take_published must succeed on the block the chain just published; a fresh ProgramCore
    // passes sample 17 through unchanged, so both snapshots hold it.
    ASSERT_TRUE(a->take_published(k->published_block()));
    a->analyse(2, smooth_none);
    EXPECT_EQ(a->input_snapshot[17], block[17]);
    EXPECT_EQ(a->processed_snapshot[17], block[17]);
    EXPECT_EQ(a->input_peak_frequency, 250 * bin_hz);
    EXPECT_NEAR(a->input_spectrum[250], 0.25 * 12000, 1.0);  // one "Mittel" tick from zero
}
