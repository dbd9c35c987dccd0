/*
 * Tests the processing chain, the clipround conversion and the playback engine, the engine against
 * a simulated device. The Engine fixture gives the klangcore engine the tsimdevice and marks the
 * settings ready. Its tests then drive time by hand: dev.play(n) takes n blocks off the playback
 * queue, and dev.deliver(v) hands in one capture block, which runs the engine's block work. The
 * assertions read the engine's counters, its output ring, the click table and the samples the
 * device recorded as played. From the expected values, the queue starts at ten blocks and each
 * delivery in the steady state writes one block.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "audio/klangcore.h"
#include "audio/simdevice.h"

using namespace ks;

// ---- Processing chain ------------------------------------------------------------------

namespace {

void ramp(int16_t* b, int start) {
    for (int i = 0; i < blocksize; ++i)
        b[i] = static_cast<int16_t>((start + i * 37) % 20000 - 10000);
}

}  // namespace

TEST(Chain, AllStagesOffPassesTheBlockAndKeepsTheInputHalf) {
    klangcore k;
    k.settings.setready(true);
    // With no stage switched on, the chain must hand the block through, and both halves must equal
    // the input samples exactly.
    k.filtmodusupdate(-1);
    int16_t b[blocksize];
    ramp(b, 5);
    k.chain.processblock(b);
    for (int i = 0; i < blocksize; ++i) {
        EXPECT_EQ(k.chain.inputhalf()[i], b[i]);
        EXPECT_EQ(k.chain.processedhalf()[i], b[i]);
    }
}

TEST(Chain, BypassSkipsEveryStage) {
    klangcore k;
    k.settings.setready(true);
    // A stage that would change the block: the IIR low-pass at its lowest cut-off.
    k.settings.set(Tpein, 1);
    k.settings.set(tpfreq, 1000);
    k.chain.bypass = true;
    int16_t b[blocksize];
    ramp(b, 11);
    // Three blocks in a row, so the check also covers blocks after the first, where a stage with
    // memory would show.
    for (int n = 0; n < 3; ++n) {
        k.chain.processblock(b);
        for (int i = 0; i < blocksize; ++i)
            ASSERT_EQ(k.chain.processedhalf()[i], k.chain.inputhalf()[i]);
    }
}

TEST(Chain, ValuesBeyondSixteenBitsPassUnclipped) {
    klangcore k;
    double b[blocksize];
    // Odd indices get +100000.5 and even ones −100000.5; the double overload of processblock is
    // used, so nothing clips before the chain.
    for (int i = 0; i < blocksize; ++i) b[i] = (i % 2 ? 1 : -1) * 100000.5;
    k.chain.processblock(b);
    EXPECT_EQ(k.chain.processedhalf()[1], 100000.5);
    EXPECT_EQ(k.chain.processedhalf()[2], -100000.5);
}

TEST(Clipround, ClipsAndRoundsHalfToEven) {
    // Ties go to the even neighbour: 62.5 becomes 62 and 63.5 becomes 64. A value such as 32767.4
    // rounds down to 32767 without reaching the clip.
    EXPECT_EQ(clipround(62.5), 62);
    EXPECT_EQ(clipround(63.5), 64);
    EXPECT_EQ(clipround(-62.5), -62);
    EXPECT_EQ(clipround(40000), 32767);
    EXPECT_EQ(clipround(-40000), -32768);
    EXPECT_EQ(clipround(32767.4), 32767);
}

// A NaN or infinity that reaches the output, live or in the offline tool, is written as
// silence; its conversion would be undefined.
TEST(Clipround, WritesNoFiniteNumberAsSilence) {
    for (const double v :
         {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(clipround(v), 0) << v;
    // The largest finite doubles still clip to the int16_t limits; only NaN and infinity become 0.
    EXPECT_EQ(clipround(std::numeric_limits<double>::max()), 32767);
    EXPECT_EQ(clipround(std::numeric_limits<double>::lowest()), -32768);
}

// ---- Engine ------------------------------------------------------------------------------

class Engine : public ::testing::Test {
  protected:
    void SetUp() override {
        k.engine.setdevice(&dev);
        k.settings.setready(true);
    }
    void start() {
        k.engine.gainupdate();
        k.engine.wavestart(0, 0, false);
    }
    // Plays n blocks and delivers one capture block of value v: a steady device.
    void tick(int16_t v, int play = 1) {
        dev.play(play);
        ASSERT_TRUE(dev.deliver(v));
    }
    std::vector<int16_t> playedblock(size_t n) const {
        // Slices the nth block out of the flat record of played samples, from n × blocksize up to
        // (n + 1) × blocksize. At least n + 1 blocks must have been played.
        return {dev.played.begin() + static_cast<long>(n * blocksize),
                dev.played.begin() + static_cast<long>((n + 1) * blocksize)};
    }

    klangcore k;
    tsimdevice dev;
};

TEST_F(Engine, StartQueuesEverythingAndBuildsTheClick) {
    start();
    // Start-up queues ten playback blocks before any capture block arrives.
    EXPECT_EQ(dev.playbackqueued(), 10);
    const int first[] = {0, -31, 0, 92, -123, -153, 0, 215};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(k.engine.clicktable[i], first[i]) << i;
    EXPECT_EQ(k.engine.clicktable[512], -10000);
    EXPECT_EQ(k.engine.clicktable[515], 10000);
}

TEST_F(Engine, StartUpDropsUntilTheQueueIsShort) {
    start();
    // Nothing played yet: ten waiting, the processed block is dropped.
    ASSERT_TRUE(dev.deliver(int16_t{100}));
    EXPECT_EQ(k.engine.outputindex, 0);
    EXPECT_EQ(k.engine.drops, 1u);
    // Output index stays 0 until output block 6 has been played.
    dev.play(6);  // blocks 0..5 played, 4 waiting
    ASSERT_TRUE(dev.deliver(int16_t{100}));
    EXPECT_EQ(k.engine.outputindex, 0);
    dev.play(1);  // block 6 played, 3 waiting
    ASSERT_TRUE(dev.deliver(int16_t{100}));
    EXPECT_EQ(k.engine.outputindex, 1);
    // Seven blocks are played by now, so three are waiting, plus the block this delivery wrote:
    // four.
    EXPECT_EQ(dev.playbackqueued(), 4);
}

TEST_F(Engine, SteadyStateKeepsTwoToFourBlocksQueued) {
    start();
    dev.play(7);
    for (int n = 0; n < 50; ++n) {
        // Each tick plays one block and delivers one, so the queue neither grows nor shrinks and
        // no catch-up is needed.
        tick(static_cast<int16_t>(n), 1);
        EXPECT_GE(dev.playbackqueued(), 2);
        EXPECT_LE(dev.playbackqueued(), 4);
    }
    EXPECT_EQ(k.engine.catchups, 0u);
}

TEST_F(Engine, CatchUpRequeuesTheNextRingBlockUnchanged) {
    start();
    dev.play(7);
    ASSERT_TRUE(dev.deliver(int16_t{1000}));  // writes block 0, 4 waiting
    dev.play(3);                              // 1 waiting
    const int oi = k.engine.outputindex;
    std::vector<int16_t> old(k.engine.outputring[oi], k.engine.outputring[oi] + blocksize);
    // Only one block is waiting when this block arrives, so the engine catches up. It queues the
    // next ring block as it stands and then the new one: 1 + 2 = 3 waiting, and outputindex moves
    // on by two.
    ASSERT_TRUE(dev.deliver(int16_t{2000}));
    EXPECT_EQ(k.engine.catchups, 1u);
    EXPECT_EQ(k.engine.outputindex, (oi + 2) % ringsize);
    EXPECT_EQ(std::vector<int16_t>(k.engine.outputring[oi], k.engine.outputring[oi] + blocksize),
              old);
    EXPECT_EQ(dev.playbackqueued(), 3);
}

TEST_F(Engine, GainsFollowTheTrackBarsMuteAndBypass) {
    EXPECT_EQ(k.engine.outputgain, 0.0);  // before the first gainupdate
    EXPECT_EQ(k.engine.clickgain, 0.0);
    k.engine.gainupdate();
    // From the expected values, the output gain is 2^(1 − position): position 0 gives 2, position
    // 1 gives 1, position 5 gives 0.0625 and position 10 gives 2^−9.
    EXPECT_DOUBLE_EQ(k.engine.outputgain, 0.0625);
    EXPECT_NEAR(k.engine.clickgain, 0.0820849986, 1e-10);
    k.settings.set(TrackBardigaus, 0);
    k.settings.set(TrackBar11, 0);
    k.engine.gainupdate();
    EXPECT_DOUBLE_EQ(k.engine.outputgain, 2.0);
    EXPECT_DOUBLE_EQ(k.engine.clickgain, 1.0);
    k.settings.set(TrackBardigaus, 10);
    k.settings.set(TrackBar11, 10);
    k.engine.gainupdate();
    EXPECT_DOUBLE_EQ(k.engine.outputgain, std::exp2(-9));
    EXPECT_EQ(k.engine.clickgain, 0.0);
    k.engine.mute = true;
    k.engine.gainupdate();
    EXPECT_EQ(k.engine.outputgain, 0.0);
    k.engine.mute = false;
    k.chain.bypass = true;
    k.engine.bypassplays = false;  // a mixer source line brings the receiver to the speakers
    k.engine.gainupdate();
    // Mute, or a bypass that may not play, forces the gain to 0 whatever the track bar says.
    EXPECT_EQ(k.engine.outputgain, 0.0);
    k.engine.bypassplays = true;  // none can: the input plays at the present volume
    k.engine.gainupdate();
    EXPECT_DOUBLE_EQ(k.engine.outputgain, std::exp2(-9));
}

struct gaincase {
    int position;
    int16_t in;
    int16_t out;
};

class EngineGain : public Engine, public ::testing::WithParamInterface<gaincase> {};

TEST_P(EngineGain, ScalesClipsAndRounds) {
    k.settings.set(TrackBardigaus, GetParam().position);
    start();
    dev.play(7);
    ASSERT_TRUE(dev.deliver(GetParam().in));
    // After seven blocks are played, three are waiting plus the one just written; playing four
    // puts that block last, so played.back() is its final sample.
    dev.play(4);
    EXPECT_EQ(dev.played.back(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Engine, EngineGain,
                         ::testing::Values(gaincase{5, 1000, 62}, gaincase{5, 1016, 64},
                                           gaincase{0, 20000, 32767}, gaincase{0, -20000, -32768},
                                           gaincase{1, -1234, -1234}),
                         [](const ::testing::TestParamInfo<gaincase>& info) {
                             const int in = info.param.in;
                             // Test names may hold only letters, digits and underscores, so a
                             // minus sign is spelt out: for example position0_minus20000.
                             return "position" + std::to_string(info.param.position) + "_" +
                                    (in < 0 ? "minus" + std::to_string(-in) : std::to_string(in));
                         });

TEST_F(Engine, ClickGoesIntoThePreviousBlock) {
    k.settings.set(TrackBar11, 0);  // click gain 1: peaks of 10000
    // Output gain 1 with silent input, so any nonzero sample in the played blocks can only come
    // from the click.
    k.settings.set(TrackBardigaus, 1);
    start();
    dev.play(7);
    ASSERT_TRUE(dev.deliver(int16_t{0}));  // block 0 written: silence
    k.engine.clickpending = true;
    tick(0);  // block 1 written, click into block 0
    EXPECT_FALSE(k.engine.clickpending);
    dev.play(10);
    // Played so far: 7 start-up blocks, then 2 more start-up blocks (7..9), then 0 and 1.
    const auto b0 = playedblock(10);
    const auto b1 = playedblock(11);
    EXPECT_EQ(b0[512], -10000);
    EXPECT_EQ(b0[515], 10000);
    EXPECT_EQ(b1[512], 0);
}

TEST_F(Engine, ClickFlagIsClearedEvenWhenSilent) {
    k.settings.set(TrackBar11, 10);
    start();
    dev.play(7);
    k.engine.clickpending = true;
    ASSERT_TRUE(dev.deliver(int16_t{0}));
    EXPECT_FALSE(k.engine.clickpending);
    // The click goes into the block before the one written. With block 0 just written, that is
    // ring index 9. It holds zeros because the input is 0 and the click gain is 0.
    for (int i = 0; i < blocksize; ++i) ASSERT_EQ(k.engine.outputring[9][i], 0);
}

TEST_F(Engine, MuteAndBypassWriteSilenceButTheClick) {
    k.settings.set(TrackBar11, 0);
    k.engine.bypassplays = false;  // DSPoff where a mixer source line is in use
    for (bool bypass : {false, true}) {
        k.engine.mute = !bypass;
        k.chain.bypass = bypass;
        start();
        dev.play(7);
        ASSERT_TRUE(dev.deliver(int16_t{5000}));
        k.engine.clickpending = true;
        tick(5000);
        // outputindex points one past the block just written; the click went into the block before
        // that one.
        const int written = (k.engine.outputindex + ringsize - 1) % ringsize;
        const int before = (written + ringsize - 1) % ringsize;
        for (int i = 0; i < blocksize; ++i) {
            ASSERT_EQ(k.engine.outputring[written][i], 0);
            ASSERT_EQ(k.engine.outputring[before][i], k.engine.clicktable[i]);
        }
        // Stopping here lets the next pass of the loop start the engine afresh.
        k.engine.wavestop();
    }
}

TEST_F(Engine, NotificationsWhileStoppedOrForOtherMessagesChangeNothing) {
    start();
    dev.play(7);
    dev.sendmessage(0x3BF);  // open notification
    dev.sendmessage(0x3C1);  // close notification
    EXPECT_EQ(k.engine.blocks, 0u);
    k.engine.wavestop();  // the reset hands back ten blocks with notifications
    EXPECT_EQ(k.engine.blocks, 0u);
    EXPECT_EQ(k.engine.inputindex, 0);
    // A data message after the stop must not run the block work or queue playback.
    k.engine.waveinproc(wim_data);
    EXPECT_EQ(k.engine.blocks, 0u);
    EXPECT_EQ(dev.playbackqueued(), 0);
}

TEST_F(Engine, DeviceListsGoIntoTheNameTable) {
    dev.capturenames = {"USB Audio CODEC with a very long product name indeed", "Line"};
    dev.playbacknames.clear();
    for (int i = 0; i < 25; ++i) dev.playbacknames.push_back("Out " + std::to_string(i));
    k.engine.wavedevices();
    EXPECT_EQ(k.engine.inputdevicecount, 2);
    // Names are capped at 20 in all, so two capture names leave room for 18 of the 25 playback
    // names; each name is cut to 32 characters.
    EXPECT_EQ(k.engine.outputdevicecount, 18);  // never more than 20 names in all
    EXPECT_EQ(k.engine.nametable[0], "USB Audio CODEC with a very long");
    EXPECT_EQ(k.engine.nametable[0].size(), 32u);
    EXPECT_EQ(k.engine.nametable[2], "Out 0");
}

TEST_F(Engine, FailedDevicesLeaveTheProgramRunningSilently) {
    dev.failcapture = true;
    start();
    // With capture failing, a delivery is refused and no block is counted, yet wavestop must still
    // return.
    EXPECT_FALSE(dev.deliver(int16_t{1}));
    EXPECT_EQ(k.engine.blocks, 0u);
    k.engine.wavestop();
}

TEST_F(Engine, StopWaitsForANotificationInsideTheBlockWork) {
    // A stage-free chain is fast; hold the chain lock so the notification waits inside.
    start();
    dev.play(7);
    k.chain.lock.lock();
    std::atomic<bool> delivered{false};
    std::thread audio([&] {
        dev.deliver(int16_t{1});
        delivered = true;
    });
    while (k.engine.busy() == 0) std::this_thread::yield();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        k.engine.wavestop();
        stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Fifty milliseconds of not returning only shows that wavestop waits while the block work is
    // held, not for how long it would wait.
    EXPECT_FALSE(stopped);
    k.chain.lock.unlock();
    stopper.join();
    audio.join();
    EXPECT_TRUE(stopped);
    // The held block is finished and counted once the lock is released, before the stop completes.
    EXPECT_EQ(k.engine.blocks, 1u);
}
