#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "controller/program_core.h"
#include "support/engine_rig.h"
#include "support/simulated_device.h"

using namespace ks;

// ---- Processing chain ------------------------------------------------------------------

namespace {

void ramp(double* b, int start) {
    for (int i = 0; i < block_size; ++i) b[i] = (start + i * 37) % 20000 - 10000;
}

}  // namespace

TEST(Chain, AllStagesOffPassesTheBlockAndKeepsTheInputHalf) {
    ProgramCore k;
    k.hold_rebuilds(false);
    k.apply_filter_settings(-1);
    double b[block_size];
    ramp(b, 5);
    k.filter_block(b);
    for (int i = 0; i < block_size; ++i) {
        EXPECT_EQ(k.last_block()[i], b[i]);
        EXPECT_EQ(k.last_filtered()[i], b[i]);
    }
}

TEST(Chain, BypassSkipsEveryStage) {
    ProgramCore k;
    k.hold_rebuilds(false);
    // A stage that would change the block: the IIR low-pass at its lowest cut-off.
    k.set_control(iir_lowpass_on, 1);
    k.set_control(iir_lowpass_hz, 1000);
    k.set_bypass(true);
    double b[block_size];
    ramp(b, 11);
    for (int n = 0; n < 3; ++n) {
        k.filter_block(b);
        for (int i = 0; i < block_size; ++i) ASSERT_EQ(k.last_filtered()[i], k.last_block()[i]);
    }
}

TEST(Chain, ValuesBeyondSixteenBitsPassUnclipped) {
    ProgramCore k;
    double b[block_size];
    for (int i = 0; i < block_size; ++i) b[i] = (i % 2 ? 1 : -1) * 100000.5;
    k.filter_block(b);
    EXPECT_EQ(k.last_filtered()[1], 100000.5);
    EXPECT_EQ(k.last_filtered()[2], -100000.5);
}

TEST(ClipRound, ClipsAndRoundsHalfToEven) {
    EXPECT_EQ(clip_round(62.5), 62);
    EXPECT_EQ(clip_round(63.5), 64);
    EXPECT_EQ(clip_round(-62.5), -62);
    EXPECT_EQ(clip_round(40000), 32767);
    EXPECT_EQ(clip_round(-40000), -32768);
    EXPECT_EQ(clip_round(32767.4), 32767);
}

