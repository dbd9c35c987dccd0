// Nothing on the audio path touches the heap: an audio thread runs blocks with every stage on
// while the main thread changes every setting that rebuilds a stage, the shift and the
// switches the audio thread reads, and every allocation made on the audio thread is counted.
//
// The global allocation functions of this test binary count when the calling thread has
// asked them to; they otherwise behave as the standard ones. C's malloc family is replaced
// too (on the C library's own functions), so that what a C library such as the FFT allocates
// is counted as well. Under a sanitizer, which brings its own malloc, the sanitizer's
// allocation hooks count instead.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <thread>

#include "controller/program_core.h"
#include "controller/shift_settings.h"
#include "support/simulated_device.h"

namespace {

std::atomic<long> audio_allocations{0};
thread_local bool counting = false;

void count() noexcept {
    if (counting) audio_allocations.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t n) {
    if (n == 0) n = 1;
    if (void* p = std::malloc(n)) return p;
    throw std::bad_alloc();
}

void* allocate_aligned(std::size_t n, std::align_val_t a) {
    const std::size_t al = static_cast<std::size_t>(a);
    if (void* p = std::aligned_alloc(al, (n + al - 1) / al * al)) return p;
    throw std::bad_alloc();
}

}  // namespace

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define KLANGSIEB_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define KLANGSIEB_SANITIZED 1
#endif
#endif

#ifdef KLANGSIEB_SANITIZED
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void*,
                                                                           std::size_t),
                                                         void (*on_free)(const volatile void*));

namespace {
void on_malloc(const volatile void*, std::size_t) {
    count();
}
void on_free(const volatile void* p) {
    if (p != nullptr) count();
}
[[maybe_unused]] const int hooks_installed =
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}  // namespace
#else
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
    count();
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
    count();
    return __libc_realloc(p, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
    count();
    return __libc_memalign(alignment, n);
}
void* memalign(std::size_t alignment, std::size_t n) {
    count();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t n) {
    count();
    void* q = __libc_memalign(alignment, n);
    if (q == nullptr) return ENOMEM;
    *p = q;
    return 0;
}
void free(void* p) {
    if (p != nullptr) count();
    __libc_free(p);
}
}
#endif

void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t n, std::align_val_t a) {
    return allocate_aligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return allocate_aligned(n, a);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    operator delete(p);
}

using namespace ks;

