// The capture and playback operations the engine needs of a sound system.
//
// Threading: the engine calls every operation from the main thread (or from the thread that
// retries a failed device, never both at once) except queuecapture(), queueplayback(),
// playbackqueued() and capturewaiting(), which it calls from the notification thread inside
// waveinproc(). A device delivers one notification per filled capture block, in queue order,
// on its notification thread, and never two at once. captureok(), playbackok() and gaps()
// may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace ks {

// The message a device passes when a capture block has been filled.
constexpr int wim_data = 0x3C0;

class tsounddevice {
  public:
    using notifyfn = void (*)(void* ctx, int msg);

    virtual ~tsounddevice() = default;

    virtual int capturedevicecount() = 0;
    virtual std::string capturedevicename(int n) = 0;
    virtual int playbackdevicecount() = 0;
    virtual std::string playbackdevicename(int n) = 0;

    // device: a number from the lists above; -1 (or 0, the first entry) is the system default.
    virtual void opencapture(int device, notifyfn fn, void* ctx) = 0;
    virtual void openplayback(int device) = 0;
    // Hands a block of blocksize samples to the device; it is filled, then notified.
    virtual void queuecapture(int16_t* block) = 0;
    virtual void startcapture() = 0;
    // Queues a block for playback; the device plays queued blocks in order without gaps.
    virtual void queueplayback(const int16_t* block) = 0;
    // Blocks queued for playback and not yet finished (a partly played block counts).
    virtual int playbackqueued() = 0;
    // Whole capture blocks already recorded behind the one just notified: the notifications
    // that will follow at once. A late notification finds the playback queue short but this
    // many blocks ready to refill it.
    virtual int capturewaiting() { return 0; }
    // False while the direction is closed after a failed open, or has failed since it opened
    // (the sound server went away, the card was unplugged). A device never reopens by itself.
    virtual bool captureok() = 0;
    virtual bool playbackok() = 0;
    // Times the playback ran dry and silence filled the gap, over the device's life.
    virtual uint64_t gaps() { return 0; }
    // Stop the device and hand back every queued block.
    virtual void resetcapture() = 0;
    virtual void resetplayback() = 0;
    virtual void closecapture() = 0;
    virtual void closeplayback() = 0;
};

}  // namespace ks
