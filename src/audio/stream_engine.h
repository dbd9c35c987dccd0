// The stream engine: captures blocks from the sound device, runs them through the processing
// chain and queues them for playback.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/processing_chain.h"
#include "audio/sound_device.h"

namespace ks {

constexpr int ring_size = 10;  // blocks in the output ring, and in a device's buffers
// The block length of the low-delay mode: 11.6 ms, against 92.9 ms for block_size.
constexpr int low_delay_block = 128;
constexpr int fade_length = 128;  // samples (11.6 ms) of a crossfade around a repeat or a drop
// The block lengths the engine runs at: lengths the chain takes, long enough for a crossfade.
constexpr bool engine_takes_blocks_of(int length) noexcept {
    return chain_takes_blocks_of(length) && length >= fade_length;
}
// Playback blocks kept queued at least: two blocks, and never less than one cycle of a sound
// server (256 samples, 23 ms, a desktop's PipeWire quantum at this rate) and a block: the server
// takes a whole cycle at once, and the captured blocks come a cycle at a time too. Three blocks
// at 128 samples.
constexpr int blocks_kept_queued(int block_length) noexcept {
    return std::max(2, (256 + 2 * block_length - 1) / block_length);
}
constexpr int block_latency = blocks_kept_queued(block_size);
// At a start, capture blocks recorded ahead of the first one processed are left out, up to
// this many: a backlog that would otherwise stay in the delay.
constexpr int max_start_backlog = ring_size;
// The playback queue may run from catch_up_below to drop_from - 1 whole waiting blocks before the
// engine steps in: a captured block that comes late finds the queue short for a moment and the
// recorded blocks behind it refill it at once, so only a queue about to run dry is a reason to
// repeat, and only one longer than it ever grows in steady running a reason to drop.
constexpr int catch_up_below = 1;
constexpr int drop_from_at(int block_length) noexcept {
    return blocks_kept_queued(block_length) + 3;
}
constexpr int drop_from = drop_from_at(block_size);
constexpr int click_amplitude = 10000;  // sample units
constexpr int name_table_size = 20;
constexpr int name_length = 32;  // a mixer line's name, as the dialog shows it

// The stream engine: takes each captured block from the sound device, runs it through the chain
// and hands the result to the device to play; keeps the playback queue's length (repeats, drops,
// the start backlog), applies the output gain and the key click, and restarts a failed device.
//
// Threading: read_device_names, start_audio, stop_audio and update_gains run on the main thread;
// on_captured on the device's capture thread (see sound_device.h); check_devices on the thread of
// a DeviceRetrier (or the main thread), serialised with start_audio and stop_audio by a lock of
// its own. Gains, flags and counters are atomics. The output ring and its index belong to the
// capture thread while the engine runs, and to start_audio while it starts.
class StreamEngine final : public CaptureReceiver {
  public:
    using clock = std::chrono::steady_clock;
    // How long the engine waits between two attempts to reopen a failed device.
    static constexpr std::chrono::milliseconds retry_interval{1000};
    // A capture device that has brought no block for this long counts as failed, though it
    // reports no error: a sound server that died or hangs can leave its plugin quiet. A silent
    // receiver still brings blocks (of silence) every 93 ms.
    static constexpr std::chrono::milliseconds stall_limit{1500};
    // A device just opened may take longer for its first block: PulseAudio can hold a new
    // stream's first fragment for up to two seconds while its sink still sleeps in a long block.
    // A server that dies while the audio flows is still noticed after stall_limit.
    static constexpr std::chrono::milliseconds first_block_limit{4000};

    explicit StreamEngine(ProcessingChain& chain);
    StreamEngine(const StreamEngine&) = delete;
    StreamEngine& operator=(const StreamEngine&) = delete;

    void set_device(SoundDevice* d) { device_ = d; }
    SoundDevice* device() const { return device_; }

    // Reads the device names into name_table and the two counts. fill_device_lists calls it
    // and lists the names in the dialog.
    void read_device_names();
    // Opens the devices and starts the audio in blocks of block_length samples (a length
    // engine_takes_blocks_of; block_size for any other).
    void start_audio(int input_device_index, int output_device_index, bool input_first,
                     int block_length = block_size);
    void stop_audio();
    // A block from the device's capture thread. Blocks that come while the engine is stopped, or
    // that are not one block long, are ignored.
    void on_captured(std::span<const int16_t> block) noexcept override;
    // The volume and the key click's loudness as factors (0 silences the click), as the
    // controller hands them in; update_gains makes them current with mute and bypass. Main
    // thread.
    void set_levels(double volume_gain, double click_level) {
        volume_gain_ = volume_gain;
        click_level_ = click_level;
    }
    void update_gains();
    // While the engine should run: notes a device that has failed or never opened and, at
    // most once per retry_interval, closes both and starts them again. Clears the fault once
    // both devices work and a block has come through. True when it restarted.
    bool check_devices(clock::time_point now = clock::now());
    bool running() const { return running_.load(); }
    // The block length of the last start.
    int block_length() const { return block_length_; }
    // Captured blocks inside on_captured right now.
    int busy() const { return inside_.load(); }

