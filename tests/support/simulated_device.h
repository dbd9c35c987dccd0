// A sound device simulated in memory, for tests and benchmarks: the caller delivers capture
// blocks and plays queued output blocks on its own clock. Like a real device it records into a
// buffer of its own, which it reuses as soon as the receiver returns, and copies each block
// handed to play() into its queue.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "audio/processing_chain.h"
#include "audio/sound_device.h"

namespace ks {

class SimulatedDevice : public SoundDevice {
  public:
    std::vector<std::string> capture_names{"Simulated input"};
    std::vector<std::string> playback_names{"Simulated output"};
    bool fail_capture = false;   // open_capture leaves the device closed
    bool fail_playback = false;  // open_playback leaves the device closed
    int backlog = 0;             // what capture_waiting reports

    int capture_device_count() override { return static_cast<int>(capture_names.size()); }
    std::string capture_device_name(int n) override {
        return capture_names.at(static_cast<size_t>(n));
    }
    int playback_device_count() override { return static_cast<int>(playback_names.size()); }
    std::string playback_device_name(int n) override {
        return playback_names.at(static_cast<size_t>(n));
    }
    void open_capture(int device, int block_length, CaptureReceiver& receiver) override;
    void open_playback(int device, int block_length) override;
    void start_capture() override { started_ = capturing_; }
    void play(std::span<const int16_t> block) override;
    int playback_queued() override { return out_count_; }
    int capture_waiting() override { return backlog; }
    bool capture_ok() override { return capturing_ && !lost_; }
    bool playback_ok() override { return playing_ && !lost_; }
    uint64_t gaps() override { return gaps_; }
    // The device goes away, as when the sound server dies: no more blocks recorded, nothing
    // plays, both directions report the failure until they are opened again.
    void lose() { lost_ = true; }
    void reset_capture() override { started_ = false; }
    void reset_playback() override {
        out_head_ = out_count_ = 0;
        running_ = false;
    }
    void close_capture() override {
        capturing_ = started_ = false;
        receiver_ = nullptr;
    }
    void close_playback() override { playing_ = false; }

    // Records a block of the open block length and hands it to the receiver, on the caller's
    // thread. False when capture is not running.
    bool deliver(const int16_t* samples);
    bool deliver(int16_t value);  // a block of one value
    // Plays n blocks: the queued ones, their samples appended to `played`, and for each one
    // missing a block of silence (of the open block length), counted as a gap. Nothing while the
    // device is lost or closed, nor before the first block is queued after an open or a reset: as a
    // sound card's stream, playback starts with its first block.
    int play(int n = 1);

    std::vector<int16_t> played;
    int capture_device = -99;
    int playback_device = -99;
    int opens = 0;
    int block_length = block_size;  // as the last open asked

  private:
    static constexpr int fifo_size = 32;
    int16_t recorded_[block_size] = {};
    int16_t out_[fifo_size][block_size] = {};
    size_t out_length_[fifo_size] = {};
    int out_head_ = 0, out_count_ = 0;
    CaptureReceiver* receiver_ = nullptr;
    bool capturing_ = false, started_ = false, playing_ = false, lost_ = false;
    bool running_ = false;  // playback started: a block was queued since the open
    uint64_t gaps_ = 0;
};

}  // namespace ks
