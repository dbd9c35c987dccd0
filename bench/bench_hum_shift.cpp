// Cost of one block through the hum canceller and through the frequency shifter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/denormals.h"
#include "audio/processing_chain.h"
#include "filters/frequency_shifter.h"
#include "filters/hum_canceller.h"

using namespace ks;

namespace {

// Writes one block of a 50 Hz sine at amplitude 6000 plus a 730 Hz sine at 2000, starting at
// sample index n and advancing n by block_size, so that consecutive calls would continue the same
// waveform.
void fill_block(double* b, long& n) {
    for (int i = 0; i < block_size; ++i, ++n) {
        const double t = static_cast<double>(n) / sample_rate;
        b[i] = 6000 * std::sin(2 * 3.141592653589793 * 50 * t) +
               2000 * std::sin(2 * 3.141592653589793 * 730 * t);
    }
}

// One format shared by both benchmarks, so each stage is prepared for the same rate and block
// length.
constexpr StageFormat format{.sample_rate_hz = sample_rate, .block_length = block_size};

// The mode: 1 mains 50 Hz, 4 free-running.
void BM_HumProcess(benchmark::State& state) {
    ScopedNoDenormals no_denormals;
    HumCanceller hum;
    hum.prepare(format);
    // The mode comes from range(0) and is cast straight to HumMode; frequency_hz is 45 for both
    // registered modes.
    hum.set_parameters(
        HumParameters{.mode = static_cast<HumMode>(state.range(0)), .frequency_hz = 45});
    hum.publish();
    double signal[block_size], b[block_size];
    long n = 0;
    // The signal is made once. Each iteration copies it into b, so every timed process() gets the
    // same input while the stage's internal state carries over.
    fill_block(signal, n);
    for (auto _ : state) {
        // The copy is inside the timed region and adds to each measurement.
        std::copy(signal, signal + block_size, b);
        hum.process(b);
        benchmark::DoNotOptimize(b);
    }
    state.SetItemsProcessed(state.iterations() * block_size);
}
BENCHMARK(BM_HumProcess)->Arg(1)->Arg(4);

// Shift in Hz; the second argument switches "Invertieren" on.
void BM_ShiftProcess(benchmark::State& state) {
    ScopedNoDenormals no_denormals;
    FrequencyShifter shift;
    shift.prepare(format);
    // range(0) gives shift_hz, and any nonzero range(1) sets invert.
    shift.set_parameters(ShiftParameters{.on = true,
                                         .invert = state.range(1) != 0,
                                         .shift_hz = static_cast<double>(state.range(0))});
    shift.publish();
    double signal[block_size], b[block_size];
    long n = 0;
    fill_block(signal, n);
    for (auto _ : state) {
        std::copy(signal, signal + block_size, b);
        shift.process(b);
        benchmark::DoNotOptimize(b);
    }
    state.SetItemsProcessed(state.iterations() * block_size);
}
// Two cases: a 300 Hz shift without inversion and a 2500 Hz shift with it.
BENCHMARK(BM_ShiftProcess)->Args({300, 0})->Args({2500, 1});

}  // namespace
