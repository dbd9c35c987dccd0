// The whole chain and the engine's block work: what one captured block costs, against the
// 92.88 ms a block lasts.
#include <benchmark/benchmark.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <utility>

#include "audio/denormals.h"
#include "audio/klangcore.h"

using namespace ks;

namespace {

void fill(int16_t* b, int n0) {
    for (int j = 0; j < blocksize; ++j) {
        const int n = n0 + j;
        b[j] = static_cast<int16_t>(6000.0 * std::sin(0.57 * n) + 2000.0 * std::sin(0.0285 * n) +
                                    400.0 * ((n * 7919) % 13 - 6));
    }
}

std::unique_ptr<klangcore> makecore(std::initializer_list<std::pair<int, int>> settings) {
    auto k = std::make_unique<klangcore>();
    for (auto [id, v] : settings) k->settings.set(id, v);
    k->settings.setready(true);
    k->filtmodusupdate(-1);
    return k;
}

void runchain(benchmark::State& state, klangcore& k) {
    scopednodenormals nodenormals;
    int16_t b[8][blocksize];
    for (int i = 0; i < 8; ++i) fill(b[i], i * blocksize);
    int i = 0;
    for (auto _ : state) {
        k.chain.processblock(b[i++ % 8]);
        benchmark::DoNotOptimize(k.chain.blockbuffer);
    }
    state.SetItemsProcessed(state.iterations() * blocksize);
}

// Every stage on at its most expensive: the worst case a listener can set up.
void BM_ChainEveryStage(benchmark::State& state) {
    auto k = makecore({{CheckBox7, 1},  {hpein, 1},      {hpord, 5},      {Tpein, 1},
                       {tpord, 5},      {bf1ein, 1},     {bf1rast, 1},    {bf2ein, 1},
                       {bf2rast, 1},    {CheckBox4, 1},  {CheckBox8, 1},  {CheckBox9, 1},
                       {CheckBox12, 1}, {TrackBar7, 9},  {CheckBox16, 1}, {RadioGroup1, 4},
                       {rauschein, 1},  {rauschauto, 1}, {CheckBox3, 1},  {CheckBox6, 1}});
    k->chain.shift.shiftfrequency = 150.0;
    k->view.viewmode = 2;  // the level meter runs too
    runchain(state, *k);
}
BENCHMARK(BM_ChainEveryStage)->Unit(benchmark::kMicrosecond);

// A loud block, then silence: every recursive filter and predictor decays towards zero and
// would crawl through denormal numbers. Blocks of silence are timed after `range(0)` blocks
// of it (1000 blocks: about 93 s), and should cost what sound costs.
void BM_ChainSilenceAfterLoud(benchmark::State& state) {
    auto k = makecore({{CheckBox7, 1},  {hpein, 1},      {hpord, 5},      {Tpein, 1},
                       {tpord, 5},      {bf1ein, 1},     {bf1rast, 1},    {bf2ein, 1},
                       {bf2rast, 1},    {CheckBox4, 1},  {CheckBox8, 1},  {CheckBox9, 1},
                       {CheckBox12, 1}, {TrackBar7, 9},  {CheckBox16, 1}, {RadioGroup1, 4},
                       {rauschein, 1},  {rauschauto, 1}, {CheckBox3, 1},  {CheckBox6, 1}});
    k->chain.shift.shiftfrequency = 150.0;
    k->view.viewmode = 2;
    int16_t loud[blocksize];
    for (int j = 0; j < blocksize; ++j)
        loud[j] = static_cast<int16_t>(30000.0 * std::sin(0.3 * j) * (j % 2 ? 1 : -1));
    int16_t silence[blocksize] = {};
    k->chain.processblock(loud);
    for (int64_t b = 0; b < state.range(0); ++b) k->chain.processblock(silence);
    for (auto _ : state) {
        k->chain.processblock(silence);
        benchmark::DoNotOptimize(k->chain.blockbuffer);
    }
    state.SetItemsProcessed(state.iterations() * blocksize);
}
BENCHMARK(BM_ChainSilenceAfterLoud)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

// All stages off: the cost of the chain itself.
void BM_ChainAllOff(benchmark::State& state) {
    auto k = makecore({});
    runchain(state, *k);
}
BENCHMARK(BM_ChainAllOff)->Unit(benchmark::kMicrosecond);

// filtmodusupdate with a 513-tap FIR: what a settings change costs the main thread.
void BM_FiltmodusupdateFir513(benchmark::State& state) {
    auto k = makecore({{CheckBox8, 1}, {TrackBar7, 9}});
    int f = 1000;
    for (auto _ : state) {
        k->settings.set(TrackBar8, f);  // fires filtmodusupdate
        f = f == 1000 ? 1010 : 1000;
    }
}
BENCHMARK(BM_FiltmodusupdateFir513)->Unit(benchmark::kMicrosecond);

}  // namespace