// A NaN or infinity that reaches the output, live or in the offline tool, is written as
// silence; its conversion would be undefined.
TEST(ClipRound, WritesNoFiniteNumberAsSilence) {
    for (const double v :
         {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(clip_round(v), 0) << v;
    EXPECT_EQ(clip_round(std::numeric_limits<double>::max()), 32767);
    EXPECT_EQ(clip_round(std::numeric_limits<double>::lowest()), -32768);
}

// ---- Engine ------------------------------------------------------------------------------

class Engine : public ::testing::Test, protected EngineRig {
  protected:
    // Plays n blocks and delivers one capture block of value v: a steady device.
    void tick(int16_t v, int play = 1) {
        dev.play(play);
        ASSERT_TRUE(dev.deliver(v));
    }
    std::vector<int16_t> played_block(size_t n) const {
        return {dev.played.begin() + static_cast<long>(n * block_size),
                dev.played.begin() + static_cast<long>((n + 1) * block_size)};
    }
};

TEST_F(Engine, StartQueuesNoPlaybackAndBuildsTheClick) {
    start();
    EXPECT_EQ(dev.playback_queued(), 0);
    const int first[] = {0, -31, 0, 92, -123, -153, 0, 215};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(engine.click()[i], first[i]) << i;
    EXPECT_EQ(engine.click()[512], -10000);
    EXPECT_EQ(engine.click()[515], 10000);
}

TEST_F(Engine, TheFirstBlockComesWithTheQueueAtItsSteadyLevel) {
    settings.set(output_attenuation, 1);
    start();
    ASSERT_TRUE(dev.deliver(int16_t{100}));
    // Silence ahead of the first block, as much as steady running keeps waiting: nothing to
    // drain, nothing left out.
    EXPECT_EQ(dev.playback_queued(), block_latency + 1);
    EXPECT_EQ(engine.start_drops, 0u);
    EXPECT_EQ(engine.drops, 0u);
    dev.play(block_latency + 1);
    ASSERT_EQ(dev.played.size(), static_cast<size_t>(block_latency + 1) * block_size);
    for (int i = 0; i < block_latency * block_size; ++i) ASSERT_EQ(dev.played[i], 0) << i;
    EXPECT_EQ(dev.played.back(), 100);
    EXPECT_EQ(dev.gaps(), 0u);
}

TEST_F(Engine, TheCaptureBacklogAtAStartIsLeftOutUnheard) {
    settings.set(output_attenuation, 1);
    start();
    // Three blocks recorded while the devices started arrive at once: each finds more behind
    // it until the last, which is the first block processed and heard.
    for (int v = 1; v <= 4; ++v) {
        dev.backlog = 4 - v;
        ASSERT_TRUE(dev.deliver(static_cast<int16_t>(v * 100)));
    }
    EXPECT_EQ(engine.start_drops, 3u);
    EXPECT_EQ(engine.blocks, 1u);
    EXPECT_EQ(dev.playback_queued(), block_latency + 1);
    dev.play(block_latency + 1);
    // Silence, then the last block fading in from it: none of the backlog is heard.
    const auto b = played_block(block_latency);
    for (int i = 0; i < block_latency * block_size; ++i) ASSERT_EQ(dev.played[i], 0) << i;
    for (int i = 0; i < block_size; ++i) ASSERT_EQ(b[i], i < fade_length ? b[i] : 400) << i;
    for (int i = 1; i < fade_length; ++i) ASSERT_GE(b[i], b[i - 1]) << i;
    // Once running, recorded blocks behind this one are the queue's refill, no backlog.
    dev.backlog = 1;
    ASSERT_TRUE(dev.deliver(int16_t{500}));
    EXPECT_EQ(engine.start_drops, 3u);
    EXPECT_EQ(engine.blocks, 2u);
}

TEST_F(Engine, ABacklogThatNeverEndsStillLetsTheAudioStart) {
    start();
    dev.backlog = 5;  // a device that always reports more recorded
    for (int n = 0; n < max_start_backlog; ++n) ASSERT_TRUE(dev.deliver(int16_t{1}));
    EXPECT_EQ(dev.playback_queued(), 0);
    ASSERT_TRUE(dev.deliver(int16_t{1}));
    EXPECT_EQ(engine.start_drops, static_cast<uint64_t>(max_start_backlog));
    EXPECT_EQ(dev.playback_queued(), block_latency + 1);
}

// A sound server's timing, sample by sample: captured blocks come in the uneven rhythm
// of its fragments (here early and late by up to a third of a block), after a start-up burst
// of recorded blocks; playback takes a block every block period from the first block queued
// on. Ten seconds after a start or a "Reset" must pass without a drop, a repeat or a gap.
TEST_F(Engine, TenSecondsAfterAStartPassWithoutAGlitch) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        start();
        const int blocks = static_cast<int>(10.0 * sample_rate / block_size) + 1;
        const int burst = 2 + run;  // blocks recorded before the first one handed over
        long played_up_to = -1;     // sample time of the next playback block, once started
        for (int n = 0; n < blocks + burst; ++n) {
            // When block n is ready: the burst at once, then every block period with jitter.
            const long ready =
                n < burst ? static_cast<long>(burst) * block_size
                          : static_cast<long>(n + 1) * block_size + (n % 3 - 1) * block_size / 3;
            while (played_up_to >= 0 && played_up_to + block_size <= ready) {
                dev.play(1);
                played_up_to += block_size;
            }
            dev.backlog = n < burst ? burst - n : 0;
            ASSERT_TRUE(dev.deliver(int16_t{7}));
            if (played_up_to < 0 && dev.playback_queued() > 0) played_up_to = ready;
        }
        EXPECT_EQ(engine.repeats, 0u);
        EXPECT_EQ(engine.drops, 0u);
        EXPECT_EQ(engine.gaps(), 0u);
        EXPECT_EQ(engine.start_drops, static_cast<uint64_t>(burst));
        engine.stop_audio();  // as "Reset" does before the next start
        engine.start_drops = 0;
    }
}

