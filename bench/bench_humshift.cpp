// Cost of one block through the hum canceller and through the frequency shifter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/denormals.h"
#include "audio/klangcore.h"

using namespace ks;

namespace {

// Same signal as in the stage benchmarks, but using this header's blocksize and samplerate.
void fillblock(double* b, long& n) {
    for (int i = 0; i < blocksize; ++i, ++n) {
        const double t = static_cast<double>(n) / samplerate;
        b[i] = 6000 * std::sin(2 * 3.141592653589793 * 50 * t) +
               2000 * std::sin(2 * 3.141592653589793 * 730 * t);
    }
}

// RadioGroup1: 1 "50 Hz", 4 "freilaufend".
void BM_HumProcess(benchmark::State& state) {
    scopednodenormals nodenormals;
    klangcore k;
    // Settings are marked ready before values are set. Each process() call below receives
    // k.settings, so these values take effect on the next block.
    k.settings.setready(true);
    k.settings.set(TrackBar6, 45);
    k.settings.set(RadioGroup1, static_cast<int>(state.range(0)));
    double signal[blocksize], b[blocksize];
    long n = 0;
    fillblock(signal, n);
    for (auto _ : state) {
        std::copy(signal, signal + blocksize, b);
        // Only the chain's hum stage is called, so the rest of the chain costs nothing here.
        k.chain.hum.process(b, k.settings);
        benchmark::DoNotOptimize(b);
    }
    state.SetItemsProcessed(state.iterations() * blocksize);
}
BENCHMARK(BM_HumProcess)->Arg(1)->Arg(4);

// Shift in Hz; the second argument switches "Invertieren" on.
void BM_ShiftProcess(benchmark::State& state) {
    scopednodenormals nodenormals;
    klangcore k;
    k.settings.setready(true);
    // filtmodusupdate(-1) runs once before the shift settings are written. The shift frequency is
    // then stored straight into the stage, and CheckBox5 takes range(1).
    k.filtmodusupdate(-1);
    k.settings.set(CheckBox6, 1);
    k.settings.set(CheckBox5, static_cast<int>(state.range(1)));
    k.chain.shift.shiftfrequency.store(static_cast<double>(state.range(0)));
    double signal[blocksize], b[blocksize];
    long n = 0;
    fillblock(signal, n);
    for (auto _ : state) {
        std::copy(signal, signal + blocksize, b);
        k.chain.shift.process(b, k.settings);
        benchmark::DoNotOptimize(b);
    }
    state.SetItemsProcessed(state.iterations() * blocksize);
}
BENCHMARK(BM_ShiftProcess)->Args({300, 0})->Args({2500, 1});

}  // namespace
