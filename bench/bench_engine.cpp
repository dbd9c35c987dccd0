// The engine's per-block work (each captured block: chain, level meter, output
// conversion, queueing) with the simulated device, so that the cost of a block can be held
// against its period of 92.88 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/denormals.h"
#include "controller/program_core.h"
#include "support/simulated_device.h"

using namespace ks;

namespace {

// A receiver's audio: a tone with a hum and noise, one block at a time.
std::vector<int16_t> radio(int blocks) {
    std::vector<int16_t> x(static_cast<size_t>(blocks) * block_size);
    uint32_t r = 12345;
    for (size_t i = 0; i < x.size(); ++i) {
        r = r * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(r >> 8) / (1 << 24) - 0.5) * 2000;
        const double t = static_cast<double>(i) / sample_rate;
        x[i] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * 800 * t) +
                                    1500 * std::sin(2 * M_PI * 50 * t) + noise);
    }
    return x;
}

void run(benchmark::State& state, const std::vector<std::pair<int, int>>& settings,
         bool bypass = false) {
    no_denormals();
    ProgramCore k;
    SimulatedDevice dev;
    k.use_sound_device(&dev);
    for (const auto& [id, v] : settings) k.set_control(id, v);
    k.hold_rebuilds(false);
    k.apply_filter_settings(-1);
    k.set_bypass(bypass);
    k.list_devices();
    k.open_chosen_devices();
    dev.play(7);
    const int block_count = 64;
    const auto input = radio(block_count);
    int n = 0;
    for (auto _ : state) {
        dev.play(1);
        dev.deliver(&input[static_cast<size_t>(n % block_count) * block_size]);
        ++n;
        if (dev.played.size() > 64 * block_size) dev.played.clear();
    }
    state.counters["repeats"] = static_cast<double>(k.engine().repeats.load());
    state.counters["blocks/s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    k.stop_audio();
}

void BM_BlockAllStagesOff(benchmark::State& state) {
    run(state, {});
}
BENCHMARK(BM_BlockAllStagesOff);

void BM_BlockBypassed(benchmark::State& state) {
    run(state, {{iir_highpass_on, 1}, {iir_lowpass_on, 1}}, true);
}
BENCHMARK(BM_BlockBypassed);

// The stages a listener switches on together: IIR high- and low-pass, FIR low-pass, 50 Hz
// hum filter, noise reduction, the tone filter and the peak filter.
void BM_BlockTypicalChain(benchmark::State& state) {
    run(state, {{iir_highpass_on, 1},
                {iir_lowpass_on, 1},
                {iir_lowpass_hz, 2700},
                {fir_band2_on, 1},
                {hum_mode, 1},
                {noise_gate_on, 1},
                {noise_adaptive_on, 1},
                {tone_on, 1},
                {click_remover_on, 1}});
}
BENCHMARK(BM_BlockTypicalChain);

}  // namespace