TEST_F(Engine, SteadyStateKeepsTwoToFourBlocksQueued) {
    start();
    dev.play(7);
    for (int n = 0; n < 50; ++n) {
        tick(static_cast<int16_t>(n), 1);
        EXPECT_GE(dev.playback_queued(), 2);
        EXPECT_LE(dev.playback_queued(), 4);
    }
    EXPECT_EQ(engine.repeats, 0u);
    EXPECT_EQ(engine.drops, 0u);
}

// A sample counter, one value per sample, as the soak plays it: every played sample tells
// which captured sample it came from (block n holds n * 1024 + 1 ...).
class Counter : public Engine {
  protected:
    void SetUp() override {
        settings.set(output_attenuation, 1);  // unity gain
    }
    bool send() {
        int16_t b[block_size];
        for (int i = 0; i < block_size; ++i) b[i] = static_cast<int16_t>((next_ + i) % 30000 + 1);
        next_ += block_size;
        return dev.deliver(b);
    }
    // Starts, drains the start-up silence and runs steadily for a few blocks.
    void steady(int n = 6) {
        start();
        dev.play(7);
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(send());
            dev.play(1);
        }
        dev.played.clear();
    }
    static int first_of(int block) { return (block * block_size) % 30000 + 1; }
    int next_ = 0;
};

TEST_F(Counter, RepeatPlaysTheNewestBlockTwiceWithACrossfade) {
    steady();
    const int last = next_ / block_size - 1;  // the last block written
    dev.play(dev.playback_queued());          // the queue runs dry
    dev.played.clear();
    ASSERT_TRUE(send());  // block last + 1 arrives with nothing queued and nothing recorded
    EXPECT_EQ(engine.repeats, 1u);
    ASSERT_EQ(dev.playback_queued(), 2);
    dev.play(2);
    // First copy: the new block up to its tail, which crosses over into the tail of the block
    // before it; then the new block whole.
    const auto first = played_block(0), second = played_block(1);
    for (int i = 0; i < block_size - fade_length; ++i) ASSERT_EQ(first[i], first_of(last + 1) + i);
    for (int i = 0; i < block_size; ++i) ASSERT_EQ(second[i], first_of(last + 1) + i);
    // The crossfade stays between the two blocks' values: nothing older than the last
    // block written is heard, and the seam is smooth (steps no larger than the signal's).
    int prev = first[block_size - fade_length - 1];
    for (int i = block_size - fade_length; i < block_size; ++i) {
        EXPECT_GE(first[i], first_of(last) + i - 1) << i;
        EXPECT_LE(first[i], first_of(last + 1) + i + 1) << i;
        EXPECT_LE(std::abs(first[i] - prev), 30) << i;
        prev = first[i];
    }
    EXPECT_LE(std::abs(second[0] - first[block_size - 1]), 2);
}

TEST_F(Counter, NoRepeatWhileBlocksWaitOrRecordedBlocksFollow) {
    struct Case {
        int waiting;  // blocks left in the playback queue
        int backlog;  // blocks recorded behind this one
        bool repeat;
    };
    for (const Case c : {Case{1, 0, false}, Case{0, 1, false}, Case{0, 0, true}}) {
        SCOPED_TRACE(testing::Message() << c.waiting << " " << c.backlog);
        engine.stop_audio();
        engine.repeats = 0;
        engine.short_queue = 0;
        dev.backlog = 0;
        steady();
        dev.play(dev.playback_queued() - c.waiting);
        dev.backlog = c.backlog;
        ASSERT_TRUE(send());
        EXPECT_EQ(engine.repeats, c.repeat ? 1u : 0u);
        EXPECT_EQ(engine.short_queue, 1u);  // counted whether or not it repeats
    }
}

