/*
 * Tests the spectrum analyser that drives the display. A block buffer holding an input half and
 * then a processed half is copied in by takesnapshot, and analyse(viewmode, smoothing) turns each
 * half into a scaled magnitude spectrum and smooths it. In view 2 it also finds the peak frequency
 * and the S/N ratio. The tests check the scaling against a direct windowed transform, the floor
 * and gain of each smoothing mode, the peak search, the S/N decibel mapping and recovery after
 * non-finite input. Each test builds its own analyser, because smoothing and peak state carry over
 * from one tick to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "audio/klangcore.h"
#include "display/fft.h"

using namespace ks;

namespace {

// A block buffer: input half, then processed half.
struct tblock {
    // Both halves sit in one array because takesnapshot takes the whole buffer, input first and
    // processed second, the same way the chain lays out its block buffer.
    double b[2 * fftsize] = {};
    double* in() { return b; }
    double* out() { return b + fftsize; }
};

// The bin is the number of whole cycles in fftsize samples, so an integer bin puts all of the
// tone's energy on that FFT bin before windowing.
void sine(double* x, double amplitude, double bin, double phase = 0.0) {
    for (int i = 0; i < fftsize; ++i)
        x[i] = amplitude * std::sin(2 * M_PI * bin * i / fftsize + phase);
}

// The analyser is large; keep it off the stack.
std::unique_ptr<tspectrumanalyser> analyser() {
    return std::make_unique<tspectrumanalyser>();
}

// One display tick is a snapshot and then an analysis. Anything left in the analyser from earlier
// ticks feeds into the smoothing.
void tick(tspectrumanalyser& a, tblock& b, int viewmode, int fftglatt) {
    a.takesnapshot(b.b);
    a.analyse(viewmode, fftglatt);
}

}  // namespace

// ---- Transform and scaling -------------------------------------------------------------

TEST(Spectrum, FullScaleSineOnBin100) {
    auto a = analyser();
    tblock b;
    sine(b.in(), 32767, 100);
    sine(b.out(), 32767, 100, 1.0);  // the phase makes no difference to the magnitudes
    tick(*a, b, 1, smoothnone);
    for (const double* s : {a->inputspectrum, a->processedspectrum}) {
        // The Hann window spreads an on-bin sine over three bins: the centre reads the full
        // amplitude and each neighbour reads half of it, and every other bin is empty.
        EXPECT_NEAR(s[100], 32767, 1e-6);
        EXPECT_NEAR(s[99], 16383.5, 1e-6);
        EXPECT_NEAR(s[101], 16383.5, 1e-6);
        for (int k = 0; k < spectrumbins; ++k)
            if (k < 99 || k > 101) {
                EXPECT_LT(s[k], 1e-6) << k;
            }
    }
    // The peak frequencies are only filled in view 2. Bin 100 times binhz gives the expected value
    // exactly, because both are exact binary fractions.
    tick(*a, b, 2, smoothnone);
    EXPECT_EQ(a->inputpeakfrequency, 1076.66015625);
    EXPECT_EQ(a->processedpeakfrequency, 1076.66015625);
}

TEST(Spectrum, MatchesADirectTransformOfTheWindowedSignal) {
    auto a = analyser();
    tblock b;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-30000, 30000);
    for (double& v : b.b) v = u(rng);
    tick(*a, b, 1, smoothnone);
    // X[k] = sum over j of w(j) x(j) exp(-2 pi i j k / N), Hann window with peak 2, times 2/N.
    for (int half = 0; half < 2; ++half) {
        const double* x = b.b + half * fftsize;
        const double* s = half == 0 ? a->inputspectrum : a->processedspectrum;
        for (int k = 0; k < spectrumbins; k += 7) {
            std::complex<long double> sum = 0;
            for (int j = 0; j < fftsize; ++j) {
                // This is a Hann window with peak 2, multiplied by the 2/N scaling, so that an
                // on-bin sine reads its amplitude.
                const long double w = (1 - std::cos(2 * M_PIl * j / fftsize)) * 2 / fftsize;
                sum += w * x[j] * std::polar<long double>(1, -2 * M_PIl * j * k / fftsize);
            }
            EXPECT_NEAR(s[k], static_cast<double>(std::abs(sum)), 1e-8) << half << " " << k;
        }
    }
}

TEST(Spectrum, ConstantOffsetReadsTwiceInBinZeroAndIsNeverThePeak) {
    auto a = analyser();
    tblock b;
    for (double& v : b.b) v = 500;
    tick(*a, b, 1, smoothnone);
    // Bin 0 gets the same 2/N factor as every other bin, so a constant of 500 reads 1000 there,
    // and window leakage puts 500 into bin 1.
    EXPECT_NEAR(a->inputspectrum[0], 1000, 1e-9);
    EXPECT_NEAR(a->inputspectrum[1], 500, 1e-9);
    EXPECT_NEAR(a->processedspectrum[0], 1000, 1e-9);
    // The peak search starts at bin 1, so bin 1 (500) wins even though bin 0 (1000) is larger.
    a->snrupdate();
    EXPECT_EQ(a->inputpeakfrequency, binhz);  // bin 1, not bin 0
    EXPECT_EQ(a->processedpeakfrequency, binhz);
}

// ---- Smoothing -------------------------------------------------------------------------

TEST(Spectrum, SilenceSettlesAtEachModesFloor) {
    struct tcase {
        int mode;
        double settled;
    };
    // A zero magnitude counts as 0.1 after scaling: "Mittel" then settles at 0.1 / 0.26.
    const tcase cases[] = {{smoothnone, 0.1}, {smoothmedium, 0.1 / 0.26}, {smoothhigh, 1.0}};
    for (const auto& c : cases) {
        auto a = analyser();
        tblock b;
        // 400 silent ticks are enough for each recursive mode to settle within the 1e-12
        // tolerance.
        for (int n = 0; n < 400; ++n) tick(*a, b, 1, c.mode);
        for (int k = 0; k < spectrumbins; ++k) {
            ASSERT_NEAR(a->inputspectrum[k], c.settled, 1e-12) << c.mode << " " << k;
            ASSERT_NEAR(a->processedspectrum[k], c.settled, 1e-12) << c.mode << " " << k;
        }
    }
}

TEST(Spectrum, PeakModeHoldsDecaysAndAlternatesInSilence) {
    auto a = analyser();
    tblock b;
    sine(b.in(), 10000, 50);
    tick(*a, b, 1, smoothpeaks);
    EXPECT_NEAR(a->inputspectrum[50], 10000, 1e-6);
    tblock quiet;
    // In peak mode a bin that falls is held and multiplied by 0.8 on each tick, so 10000 becomes
    // 8000 after one quiet tick.
    tick(*a, quiet, 1, smoothpeaks);
    EXPECT_NEAR(a->inputspectrum[50], 8000, 1e-6);  // held, decaying
    // In silence an equal value does not renew the hold: 0.1 decays to 0.08, then 0.1 wins.
    for (int n = 0; n < 60; ++n) tick(*a, quiet, 1, smoothpeaks);
    const double even = a->processedspectrum[7];
    tick(*a, quiet, 1, smoothpeaks);
    const double odd = a->processedspectrum[7];
    EXPECT_NEAR(std::min(even, odd), 0.08, 1e-15);
    EXPECT_EQ(std::max(even, odd), 0.1);
    tick(*a, quiet, 1, smoothpeaks);
    // The cycle has period two, so the third reading matches the first.
    EXPECT_EQ(a->processedspectrum[7], even);
}

TEST(Spectrum, SteadyToneReadsItsGainPerMode) {
    struct tcase {
        int mode;
        double gain;
    };
    // "Mittel" reads 0.25 / 0.26 of a steady tone, "Hoch" the tone itself. ("Spitzen" holds
    // a repeated equal value only every other tick, see above.)
    const tcase cases[] = {{smoothnone, 1.0}, {smoothmedium, 0.25 / 0.26}, {smoothhigh, 1.0}};
    for (const auto& c : cases) {
        auto a = analyser();
        tblock b;
        sine(b.in(), 20000, 200);
        sine(b.out(), 20000, 200);
        // A steady tone at the same amplitude tick after tick shows each mode's steady-state gain,
        // independent of its time constant.
        for (int n = 0; n < 400; ++n) tick(*a, b, 1, c.mode);
        EXPECT_NEAR(a->inputspectrum[200] / 20000, c.gain, 1e-9) << c.mode;
    }
}

TEST(Spectrum, SmoothingOutsideTheFourModesLeavesTheSpectra) {
    // A smoothing value of -1, 4 or 99 leaves the spectra exactly as the previous tick left them,
    // so the louder tone at bin 60 never shows.
    for (int mode : {-1, 4, 99}) {
        auto a = analyser();
        tblock b;
        sine(b.in(), 1000, 30);
        tick(*a, b, 1, smoothnone);
        const std::vector<double> before(a->inputspectrum, a->inputspectrum + spectrumbins);
        sine(b.in(), 5000, 60);
        tick(*a, b, 1, mode);
        EXPECT_EQ(std::vector<double>(a->inputspectrum, a->inputspectrum + spectrumbins), before)
            << mode;
    }
}

TEST(Spectrum, SnrViewContinuesFromTheHeldPeaks) {
    auto a = analyser();
    tblock b;
    sine(b.in(), 32767, 100);
    tick(*a, b, 1, smoothpeaks);
    tblock quiet;
    // The expected value continues from the held 32767 instead of starting from silence, even
    // though the argument asks for peak smoothing.
    tick(*a, quiet, 2, smoothpeaks);  // the S/N view always smooths "Mittel"
    EXPECT_NEAR(a->inputspectrum[100], 0.1 + 0.74 * 32767, 1e-6);
    EXPECT_EQ(a->inputpeakfrequency, 100 * binhz);
}

TEST(Spectrum, TimeViewAnalysesNothing) {
    auto a = analyser();
    tblock b;
    sine(b.in(), 1000, 30);
    tick(*a, b, 0, smoothnone);
    // View 0 still copies the snapshot, but it computes no spectrum and counts no S/N tick.
    EXPECT_EQ(a->inputsnapshot[5], b.in()[5]);
    EXPECT_EQ(a->inputspectrum[30], 0.0);
    EXPECT_EQ(a->snrticks, 0);
}

// ---- Peak frequency and S/N ------------------------------------------------------------

TEST(Snr, PeakSearchReportsTheLowestOfEqualMaximaAndSkipsDc) {
    struct tcase {
        std::vector<std::pair<int, double>> bins;  // raised above a floor of 1.0
        int peak;
    };
    // Each case raises some bins above a flat floor. Equal maxima go to the lower bin, bin 0 is
    // ignored however large it is, and with no raised bins the peak is bin 1.
    const tcase cases[] = {
        {{{40, 9.0}, {300, 9.0}}, 40},
        {{{300, 9.0}, {40, 8.0}}, 300},
        {{{0, 50.0}, {2, 9.0}}, 2},
        {{{511, 9.0}}, 511},
        {{}, 1},  // all equal: bin 1
    };
    for (const auto& c : cases) {
        auto a = analyser();
        for (int k = 0; k < spectrumbins; ++k) a->inputspectrum[k] = a->processedspectrum[k] = 1.0;
        for (auto [k, v] : c.bins) a->inputspectrum[k] = a->processedspectrum[k] = v;
        a->snrupdate();
        EXPECT_EQ(a->inputpeakfrequency, c.peak * binhz);
        EXPECT_EQ(a->processedpeakfrequency, c.peak * binhz);
    }
}

TEST(Snr, SilenceTendsToTheFloor) {
    auto a = analyser();
    tblock quiet;
    // snrticks counts every view-2 tick. In silence every bin sits on the same floor, so the peak
    // frequency is bin 1.
    for (int n = 0; n < 300; ++n) tick(*a, quiet, 2, smoothnone);
    EXPECT_NEAR(a->inputsnr, 0.01, 1e-12);
    EXPECT_NEAR(a->processedsnr, 0.01, 1e-12);
    EXPECT_EQ(a->inputpeakfrequency, 10.7666015625);
    EXPECT_EQ(a->processedpeakfrequency, 10.7666015625);
    EXPECT_EQ(a->snrticks, 300);
}

TEST(Snr, FilteringTheNoiseOutRaisesTheProcessedRatio) {
    // Input: a tone in noise. Processed: the same, the tone alone, or the noise alone.
    auto run = [](int which) {
        auto a = analyser();
        std::mt19937 rng(3);
        std::normal_distribution<double> noise(0, 300);
        tblock b;
        for (int n = 0; n < 60; ++n) {
            for (int i = 0; i < fftsize; ++i) {
                // A 700 Hz tone at an 11025 Hz sample rate falls between bins, so the ratio has to
                // cope with leakage.
                const double tone = 8000 * std::sin(2 * M_PI * 700.0 * i / 11025);
                const double hiss = noise(rng);
                b.in()[i] = tone + hiss;
                b.out()[i] = which == 0 ? tone + hiss : which == 1 ? tone : hiss;
            }
            tick(*a, b, 2, smoothnone);
        }
        return std::make_pair(a->inputsnr, a->processedsnr);
    };
    const auto [same_in, same_out] = run(0);
    const auto [clean_in, clean_out] = run(1);
    const auto [hiss_in, hiss_out] = run(2);
    EXPECT_GT(same_in, 2.0);
    // With identical halves the processed ratio must equal the input ratio, and the input ratio
    // does not depend on what the processed half holds.
    EXPECT_DOUBLE_EQ(same_out, same_in);
    EXPECT_DOUBLE_EQ(clean_in, same_in);
    // Taking the noise out of the processed half must raise its ratio by more than 20 dB over the
    // noisy input.
    EXPECT_GT(tspectrumanalyser::snrdb(clean_out), tspectrumanalyser::snrdb(same_in) + 20);
    EXPECT_LT(hiss_out, same_in / 2);  // the tone was the signal
}

TEST(Snr, PeakFrequencyOfATone) {
    for (double hz : {300.0, 1000.0, 2500.0, 4000.0}) {
        auto a = analyser();
        tblock b;
        // Both halves carry the same tone, continuous across the 2 * fftsize samples. The peak
        // must land within half a bin of the tone.
        for (int i = 0; i < 2 * fftsize; ++i) b.b[i] = 5000 * std::sin(2 * M_PI * hz * i / 11025);
        tick(*a, b, 2, smoothnone);
        EXPECT_NEAR(a->inputpeakfrequency, hz, binhz / 2) << hz;
    }
}

TEST(Snr, DecibelsAsTheBarsShowThem) {
    EXPECT_DOUBLE_EQ(tspectrumanalyser::snrdb(1.0), 0.0);
    EXPECT_DOUBLE_EQ(tspectrumanalyser::snrdb(10.0), 20.0);
    // snrdb is clamped at -60 dB. The ratio 0.0005 would be about -66 dB, so it reads -60 as well.
    EXPECT_DOUBLE_EQ(tspectrumanalyser::snrdb(0.0), -60.0);
    EXPECT_DOUBLE_EQ(tspectrumanalyser::snrdb(0.0005), -60.0);
}

TEST(Snr, ANonFiniteBlockDoesNotStick) {
    auto a = analyser();
    tblock b;
    std::mt19937 rng(5);
    std::normal_distribution<double> hiss(0, 100);
    auto fill = [&] {
        for (int i = 0; i < fftsize; ++i)
            b.in()[i] = b.out()[i] = 8000 * std::sin(2 * M_PI * 64 * i / fftsize) + hiss(rng);
    };
    for (int n = 0; n < 5; ++n) fill(), tick(*a, b, 2, smoothnone);
    // A NaN and an infinity in the processed half must not leave non-finite values in the spectrum
    // or in the smoothed ratio.
    b.out()[10] = std::numeric_limits<double>::quiet_NaN();
    b.out()[11] = std::numeric_limits<double>::infinity();
    tick(*a, b, 2, smoothnone);
    for (int k = 0; k < spectrumbins; ++k) ASSERT_TRUE(std::isfinite(a->processedspectrum[k]));
    ASSERT_TRUE(std::isfinite(a->processedsnr));
    for (int n = 0; n < 80; ++n) fill(), tick(*a, b, 2, smoothnone);
    // After 80 clean blocks the processed ratio must again match the input ratio within 1 %,
    // because both halves are once more identical.
    EXPECT_NEAR(a->processedsnr, a->inputsnr, a->inputsnr * 1e-2);
    EXPECT_EQ(a->processedpeakfrequency, 64 * binhz);
}

// ---- The display path ------------------------------------------------------------------

TEST(Spectrum, SnapshotOfTheChainsBlockBuffer) {
    auto k = std::make_unique<klangcore>();
    int16_t block[blocksize];
    for (int i = 0; i < blocksize; ++i)
        block[i] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 250 * i / 1024.0)));
    // processblock fills the chain's blockbuffer with the input and processed halves in the layout
    // the analyser expects. The test expects the processed half to equal the input here.
    k->chain.processblock(block);
    auto a = analyser();
    a->takesnapshot(k->chain.blockbuffer);
    a->analyse(2, smoothnone);
    EXPECT_EQ(a->inputsnapshot[17], block[17]);
    EXPECT_EQ(a->processedsnapshot[17], block[17]);
    EXPECT_EQ(a->inputpeakfrequency, 250 * binhz);
    // 250 cycles in 1024 samples puts the tone on bin 250. One "Mittel" tick starting from an
    // empty spectrum reads about a quarter of the 12000 amplitude.
    EXPECT_NEAR(a->inputspectrum[250], 0.25 * 12000, 1.0);  // one "Mittel" tick from zero
}
