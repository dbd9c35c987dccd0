// The capture and playback operations the engine needs of a sound system.
//
// Threading: the engine calls every operation from the main thread (or from the thread that
// retries a failed device, never both at once) except queue_capture(), queue_playback(),
// playback_queued() and capture_waiting(), which it calls from the notification thread inside
// on_device_message(). A device delivers one notification per filled capture block, in queue order,
// on its notification thread, and never two at once. capture_ok(), playback_ok() and gaps()
// may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace ks {

// The message a device passes when a capture block has been filled.
constexpr int wim_data = 0x3C0;

class SoundDevice {
  public:
    using NotifyFn = void (*)(void* ctx, int msg);

    virtual ~SoundDevice() = default;

    virtual int capture_device_count() = 0;
    virtual std::string capture_device_name(int n) = 0;
    virtual int playback_device_count() = 0;
    virtual std::string playback_device_name(int n) = 0;

    // device: a number from the lists above; -1 (or 0, the first entry) is the system default.
    virtual void open_capture(int device, NotifyFn fn, void* ctx) = 0;
    virtual void open_playback(int device) = 0;
    // Hands a block of block_size samples to the device; it is filled, then notified.
    virtual void queue_capture(int16_t* block) = 0;
    virtual void start_capture() = 0;
    // Queues a block for playback; the device plays queued blocks in order without gaps.
    virtual void queue_playback(const int16_t* block) = 0;
    // Blocks queued for playback and not yet finished (a partly played block counts).
    virtual int playback_queued() = 0;
    // Whole capture blocks already recorded behind the one just notified: the notifications
    // that will follow at once. A late notification finds the playback queue short but this
    // many blocks ready to refill it.
    virtual int capture_waiting() { return 0; }
    // False while the direction is closed after a failed open, or has failed since it opened
    // (the sound server went away, the card was unplugged). A device never reopens by itself.
    virtual bool capture_ok() = 0;
    virtual bool playback_ok() = 0;
    // Times the playback ran dry and silence filled the gap, over the device's life.
    virtual uint64_t gaps() { return 0; }
    // Stop the device and hand back every queued block.
    virtual void reset_capture() = 0;
    virtual void reset_playback() = 0;
    virtual void close_capture() = 0;
    virtual void close_playback() = 0;
};

}  // namespace ks
