// Cost of one block through the hum canceller and through the frequency shifter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/denormals.h"
#include "controller/program_core.h"

using namespace ks;

namespace {

void fill_block(double* b, long& n) {
    for (int i = 0; i < block_size; ++i, ++n) {
        const double t = static_cast<double>(n) / sample_rate;
        b[i] = 6000 * std::sin(2 * 3.141592653589793 * 50 * t) +
               2000 * std::sin(2 * 3.141592653589793 * 730 * t);
    }
}

// hum_mode: 1 "50 Hz", 4 "freilaufend".
void BM_HumProcess(benchmark::State& state) {
    ScopedNoDenormals no_denormals;
    ProgramCore k;
    k.settings.set_ready(true);
    k.settings.set(hum_hz, 45);
    k.settings.set(hum_mode, static_cast<int>(state.range(0)));
    double signal[block_size], b[block_size];
    long n = 0;
    fill_block(signal, n);
    for (auto _ : state) {
        std::copy(signal, signal + block_size, b);
        k.chain.hum.process(b, k.settings);
        benchmark::DoNotOptimize(b);
    }
    state.SetItemsProcessed(state.iterations() * block_size);
}
BENCHMARK(BM_HumProcess)->Arg(1)->Arg(4);

// Shift in Hz; the second argument switches "Invertieren" on.
void BM_ShiftProcess(benchmark::State& state) {
    ScopedNoDenormals no_denormals;
    ProgramCore k;
    k.settings.set_ready(true);
    k.apply_filter_settings(-1);
    k.settings.set(shift_on, 1);
    k.settings.set(shift_invert_on, static_cast<int>(state.range(1)));
    k.chain.shift.shift_frequency.store(static_cast<double>(state.range(0)));
    double signal[block_size], b[block_size];
    long n = 0;
    fill_block(signal, n);
    for (auto _ : state) {
        std::copy(signal, signal + block_size, b);
        k.chain.shift.process(b, k.settings);
        benchmark::DoNotOptimize(b);
    }
    state.SetItemsProcessed(state.iterations() * block_size);
}
BENCHMARK(BM_ShiftProcess)->Args({300, 0})->Args({2500, 1});

}  // namespace
