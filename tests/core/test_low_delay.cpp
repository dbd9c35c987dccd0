// The low-delay mode: the live audio in blocks of 128 samples, with the same sound, click and
// queue rules as in blocks of 1024.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "controller/program_core.h"
#include "support/engine_rig.h"
#include "support/simulated_device.h"

using namespace ks;

namespace {

// A signal with something in every band: a slow ramp, a tone and a hash of the position.
int16_t sample_at(int n) {
    const int hash = static_cast<int>((static_cast<uint32_t>(n) * 2654435761u) >> 20) % 4001;
    return static_cast<int16_t>((n * 7) % 12000 - 6000 + hash - 2000 +
                                (n % 25 < 12 ? 3000 : -3000));
}

// What a program plays of `blocks` blocks of 1024 samples, recorded and played one block at a
// time in blocks of the length the low-delay setting gives, with a key click asked for as the
// block of 1024 numbered `click_block` begins. The silence queued ahead of the first block is
// left out.
std::vector<int16_t> played_by_program(bool low_delay, int blocks, int click_block) {
    ProgramCore k;
    SimulatedDevice dev;
    k.use_sound_device(&dev);
    k.hold_rebuilds(false);
    // A few stages that keep state across blocks, and full volume.
    k.set_control(iir_lowpass_on, 1);
    k.set_control(iir_lowpass_hz, 2000);
    k.set_control(noise_adaptive_on, 1);
    k.set_control(output_attenuation, 1);
    k.set_control(click_volume, 0);  // the click at a gain of one
    k.set_extended(audio_low_delay, low_delay ? 1 : 0);
    k.open_chosen_devices();
    const int length = dev.block_length;
    EXPECT_EQ(length, low_delay ? low_delay_block : block_size);
    std::vector<int16_t> block(static_cast<size_t>(length));
    for (int n = 0; n < blocks * block_size; n += length) {
        if (n == click_block * block_size) k.play_key_click();
        for (int i = 0; i < length; ++i) block[static_cast<size_t>(i)] = sample_at(n + i);
        EXPECT_TRUE(dev.deliver(block.data()));
        dev.play(1);
    }
    dev.play(dev.playback_queued());
    k.stop_audio();
    const size_t silence = static_cast<size_t>(blocks_kept_queued(length) * length);
    EXPECT_EQ(k.engine().glitches(), 0u);
    return {dev.played.begin() + static_cast<long>(silence), dev.played.end()};
}

}  // namespace

TEST(LowDelay, TheProgramSoundsTheSameInShortBlocksClickIncluded) {
    const std::vector<int16_t> whole = played_by_program(false, 8, 3);
    const std::vector<int16_t> short_blocks = played_by_program(true, 8, 3);
    ASSERT_EQ(whole.size(), static_cast<size_t>(8 * block_size));
    ASSERT_EQ(short_blocks.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(short_blocks[i], whole[i]) << i;
    // The click is there, at full size, in the fourth block of 1024.
    const std::vector<int16_t> without_click = played_by_program(false, 8, 99);
    int loudest = 0;
    for (size_t i = 3 * block_size; i < 4 * block_size; ++i)
        loudest = std::max(loudest, std::abs(whole[i] - without_click[i]));
    EXPECT_GE(loudest, 9000);
}

TEST(LowDelay, TheSettingRestartsRunningAudioAtItsBlockLength) {
    ProgramCore k;
    SimulatedDevice dev;
    k.use_sound_device(&dev);
    k.hold_rebuilds(false);
    // Before the audio starts the setting only chooses the length of the first start.
    k.set_extended(audio_low_delay, 1);
    EXPECT_EQ(dev.opens, 0);
    k.open_chosen_devices();
    EXPECT_EQ(dev.block_length, low_delay_block);
    EXPECT_EQ(k.engine().block_length(), low_delay_block);
    const int opens = dev.opens;
    k.set_extended(audio_low_delay, 0);
    EXPECT_EQ(dev.opens, opens + 1);
    EXPECT_EQ(dev.block_length, block_size);
    EXPECT_TRUE(k.engine().running());
    // A block of the old length is no block any more.
    std::vector<int16_t> short_block(low_delay_block, 100);
    dev.block_length = low_delay_block;
    ASSERT_TRUE(dev.deliver(short_block.data()));
    EXPECT_EQ(k.engine().blocks, 0u);
    k.stop_audio();
}

// The queue's rules at each length: the start fills it to its steady level, steady running
// neither repeats nor drops, a queue run dry repeats the newest block, one run long drops.
TEST(LowDelay, TheQueueRulesHoldAtEveryBlockLength) {
    for (const int length : {1024, 512, 256, 128}) {
        SCOPED_TRACE(length);
        EngineRig rig;
        rig.update_gains();
        rig.engine.start_audio(0, 0, false, length);
        ASSERT_EQ(rig.dev.block_length, length);
        const int kept = blocks_kept_queued(length);
        std::vector<int16_t> block(static_cast<size_t>(length), 7);
        ASSERT_TRUE(rig.dev.deliver(block.data()));
        EXPECT_EQ(rig.dev.playback_queued(), kept + 1);
        for (int n = 0; n < 200; ++n) {
            rig.dev.play(1);
            ASSERT_TRUE(rig.dev.deliver(block.data()));
        }
        EXPECT_EQ(rig.engine.glitches(), 0u);
        EXPECT_EQ(rig.dev.playback_queued(), kept + 1);
        // Run dry: the next block is played twice.
        rig.dev.play(rig.dev.playback_queued());
        ASSERT_TRUE(rig.dev.deliver(block.data()));
        EXPECT_EQ(rig.engine.repeats, 1u);
        // Run long: blocks recorded with nothing played fill the queue until one is left out.
        while (rig.engine.drops == 0u) ASSERT_TRUE(rig.dev.deliver(block.data()));
        EXPECT_EQ(rig.dev.playback_queued(), drop_from_at(length));
        rig.engine.stop_audio();
    }
}

TEST(LowDelay, ALengthTheEngineCannotTakeRunsInWholeBlocks) {
    for (const int length : {0, 64, 100, 2048}) {
        SCOPED_TRACE(length);
        EngineRig rig;
        rig.engine.start_audio(0, 0, false, length);
        EXPECT_EQ(rig.engine.block_length(), block_size);
        EXPECT_EQ(rig.dev.block_length, block_size);
        rig.engine.stop_audio();
    }
}