namespace {

// The counting itself works: an allocation on a counting thread is seen.
TEST(Allocations, CountedWhileCounting) {
    const long before = audio_allocations.load();
    counting = true;
    double* volatile p = new double[16];
    delete[] p;
    void* volatile q = std::malloc(16);
    std::free(q);
    counting = false;
    EXPECT_EQ(audio_allocations.load() - before, 4);
}

TEST(Allocations, NoneOnTheAudioPathThroughSettingsChanges) {
    ProgramCore k;
    // Every stage on at its most expensive, as a start.
    for (auto [id, v] : std::initializer_list<std::pair<int, int>>{
             {click_remover_on, 1},  {iir_highpass_on, 1},   {iir_highpass_order, 5},
             {iir_lowpass_on, 1},    {iir_lowpass_order, 5}, {iir_band1_on, 1},
             {iir_band1_lock_on, 1}, {iir_band2_on, 1},      {iir_band2_lock_on, 1},
             {fir_highpass_on, 1},   {fir_lowpass_on, 1},    {fir_band1_on, 1},
             {fir_band2_on, 1},      {fir_taps, 9},          {tone_on, 1},
             {hum_mode, 4},          {noise_gate_on, 1},     {noise_gate_auto_on, 1},
             {noise_adaptive_on, 1}, {shift_on, 1}})
        k.set_control(id, v);
    k.set_extended(spectral_on, 1);
    k.set_extended(mains_hum_mode, 1);
    k.set_extended(auto_notch_on, 1);
    k.hold_rebuilds(false);
    k.apply_filter_settings(-1);
    k.set_shift(150.0);
    k.set_view_mode(2);

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<long> counted{-1};
    const long before = audio_allocations.load();
    std::thread audio([&] {
        double block[block_size];
        counting = true;
        for (long n = 0; !stop.load(); ++n) {
            for (int i = 0; i < block_size; ++i) {
                const double t = static_cast<double>(n * block_size + i);
                // Loud blocks and silent ones, with clicks, so that every path is taken.
                const double a = (n / 3) % 2 == 0 ? 12000.0 : 0.0;
                block[i] = static_cast<int16_t>(a * std::sin(0.21 * t) +
                                                (i % 313 == 0 && a > 0 ? 15000 : 0));
            }
            k.filter_block(block);
            blocks.fetch_add(1);
        }
        counting = false;
        counted = audio_allocations.load() - before;
    });

    // Every control whose change rebuilds a stage, to random values of its range, a few
    // blocks apart; the shift buttons; bypass and the view the level meter follows.
    std::mt19937 rng(5);
    auto wait_blocks = [&](long n) {
        const long seen = blocks.load();
        while (blocks.load() < seen + n) std::this_thread::yield();
    };
    for (int round = 0; round < 3; ++round) {
        for (int id = 0; id < SettingsModel::count; ++id) {
            const ChangeHandler h = k.settings().def(id).handler;
            if (h == ChangeHandler::apply_filter_settings ||
                h == ChangeHandler::update_fir_width_mode) {
                const int lo = k.settings().minimum(id), hi = k.settings().maximum(id);
                k.set_control(id, std::uniform_int_distribution<int>(lo, hi)(rng));
            } else if (h == ChangeHandler::shift_step_clicked) {
                k.click_control(id, round % 2 == 0 ? 1 : -1);
            } else {
                continue;
            }
            wait_blocks(1);
        }
        // The settings beyond config.dat, the spectral noise reduction off and on again.
        for (int id = 0; id < extended_count; ++id) {
            const ExtendedDef& d = extended_info(id);
            k.set_extended(id, std::uniform_int_distribution<int>(d.min, d.max)(rng));
            wait_blocks(1);
        }
        k.set_extended(spectral_on, 1);
        k.set_bypass(round == 1);
        k.set_view_mode(round);
        wait_blocks(2);
    }
    stop = true;
    audio.join();
    EXPECT_EQ(counted.load(), 0) << "allocations or frees on the audio thread";
}

// The engine's work on each captured block, handed over by a device and handed back to play:
// the first block after a start and its backlog, steady running, a repeat, drops, the click.
TEST(Allocations, NoneInTheEnginesBlockWork) {
    ProgramCore k;
    SimulatedDevice dev;
    k.use_sound_device(&dev);
    k.change_settings([&] { k.set_control(iir_lowpass_on, 1); });
    k.list_devices();
    k.open_chosen_devices();
    int16_t block[block_size];
    long n = 0;
    const auto deliver = [&] {
        for (int i = 0; i < block_size; ++i)
            block[i] = static_cast<int16_t>(8000 * std::sin(0.3 * static_cast<double>(n + i)));
        n += block_size;
        counting = true;
        const bool delivered = dev.deliver(block);
        counting = false;
        return delivered;
    };
    const long before = audio_allocations.load();
    dev.backlog = 2;
    ASSERT_TRUE(deliver());  // left out: recorded while the devices started
    dev.backlog = 0;
    for (int b = 0; b < 20; ++b) {
        dev.play(1);
        if (b == 5) k.play_key_click();
        if (b == 10) dev.play(dev.playback_queued());  // the queue runs dry: a repeat
        ASSERT_TRUE(deliver());
        if (b >= 13 && b < 19) {
            ASSERT_TRUE(deliver());  // too many: drops
        }
    }
    EXPECT_EQ(audio_allocations.load() - before, 0) << "allocations or frees in the block work";
    EXPECT_EQ(k.engine().start_drops, 1u);
    EXPECT_GE(k.engine().repeats, 1u);
    EXPECT_GE(k.engine().drops, 1u);
    EXPECT_FALSE(k.engine().click_pending);
    k.stop_audio();
}

}  // namespace
