#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/denormals.h"
#include "controller/fir_settings.h"
#include "controller/program_core.h"

using namespace ks;

namespace {

// Low-pass, high-pass and a band-pass together at the length the "Ordnung" bar gives.
FirParameters setup_fir(int order) {
    SettingsModel s;
    s.set(fir_highpass_on, 1);
    s.set(fir_highpass_hz, 300);
    s.set(fir_lowpass_on, 1);
    s.set(fir_lowpass_hz, 3000);
    s.set(fir_band1_on, 1);
    s.set(fir_band1_hz, 3500);
    s.set(fir_band1_width, 11);
    s.set(fir_taps, order);
    return fir_parameters(s);
}

// The main thread's work for one change of a FIR setting (done outside the chain lock).
void BM_firdesign(benchmark::State& state) {
    const FirParameters p = setup_fir(static_cast<int>(state.range(0)));
    std::vector<double> taps;
    for (auto _ : state) {
        fir_design(p, sample_rate, taps);
        benchmark::DoNotOptimize(taps.data());
    }
    state.counters["taps"] = static_cast<double>(taps.size());
}
BENCHMARK(BM_firdesign)->Arg(4)->Arg(9)->Unit(benchmark::kMillisecond);

// The part the audio thread waits for: publishing under the chain lock once the design has
// been made.
void BM_firpublish(benchmark::State& state) {
    FirParameters p = setup_fir(9);
    FirFilterBank fir;
    fir.prepare({sample_rate, block_size});
    for (auto _ : state) {
        state.PauseTiming();
        p.lowpass_hz = p.lowpass_hz == 3000 ? 3001 : 3000;  // a real change every time
        fir.set_parameters(p);
        state.ResumeTiming();
        fir.publish();
    }
}
BENCHMARK(BM_firpublish)->Unit(benchmark::kMicrosecond);

// One block through the stage; the budget is one block period, 92.88 ms.
void BM_firprocess(benchmark::State& state) {
    FirFilterBank fir;
    fir.prepare({sample_rate, block_size});
    fir.set_parameters(setup_fir(static_cast<int>(state.range(0))));
    fir.publish();
    std::vector<double> block(block_size);
    for (int i = 0; i < block_size; ++i) block[static_cast<size_t>(i)] = 1000.0 * std::sin(0.1 * i);
    // The block is filtered again and again and decays, as the audio thread would see it.
    ScopedNoDenormals no_denormals;
    for (auto _ : state) {
        fir.process(block);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(state.iterations() * block_size);
}
BENCHMARK(BM_firprocess)->DenseRange(4, 9)->Unit(benchmark::kMicrosecond);

}  // namespace
