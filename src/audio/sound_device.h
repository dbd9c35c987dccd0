// The capture and playback operations the engine needs of a sound system, and the call a
// device makes with each block it records.
//
// Blocks are handed over as arguments, both ways, and are only valid during the call: a device
// records into a buffer of its own and passes each whole block to CaptureReceiver::on_captured();
// the engine passes each block to play to play(), which copies it before it returns. Neither
// side keeps a pointer into the other's buffers.
//
// Threading:
// - The device lists, open, start, reset and close run on the main thread, or on the thread
//   that retries a failed device, never on both at once.
// - After start_capture() the device calls on_captured() on a thread of its own, the capture
//   thread: once per recorded block, in recording order, never two calls at once, and none
//   after reset_capture() has returned. Inside that call the receiver may call play(),
//   playback_queued() and capture_waiting(); nothing else calls them while capture runs.
// - capture_ok(), playback_ok() and gaps() may be called from any thread.
// - Nothing on the capture thread allocates, and it waits only for the sound system's next
//   block; the receiver's work inside on_captured() must not wait either (the chain lock aside).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ks {

// What a sound device hands its recorded blocks to.
class CaptureReceiver {
  public:
    // One block of recorded samples, the block that follows the last one handed over.
    virtual void on_captured(std::span<const int16_t> block) noexcept = 0;

  protected:
    ~CaptureReceiver() = default;
};

class SoundDevice {
  public:
    virtual ~SoundDevice() = default;

    virtual int capture_device_count() = 0;
    virtual std::string capture_device_name(int n) = 0;
    virtual int playback_device_count() = 0;
    virtual std::string playback_device_name(int n) = 0;

    // device: a number from the lists above; -1 (or 0, the first entry) is the system default.
    // block_length: the samples in each block both ways, a length the chain takes; the device
    // sizes its transfers to it. The receiver gets every block recorded from start_capture()
    // until reset_capture().
    virtual void open_capture(int device, int block_length, CaptureReceiver& receiver) = 0;
    virtual void open_playback(int device, int block_length) = 0;
    virtual void start_capture() = 0;
    // Copies a block to the end of the playback queue; the device plays queued blocks in order
    // without gaps.
    virtual void play(std::span<const int16_t> block) = 0;
    // Whole blocks (of the open block length) waiting in the playback queue; what is left of a
    // block partly played is not counted.
    virtual int playback_queued() = 0;
    // Whole capture blocks already recorded behind the one being handed over: the calls that
    // will follow at once. A late block finds the playback queue short but this many blocks
    // ready to refill it.
    virtual int capture_waiting() { return 0; }
    // False while the direction is closed after a failed open, or has failed since it opened
    // (the sound server went away, the card was unplugged). A device never reopens by itself.
    virtual bool capture_ok() = 0;
    virtual bool playback_ok() = 0;
    // Times the playback ran dry and silence filled the gap, over the device's life.
    virtual uint64_t gaps() { return 0; }
    // Stops capturing: no block is handed over once it returns.
    virtual void reset_capture() = 0;
    // Stops playing and drops what is queued.
    virtual void reset_playback() = 0;
    virtual void close_capture() = 0;
    virtual void close_playback() = 0;
};

}  // namespace ks
