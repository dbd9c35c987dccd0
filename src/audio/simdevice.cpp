/*
 * Runs two rings of fifosize block pointers for the simulated device. Capture buffers queued by
 * the caller are filled in order by deliver and announced through the notify callback. Queued
 * playback blocks are drained by play into `played`.
 */
#include "audio/simdevice.h"

#include <algorithm>

#include "audio/waveiounit.h"

namespace ks {

// A failed open still counts, empties the capture queue and clears the loss, but does not take the
// new callback.
void tsimdevice::opencapture(int device, notifyfn fn, void* ctx) {
    ++opens;
    capturedevice = device;
    inhead_ = incount_ = 0;
    lost_ = false;
    if (failcapture) return;
    fn_ = fn;
    ctx_ = ctx;
    capturing_ = true;
}

void tsimdevice::openplayback(int device) {
    playbackdevice = device;
    outhead_ = outcount_ = 0;
    lost_ = false;
    running_ = false;
    playing_ = !failplayback;
}

void tsimdevice::queuecapture(int16_t* block) {
    // A block offered while capture is closed, or while the ring already holds fifosize blocks, is
    // dropped.
    if (!capturing_ || incount_ == fifosize) return;
    in_[(inhead_ + incount_++) % fifosize] = block;
}

void tsimdevice::queueplayback(const int16_t* block) {
    if (!playing_ || outcount_ == fifosize) return;
    out_[(outhead_ + outcount_++) % fifosize] = block;
    running_ = true;
}

void tsimdevice::resetcapture() {
    // A reset hands every queued block back with a notification.
    while (incount_ > 0) {
        inhead_ = (inhead_ + 1) % fifosize;
        --incount_;
        if (fn_) fn_(ctx_, wim_data);
    }
    started_ = false;
}

bool tsimdevice::deliver(const int16_t* samples) {
    // The oldest queued buffer is filled first, so blocks come back in the order queuecapture took
    // them.
    if (!started_ || lost_ || incount_ == 0) return false;
    int16_t* b = in_[inhead_];
    inhead_ = (inhead_ + 1) % fifosize;
    --incount_;
    std::copy(samples, samples + blocksize, b);
    if (fn_) fn_(ctx_, wim_data);
    return true;
}

bool tsimdevice::deliver(int16_t value) {
    int16_t b[blocksize];
    std::fill(b, b + blocksize, value);
    return deliver(b);
}

int tsimdevice::play(int n) {
    if (!playing_ || lost_ || !running_) return 0;
    int k = 0;
    // Each of the n steps takes one block, and an empty queue still adds a silent block. With n =
    // 3 and one block queued, played grows by 3 * blocksize samples, gaps_ by 2, and play returns
    // 1.
    for (int j = 0; j < n; ++j) {
        if (outcount_ == 0) {
            ++gaps_;
            played.insert(played.end(), blocksize, int16_t{0});
            continue;
        }
        const int16_t* b = out_[outhead_];
        outhead_ = (outhead_ + 1) % fifosize;
        --outcount_;
        played.insert(played.end(), b, b + blocksize);
        ++k;
    }
    return k;
}

}  // namespace ks
