// The sound device on Linux: capture and playback through ALSA (libasound), which also
// reaches PipeWire and PulseAudio through their ALSA plugins.
//
// Threading as in sound_device.h: after start_capture() a thread of the device's own, the capture
// thread, reads each block into the device's own buffer and hands it to the receiver. Nothing on
// that thread allocates; it waits only in poll() for the next capture block.
//
// play() writes the block to ALSA at once, which copies it. The queued count (playback_queued) is
// the fill of ALSA's playback ring in whole blocks, without the block playing now, so the
// engine's waiting blocks are whole ones.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound_device.h"

namespace ks {

class AlsaDevice : public SoundDevice {
  public:
    AlsaDevice();
    ~AlsaDevice() override;
    AlsaDevice(const AlsaDevice&) = delete;
    AlsaDevice& operator=(const AlsaDevice&) = delete;

    // Device lists: entry 0 is the system default, then the devices ALSA names.
    int capture_device_count() override;
    std::string capture_device_name(int n) override;
    int playback_device_count() override;
    std::string playback_device_name(int n) override;
    // Re-reads the lists from ALSA (the first count call does it too).
    void list_devices();
    // The ALSA name behind a list entry ("default" for entry 0 and out of range).
    std::string capture_pcm_name(int n) const;
    std::string playback_pcm_name(int n) const;
    // ALSA names that entry 0 opens and shows in place of "default", for a program told by
    // name which devices to use; "" keeps "default". Before the lists are read.
    void set_default_names(const std::string& capture, const std::string& playback) {
        cap_default_ = capture.empty() ? "default" : capture;
        play_default_ = playback.empty() ? "default" : playback;
    }

    void open_capture(int device, int block_length, CaptureReceiver& receiver) override;
    void open_playback(int device, int block_length) override;
    void start_capture() override;
    void play(std::span<const int16_t> block) override;
    int playback_queued() override;
    int capture_waiting() override { return capture_waiting_; }
    bool capture_ok() override { return capture_open_.load() && !capture_lost.load(); }
    bool playback_ok() override { return playback_open_.load() && !playback_lost.load(); }
    uint64_t gaps() override { return underruns.load(); }
    void reset_capture() override;
    void reset_playback() override;
    void close_capture() override;
    void close_playback() override;

    // What is open: the ALSA name, or "" when that direction is closed. Main thread.
    const std::string& opened_capture() const { return cap_name_; }
    const std::string& opened_playback() const { return play_name_; }
    // The sound card behind an open device (ALSA card number), or -1 for a plugin such as
    // the PulseAudio or PipeWire one. Main thread.
    int capture_card() const;
    int playback_card() const;

    // Counters, readable from any thread.
    std::atomic<uint64_t> underruns{0};      // playback ran dry and was recovered
    std::atomic<uint64_t> overruns{0};       // capture overflowed and was recovered
    std::atomic<bool> realtime{false};       // the capture thread got real-time priority
    std::atomic<bool> capture_lost{false};   // the capture device failed; no more blocks
    std::atomic<bool> playback_lost{false};  // the playback device failed; nothing plays

    // Blocks of silence written ahead of the audio after a playback underrun, so that the
    // stream does not run dry again on the next block.
    static constexpr int reprime_blocks = 2;
    // Recoveries in a row, with no audio moved between them, before a direction is given up.
    static constexpr int max_recoveries = 3;
    // How long the capture thread rests after a wake-up that brought no audio.
    static constexpr int idle_wait_ms = 5;

  private:
    struct DeviceEntry {
        std::string pcm;
        std::string shown;
    };
    void ensure_listed();
    void run();
    void recover_playback(bool xrun);
    void lose_playback(int err);
    snd_pcm_t* open_pcm(const std::string& name, snd_pcm_stream_t stream,
                        snd_pcm_uframes_t block_frames, snd_pcm_uframes_t& buffer);
    void say(std::string& last, const std::string& line);

    std::vector<DeviceEntry> captures_, playbacks_;
    std::string cap_default_ = "default", play_default_ = "default";
    bool listed_ = false;

    snd_pcm_t* cap_ = nullptr;
    snd_pcm_t* play_ = nullptr;
    std::atomic<bool> capture_open_{false}, playback_open_{false};
    std::string cap_name_, play_name_;
    // The last line said about each direction: a device that keeps failing the same way is
    // reported once, not at every retry.
    std::string cap_said_, play_said_;
    int capture_waiting_ = 0;  // capture thread
    CaptureReceiver* receiver_ = nullptr;

    // Frames per block each way, as opened; the capture one is read by the capture thread.
    snd_pcm_uframes_t capture_block_ = 1024, play_block_ = 1024;
    snd_pcm_uframes_t play_buffer_ = 0;
    int playback_failures_ = 0;  // capture thread: recoveries since the last good write

    std::thread thread_;
    std::atomic<bool> stop_{false};
    int wake_fd_[2] = {-1, -1};
    std::vector<struct pollfd> poll_fds_;
    // Room for the longest block: the block being recorded, and silence to write after an
    // underrun.
    static constexpr int buffer_frames = 1024;
    int16_t captured_block_[buffer_frames] = {};
    int16_t silence_[buffer_frames] = {};
};

}  // namespace ks
