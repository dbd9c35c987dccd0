// A sound device simulated in memory, for tests and benchmarks: the caller delivers capture
// blocks and plays queued output blocks on its own clock. Queued blocks are referenced, not
// copied, as a real device holding the ring's buffers would; playing copies them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/sounddevice.h"

namespace ks {

class tsimdevice : public tsounddevice {
  public:
    std::vector<std::string> capturenames{"Simulated input"};
    std::vector<std::string> playbacknames{"Simulated output"};
    bool failcapture = false;   // opencapture leaves the device closed
    bool failplayback = false;  // openplayback leaves the device closed
    int backlog = 0;            // what capturewaiting reports

    int capturedevicecount() override { return static_cast<int>(capturenames.size()); }
    std::string capturedevicename(int n) override {
        return capturenames.at(static_cast<size_t>(n));
    }
    int playbackdevicecount() override { return static_cast<int>(playbacknames.size()); }
    std::string playbackdevicename(int n) override {
        return playbacknames.at(static_cast<size_t>(n));
    }
    void opencapture(int device, notifyfn fn, void* ctx) override;
    void openplayback(int device) override;
    void queuecapture(int16_t* block) override;
    void startcapture() override { started_ = capturing_; }
    void queueplayback(const int16_t* block) override;
    int playbackqueued() override { return outcount_; }
    int capturewaiting() override { return backlog; }
    bool captureok() override { return capturing_ && !lost_; }
    bool playbackok() override { return playing_ && !lost_; }
    uint64_t gaps() override { return gaps_; }
    // The device goes away, as when the sound server dies: no more notifications, nothing
    // plays, both directions report the failure until they are opened again.
    void lose() { lost_ = true; }
    void resetcapture() override;
    void resetplayback() override {
        outhead_ = outcount_ = 0;
        running_ = false;
    }
    void closecapture() override { capturing_ = started_ = false; }
    void closeplayback() override { playing_ = false; }

    // Fills the next queued capture block with blocksize samples and notifies, on the
    // caller's thread. False when capture is not running or no block is queued.
    bool deliver(const int16_t* samples);
    bool deliver(int16_t value);  // a block of one value
    // Sends a notification with another message, as a device may.
    void sendmessage(int msg) {
        if (fn_) fn_(ctx_, msg);
    }
    // Plays n blocks: the queued ones, their samples appended to `played`, and for each one
    // missing a block of silence, counted as a gap. Nothing while the device is lost or closed,
    // nor before the first block is queued after an open or a reset: as a sound card's
    // stream, playback starts with its first block.
    int play(int n = 1);

    std::vector<int16_t> played;
    int capturedevice = -99;
    int playbackdevice = -99;
    int opens = 0;

  private:
    static constexpr int fifosize = 32;
    int16_t* in_[fifosize] = {};
    const int16_t* out_[fifosize] = {};
    int inhead_ = 0, incount_ = 0, outhead_ = 0, outcount_ = 0;
    notifyfn fn_ = nullptr;
    void* ctx_ = nullptr;
    bool capturing_ = false, started_ = false, playing_ = false, lost_ = false;
    bool running_ = false;  // playback started: a block was queued since the open
    uint64_t gaps_ = 0;
};

}  // namespace ks