TEST_F(Counter, DropLeavesOutABlockOnlyWhenTheQueueRunsLongAndFadesOver) {
    steady();
    // Four waiting is still steady running; five is too long.
    while (dev.playback_queued() < 4) ASSERT_TRUE(send());
    EXPECT_EQ(engine.drops, 0u);
    const int written = next_ / block_size;
    ASSERT_TRUE(send());  // finds 4 waiting: written, now 5
    ASSERT_TRUE(send());  // finds 5: left out
    EXPECT_EQ(engine.drops, 1u);
    dev.play(dev.playback_queued() - 1);
    dev.played.clear();
    ASSERT_TRUE(send());
    dev.play(2);
    // The block after the drop fades in from the head of the block left out: its first
    // samples lie between the two, its later ones are its own.
    const auto b = played_block(1);
    const int dropped_first = first_of(written + 1), now_first = first_of(written + 2);
    EXPECT_NEAR(b[0], dropped_first, 20);
    for (int i = 0; i < fade_length; ++i) {
        EXPECT_GE(b[i], dropped_first + i - 1);
        EXPECT_LE(b[i], now_first + i + 1);
    }
    for (int i = fade_length; i < block_size; ++i) ASSERT_EQ(b[i], now_first + i);
}

TEST_F(Counter, EveryStartBeginsSilentAndFadesIn) {
    steady(12);
    ASSERT_TRUE(send());
    // Every block the engine keeps now holds audio; a restart ("Reset") must not play any of it.
    engine.stop_audio();
    dev.played.clear();
    start();
    dev.play(7);  // nothing: playback starts with the first block
    ASSERT_TRUE(send());
    dev.play(block_latency + 1);
    const size_t silent = static_cast<size_t>(block_latency) * block_size;
    ASSERT_EQ(dev.played.size(), silent + block_size);
    for (size_t i = 0; i < silent; ++i) ASSERT_EQ(dev.played[i], 0) << i;
    // The first block fades in: small at first, whole after the fade.
    const auto b = played_block(block_latency);
    const int first = first_of(next_ / block_size - 1);
    EXPECT_LT(std::abs(b[0]), first / 50 + 2);
    EXPECT_EQ(b[fade_length], first + fade_length);
}

TEST_F(Engine, GapsAreCountedFromTheDevice) {
    start();
    ASSERT_TRUE(dev.deliver(int16_t{1}));
    dev.play(block_latency + 3);  // three queued, two missing
    EXPECT_EQ(engine.gaps(), 2u);
    EXPECT_EQ(engine.glitches(), 2u);
}

// ---- Failed devices ----------------------------------------------------------------------

TEST_F(Engine, ALostDeviceIsReopenedAboutOnceASecondUntilTheAudioFlows) {
    using namespace std::chrono_literals;
    const auto t0 = StreamEngine::clock::now();
    start();
    dev.play(7);
    ASSERT_TRUE(dev.deliver(int16_t{1}));
    EXPECT_FALSE(engine.check_devices(t0 + 2s));
    EXPECT_EQ(engine.fault(), 0);

    // The server goes away and is not back yet: the devices fail to open.
    dev.lose();
    dev.fail_capture = dev.fail_playback = true;
    EXPECT_TRUE(engine.check_devices(t0 + 3s));
    EXPECT_EQ(engine.fault(), StreamEngine::capture_fault | StreamEngine::playback_fault);
    EXPECT_EQ(engine.restarts, 1u);
    // Not again within the second, then again.
    EXPECT_FALSE(engine.check_devices(t0 + 3500ms));
    EXPECT_TRUE(engine.check_devices(t0 + 4s));
    EXPECT_EQ(engine.restarts, 2u);

    // Back: the next attempt opens both; the fault shows until a block has come through.
    dev.fail_capture = dev.fail_playback = false;
    const int opens = dev.opens;
    EXPECT_TRUE(engine.check_devices(t0 + 5s));
    EXPECT_EQ(dev.opens, opens + 1);
    EXPECT_FALSE(engine.check_devices(t0 + 5250ms));
    EXPECT_NE(engine.fault(), 0);
    dev.play(7);
    ASSERT_TRUE(dev.deliver(int16_t{1}));
    EXPECT_FALSE(engine.check_devices(t0 + 5500ms));
    EXPECT_EQ(engine.fault(), 0);
    EXPECT_EQ(engine.restarts, 3u);
}

