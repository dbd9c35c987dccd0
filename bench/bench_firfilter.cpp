#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/denormals.h"
#include "audio/klangcore.h"

using namespace ks;

namespace {

// Low-pass, high-pass and a band-pass together at the length the "Ordnung" bar gives.
void setupfir(tsettings& s, int order) {
    s.set(CheckBox4, 1);
    s.set(TrackBar5, 300);
    s.set(CheckBox8, 1);
    s.set(TrackBar8, 3000);
    s.set(CheckBox9, 1);
    s.set(TrackBar4, 3500);
    s.set(TrackBar3, 11);
    s.set(TrackBar7, order);
}

// The main thread's work for one change of a FIR setting (done outside the chain lock).
void BM_firdesign(benchmark::State& state) {
    tsettings s;
    setupfir(s, static_cast<int>(state.range(0)));
    std::vector<double> taps;
    for (auto _ : state) {
        firdesign(s, samplerate, taps);
        benchmark::DoNotOptimize(taps.data());
    }
    state.counters["taps"] = static_cast<double>(taps.size());
}
BENCHMARK(BM_firdesign)->Arg(4)->Arg(9)->Unit(benchmark::kMillisecond);

// The part the audio thread waits for: the rebuild under the chain lock once the design has
// been prepared.
void BM_firrebuildprepared(benchmark::State& state) {
    tsettings s;
    setupfir(s, 9);
    firstage fir;
    int cutoff = 3000;
    for (auto _ : state) {
        state.PauseTiming();
        cutoff = cutoff == 3000 ? 3001 : 3000;  // a real change every time
        s.set(TrackBar8, cutoff);
        fir.prepare(s);
        state.ResumeTiming();
        fir.rebuild(s);
    }
}
BENCHMARK(BM_firrebuildprepared)->Unit(benchmark::kMicrosecond);

// One block through the stage; the budget is one block period, 92.88 ms.
void BM_firprocess(benchmark::State& state) {
    tsettings s;
    setupfir(s, static_cast<int>(state.range(0)));
    firstage fir;
    fir.prepare(s);
    fir.rebuild(s);
    std::vector<double> block(blocksize);
    for (int i = 0; i < blocksize; ++i) block[static_cast<size_t>(i)] = 1000.0 * std::sin(0.1 * i);
    // The block is filtered again and again and decays, as the audio thread would see it.
    scopednodenormals nodenormals;
    for (auto _ : state) {
        fir.process(block.data(), s);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(state.iterations() * blocksize);
}
BENCHMARK(BM_firprocess)->DenseRange(4, 9)->Unit(benchmark::kMicrosecond);

}  // namespace
