// Cost of the display analysis per tick (main thread) and of the level meter per block
// (audio thread).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include "display/level_meter.h"
#include "display/spectrum_analyser.h"

using namespace ks;

namespace {

// A tone in noise in both halves, different per half.
void fill(double* b) {
    std::mt19937 rng(1);
    std::normal_distribution<double> hiss(0, 500);
    for (int i = 0; i < 2 * fft_size; ++i)
        b[i] = 9000 * std::sin(2 * M_PI * 700.0 * i / 11025) + hiss(rng);
}

void BM_fftcalc(benchmark::State& st) {
    auto a = std::make_unique<SpectrumAnalyser>();
    double b[2 * fft_size];
    fill(b);
    a->take_snapshot(b);
    for (auto _ : st) {
        a->compute_spectrum();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_fftcalc);

// One display tick of the spectrum view: snapshot, transform and smoothing by spectrum_smoothing.
void BM_spectrumtick(benchmark::State& st) {
    auto a = std::make_unique<SpectrumAnalyser>();
    double b[2 * fft_size];
    fill(b);
    const int mode = static_cast<int>(st.range(0));
    for (auto _ : st) {
        a->take_snapshot(b);
        a->analyse(1, mode);
        benchmark::DoNotOptimize(a->input_spectrum[100]);
    }
}
BENCHMARK(BM_spectrumtick)->DenseRange(0, 3);

// One display tick of the S/N view: snapshot, transform, "Mittel", peak frequencies and S/N.
void BM_snrtick(benchmark::State& st) {
    auto a = std::make_unique<SpectrumAnalyser>();
    double b[2 * fft_size];
    fill(b);
    for (auto _ : st) {
        a->take_snapshot(b);
        a->analyse(2, 0);
        benchmark::DoNotOptimize(a->input_snr);
    }
}
BENCHMARK(BM_snrtick);

// The level meter on one block, per meter mode (audio thread, budget 92.88 ms a block).
void BM_levelmeter(benchmark::State& st) {
    auto m = std::make_unique<LevelMeter>();
    double b[2 * fft_size];
    fill(b);
    const int mode = static_cast<int>(st.range(0));
    for (auto _ : st) {
        m->level_meter(b, mode);
        benchmark::DoNotOptimize(m->input_level.load());
    }
}
BENCHMARK(BM_levelmeter)->DenseRange(0, 2);

}  // namespace