TEST_F(Engine, AFailedOpenShowsAtOnceAndStopEndsTheRetries) {
    using namespace std::chrono_literals;
    dev.fail_playback = true;
    start();
    EXPECT_EQ(engine.fault(), StreamEngine::playback_fault);
    engine.stop_audio();
    const int opens = dev.opens;
    EXPECT_FALSE(engine.check_devices(StreamEngine::clock::now() + 10s));
    EXPECT_EQ(dev.opens, opens);
}

TEST_F(Engine, FaultNamesTheDevicesAsListed) {
    dev.capture_names = {"Receiver", "Line"};
    dev.playback_names = {"Speaker", "Headphones"};
    engine.read_device_names();
    update_gains();
    engine.start_audio(1, 1, false);
    EXPECT_EQ(engine.fault_capture_name(), "Line");
    EXPECT_EQ(engine.fault_playback_name(), "Headphones");
}

TEST_F(Engine, TheRetrierRestartsALostDeviceByItselfAndEndsWithNothingLeft) {
    start();
    dev.lose();
    dev.fail_capture = true;
    {
        DeviceRetrier r(engine);
        for (int n = 0; n < 200 && engine.restarts.load() < 2; ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Two attempts at least a second apart within ten seconds; the thread is joined.
    EXPECT_GE(engine.restarts.load(), 2u);
    EXPECT_EQ(engine.fault(), StreamEngine::capture_fault);
}

TEST_F(Engine, GainsFollowTheTrackBarsMuteAndBypass) {
    EXPECT_EQ(engine.output_gain, 0.0);  // before the first update_gains
    EXPECT_EQ(engine.click_gain, 0.0);
    update_gains();
    EXPECT_DOUBLE_EQ(engine.output_gain, 0.0625);
    EXPECT_NEAR(engine.click_gain, 0.0820849986, 1e-10);
    settings.set(output_attenuation, 0);
    settings.set(click_volume, 0);
    update_gains();
    EXPECT_DOUBLE_EQ(engine.output_gain, 2.0);
    EXPECT_DOUBLE_EQ(engine.click_gain, 1.0);
    settings.set(output_attenuation, 10);
    settings.set(click_volume, 10);
    update_gains();
    EXPECT_DOUBLE_EQ(engine.output_gain, std::exp2(-9));
    EXPECT_EQ(engine.click_gain, 0.0);
    engine.mute = true;
    update_gains();
    EXPECT_EQ(engine.output_gain, 0.0);
    engine.mute = false;
    chain.bypass = true;
    engine.bypass_plays = false;  // a mixer source line brings the receiver to the speakers
    update_gains();
    EXPECT_EQ(engine.output_gain, 0.0);
    engine.bypass_plays = true;  // none can: the input plays at the present volume
    update_gains();
    EXPECT_DOUBLE_EQ(engine.output_gain, std::exp2(-9));
}

// The core hands the track bars' positions to the engine, and its mute silences it.
TEST(EngineGains, TheCoreHandsTheTrackBarsToTheEngine) {
    ProgramCore k;
    k.hold_rebuilds(false);
    k.update_gains();
    EXPECT_DOUBLE_EQ(k.engine().output_gain, 0.0625);
    EXPECT_NEAR(k.engine().click_gain, 0.0820849986, 1e-10);
    k.set_control(output_attenuation, 0);
    k.set_control(click_volume, 0);
    k.update_gains();
    EXPECT_DOUBLE_EQ(k.engine().output_gain, 2.0);
    EXPECT_DOUBLE_EQ(k.engine().click_gain, 1.0);
    k.set_mute(true);
    EXPECT_EQ(k.engine().output_gain, 0.0);
    k.set_mute(false);
    EXPECT_DOUBLE_EQ(k.engine().output_gain, 2.0);
}

struct GainCase {
    int position;
    int16_t in;
    int16_t out;
};

class EngineGain : public Engine, public ::testing::WithParamInterface<GainCase> {};

TEST_P(EngineGain, ScalesClipsAndRounds) {
    settings.set(output_attenuation, GetParam().position);
    start();
    dev.play(7);
    ASSERT_TRUE(dev.deliver(GetParam().in));
    dev.play(block_latency + 1);
    EXPECT_EQ(dev.played.back(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Engine, EngineGain,
                         ::testing::Values(GainCase{5, 1000, 62}, GainCase{5, 1016, 64},
                                           GainCase{0, 20000, 32767}, GainCase{0, -20000, -32768},
                                           GainCase{1, -1234, -1234}),
                         [](const ::testing::TestParamInfo<GainCase>& info) {
                             const int in = info.param.in;
                             return "position" + std::to_string(info.param.position) + "_" +
                                    (in < 0 ? "minus" + std::to_string(-in) : std::to_string(in));
                         });

TEST_F(Engine, ClickGoesIntoTheBlockBeingMade) {
    settings.set(click_volume, 0);  // click gain 1: peaks of 10000
    settings.set(output_attenuation, 1);
    start();
    ASSERT_TRUE(dev.deliver(int16_t{0}));  // block 0 written: silence
    engine.click_pending.store(true);
    tick(0);  // block 1 written with the click
    EXPECT_FALSE(engine.click_pending);
    ASSERT_TRUE(dev.deliver(int16_t{0}));  // block 2: silence again
    dev.play(10);
    // Played: the two blocks of start-up silence, then blocks 0, 1 and 2. The click arrives
    // whole, sample for sample, in the block written when it was asked for.
    const auto b0 = played_block(block_latency), b1 = played_block(block_latency + 1),
               b2 = played_block(block_latency + 2);
    for (int i = 0; i < block_size; ++i) {
        ASSERT_EQ(b0[i], 0) << i;
        ASSERT_EQ(b1[i], engine.click()[i]) << i;
        ASSERT_EQ(b2[i], 0) << i;
    }
    EXPECT_EQ(b1[512], -10000);
    EXPECT_EQ(b1[515], 10000);
}

TEST_F(Engine, ClickWaitsForTheNextBlockWrittenWhileBlocksAreLeftOut) {
    settings.set(click_volume, 0);
    start();
    dev.backlog = 1;
    engine.click_pending.store(true);
    ASSERT_TRUE(dev.deliver(int16_t{0}));  // backlog, left out: the click stays pending
    EXPECT_TRUE(engine.click_pending);
    dev.backlog = 0;
    ASSERT_TRUE(dev.deliver(int16_t{0}));
    EXPECT_FALSE(engine.click_pending);
    dev.play(block_latency + 1);
    const auto b = played_block(block_latency);
    for (int i = 0; i < block_size; ++i) ASSERT_EQ(b[i], engine.click()[i]) << i;
}

TEST_F(Engine, ClickFlagIsClearedEvenWhenSilent) {
    settings.set(click_volume, 10);
    start();
    engine.click_pending.store(true);
    ASSERT_TRUE(dev.deliver(int16_t{0}));
    EXPECT_FALSE(engine.click_pending);
    dev.play(block_latency + 1);
    const auto b = played_block(block_latency);
    for (int i = 0; i < block_size; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST_F(Engine, MuteAndBypassWriteSilenceButTheClick) {
    settings.set(click_volume, 0);
    engine.bypass_plays = false;  // DSPoff where a mixer source line is in use
    for (bool bypass : {false, true}) {
        engine.mute = !bypass;
        chain.bypass = bypass;
        start();
        ASSERT_TRUE(dev.deliver(int16_t{5000}));
        engine.click_pending.store(true);
        tick(5000);
        dev.played.clear();
        dev.play(dev.playback_queued());
        // The last two blocks played: the first written, silent, and the one with the click.
        const size_t n = dev.played.size() / block_size;
        ASSERT_GE(n, 2u);
        const auto before = played_block(n - 2), written = played_block(n - 1);
        for (int i = 0; i < block_size; ++i) {
            ASSERT_EQ(written[i], engine.click()[i]) << i;
            ASSERT_EQ(before[i], 0) << i;
        }
        engine.stop_audio();
    }
}

// A block handed over while the engine is stopped (a device still winding down), or one that is
// not one block long, is ignored: not processed, not played, not counted as coming in.
TEST_F(Engine, BlocksWhileStoppedOrOfAnotherLengthChangeNothing) {
    using namespace std::chrono_literals;
    const std::vector<int16_t> whole(block_size, 100), short_one(block_size / 2, 100),
        long_one(2 * block_size, 100);
    struct Case {
        const char* what;
        bool running;
        const std::vector<int16_t>* block;
    };
    for (const Case c : {Case{"stopped", false, &whole}, Case{"short", true, &short_one},
                         Case{"long", true, &long_one}}) {
        SCOPED_TRACE(c.what);
        start();
        const auto t0 = StreamEngine::clock::now();
        if (!c.running) engine.stop_audio();
        for (int n = 0; n < 3; ++n) engine.on_captured(*c.block);
        EXPECT_EQ(engine.blocks, 0u);
        EXPECT_EQ(dev.playback_queued(), 0);
        // Nothing came in: a running device that brings only such blocks still counts as stalled.
        if (c.running) {
            EXPECT_TRUE(engine.check_devices(t0 + StreamEngine::first_block_limit));
        }
        engine.stop_audio();
    }
}

// A device whose clock runs fast brings two blocks for every one it plays: the queue is held
// within its bounds by drops, every block played is one captured, in order, and the playback
// never runs dry.
TEST_F(Counter, ADeviceThatRecordsFasterThanItPlaysIsHeldInBoundsByDrops) {
    steady();
    for (int n = 0; n < 40; ++n) {
        ASSERT_TRUE(send());
        ASSERT_TRUE(send());
        dev.play(1);
        ASSERT_LE(dev.playback_queued(), drop_from);
    }
    EXPECT_GE(engine.drops, 30u);
    EXPECT_EQ(engine.repeats, 0u);
    EXPECT_EQ(engine.gaps(), 0u);
    // Outside the fades every played block is a captured block whole, and each comes later in
    // the recording than the block before it.
    const int sent = next_ / block_size;
    const auto is_block = [](const std::vector<int16_t>& x, int n) {
        for (int i = fade_length; i < block_size; ++i)
            if (x[i] != (n * block_size + i) % 30000 + 1) return false;
        return true;
    };
    int last = -1;
    for (size_t b = 0; b < dev.played.size() / block_size; ++b) {
        const auto x = played_block(b);
        int n = last + 1;
        while (n < sent && !is_block(x, n)) ++n;
        ASSERT_LT(n, sent) << "played block " << b << " is no captured block after " << last;
        last = n;
    }
}

// The core lists the devices: in the engine's name table and in the dialog's lists.
TEST(EngineDevices, DeviceListsGoIntoTheNameTable) {
    ProgramCore k;
    SimulatedDevice dev;
    k.use_sound_device(&dev);
    k.hold_rebuilds(false);
    dev.capture_names = {"USB Audio CODEC with a very long product name indeed", "Line"};
    dev.playback_names.clear();
    for (int i = 0; i < 25; ++i) dev.playback_names.push_back("Out " + std::to_string(i));
    k.list_devices();
    EXPECT_EQ(k.engine().input_device_count, 2);
    EXPECT_EQ(k.engine().output_device_count,
              18);  // never more than 20 names in all
    // Whole names: the system's description is what tells two devices apart.
    EXPECT_EQ(k.engine().name_table[0], "USB Audio CODEC with a very long product name indeed");
    EXPECT_EQ(k.engine().name_table[2], "Out 0");
    // The dialog's lists hold the same names.
    EXPECT_EQ(
        k.settings().items(input_device),
        (std::vector<std::string>{"USB Audio CODEC with a very long product name indeed", "Line"}));
    ASSERT_EQ(k.settings().items(output_device).size(), 18u);
    EXPECT_EQ(k.settings().items(output_device).back(), "Out 17");
}

TEST_F(Engine, FailedDevicesLeaveTheProgramRunningSilently) {
    dev.fail_capture = true;
    start();
    EXPECT_FALSE(dev.deliver(int16_t{1}));
    EXPECT_EQ(engine.blocks, 0u);
    engine.stop_audio();
}

// A playback device that did not open plays nothing: the blocks are processed (the meters and
// displays go on) but none counts as repeated or dropped.
TEST_F(Engine, NothingCountsAsRepeatedWhileNothingPlays) {
    dev.fail_playback = true;
    start();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(dev.deliver(int16_t{1}));
    EXPECT_EQ(engine.blocks, 20u);
    EXPECT_EQ(engine.repeats, 0u);
    EXPECT_EQ(engine.drops, 0u);
    EXPECT_EQ(engine.glitches(), 0u);
}

// A capture device that reports no fault but brings no block counts as failed once
// stall_limit has passed, and is reopened; blocks that come in time keep it from that.
TEST_F(Engine, ACaptureDeviceThatBringsNoBlockIsReopened) {
    using namespace std::chrono_literals;
    start();
    const auto t0 = StreamEngine::clock::now();
    for (int i = 1; i <= 4; ++i) {
        tick(1);
        EXPECT_FALSE(engine.check_devices(t0 + i * 1s));
    }
    EXPECT_EQ(engine.fault(), 0);
    // Quiet from here on, with no error.
    EXPECT_FALSE(engine.check_devices(t0 + 5s));
    EXPECT_TRUE(engine.check_devices(t0 + 5s + StreamEngine::stall_limit));
    EXPECT_EQ(engine.fault(), StreamEngine::capture_fault);
    EXPECT_EQ(engine.restarts, 1u);
    // Reopened: the device gets its own time for a first block, longer than a stall's, and the
    // fault ends with the block.
    const auto reopened = t0 + 5s + StreamEngine::stall_limit;
    EXPECT_FALSE(engine.check_devices(reopened + StreamEngine::stall_limit + 500ms));
    dev.play(7);
    ASSERT_TRUE(dev.deliver(int16_t{1}));
    EXPECT_FALSE(engine.check_devices(reopened + StreamEngine::first_block_limit));
    EXPECT_EQ(engine.fault(), 0);
}

TEST_F(Engine, ADeviceThatNeverBringsAFirstBlockIsReopenedLater) {
    // A sound server may hold a new stream's first block for a while: not a fault yet.
    start();
    const auto t0 = StreamEngine::clock::now();
    EXPECT_FALSE(
        engine.check_devices(t0 + StreamEngine::stall_limit + std::chrono::milliseconds(500)));
    EXPECT_EQ(engine.fault(), 0);
    EXPECT_TRUE(engine.check_devices(t0 + StreamEngine::first_block_limit));
    EXPECT_EQ(engine.fault(), StreamEngine::capture_fault);
    // Still nothing from the reopened device: it too gets the longer time.
    const auto reopened = t0 + StreamEngine::first_block_limit;
    EXPECT_FALSE(
        engine.check_devices(reopened + StreamEngine::retry_interval + StreamEngine::stall_limit));
    EXPECT_TRUE(engine.check_devices(reopened + StreamEngine::first_block_limit));
    EXPECT_EQ(engine.restarts, 2u);
}

TEST_F(Engine, StopWaitsForABlockInsideTheBlockWork) {
    // A stage-free chain is fast; hold the chain lock so the block waits inside.
    start();
    dev.play(7);
    chain.lock.lock();
    std::atomic<bool> delivered{false};
    std::thread audio([&] {
        dev.deliver(int16_t{1});
        delivered = true;
    });
    while (engine.busy() == 0) std::this_thread::yield();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        engine.stop_audio();
        stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped);
    chain.lock.unlock();
    stopper.join();
    audio.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(engine.blocks, 1u);
}
