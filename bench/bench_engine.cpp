// The engine's per-block work (the capture notification: chain, level meter, output
// conversion, queueing) with the simulated device, so that the cost of a block can be held
// against its period of 92.88 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/denormals.h"
#include "audio/klangcore.h"
#include "audio/simdevice.h"

using namespace ks;

namespace {

// A receiver's audio: a tone with a hum and noise, one block at a time.
std::vector<int16_t> radio(int blocks) {
    std::vector<int16_t> x(static_cast<size_t>(blocks) * blocksize);
    uint32_t r = 12345;
    for (size_t i = 0; i < x.size(); ++i) {
        r = r * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(r >> 8) / (1 << 24) - 0.5) * 2000;
        const double t = static_cast<double>(i) / samplerate;
        x[i] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * 800 * t) +
                                    1500 * std::sin(2 * M_PI * 50 * t) + noise);
    }
    return x;
}

void run(benchmark::State& state, const std::vector<std::pair<int, int>>& settings,
         bool bypass = false) {
    nodenormals();
    klangcore k;
    tsimdevice dev;
    k.engine.setdevice(&dev);
    for (const auto& [id, v] : settings) k.settings.set(id, v);
    k.settings.setready(true);
    k.filtmodusupdate(-1);
    k.chain.bypass = bypass;
    k.engine.gainupdate();
    k.engine.wavestart(0, 0, false);
    dev.play(7);
    const int nblocks = 64;
    const auto input = radio(nblocks);
    int n = 0;
    for (auto _ : state) {
        dev.play(1);
        dev.deliver(&input[static_cast<size_t>(n % nblocks) * blocksize]);
        ++n;
        if (dev.played.size() > 64 * blocksize) dev.played.clear();
    }
    state.counters["repeats"] = static_cast<double>(k.engine.repeats.load());
    state.counters["blocks/s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    k.engine.wavestop();
}

void BM_BlockAllStagesOff(benchmark::State& state) {
    run(state, {});
}
BENCHMARK(BM_BlockAllStagesOff);

void BM_BlockBypassed(benchmark::State& state) {
    run(state, {{hpein, 1}, {Tpein, 1}}, true);
}
BENCHMARK(BM_BlockBypassed);

// The stages a listener switches on together: IIR high- and low-pass, FIR low-pass, 50 Hz
// hum filter, noise reduction, the tone filter and the peak filter.
void BM_BlockTypicalChain(benchmark::State& state) {
    run(state, {{hpein, 1},
                {Tpein, 1},
                {tpfreq, 2700},
                {CheckBox12, 1},
                {RadioGroup1, 1},
                {rauschein, 1},
                {CheckBox3, 1},
                {CheckBox16, 1},
                {CheckBox7, 1}});
}
BENCHMARK(BM_BlockTypicalChain);

}  // namespace
