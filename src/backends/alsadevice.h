// The sound device on Linux: capture and playback through ALSA (libasound), which also
// reaches PipeWire and PulseAudio through their ALSA plugins.
//
// Threading: the device list and open/start/reset/close belong to the main thread. After
// startcapture() a thread of the device's own, the notification thread, waits for filled
// capture blocks and calls the notification function once per block; queuecapture(),
// queueplayback() and playbackqueued() are then called from that thread (inside the
// notification) or, before the engine runs, from the main thread. Nothing on that thread
// allocates; it waits only in poll() for the next capture block.
//
// Playback writes every block as it is queued: ALSA copies it at once. The queued count
// (playbackqueued) is the fill of ALSA's playback ring in whole blocks, without the block
// playing now, so the engine's waiting blocks are whole ones.
#pragma once

#include <alsa/asoundlib.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "audio/sounddevice.h"

namespace ks {

class talsadevice : public tsounddevice {
  public:
    talsadevice();
    ~talsadevice() override;
    talsadevice(const talsadevice&) = delete;
    talsadevice& operator=(const talsadevice&) = delete;

    // Device lists: entry 0 is the system default, then the devices ALSA names.
    int capturedevicecount() override;
    std::string capturedevicename(int n) override;
    int playbackdevicecount() override;
    std::string playbackdevicename(int n) override;
    // Re-reads the lists from ALSA (the first count call does it too).
    void listdevices();
    // The ALSA name behind a list entry ("default" for entry 0 and out of range).
    std::string capturepcmname(int n) const;
    std::string playbackpcmname(int n) const;
    // ALSA names that entry 0 opens and shows in place of "default", for a program told by
    // name which devices to use; "" keeps "default". Before the lists are read.
    void setdefaultnames(const std::string& capture, const std::string& playback) {
        capdefault_ = capture.empty() ? "default" : capture;
        playdefault_ = playback.empty() ? "default" : playback;
    }

    void opencapture(int device, notifyfn fn, void* ctx) override;
    void openplayback(int device) override;
    void queuecapture(int16_t* block) override;
    void startcapture() override;
    void queueplayback(const int16_t* block) override;
    int playbackqueued() override;
    int capturewaiting() override { return capturewaiting_; }
    bool captureok() override { return captureopen_.load() && !capturelost.load(); }
    bool playbackok() override { return playbackopen_.load() && !playbacklost.load(); }
    uint64_t gaps() override { return underruns.load(); }
    void resetcapture() override;
    void resetplayback() override;
    void closecapture() override;
    void closeplayback() override;

    // What is open: the ALSA name, or "" when that direction is closed. Main thread.
    const std::string& openedcapture() const { return capname_; }
    const std::string& openedplayback() const { return playname_; }
    // The sound card behind an open device (ALSA card number), or -1 for a plugin such as
    // the PulseAudio or PipeWire one. Main thread.
    int capturecard() const;
    int playbackcard() const;

    // Counters, readable from any thread.
    std::atomic<uint64_t> underruns{0};     // playback ran dry and was recovered
    std::atomic<uint64_t> overruns{0};      // capture overflowed and was recovered
    std::atomic<uint64_t> notified{0};      // capture blocks handed to the engine
    std::atomic<uint64_t> lostblocks{0};    // capture blocks read with no block queued
    std::atomic<bool> realtime{false};      // the notification thread got real-time priority
    std::atomic<bool> capturelost{false};   // the capture device failed; no more notifications
    std::atomic<bool> playbacklost{false};  // the playback device failed; nothing plays

    // Blocks of silence written ahead of the audio after a playback underrun, so that the
    // stream does not run dry again on the next block.
    static constexpr int reprimeblocks = 2;

  private:
    struct entry {
        std::string pcm;
        std::string shown;
    };
    void ensurelisted();
    void run();
    bool readblock(int16_t* dst);
    void writeplayback(const int16_t* block);
    void recoverplayback(bool xrun);
    void loseplayback(int err);
    snd_pcm_t* openpcm(const std::string& name, snd_pcm_stream_t stream, snd_pcm_uframes_t& buffer);
    void say(std::string& last, const std::string& line);

    std::vector<entry> captures_, playbacks_;
    std::string capdefault_ = "default", playdefault_ = "default";
    bool listed_ = false;

    snd_pcm_t* cap_ = nullptr;
    snd_pcm_t* play_ = nullptr;
    std::atomic<bool> captureopen_{false}, playbackopen_{false};
    std::string capname_, playname_;
    // The last line said about each direction: a device that keeps failing the same way is
    // reported once, not at every retry.
    std::string capsaid_, playsaid_;
    int capturewaiting_ = 0;  // notification thread
    notifyfn fn_ = nullptr;
    void* ctx_ = nullptr;

    // Capture blocks queued by the engine, filled in order (one producer, one consumer).
    static constexpr int fifosize = 32;
    std::array<int16_t*, fifosize> fifo_{};
    std::atomic<unsigned> fifohead_{0}, fifotail_{0};

    snd_pcm_uframes_t playbuffer_ = 0;

    std::thread thread_;
    std::atomic<bool> stop_{false};
    int wakefd_[2] = {-1, -1};
    std::vector<struct pollfd> pollfds_;
    int16_t scratch_[1024] = {};
    int16_t silence_[1024] = {};
};

}  // namespace ks