    // The directions that are failing, as fault bits; 0 while the audio flows.
    static constexpr int capture_fault = 1, playback_fault = 2;
    int fault() const { return fault_.load(); }
    // The device names behind a fault, as the device lists show them.
    std::string fault_capture_name() const;
    std::string fault_playback_name() const;
    // What the panel shows in place of the traces while a device fails: a few short lines.
    std::vector<std::string> fault_message() const;

    std::atomic<bool> click_pending{false};
    std::atomic<bool> mute{false};
    // While bypassed, play the unfiltered input at the present volume instead of silence: set
    // by the mixer control where no source line could bring the receiver to the speakers.
    std::atomic<bool> bypass_plays{false};
    std::atomic<double> output_gain{0.0};
    std::atomic<double> click_gain{0.0};

    // Device names, whole, as the system describes them: capture devices first, then playback
    // devices; at most 20 in all. The engine's own: the mixer keeps its lines' names apart.
    std::array<std::string, name_table_size> name_table;
    int input_device_count = 0;
    int output_device_count = 0;

    // Counters over the program's run, for the panel, the tests and the soak:
    std::atomic<uint64_t> blocks{0};   // blocks processed
    std::atomic<uint64_t> repeats{0};  // the newest block played twice: the queue ran low
    std::atomic<uint64_t> drops{0};    // blocks left out: the queue ran long
    // Capture blocks left out at a start, before the first one is processed: the backlog.
    std::atomic<uint64_t> start_drops{0};
    std::atomic<uint64_t> restarts{0};  // attempts to reopen a failed device
    // Captured blocks that found fewer than blocks_kept_queued blocks waiting: late ones, mostly,
    // with recorded blocks right behind them; no reason for a repeat by themselves.
    std::atomic<uint64_t> short_queue{0};
    // Playback gaps: times the device ran dry and played silence.
    uint64_t gaps() const { return device_ != nullptr ? device_->gaps() : 0; }
    // Repeats, drops and gaps together: what the listener may have heard.
    uint64_t glitches() const { return repeats.load() + drops.load() + gaps(); }

    // The key click at a gain of one, as it is mixed into the blocks of its first block_size
    // samples after it is asked for; made at each start.
    std::span<const int32_t, block_size> click() const { return click_table_; }

  private:
    void start();
    void stop();
    int device_faults() const;
    bool capture_stalled(clock::time_point now);
    void convert(int index) noexcept;
    void mix_click(int index) noexcept;
    void play(int index) noexcept;
    void play_silence() noexcept;
    void first_block() noexcept;
    void write_block() noexcept;
    void crossfade(int16_t* block, const int16_t* from, bool attail) noexcept;

    ProcessingChain& chain_;
    double volume_gain_ = 1.0;
    double click_level_ = 1.0;
    SoundDevice* device_ = nullptr;
    std::atomic<bool> running_{false};
    std::atomic<int> inside_{0};  // captured blocks inside the block work

    // The blocks written for playback, the newest at output_index_ - 1, each in the first
    // block_length_ samples of its row: a repeat crosses over into the tail of the block played
    // before it.
    int16_t output_ring_[ring_size][block_size] = {};
    int output_index_ = 0;
    int32_t click_table_[block_size] = {};
    int click_at_ = block_size;  // the click's next sample to mix; block_size: none playing

    // Start, stop and retry: the arguments of the last start_audio, whether the engine should
    // run, the time of the last attempt, the fault shown.
    std::mutex start_stop_;
    int start_args_[3] = {0, 0, 0};
    int block_length_ = block_size;  // set by start_audio, read by the block work
    bool wanted_ = false;
    clock::time_point last_attempt_{};
    std::atomic<int> fault_{0};
    std::atomic<bool> flowing_{false};  // a block was processed since the last start
    // Captured blocks while running, and when check_devices last saw their count move.
    std::atomic<uint64_t> captured_{0};
    uint64_t captured_seen_ = 0;
    uint64_t captured_at_open_ = 0;
    clock::time_point last_progress_{};

    // A drop leaves out a block: the next block written fades in from the head of the first
    // block left out, the audio that followed the last block played.
    bool fade_pending_ = false;
    bool started_ = false;  // a block was written since the last start
    int discarded_ = 0;     // backlog blocks left out since the last start
    int16_t dropped_[fade_length] = {};
    double fade_in_[fade_length] = {};  // gain of the signal faded in; 1 - it fades out
};

// A thread that calls an engine's check_devices a few times a second, so that a failed device is
// retried without the main thread waiting for it. Stops and is joined when destroyed.
class DeviceRetrier {
  public:
    explicit DeviceRetrier(StreamEngine& e);
    ~DeviceRetrier();
    DeviceRetrier(const DeviceRetrier&) = delete;
    DeviceRetrier& operator=(const DeviceRetrier&) = delete;

  private:
    void run();
    StreamEngine& engine_;
    std::mutex m_;
    std::condition_variable cv_;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace ks
