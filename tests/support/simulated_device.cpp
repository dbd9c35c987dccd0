/*
 * Implements the simulated device's capture and playback for tests. Capture delivers only after
 * open_capture has stored a receiver and start_capture has set started_; deliver copies the
 * caller's samples into the device's own buffer, passes them to the receiver and then overwrites
 * that buffer. Playback copies each block from play(span) into a 32-slot ring, and play(n) drains
 * the ring into `played`, filling any missing block with silence counted as a gap.
 */
#include "support/simulated_device.h"

#include <algorithm>

namespace ks {

void SimulatedDevice::open_capture(int device, int length, CaptureReceiver& receiver) {
    ++opens;
    block_length = length;
    capture_device = device;
    lost_ = false;
    // A failed open still counts in `opens` and sets the block length, but leaves no receiver and
    // capturing_ false, so start_capture and deliver do nothing.
    if (fail_capture) return;
    receiver_ = &receiver;
    capturing_ = true;
}

void SimulatedDevice::open_playback(int device, int length) {
    block_length = length;
    playback_device = device;
    out_head_ = out_count_ = 0;
    lost_ = false;
    running_ = false;
    playing_ = !fail_playback;
}

void SimulatedDevice::play(std::span<const int16_t> block) {
    // With all 32 slots taken, the new block is dropped without a trace.
    if (!playing_ || out_count_ == fifo_size) return;
    const int slot = (out_head_ + out_count_++) % fifo_size;
    // A block longer than block_size is cut to block_size samples.
    out_length_[slot] = std::min(block.size(), static_cast<size_t>(block_size));
    std::copy_n(block.begin(), out_length_[slot], out_[slot]);
    running_ = true;
}

bool SimulatedDevice::deliver(const int16_t* samples) {
    if (!started_ || lost_) return false;
    std::copy(samples, samples + block_length, recorded_);
    if (receiver_ != nullptr)
        receiver_->on_captured(std::span<const int16_t>(recorded_, block_length));
    // The buffer is recorded over at once: a receiver that kept a pointer into it would find
    // other samples there.
    std::fill(std::begin(recorded_), std::end(recorded_), int16_t{-12345});
    return true;
}

bool SimulatedDevice::deliver(int16_t value) {
    int16_t b[block_size];
    std::fill(b, b + block_size, value);
    return deliver(b);
}

int SimulatedDevice::play(int n) {
    if (!playing_ || lost_ || !running_) return 0;
    int k = 0;
    for (int j = 0; j < n; ++j) {
        if (out_count_ == 0) {
            ++gaps_;
            // The silence is the open block length, whatever length the queued blocks had.
            played.insert(played.end(), static_cast<size_t>(block_length), int16_t{0});
            continue;
        }
        const int16_t* b = out_[out_head_];
        played.insert(played.end(), b, b + out_length_[out_head_]);
        out_head_ = (out_head_ + 1) % fifo_size;
        --out_count_;
        ++k;
    }
    return k;
}

}  // namespace ks
