// IIR bank: time of one process() per 1024-sample block (92.88 ms of audio).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "audio/denormals.h"
#include "audio/waveiounit.h"
#include "settings/optionen.h"

using namespace ks;

namespace {

void runbank(benchmark::State& state, std::initializer_list<std::pair<int, int>> settings) {
    tsettings s;
    for (auto [id, v] : settings) s.set(id, v);
    iirstage iir;
    iir.rebuild(s);
    scopednodenormals nodenormals;
    double input[blocksize], x[blocksize];
    for (int j = 0; j < blocksize; ++j)
        input[j] = 8000.0 * std::sin(0.57 * j) + 3000.0 * std::sin(2.1 * j) +
                   500.0 * ((j * 7919) % 13 - 6);
    for (auto _ : state) {
        std::copy(input, input + blocksize, x);  // a fresh block each time, as the chain gives
        iir.process(x, s);
        benchmark::DoNotOptimize(x);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blocksize);
}

// Every filter on at the highest order, band filters in parallel.
void BM_IirAllFour(benchmark::State& state) {
    runbank(state, {{hpein, 1},
                    {hpord, 5},
                    {Tpein, 1},
                    {tpord, 5},
                    {bf1ein, 1},
                    {bf2ein, 1},
                    {bf2freq, 1200}});
}
BENCHMARK(BM_IirAllFour);

// The same with both trackers and the per-block band redesign: the most a block can cost.
void BM_IirAllFourSnapping(benchmark::State& state) {
    runbank(state, {{hpein, 1},
                    {hpord, 5},
                    {Tpein, 1},
                    {tpord, 5},
                    {bf1ein, 1},
                    {bf2ein, 1},
                    {bf2freq, 1200},
                    {bf1rast, 1},
                    {bf2rast, 1},
                    {bf2sperr, 1}});
}
BENCHMARK(BM_IirAllFourSnapping);

// The common case: one low-pass of order 4.
void BM_IirLowPassOnly(benchmark::State& state) {
    runbank(state, {{Tpein, 1}});
}
BENCHMARK(BM_IirLowPassOnly);

}  // namespace
