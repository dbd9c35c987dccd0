#include "support/simulated_device.h"

#include <algorithm>

#include "audio/stream_engine.h"

namespace ks {

void SimulatedDevice::open_capture(int device, NotifyFn fn, void* ctx) {
    ++opens;
    capture_device = device;
    in_head_ = in_count_ = 0;
    lost_ = false;
    if (fail_capture) return;
    fn_ = fn;
    ctx_ = ctx;
    capturing_ = true;
}

void SimulatedDevice::open_playback(int device) {
    playback_device = device;
    out_head_ = out_count_ = 0;
    lost_ = false;
    running_ = false;
    playing_ = !fail_playback;
}

void SimulatedDevice::queue_capture(int16_t* block) {
    if (!capturing_ || in_count_ == fifo_size) return;
    in_[(in_head_ + in_count_++) % fifo_size] = block;
}

void SimulatedDevice::queue_playback(const int16_t* block) {
    if (!playing_ || out_count_ == fifo_size) return;
    out_[(out_head_ + out_count_++) % fifo_size] = block;
    running_ = true;
}

void SimulatedDevice::reset_capture() {
    // A reset hands every queued block back with a notification.
    while (in_count_ > 0) {
        in_head_ = (in_head_ + 1) % fifo_size;
        --in_count_;
        if (fn_) fn_(ctx_, wim_data);
    }
    started_ = false;
}

bool SimulatedDevice::deliver(const int16_t* samples) {
    if (!started_ || lost_ || in_count_ == 0) return false;
    int16_t* b = in_[in_head_];
    in_head_ = (in_head_ + 1) % fifo_size;
    --in_count_;
    std::copy(samples, samples + block_size, b);
    if (fn_) fn_(ctx_, wim_data);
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
            played.insert(played.end(), block_size, int16_t{0});
            continue;
        }
        const int16_t* b = out_[out_head_];
        out_head_ = (out_head_ + 1) % fifo_size;
        --out_count_;
        played.insert(played.end(), b, b + block_size);
        ++k;
    }
    return k;
}

}  // namespace ks
