// IIR bank: time of one process() per 1024-sample block (92.88 ms of audio).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "audio/denormals.h"
#include "audio/stream_engine.h"
#include "controller/iir_settings.h"
#include "settings/settings_model.h"

using namespace ks;

namespace {

void run_bank(benchmark::State& state, std::initializer_list<std::pair<int, int>> settings) {
    SettingsModel s;
    for (auto [id, v] : settings) s.set(id, v);
    IirFilterBank iir;
    iir.prepare({sample_rate, block_size});
    iir.set_parameters(iir_parameters(s));
    iir.publish();
    ScopedNoDenormals no_denormals;
    double input[block_size], x[block_size];
    for (int j = 0; j < block_size; ++j)
        input[j] = 8000.0 * std::sin(0.57 * j) + 3000.0 * std::sin(2.1 * j) +
                   500.0 * ((j * 7919) % 13 - 6);
    for (auto _ : state) {
        std::copy(input, input + block_size, x);  // a fresh block each time, as the chain gives
        iir.process(x);
        benchmark::DoNotOptimize(x);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block_size);
}

// Every filter on at the highest order, band filters in parallel.
void BM_IirAllFour(benchmark::State& state) {
    run_bank(state, {{iir_highpass_on, 1},
                     {iir_highpass_order, 5},
                     {iir_lowpass_on, 1},
                     {iir_lowpass_order, 5},
                     {iir_band1_on, 1},
                     {iir_band2_on, 1},
                     {iir_band2_hz, 1200}});
}
BENCHMARK(BM_IirAllFour);

// The same with both trackers and the per-block band redesign: the most a block can cost.
void BM_IirAllFourSnapping(benchmark::State& state) {
    run_bank(state, {{iir_highpass_on, 1},
                     {iir_highpass_order, 5},
                     {iir_lowpass_on, 1},
                     {iir_lowpass_order, 5},
                     {iir_band1_on, 1},
                     {iir_band2_on, 1},
                     {iir_band2_hz, 1200},
                     {iir_band1_lock_on, 1},
                     {iir_band2_lock_on, 1},
                     {iir_band2_stop_on, 1}});
}
BENCHMARK(BM_IirAllFourSnapping);

// The common case: one low-pass of order 4.
void BM_IirLowPassOnly(benchmark::State& state) {
    run_bank(state, {{iir_lowpass_on, 1}});
}
BENCHMARK(BM_IirLowPassOnly);

}  // namespace
